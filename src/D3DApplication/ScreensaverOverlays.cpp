// CScreensaverApp: the frame with its overlays (tuning editor, frames-per-second text, timed
// messages), the frames-per-second statistics, the hot-key help and the text scale by width.
#include <cstdio>
#include <memory>

#include "DeviceStateManager.h"
#include "Log.h"
#include "ScreensaverAppInclude.h"
#include "TimedMessages.h"
#include "TuningEditorText.h"

namespace {

// Kept once per process.
struct OverlayState {
  bool bFirstFrame = true;
  // The first usable rate sets both the lowest and the highest value, so neither is compared with
  // a starting number that was never measured.
  bool bFirstSample = true;
  // Read at the first frame and kept for the run.
  bool bValuesRead = false;
  // Held unscaled; Render multiplies them by m_fScaleX and m_fScaleY at each use.
  float fShadowShiftX = 0.0f, fShadowShiftY = 0.0f;
  float LogoColor[3] = {};
  char strFPS[32] = {};
  // The hot-key help: its clock, and the start and duration left by the last layout.
  std::unique_ptr<CLocalTimer> pHelpClock;
  // Lets the first request lay out the help whatever the clock reads; without it that request
  // would have to wait until the clock had passed kHelpDuration.
  bool bHelpNeverShown = true;
  float fHelpStart = 0.0f;
  float fHelpDuration = 7.0f;
};

OverlayState& Overlay() {
  static OverlayState state;
  return state;
}

// One divided by 1048576, so 52428800 bytes are logged as 50.0.
const float kBytesToMegabytes = 9.5367432e-07f;
const float kHelpDuration = 7.0f;

// A tuning value truncated to an integer, of which the low 8 bits count, as a channel 0..1.
float ColorChannel(float fValue) { return static_cast<float>(static_cast<int32_t>(fValue) & 0xFF) / 255.0f; }

}  // namespace

// Assigning a fresh state drops the help clock and makes the next Render take a new start time,
// read the tuning values again and repeat the memory log. The frame count and the lowest and
// highest rates are members of the application and are not touched here.
void CScreensaverApp::ResetOverlayState() { Overlay() = OverlayState(); }

// Takes the first listed width that is not smaller than nWidth: 800 gives entry 1, 801 gives entry
// 2, and anything above 1280 gives 1.0. The widths must stay in ascending order and match
// m_TextScaleByWidth entry for entry.
float CScreensaverApp::TextScaleForWidth(UINT nWidth) const {
  static const UINT kWidths[] = {640, 800, 1024, 1280};
  for (int i = 0; i < 4; ++i)
    if (nWidth <= kWidths[i]) return m_TextScaleByWidth[i];
  return 1.0f;
}

int CScreensaverApp::GetTimedMessageAlpha() { return GetTimedMessages()->GetFirstAlpha(); }

float CScreensaverApp::GetAverageFPS() {
  // Start and end from the same clock.
  const double fSpan = m_RunTimer.GetTime() - m_fStatStartTime;
  // With no frame counted or no time passed the result is 0 and nothing is divided; 600 frames in
  // 20 seconds give 30.
  return m_dwStatFrames && fSpan > 0.0 ? static_cast<float>(m_dwStatFrames / fSpan) : 0.0f;
}

HRESULT CScreensaverApp::Render() {
  OverlayState& state = Overlay();
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  if (state.bFirstFrame) m_fStatStartTime = static_cast<float>(m_RunTimer.GetTime());

  // When BeginScene fails, nothing is drawn or counted, but the first-frame log and the wallpaper
  // check below still run and the result is still S_OK.
  if (SUCCEEDED(m_pd3dDevice->BeginScene())) {
    // 0xF opens red, green, blue and alpha for the clear; 0x7 afterwards keeps the scene and the
    // overlays from writing alpha.
    pStates->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    DWORD dwClearFlags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
    // Direct3D rejects a clear that asks for stencil when the depth buffer has none, so the flag
    // is added only when stencil bits exist.
    if (m_dwMinStencilBits) dwClearFlags |= D3DCLEAR_STENCIL;
    const bool bSceneViewport = m_bWidescreenEmulation || m_bWidescreenMonitor;
    if (bSceneViewport && m_dwClearColor) {
      // Black bars around the scene's area.
      m_pd3dDevice->Clear(0, nullptr, dwClearFlags, 0, 1.0f, 0);
      // A clear without rectangles covers just the current viewport, which is how the scene's
      // colour stays off the bars. With a clear colour of 0 the bars and the scene match, and the
      // single clear below is enough.
      m_pd3dDevice->SetViewport(&m_vpScene);
      m_pd3dDevice->Clear(0, nullptr, dwClearFlags, m_dwClearColor, 1.0f, 0);
      m_pd3dDevice->SetViewport(&m_vpFull);
    } else {
      m_pd3dDevice->Clear(0, nullptr, dwClearFlags, m_dwClearColor, 1.0f, 0);
    }
    pStates->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
    m_bFirstFrameRendered = true;

    if (bSceneViewport) m_pd3dDevice->SetViewport(&m_vpScene);
    RenderScene();
    // On a super-wide monitor the overlays stay inside the scene's area.
    if (m_bWidescreenEmulation) m_pd3dDevice->SetViewport(&m_vpFull);
    if (m_bSoundOk) UpdateSoundListener();

    if (!state.bValuesRead) {
      state.bValuesRead = true;
      state.fShadowShiftX = *m_Tuning.GetValue("NamesTextShadowShiftX");
      state.fShadowShiftY = *m_Tuning.GetValue("NamesTextShadowShiftY");
      // Values wrap instead of saturating: 255.9 becomes 255 and gives 1.0, while 256 becomes 0.
      state.LogoColor[0] = ColorChannel(*m_Tuning.GetValue("LogoColorR"));
      state.LogoColor[1] = ColorChannel(*m_Tuning.GetValue("LogoColorG"));
      state.LogoColor[2] = ColorChannel(*m_Tuning.GetValue("LogoColorB"));
    }

    if (IsTuningEditorShown()) {
      // The scene may leave a pixel shader set; the editor is drawn without one.
      m_pd3dDevice->SetPixelShader(nullptr);
      TuningControl::CStyle style(m_Tuning, "Tuning");
      style.m_bEnableBackground = *m_Tuning.GetValue("Tuning.EnableBackground") > 0.5f;
      style.m_fFontScale *= m_fTextScale;
      CachedTextBatch batch(m_Text);
      m_Tuning.RenderEditor(batch, style);
    }

    if (m_bShowFPS) {
      std::snprintf(state.strFPS, sizeof(state.strFPS), "FPS: %4.1f", m_fFPS);
      const float x = 8.0f * m_fScaleX, y = 8.0f * m_fScaleY;
      // The black copy goes in first and the coloured one second, moved by the shadow shift: with
      // scales of 1 and a shift of 1, the shadow is at 8 and the text at 7.
      m_Text.AddText(state.strFPS, x, y, 0.0f, 0.0f, 0.0f, 1.0f, m_fTextScale);
      m_Text.AddText(state.strFPS, x - state.fShadowShiftX * m_fScaleX, y - state.fShadowShiftY * m_fScaleY,
                     state.LogoColor[0], state.LogoColor[1], state.LogoColor[2], 1.0f, m_fTextScale);
    }

    TimedMessages* pMessages = GetTimedMessages();
    pMessages->m_fShadowOffsetX = state.fShadowShiftX * m_fScaleX;
    pMessages->m_fShadowOffsetY = state.fShadowShiftY * m_fScaleY;
    pMessages->Render(m_Text);

    m_Text.Render();
    // The text is added anew in each frame, so the batch is emptied once drawn; otherwise old
    // lines would pile up.
    m_Text.Clear();
    m_pd3dDevice->EndScene();

    ++m_dwStatFrames;
    // Rates of 1 or less are left out of the extremes, though the frame itself still counts
    // towards the average.
    if (m_fFPS > 1.0f) {
      if (state.bFirstSample) {
        state.bFirstSample = false;
        m_fStatLowestFPS = m_fStatHighestFPS = m_fFPS;
      }
      if (m_fFPS < m_fStatLowestFPS) m_fStatLowestFPS = m_fFPS;
      if (m_fFPS > m_fStatHighestFPS) m_fStatHighestFPS = m_fFPS;
    }
  }

  if (state.bFirstFrame) {
    state.bFirstFrame = false;
    LogPrintf(GetMainLog(), "Total video memory used: %.1f\n",
              static_cast<double>(pStates->GetTotalMemory() * kBytesToMegabytes));
    LogPrintf(GetMainLog(), " vertex buffers: %.1f\n",
              static_cast<double>(pStates->GetVertexBufferMemory() * kBytesToMegabytes));
    LogPrintf(GetMainLog(), " index buffers: %.1f\n",
              static_cast<double>(pStates->GetIndexBufferMemory() * kBytesToMegabytes));
    LogPrintf(GetMainLog(), " created textures: %.1f\n",
              static_cast<double>(pStates->GetCreatedTextureMemory() * kBytesToMegabytes));
    LogPrintf(GetMainLog(), " loaded textures: %.1f\n",
              static_cast<double>(pStates->GetLoadedTextureMemory() * kBytesToMegabytes));
  }

  // The registry is looked at in each wallpaper frame, even while inactive, because m_bActive is
  // tested last.
  if (m_bWallpaperMode && WatchWallpaperRegistry() && m_bActive) StopWallpaperForNewPicture();
  return S_OK;
}

void CScreensaverApp::ShowHotKeyHelp() {
  OverlayState& state = Overlay();
  if (!state.pHelpClock) state.pHelpClock.reset(new CLocalTimer(1.0f, 0.0f, GetGlobalTimer()));
  TimedMessages* pMessages = GetTimedMessages();
  const float s = GetTextScaleByWidth();
  const float t = static_cast<float>(state.pHelpClock->GetTime());

  // The first line lasts longest, the full seven seconds, so past that time the whole help has
  // gone and can be laid out again.
  if (state.bHelpNeverShown || t > kHelpDuration) {
    state.bHelpNeverShown = false;
    const int x1 = static_cast<int>(37.0f * m_fScaleX);
    const int x2 = static_cast<int>(20.0f * m_fScaleX + static_cast<float>(x1));
    int y = static_cast<int>(100.0f * m_fScaleY);
    const int nRowStep = static_cast<int>(15.0f * m_fScaleY + 2.0f * s);
    const float color[4] = {ColorChannel(*m_Tuning.GetValue("LogoColorR")),
                            ColorChannel(*m_Tuning.GetValue("LogoColorG")),
                            ColorChannel(*m_Tuning.GetValue("LogoColorB")), 1.0f};
    // Lines appear one after another from the top and go in the reverse order.
    float fDelay = 0.0f, fDuration = kHelpDuration;
    for (const HotKey& hotKey : m_HotKeys) {
      if (hotKey.keyName.empty() || hotKey.helpText.empty()) continue;
      pMessages->Add(hotKey.keyName, static_cast<float>(x1), static_cast<float>(y), color, m_fTextScale,
                     fDelay, fDuration);
      pMessages->Add(hotKey.helpText, static_cast<float>(x2), static_cast<float>(y), color, m_fTextScale,
                     fDelay, fDuration);
      // Each row starts 0.1 later and lasts 0.25 less, so it ends 0.15 before the row above: row 0
      // runs from 0 to 7, row 1 from 0.1 to 6.85.
      fDelay += 0.1f;
      y += nRowStep;
      fDuration -= 0.25f;
    }
    // Both values are one step past the last row. Ten rows leave 1.0 and 4.5, while the last row
    // itself had 0.9 and 4.75, so the test below uses a slightly narrower span.
    state.fHelpStart = fDelay;
    state.fHelpDuration = fDuration;
    state.pHelpClock->SetTime(0.0f);
    return;
  }

  // Asked again while every line is fully shown: bring the fade-out forward.
  const float fFadeIn = pMessages->m_fFadeInTime, fFadeOut = pMessages->m_fFadeOutTime;
  if (t > fFadeIn + state.fHelpStart && state.fHelpDuration + state.fHelpStart - fFadeOut > t) {
    // With fades of 0.5, a start of 1.0, a duration of 4.5 and t at 3.0, the shift is 2.5 and the
    // clock moves to 5.5. That is beyond the upper limit of 5.0 tested above, so another request
    // does not shift the lines twice.
    const float fShift = state.fHelpDuration - (t - (fFadeIn + state.fHelpStart)) - fFadeOut;
    pMessages->ShiftStarts(fShift);
    state.pHelpClock->SetTime(t + fShift);
  }
}
