// The wallpaper copy mode's desktop: saves, changes and restores the desktop picture, its style and
// the background colour, and holds the desktop renderer. While the desktop is changed a copy of the
// saved settings is kept under HKEY_CURRENT_USER "Software\Quorvantix\Saved Desktop", so that the
// crash path, or the next start after the program died, can give the user's desktop back.
#pragma once

#include <windows.h>

#include <string>

class DesktopRenderer;
class OverlayRenderer;
class BitBltRenderer;

class DesktopOutput {
 public:
  // COLORREF red 16, green 0, blue 16; as an X8R8G8B8 pixel the same colour.
  static const COLORREF kKeyColor = 0x100010;

  DesktopOutput();
  ~DesktopOutput();
  DesktopOutput(const DesktopOutput&) = delete;
  DesktopOutput& operator=(const DesktopOutput&) = delete;

  HRESULT SaveDesktop();
  // E_FAIL when nothing was saved. Replaces only the key picture and only the key colour, so a
  // picture or colour the user chose meanwhile stays.
  HRESULT RestoreDesktop();
  // Puts the key picture up. After a RestoreDesktop the desktop is saved again first: what the user
  // chose while the wallpaper stood still is what the end gives back.
  HRESULT SetBackgroundWallpaper();
  HRESULT ApplyColorKey();
  bool HasStretchStyle();
  // Creates and initialises the overlay renderer.
  HRESULT Init(INT width, INT height);
  void EnableShaderMode();
  // The renderer's Render when there is one and the output is enabled, else E_FAIL.
  HRESULT RenderFrame(const BYTE* pFirstRow, INT pitch);
  bool IsEnabled() const { return m_bEnabled; }
  // Deletes both renderers (their DirectDraw objects, contexts and bitmaps go with them).
  HRESULT ReleaseRenderers();
  bool IsForeignWallpaper();
  bool IsBackgroundColourChanged();

  // The copy of the saved settings. Repairs a copy whose process no longer runs (or is this one);
  // true when one was repaired.
  static bool RepairSavedDesktop();
  // The crash path: gives back what this process changed, from its copy.
  static void RestoreDesktopAfterCrash();

  bool m_bEnabled;
  DesktopRenderer* m_pRenderer;
  OverlayRenderer* m_pOverlayRenderer;
  BitBltRenderer* m_pBitBltRenderer;
  bool m_bSaved;
  COLORREF m_SavedBackground;
  std::string m_strSavedWallpaper;
  std::string m_strKeyPicture;
  std::string m_strSavedStyle;
  COLORREF m_KeyColor;
  bool m_bBackgroundKeyed;
  bool m_bGivenBack;  // RestoreDesktop ran since the key picture was last put up

 private:
  void WriteSavedCopy();
};
