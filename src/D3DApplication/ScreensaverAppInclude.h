// CScreensaverApp: the screensaver and animated-wallpaper layer between CD3DApplication and the
// scene class of the program.
#pragma once

#include <string>

#include "d3dapp.h"

class CScreensaverApp : public CD3DApplication {
 public:
  explicit CScreensaverApp(std::string strCmdLine);

  std::string GetApplicationName() override { return m_strName; }
  std::string GetApplicationId() override { return m_strAppId; }
  std::string GetVersionString() override { return m_strVersion; }

  // The scene class loads its scene, releases it, and draws it into the current render target.
  virtual HRESULT LoadScene() = 0;
  virtual void DeleteSceneObjects() = 0;
  virtual HRESULT RenderScene() = 0;

 protected:
  std::string m_strName;
  std::string m_strTitle;
  std::string m_strWallpaperTitle;
  std::string m_strAppId;
  std::string m_strVersion;
};
