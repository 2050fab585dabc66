// CVellinGarden: the product's names and the scene hooks.
#include "VellinGarden.h"

CVellinGarden::CVellinGarden(std::string strCmdLine) : CScreensaverApp(std::move(strCmdLine)) {
  m_strName = "Vellin Garden";
  m_strTitle = m_strName + " 3D Screensaver";
  m_strWallpaperTitle = m_strName + " 3D Animated Wallpaper";
  m_strAppId = "vellingarden";
  m_strVersion = "1.0";
  m_strWindowTitle = "Vellin Garden 3D Screensaver";
}

HRESULT CVellinGarden::FrameMove() { return S_OK; }

HRESULT CVellinGarden::LoadScene() { return S_OK; }

void CVellinGarden::DeleteSceneObjects() {}

HRESULT CVellinGarden::RenderScene() { return S_OK; }
