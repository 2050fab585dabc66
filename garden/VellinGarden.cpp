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

void CVellinGarden::InitDefaultSettings() {
  CScreensaverApp::InitDefaultSettings();
  const int nVideoMemoryMB = static_cast<int>(GetVideoMemorySize() >> 20);
  const DWORD dwPixelShader = m_d3dCaps.PixelShaderVersion;
  const int nPixelShader =
      static_cast<int>(D3DSHADER_VERSION_MAJOR(dwPixelShader) * 10 + D3DSHADER_VERSION_MINOR(dwPixelShader));
  const DWORD dwVendor = m_Adapters[0].d3dAdapterIdentifier.VendorId;
  const bool bKnownVendor = dwVendor == 0x10DE || dwVendor == 0x1002;

  int nQuality = 0;
  int nUseDesktopRes = 0;
  int nWidth = 800, nHeight = 600;
  D3DFORMAT format = D3DFMT_X8R8G8B8;
  if ((bKnownVendor && nPixelShader >= 14) || nPixelShader >= 30) {
    if (nVideoMemoryMB > 256) {
      nQuality = 4;
      nUseDesktopRes = 1;
    } else if (nVideoMemoryMB > 128) {
      nQuality = 3;
      nUseDesktopRes = 1;
    } else {
      nQuality = nVideoMemoryMB > 64 ? 2 : 1;
    }
    nWidth = 1024;
    nHeight = 768;
  } else if (nPixelShader >= 14 && nVideoMemoryMB > 64) {
    nQuality = 1;
  }
  if (nVideoMemoryMB < 16) format = D3DFMT_R5G6B5;

  m_Settings.GetNode("GraphicsQuality") = NodeValue(nQuality);
  m_Settings.GetNode("UseDesktopRes") = NodeValue(nUseDesktopRes);
  m_Settings.GetNode("ModeWidth") = NodeValue(nWidth);
  m_Settings.GetNode("ModeHeight") = NodeValue(nHeight);
  m_Settings.GetNode("ModeFormat") = NodeValue(static_cast<int>(format));
  m_Settings.GetNode("MusicVolumePercentage") = NodeValue(60);
  m_Settings.GetNode("SoundsVolumePercentage") = NodeValue(100);
}
