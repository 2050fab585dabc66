// CD3DApplication: testing mode. Fixed frames of 0.04 s of scene time, with pictures of the front
// buffer at fixed points of scene time.
#include <cstdio>
#include <exception>

#include <layer/test_hold.h>

#include "Log.h"
#include "Screenshot.h"
#include "Timer.h"
#include "d3dapp.h"

namespace {

const float kTestFrameStep = 0.04f;
const INT kTestFramesPerSecond = 25;
// Exit code when a picture could not be written.
const INT kPictureFailedExitCode = 2;
// Exit code when the pictures were taken but the scene had not loaded: they would not show it.
const INT kSceneNotLoadedExitCode = 3;

}  // namespace

// A quit before the last picture. The one a close posts (code 0) ends with 1, the close having
// released; one with a code of its own (the process was told to end) is logged and ends with its
// code, after the release.
INT CD3DApplication::EndTestingModeOnQuit(INT nPicturesTaken) {
  if (m_nQuitExitCode == 0) return EndOnQuit(1);
  LogPrintf(GetMainLog(), "Testing mode ended by a quit message after %d of %d pictures: exit code %d\n",
            nPicturesTaken, m_dwTestShots, m_nQuitExitCode);
  return EndOnQuit(m_nQuitExitCode);
}

INT CD3DApplication::RunTestingMode() {
  if (m_bQuitTaken) return EndTestingModeOnQuit(0);
  m_pGlobalTimer->SetSpeed(kTestFrameStep);
  long long frames = static_cast<long long>(m_dwTestFirstDelay) * kTestFramesPerSecond;
  for (INT i = 1; i <= m_dwTestShots; ++i) {
    for (long long f = 0; f < frames; ++f) {
      MSG msg;
      while (TakeMessage(&msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      if (m_bQuitTaken) return EndTestingModeOnQuit(i - 1);
      // A failed frame is not acted upon; the next one is rendered as usual.
      if (!m_pd3dDevice) continue;
      Render3DEnvironment();
      Present();
    }
    if (!m_pd3dDevice) continue;
    Present();
    Present();

    char fileName[MAX_PATH];
    std::snprintf(fileName, sizeof(fileName), "%s%.2i.jpg", GetApplicationName().c_str(), i);
    try {
      Screenshot(m_dwAdapter, m_bMultiMonitor != FALSE, m_pd3dDevice, nullptr, fileName);
    } catch (const std::exception& error) {
      // The next pictures would most likely fail the same way (a full disk, a folder not writable).
      LogPrintf(GetMainLog(), "ERROR: testing mode picture not saved: %s\n", error.what());
      Cleanup3DEnvironment();
      return kPictureFailedExitCode;
    }
    frames = static_cast<long long>(m_dwTestInterval) * kTestFramesPerSecond;
  }
  // The frames are done and the music plays on: a test may hold the end here.
  if (TestHoldAtLine("Testing mode: the last picture taken")) TestHoldHere();
  Cleanup3DEnvironment();
  if (m_bSceneLoadFailed) {
    LogPrintf(GetMainLog(), "ERROR: testing mode: the scene did not load; exit code %d\n", kSceneNotLoadedExitCode);
    return kSceneNotLoadedExitCode;
  }
  return 0;
}
