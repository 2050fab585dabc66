// CScreensaverApp: the loading screen shown while the scene and the sounds load.
#include <dxerr.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "CachedText.h"
#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "FileUtils.h"
#include "Log.h"
#include "RenderToTexture.h"
#include "ScreensaverAppInclude.h"

namespace {

// Draws the loading picture and keeps window messages flowing while the scene and the sounds load.
// Progress reports enter through OnLoadingProgress, which draws one step and then empties the
// message queue. DrawLoadingScreen turns m_nLoadingCount and m_nLoadingTotal into a percentage and
// skips a redraw that would come too soon or show nothing new. m_Loading keeps the colours, the
// logo, the last percentage and its time between calls. The picture for 100 percent goes into
// m_pSplash if that is usable, otherwise to the screen.
const char kProgressFormat[] = "Loading... %.1i%%";
const int kLogoResource = 104;

// The field order must match kBarFVF: four position floats, then the colour, 20 bytes in all.
// Positions are already in screen pixels, so no transform applies.
struct TBarVertex {
  float x, y, z, rhw;
  DWORD color;
};
const DWORD kBarFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

// One default serves all three channels, so an untuned colour is a grey; alpha is fixed at opaque.
void ReadColor(TuningControl& tuning, const std::string& strPrefix, float fDefault, float* pColor) {
  pColor[0] = *tuning.GetValueWithDefault(strPrefix + ".R", fDefault);
  pColor[1] = *tuning.GetValueWithDefault(strPrefix + ".G", fDefault);
  pColor[2] = *tuning.GetValueWithDefault(strPrefix + ".B", fDefault);
  pColor[3] = 1.0f;
}

DWORD Packed(const float* pColor) { return PackColor(pColor[0], pColor[1], pColor[2], pColor[3]); }

// A translated format may hold "%%" and exactly one integer conversion, nothing else: the text comes
// from the localisation data, and a stray conversion must not read what was never passed.
bool IsPercentFormat(const std::string& format) {
  // In "Loading... %.1i%%" the first percent sign skips ".1", meets "i" and counts one; the "%%"
  // counts nothing, so the format passes. "%s", a lone "%" at the end and "%i %i" all fail.
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i < format.size() && format[i] == '%') continue;
    while (i < format.size() && (std::isdigit(static_cast<unsigned char>(format[i])) || format[i] == '.' ||
                                 format[i] == '-' || format[i] == '+' || format[i] == ' '))
      ++i;
    // Forms such as "%*i" or "%li" stop here too, as they would read an extra argument or one of
    // another size.
    if (i >= format.size() || (format[i] != 'i' && format[i] != 'd')) return false;
    ++conversions;
  }
  return conversions == 1;
}

// Two triangles share the diagonal from top left to bottom right. The caller must already have set
// the vertex format, the texture stages and null shaders.
void DrawBar(IDirect3DDevice9* pDevice, float left, float top, float right, float bottom, DWORD color) {
  const TBarVertex vertices[4] = {{left, top, 0.0f, 1.0f, color},
                                  {right, top, 0.0f, 1.0f, color},
                                  {right, bottom, 0.0f, 1.0f, color},
                                  {left, bottom, 0.0f, 1.0f, color}};
  static const WORD kIndices[6] = {0, 1, 2, 0, 2, 3};
  pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, kIndices, D3DFMT_INDEX16, vertices,
                                  sizeof(TBarVertex));
}

}  // namespace

// The reported numbers are ignored: each call counts as one step towards m_nLoadingTotal.
void CScreensaverApp::OnLoadingProgress(uint32_t, uint32_t) {
  // Told to quit: the loaders stop at their next item, and nothing more is drawn.
  if (QuitTaken()) return;
  DrawLoadingScreen(1);
  TakeLoadingMessages();
}

// Waiting messages are taken first, so a quit already in the queue stops the loading at this check
// and not at the next one.
bool CScreensaverApp::LoadingStoppedNow() {
  if (!QuitTaken()) TakeLoadingMessages();
  return QuitTaken();
}

void CScreensaverApp::TakeLoadingMessages() {
  MSG msg;
  while (TakeMessage(&msg)) {
    // A close request ends the process at once, with the desktop given back.
    if (msg.message == WM_CLOSE) ExitWithDesktopGivenBack(0);
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Both callers test QuitTaken first, so later loading steps do not repeat this line.
  if (QuitTaken()) LogPrintf(GetMainLog(), "Loading stopped by a quit message: exit code %d\n", QuitExitCode());
}

// nStep is added to the running count. InitDeviceObjects finishes with 100000, which is meant to
// overshoot the total and bring up the final picture.
void CScreensaverApp::DrawLoadingScreen(int32_t nStep) {
  LoadingScreenState& s = m_Loading;
  if (!m_pStateManager) m_pStateManager = CDeviceStateManager::Instance();
  if (!s.bColorsRead) {
    ReadColor(m_Tuning, "LoadingColors.Help", 0.549f, s.HelpColor);
    ReadColor(m_Tuning, "LoadingColors.ProgressText", 0.431f, s.TextColor);
    ReadColor(m_Tuning, "LoadingColors.ProgressLineBackground", 0.549f, s.BarBackColor);
    ReadColor(m_Tuning, "LoadingColors.ProgressLineForeground", 1.0f, s.BarForeColor);
    s.bColorsRead = true;
  }
  if (!s.bTimeStarted) {
    // Set one second back so that the first call passes the 0.05 second limit below.
    s.fLastTime = static_cast<float>(timeGetTime()) / 1000.0f - 1.0f;
    s.bTimeStarted = true;
  }

  // A device that can be reset is restored and drawing goes on; after any other failure this call
  // draws nothing.
  const HRESULT hrLevel = m_pd3dDevice->TestCooperativeLevel();
  if (hrLevel == D3DERR_DEVICENOTRESET) {
    LogPrintf(GetMainLog(), "DrawLoadingScreen: RestoreDeviceObjects\n");
    RestoreDeviceObjects();
  } else if (FAILED(hrLevel)) {
    LogPrintf(GetMainLog(), "DrawLoadingScreen FAILED: %s\n", DXGetErrorString(hrLevel));
    return;
  }

  RECT rcWindow = {};
  GetWindowRect(m_hWnd, &rcWindow);
  // Positions are laid out on an 800 by 600 grid: in a window 1920 wide sx is 2.4, so 400 lands at
  // 960, the middle.
  const float sx = static_cast<float>(rcWindow.right - rcWindow.left) / 800.0f;
  const float sy = static_cast<float>(rcWindow.bottom - rcWindow.top) / 600.0f;

  m_nLoadingCount += nStep;
  // Without an expected total every step is past the end.
  uint8_t nPercent = 100;
  if (m_nLoadingTotal != 0)
    nPercent = static_cast<uint8_t>(
        static_cast<int>(static_cast<float>(m_nLoadingCount) / static_cast<float>(m_nLoadingTotal) * 100.0f));
  // Past the total, the eight-bit percentage may have wrapped, 300 becoming 44, so it is replaced
  // by 100. Once 100 has been drawn, the logo has served its purpose and is released.
  if (m_nLoadingCount > m_nLoadingTotal) {
    if (s.nLastPercent >= 100) {
      CDeviceStateManager::ReleaseLoadedTexture(&s.pLogo);
      return;
    }
    nPercent = 100;
  }

  const float fNow = static_cast<float>(timeGetTime()) / 1000.0f;
  const bool bDue = fNow - s.fLastTime > 0.05f && nPercent <= 100 && nPercent != s.nLastPercent;
  // Redraws need a changed percentage and more than 0.05 seconds since the last one, so at most
  // about 20 a second. 100 is exempt, or the final picture could be dropped.
  if (!bDue && nPercent != 100) return;
  s.fLastTime = fNow;

  const UINT nWidth = m_d3dpp.BackBufferWidth, nHeight = m_d3dpp.BackBufferHeight;
  const bool bToSplash = nPercent == 100 && m_pSplash && m_pSplash->IsValid();
  if (bToSplash) m_pSplash->BeginRender(true);
  s.nLastPercent = nPercent;

  // Tried only once, whether or not it succeeds. A logo.jpg file takes precedence over the
  // built-in resource.
  if (!s.bLogoTried) {
    D3DXIMAGE_INFO info = {};
    if ((NamesNonFile("logo.jpg") || FAILED(m_pStateManager->CreateTextureFromFileEx("logo.jpg", &info, &s.pLogo))) &&
        FAILED(
            m_pStateManager->CreateTextureFromResourceEx(MAKEINTRESOURCEA(kLogoResource), &info, &s.pLogo)))
      s.pLogo = nullptr;
    if (s.pLogo) {
      // The logo's size is meant for 1920 by 1080: at a height of 720, k is about 0.667 and a logo
      // 600 wide becomes 400. Upright or square pictures scale by width.
      const float k = m_fAspectRatio > 1.0f ? static_cast<float>(nHeight) / 1080.0f
                                            : static_cast<float>(nWidth) / 1920.0f;
      const LONG w = static_cast<LONG>(static_cast<float>(info.Width) * k);
      const LONG h = static_cast<LONG>(static_cast<float>(info.Height) * k);
      if (!s.bLimitSet) {
        s.fLogoBottomLimit = 450.0f * static_cast<float>(rcWindow.bottom - rcWindow.top) / 600.0f;
        s.bLimitSet = true;
      }
      s.rcLogo.left = static_cast<LONG>(static_cast<float>(static_cast<LONG>(nWidth) - w) * 0.5f);
      s.rcLogo.right = s.rcLogo.left + w;
      s.rcLogo.top = static_cast<LONG>(static_cast<float>(static_cast<LONG>(nHeight) - h) * 0.5f);
      s.rcLogo.bottom = s.rcLogo.top + h;
      // The limit is three quarters of the window height, above the progress text. At 1080 it is
      // 810, so a centred logo 600 high, from 240 to 840, moves up to 210 to 810 with its height
      // unchanged.
      if (static_cast<float>(s.rcLogo.bottom) > s.fLogoBottomLimit) {
        s.rcLogo.bottom = static_cast<LONG>(s.fLogoBottomLimit);
        s.rcLogo.top = s.rcLogo.bottom - h;
      }
    }
    s.bLogoTried = true;
  }

  m_pStateManager->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // Only red, green and blue are written from here, so drawing under this mask leaves the target's
  // alpha alone.
  m_pStateManager->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
  m_pd3dDevice->BeginScene();

  DrawScreenQuadBlended(m_pd3dDevice, s.rcLogo, s.pLogo, 255, false, true, 0xFFFFFFFF);

  m_Text.Clear();
  std::string format = GetLocalizedText(kProgressFormat);
  // The text is used as a printf format, so a translation that fails the check is replaced by the
  // built-in one.
  if (!IsPercentFormat(format)) format = kProgressFormat;
  char text[1024];
  std::snprintf(text, sizeof(text), format.c_str(), static_cast<int>(nPercent));
  m_Text.AddTextAligned(text, 400.0f * sx, 470.0f * sy, 0.5f, 0.5f, s.TextColor[0], s.TextColor[1],
                        s.TextColor[2], s.TextColor[3], m_fTextScale * 1.5f);
  if (!m_bWallpaperMode) DrawHotKeyList(Packed(s.HelpColor), 37, 645, 15);

  // Saved before the bar's states are set. The bars use plain vertex colours, so textures,
  // blending and shaders are all switched off.
  m_pStateManager->PushStates();
  m_pd3dDevice->SetTexture(0, nullptr);
  m_pd3dDevice->SetTexture(1, nullptr);
  m_pStateManager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  m_pStateManager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  m_pStateManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m_pStateManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  m_pStateManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m_pStateManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  m_pStateManager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m_pd3dDevice->SetVertexShader(nullptr);
  m_pd3dDevice->SetPixelShader(nullptr);
  m_pd3dDevice->SetFVF(kBarFVF);
  const float fLeft = 330.0f * sx, fTop = 499.0f * sy;
  const float fBottom = fTop + 0.002f * static_cast<float>(nHeight);
  DrawBar(m_pd3dDevice, fLeft, fTop, 470.0f * sx, fBottom, Packed(s.BarBackColor));
  // The foreground grows over the 140 grid units from 330 to 470: at 50 percent and sx 2.4 it is
  // 168 pixels of 336.
  DrawBar(m_pd3dDevice, fLeft, fTop, fLeft + static_cast<float>(nPercent) / 100.0f * 140.0f * sx, fBottom,
          Packed(s.BarForeColor));

  DrawLoadingScreenExtras();
  // The text queued above is drawn after the bars, so it lies on top of them.
  m_Text.Render();
  m_pd3dDevice->EndScene();

  if (bToSplash)
    m_pSplash->EndRender();
  else
    Present();
  // No return lies between PushStates and this call, which keeps the two balanced.
  m_pStateManager->PopStates();
}

// Only queues the lines in m_Text, so the caller has to render them; returns how many were added.
int CScreensaverApp::DrawHotKeyList(DWORD dwColor, int x, int y, int nRowStep) {
  const float fScale = GetTextScaleByWidth();
  const float x1 = static_cast<float>(static_cast<int>(static_cast<float>(x) * m_fScaleX));
  const float x2 = static_cast<float>(static_cast<int>(20.0f * m_fScaleX + x1));
  float row = static_cast<float>(static_cast<int>(static_cast<float>(y) * m_fScaleY));
  // Start and step are cut to whole pixels so that each row stays on one: 15 at a scale of 1.5
  // plus 2 gives 24.5, used as 24.
  const float step =
      static_cast<float>(static_cast<int>(static_cast<float>(nRowStep) * m_fScaleY + 2.0f * fScale));
  // Splits the packed ARGB value into fractions: 0x8C is 140, and 140 / 255 is about 0.549.
  const float a = static_cast<float>(dwColor >> 24 & 0xFF) / 255.0f,
              r = static_cast<float>(dwColor >> 16 & 0xFF) / 255.0f,
              g = static_cast<float>(dwColor >> 8 & 0xFF) / 255.0f,
              b = static_cast<float>(dwColor & 0xFF) / 255.0f;
  int nLines = 0;
  for (const HotKey& hotKey : m_HotKeys) {
    // An entry without a name or help text still works as a hot key but takes up no row.
    if (hotKey.keyName.empty() || hotKey.helpText.empty()) continue;
    m_Text.AddTextAligned(hotKey.keyName, x1, row, 0.0f, 1.0f, r, g, b, a, m_fTextScale);
    m_Text.AddTextAligned(hotKey.helpText, x2, row, 0.0f, 1.0f, r, g, b, a, m_fTextScale);
    row += step;
    ++nLines;
  }
  return nLines;
}
