// CVellinGarden: the garden scene application.
#pragma once

#include <string>

#include "ScreensaverAppInclude.h"

class CVellinGarden : public CScreensaverApp {
 public:
  explicit CVellinGarden(std::string strCmdLine);

  HRESULT FrameMove() override;
  HRESULT LoadScene() override;
  void DeleteSceneObjects() override;
  HRESULT RenderScene() override;
  // The shared defaults, then those that depend on the graphics adapter.
  void InitDefaultSettings() override;
};
