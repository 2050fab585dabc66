// The wallpaper copy mode's desktop settings and renderer.
#pragma once

class DesktopOutput {
 public:
  virtual ~DesktopOutput() = default;
};
