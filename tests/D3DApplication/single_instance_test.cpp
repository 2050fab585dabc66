// One instance per mode across processes, the take-over of an old instance, and the wallpaper's
// pause while a screensaver runs.
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "Audio/wave_fixture.h"
#include "DirectSoundDevice.h"
#include "OggStream.h"
#include "ScreensaverAppInclude.h"
#include "SoundObject.h"
#include "screensaver_fixture.h"

namespace {

// A child process of the test, ended at the end of the test when still running.
struct Child {
  PROCESS_INFORMATION pi = {};
  ~Child() {
    if (!pi.hProcess) return;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  DWORD Wait(DWORD ms) {
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override { platform_testing::UseFreshRoot(); }

  // Starts the helper and waits until it holds its instance and shows its window.
  bool Start(Child& child, const char* mode, const char* behaviour, const std::string& ready) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, ready.c_str());
    std::string command =
        std::string("\"") + SSAVER_CHILD_PATH + "\" " + mode + " " + behaviour + " \"" + ready + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    bool ok =
        CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &child.pi);
    ok = ok && WaitForSingleObject(event, 30000) == WAIT_OBJECT_0;
    CloseHandle(event);
    return ok;
  }
};

TEST_F(SingleInstance, NewScreensaverClosesTheOldOneAndLeavesTheWallpaper) {
  Child first, wallpaper, second;
  ASSERT_TRUE(Start(first, "s", "obey", "first ready"));
  ASSERT_TRUE(Start(wallpaper, "w", "obey", "wallpaper ready"));
  EXPECT_EQ(first.Wait(0), static_cast<DWORD>(STILL_ACTIVE));  // one of each mode runs

  ASSERT_TRUE(Start(second, "s", "obey", "second ready"));
  EXPECT_EQ(first.Wait(10000), 0u);  // closed on its instance event
  EXPECT_EQ(wallpaper.Wait(0), static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(second.Wait(0), static_cast<DWORD>(STILL_ACTIVE));

  // The running screensaver's mutex is held: an in-process instance sees it.
  HANDLE held = OpenMutexA(SYNCHRONIZE, FALSE, CScreensaverApp::kScreensaverMutex);
  EXPECT_NE(held, nullptr);
  if (held) CloseHandle(held);
}

TEST_F(SingleInstance, HungInstanceIsEndedAfterItsCloseRequestAndOtherProgramsAreLeftAlone) {
  Child hung;
  ASSERT_TRUE(Start(hung, "w", "hang", "hung ready"));
  // Another program showing the same class and caption is not this program.
  Child peer;
  const std::string root = getenv("VELLIN_ROOT");
  std::string command = std::string("\"") + WINDOW_PEER_PATH +
                        "\" \"Direct3D Window\" \"Test 3D Animated Wallpaper (c) 2026\" PeerMessage 1";
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  ASSERT_TRUE(
      CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &peer.pi));
  for (int i = 0;
       i < 3000 && GetFileAttributesA((root + "/peer_ready.txt").c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(10);

  // This test program is not the helper either: it finds no instance of its own to end.
  TestScreensaverApp self("/w");
  EXPECT_EQ(self.KillOtherInstances(100), 0);
  EXPECT_EQ(hung.Wait(0), static_cast<DWORD>(STILL_ACTIVE));

  Child next;
  ASSERT_TRUE(Start(next, "w", "obey", "next ready"));
  // Ended by the new instance: exit code 9, which the layer shows this parent as the kill signal.
  const DWORD code = hung.Wait(10000);
  EXPECT_TRUE(code == 9u || code == 128u + 9u) << code;
  EXPECT_EQ(peer.Wait(0), static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(next.Wait(0), static_cast<DWORD>(STILL_ACTIVE));
  PostMessageA(FindWindowA("Direct3D Window", "Test 3D Animated Wallpaper (c) 2026"),
               RegisterWindowMessageA("PeerMessage"), 0xDEAD, 0);
}

TEST_F(SingleInstance, HungEmbeddedWallpaperOfAnotherProcessIsEndedAfterTheWait) {
  Child embedded;
  ASSERT_TRUE(Start(embedded, "w", "hang-embedded", "embedded ready"));
  // The shell is the root's: the worker the other process asked for is here too, with its window.
  EXPECT_EQ(FindWindowA("Direct3D Window", "Test 3D Animated Wallpaper (c) 2026"), nullptr);
  const platform_testing::DesktopShellWindows shell = platform_testing::GetDesktopShellWindows();
  ASSERT_FALSE(shell.workers.empty());
  HWND embeddedWindow = FindWindowExA(shell.workers.back(), nullptr, "Direct3D Window", nullptr);
  ASSERT_NE(embeddedWindow, nullptr);
  DWORD owner = 0;
  GetWindowThreadProcessId(embeddedWindow, &owner);
  EXPECT_EQ(owner, embedded.pi.dwProcessId);

  Child next;
  ASSERT_TRUE(Start(next, "w", "obey", "next ready"));
  // Its close request was ignored: ended with exit code 9 after the wait.
  const DWORD code = embedded.Wait(10000);
  EXPECT_TRUE(code == 9u || code == 128u + 9u) << code;
  EXPECT_EQ(next.Wait(0), static_cast<DWORD>(STILL_ACTIVE));
}

TEST_F(SingleInstance, StaleInstanceThatHonoursTheCloseMessageIsNotTerminated) {
  Child old, next;
  ASSERT_TRUE(Start(old, "s", "hang-events", "old ready"));
  ASSERT_TRUE(Start(next, "s", "obey", "next ready"));
  EXPECT_EQ(old.Wait(10000), 0u);
}

TEST_F(SingleInstance, ScreensaverPausesTheWallpaperUntilItEnds) {
  Child wallpaper;
  ASSERT_TRUE(Start(wallpaper, "w", "obey", "wp"));
  HANDLE paused = CreateEventA(nullptr, FALSE, FALSE, "wp paused");
  HANDLE resumed = CreateEventA(nullptr, FALSE, FALSE, "wp resumed");

  {
    TestScreensaverApp screensaver("");
    ASSERT_EQ(screensaver.AcquireSingleInstance(), S_OK);
    EXPECT_EQ(WaitForSingleObject(paused, 4000), static_cast<DWORD>(WAIT_OBJECT_0));
    // Still paused while the screensaver's mutex exists.
    EXPECT_EQ(WaitForSingleObject(resumed, 1500), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  EXPECT_EQ(WaitForSingleObject(resumed, 4000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(wallpaper.Wait(0), static_cast<DWORD>(STILL_ACTIVE));
  CloseHandle(paused);
  CloseHandle(resumed);
}

// A wallpaper instance in this process with a sound and a music track playing, on the manual
// clock so that each poll makes the once-a-second pause check.
class WallpaperAudio : public SingleInstance {
 protected:
  void SetUp() override {
    SingleInstance::SetUp();
    platform_testing::UseManualClock();
    ASSERT_EQ(wallpaper.AcquireSingleInstance(), S_OK);
    hWnd = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(InitDirectSound(hWnd), S_OK);
    wallpaper.m_bSoundOk = true;
    const std::string wave = std::string(getenv("VELLIN_ROOT")) + "/tone.wav";
    WriteBytes(wave, MakeWave(Bytes(MakeTone(2205, 1, 22050))));
    ASSERT_EQ(sound.Create(0, wave, SoundObject::WaveFile, false, false), S_OK);
    sound.SetVolume(50);
    const std::string ogg = std::string(getenv("VELLIN_ROOT")) + "/music.ogg";
    WriteBytes(ogg, EncodeOgg(MakeTone(22050, 2, 44100), 2, 44100));
    wallpaper.m_pMusicPlayer = new CMusicPlayer();
    ASSERT_TRUE(wallpaper.m_pMusicPlayer->AddTrack(ogg, 0, CMusicPlayer::kOggStream, 0, 100));
    music = wallpaper.m_pMusicPlayer->m_Tracks[0]->m_pOggStream->m_pStream->m_pSoundBuffer;
    wallpaper.m_pMusicPlayer->m_Tracks[0]->SetVolume(80);
    wallpaper.m_bActive = TRUE;
    wallpaper.PollInstanceEvents();
  }
  void TearDown() override {
    delete wallpaper.m_pMusicPlayer;
    wallpaper.m_pMusicPlayer = nullptr;
    ReleaseDirectSound();
    DestroyWindow(hWnd);
  }
  void Poll() {
    platform_testing::AdvanceClockMs(1001);
    wallpaper.PollInstanceEvents();
  }
  static LONG Volume(IDirectSoundBuffer* buffer) { return platform_testing::SoundBufferOf(buffer).volume; }

  TestScreensaverApp wallpaper{"/w"};
  HWND hWnd = nullptr;
  SoundObject sound;
  IDirectSoundBuffer* music = nullptr;
};

TEST_F(WallpaperAudio, ScreensaverMutesSoundsAndMusicUntilItEnds) {
  wallpaper.m_Settings.GetNode("SoundsInWallpaper") = 1;
  wallpaper.m_Settings.GetNode("MusicInWallpaper") = 1;
  Child screensaver;
  ASSERT_TRUE(Start(screensaver, "s", "obey", "saver ready"));
  Poll();
  EXPECT_FALSE(wallpaper.m_bActive);
  EXPECT_TRUE(wallpaper.m_bPausedByScreensaver);
  EXPECT_EQ(Volume(sound.m_pDSBuffer), DSBVOLUME_MIN);
  EXPECT_EQ(Volume(music), DSBVOLUME_MIN);
  EXPECT_TRUE(wallpaper.m_bSoundsMutedForPause && wallpaper.m_bMusicMutedForPause);

  // Still running: the wallpaper stays paused and silent.
  Poll();
  EXPECT_FALSE(wallpaper.m_bActive);
  EXPECT_EQ(Volume(sound.m_pDSBuffer), DSBVOLUME_MIN);

  HANDLE close = OpenEventA(EVENT_MODIFY_STATE, FALSE, CScreensaverApp::kScreensaverEvent);
  ASSERT_NE(close, nullptr);
  SetEvent(close);
  CloseHandle(close);
  ASSERT_EQ(screensaver.Wait(4000), 0u);
  Poll();
  EXPECT_TRUE(wallpaper.m_bActive);
  EXPECT_FALSE(wallpaper.m_bPausedByScreensaver);
  EXPECT_EQ(Volume(sound.m_pDSBuffer), PercentToAttenuation(50));
  EXPECT_EQ(Volume(music), PercentToAttenuation(80));
  EXPECT_FALSE(wallpaper.m_bSoundsMutedForPause || wallpaper.m_bMusicMutedForPause);
}

TEST_F(WallpaperAudio, PauseLeavesSoundsAloneWhenTheWallpaperHasNone) {
  wallpaper.m_Settings.GetNode("SoundsInWallpaper") = 0;
  wallpaper.m_Settings.GetNode("MusicInWallpaper") = 1;
  // The user muted the sounds before: the resume must not unmute them.
  ToggleMuteAllSounds();
  {
    TestScreensaverApp screensaver("");
    ASSERT_EQ(screensaver.AcquireSingleInstance(), S_OK);
    Poll();
    EXPECT_FALSE(wallpaper.m_bActive);
    EXPECT_FALSE(wallpaper.m_bSoundsMutedForPause);
    EXPECT_EQ(Volume(music), DSBVOLUME_MIN);
  }
  Poll();
  EXPECT_TRUE(wallpaper.m_bActive);
  EXPECT_TRUE(sound.m_bMuted);
  EXPECT_EQ(Volume(sound.m_pDSBuffer), DSBVOLUME_MIN);
  EXPECT_EQ(Volume(music), PercentToAttenuation(80));
}

TEST(SingleInstancePoll, InstanceEventPostsCloseAndClearsActive) {
  platform_testing::UseFreshRoot();
  TestScreensaverApp app("");
  ASSERT_EQ(app.AcquireSingleInstance(), S_OK);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Direct3D Window";
  RegisterClassA(&wc);
  app.m_hWnd = CreateWindowExA(0, "Direct3D Window", "x", 0, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
  app.m_bActive = TRUE;

  app.PollInstanceEvents();
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, app.m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE));

  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, CScreensaverApp::kScreensaverEvent);
  ASSERT_NE(event, nullptr);
  SetEvent(event);
  CloseHandle(event);
  app.PollInstanceEvents();
  EXPECT_FALSE(app.m_bActive);
  EXPECT_TRUE(PeekMessageA(&msg, app.m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE));
  DestroyWindow(app.m_hWnd);
}

}  // namespace
