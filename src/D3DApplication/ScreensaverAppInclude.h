// CScreensaverApp: the screensaver and animated-wallpaper layer between CD3DApplication and the
// scene class of the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BitmapFont.h"
#include "CachedText.h"
#include "MusicPlayer.h"
#include "Node.h"
#include "Scene.h"
#include "SoundObject.h"
#include "TexMap.h"
#include "Timer.h"
#include "TuningControl.h"
#include "d3dapp.h"

class CDeviceStateManager;

// One entry of the hot-key list; the action gets the parameter and returns true when it consumed
// the key.
struct HotKey {
  int key;
  UINT message;
  std::function<bool(INT_PTR)> action;
  std::string keyName;
  std::string helpText;  // already translated
  INT_PTR parameter;
};

class CScreensaverApp : public CD3DApplication,
                        public TuningControl::CChangeHandler,
                        public Scene::CLoadingProgressHandler,
                        public SoundObject::CLoadingProgressHandler,
                        public Map::CTextureSizeModifier {
 public:
  explicit CScreensaverApp(std::string strCmdLine);
  ~CScreensaverApp() override;

  std::string GetApplicationName() override { return m_strName; }
  std::string GetApplicationId() override { return m_strAppId; }
  std::string GetVersionString() override { return m_strVersion; }
  std::string GetBuildHash() override;

  // Start-up.
  HRESULT Create(HINSTANCE hInstance) override;
  HRESULT OneTimeSceneInit() override;
  bool IsStartedByExplorer();
  virtual std::string FindExternalSceneFile(const std::string& strFile);
  virtual std::string RestartWithMissingResource();
  // Tuning changes: nothing here; the scene class reacts to its own values.
  void OnTuningChanged(const std::string&, float*) override {}
  // Halves texture sizes unless full-size textures are wanted.
  void ModifyTextureSize(const std::string& strName, uint32_t* pWidth, uint32_t* pHeight);
  void ModifySize(const std::string& strName, uint32_t* pWidth, uint32_t* pHeight) override {
    ModifyTextureSize(strName, pWidth, pHeight);
  }

  // The scene class loads its scene, releases it, and draws it into the current render target.
  virtual HRESULT LoadScene() = 0;
  virtual void DeleteSceneObjects() = 0;
  virtual HRESULT RenderScene() = 0;

  // Settings, display mode, texture filtering and language.
  void SelectDisplayMode(DWORD dwAdapter) override;
  LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  std::string GetLocalizedText(const std::string& text) override;
  std::string GetLanguage() override;
  // Defaults first, then the stored tree over them.
  virtual HRESULT LoadSettings();
  virtual void InitDefaultSettings();
  virtual void ApplyTextureFiltering();
  // The interface font for the language, and the colour and scale of interface texts.
  void SetUpInterfaceFont();
  // The registry key of the product's settings.
  std::string SettingsKey() const { return "Software\\Quorvantix\\" + m_strTitle; }

  // Single instance per mode and the instance events.
  void PollInstanceEvents() override;
  // Takes this mode's instance mutex, taking over from an old instance of the same program; then
  // creates the instance event and pauses or offers the pause event. E_FAIL when the mutex stays
  // held by another process.
  HRESULT AcquireSingleInstance();
  // Asks the old instance of this mode (the same executable, showing this mode's window: a
  // top-level one, or an embedded wallpaper's child of the desktop host) to close and ends it with
  // exit code 9 when it has not gone after dwWaitMs. Returns the number found.
  int KillOtherInstances(DWORD dwWaitMs = kCloseWaitMs);
  void Restart();
  void RequestClose();
  // The command that starts the program in wallpaper mode: the quoted program path and " /w".
  std::string BuildAutorunCommand() const;
  bool IsSoundsInWallpaper() { return m_Settings.GetNode("SoundsInWallpaper").GetInt() > 0; }
  bool IsMusicInWallpaper() { return m_Settings.GetNode("MusicInWallpaper").GetInt() > 0; }
  // The tray's "Enable sounds" and "Enable music": switch the setting, mute or unmute now when the
  // wallpaper runs (else at the next resume), and store the switch.
  void ToggleSoundsInWallpaper();
  void ToggleMusicInWallpaper();

  // Frame overlays: the frame's clear and viewports, the scene, then the tuning editor, the
  // frames-per-second text and the timed messages in one text batch.
  HRESULT Render() override;
  // Alpha (0..255) of the first timed message; 0 when there is none.
  virtual int GetTimedMessageAlpha();
  // The hot-key help as timed messages; asked again while it is fully shown, it fades out early.
  virtual void ShowHotKeyHelp();
  // Interface text scale for the back buffer's width.
  float GetTextScaleByWidth() const { return TextScaleForWidth(m_d3dpp.BackBufferWidth); }
  float TextScaleForWidth(UINT nWidth) const;
  // Frames per second since the first rendered frame, on the run timer; 0 before a frame.
  float GetAverageFPS();
  // The tuning editor is drawn and takes keys: "Tuning.EnableDraw" and "EnableControl" above 0.5.
  bool IsTuningEditorShown() {
    return *m_Tuning.GetValue("Tuning.EnableDraw") > 0.5f && *m_Tuning.GetValue("EnableControl") > 0.5f;
  }
  // Tests: the overlays' once-per-process flags and values back to their start.
  static void ResetOverlayState();
  // Input, exit rules and hot keys.
  virtual bool OnKeyDown(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual bool OnMouseMove(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  // Offered to the scene class; MsgProc does not route keys to them.
  virtual bool OnCameraKey(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual bool OnTuningKey(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual bool OnHotKey(INT_PTR nParam);
  // The second argument is not read.
  virtual void AddHotKey(int nKey, int nUnused, UINT uMsg, const std::string& strKeyName,
                         const std::string& strHelpText, const std::function<bool(INT_PTR)>& action,
                         INT_PTR nParam);

  // Wallpaper hosting: stop and start (the tray's items), the watch of the user's desktop picture
  // (true when it changed since the last look), and the messages of a working wallpaper (0 when
  // handled, -1 when MsgProc goes on).
  void StopWallpaper();
  void StartWallpaper();
  bool WatchWallpaperRegistry();
  int HandleWallpaperMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  // Reads the picture, creates the event, opens the key and arms the notification; closes them.
  void StartWallpaperWatch();
  void CloseWallpaperWatch();
  // A stop or pause mutes the sounds and the music that play in the wallpaper (unless already
  // muted for one); the start or resume undoes exactly that.
  void MuteWallpaperSounds();
  void UnmuteWallpaperSounds();

  // Tray icon, tray menu, autorun and settings module.
  INT Run() override;
  void InitTrayIcon();
  void RefreshTrayIcon();
  void RemoveTrayIcon();
  void ShowTrayBalloon(const std::string& text, float fSeconds);
  // What the tray menu shows, taken on the main thread: the menu's thread reads only this copy.
  struct TrayMenu {
    HWND hCommandWnd = nullptr;  // gets the chosen command as WM_COMMAND
    bool bActive = false;
    bool bOffersSounds = false, bSoundsOn = false;
    bool bOffersMusic = false, bMusicOn = false;
    bool bAutorun = false;
    // The items' texts, translated: by TrayCommand.
    std::map<WORD, std::string> texts;
    // The menu's owner window while it shows, for a close at shutdown.
    std::atomic<HWND> hOwner{nullptr};
  };
  std::unique_ptr<TrayMenu> MakeTrayMenu(HWND hCommandWnd);
  // Shows the menu on a thread of its own (one at a time), which posts the chosen command to
  // m_hTrayCommandWnd; false when a menu is still open or the thread could not start.
  bool OpenTrayMenu(HWND hCommandWnd);
  // Closes a menu that still shows and waits for its thread; at shutdown and before the next menu.
  void JoinTrayMenu();
  // Thread procedure of the tray menu, over a TrayMenu that outlives it.
  static DWORD WINAPI TrayMenuThread(LPVOID pParameter);
  // Carries out a tray-menu command on the main thread; 0 for every command.
  LRESULT OnTrayCommand(WORD wCommand);
  bool IsAutorunEnabled();
  void SetAutorun();
  void OpenSettingsModule();
  bool IsAutorun() const { return m_bAutorun; }
  void SetAutorunFlag(bool bAutorun) { m_bAutorun = bAutorun; }
  void SetAutorunChanged() { m_bAutorunChanged = true; }
  bool TrayOffersSounds() const { return m_bTrayOffersSounds; }
  bool TrayOffersMusic() const { return m_bTrayOffersMusic; }
  HWND GetTrayCommandWindow() const { return m_hTrayCommandWnd; }

  static const UINT kTrayIconId = 15;
  static const UINT kTrayCallbackMessage = 0x7E8;
  enum TrayCommand : WORD {
    kTrayExit = 1001,
    kTrayStart = 1002,
    kTrayStop = 1003,
    kTraySettings = 1004,
    kTrayAutorun = 1006,
    kTrayRestart = 1007,
    kTraySounds = 1008,
    kTrayMusic = 1009,
  };

  static const char* const kScreensaverMutex;
  static const char* const kWallpaperMutex;
  static const char* const kScreensaverEvent;
  static const char* const kWallpaperEvent;
  static const char* const kWallpaperPauseEvent;
  static const DWORD kCloseWaitMs = 1000;

  // ---- Device objects, loading screen, widescreen viewports and frame statistics ----
  // Once after device creation: tuning bindings, viewports, font, gamma, hot keys, splash target,
  // the scene and the sounds, with the loading screen showing the progress.
  HRESULT InitDeviceObjects() override;
  // The lost device can be reset: reset it and set the states again.
  HRESULT RestoreDeviceObjects() override;
  // Clean-up: statistics, changed settings, scene, sounds, managers and device resources.
  HRESULT DeleteDeviceObjects() override;
  // The monitor's aspect ratio from the "MonitorAspectRatio" setting.
  float GetMonitorAspectRatio();
  // Counts the step and draws the loading screen when due.
  virtual void DrawLoadingScreen(int32_t nStep);
  // Queues the hot-key names and help texts into m_Text; returns the number of lines queued.
  virtual int DrawHotKeyList(DWORD dwColor, int x, int y, int nRowStep);
  // Called after the progress bar; a scene class may draw more.
  virtual void DrawLoadingScreenExtras() {}
  // One loaded item of the scene or of the sounds: draw, then keep the window responsive; a quit
  // taken here is kept, and the loading stops.
  void OnLoadingProgress(uint32_t nIndex, uint32_t nTotal);
  // The waiting messages, taken and handled; a quit taken is kept and said in the log.
  void TakeLoadingMessages();
  void OnProgress(uint32_t nIndex, uint32_t nTotal) override { OnLoadingProgress(nIndex, nTotal); }
  void OnProgress(int nIndex, int nTotal) override {
    OnLoadingProgress(static_cast<uint32_t>(nIndex), static_cast<uint32_t>(nTotal));
  }
  // The scene loader stops at its next item once the program was told to quit.
  bool LoadingStopped() const override { return QuitTaken(); }
  // Between two steps of the loading: keeps the window responsive as OnLoadingProgress does, with
  // nothing drawn; whether the loading stops.
  bool LoadingStoppedNow();
  // InitDeviceObjects hands this object to the sound loader and the texture loader; they must not
  // keep it once the device objects or the object are gone.
  void ReleaseProcessWideHooks();
  // Starts DirectSound and makes the music player, once; the scene class's override calls this
  // first and then loads its sounds and music.
  virtual void InitSounds();
  // Stops and deletes the sounds, then the music player (which stops the music and frees BASS).
  virtual void ReleaseSounds();
  // A sound effect from the built-in resource or file of that name, in m_Sounds; returned even
  // when it did not load (it then plays nothing). Names ending in ".wav" or ".WAV" are WAVE files,
  // the others Ogg Vorbis.
  SoundObject* LoadSound(const char* szName, bool b3D, bool bFrequencyControl);
  SoundObject* LoadSound(const std::string& strName, bool b3D, bool bFrequencyControl) {
    return LoadSound(strName.c_str(), b3D, bFrequencyControl);
  }
  // Every sound (or only the positioned ones) at percent of "SoundsVolumePercentage".
  virtual void SetSoundsVolume(int nPercent, bool bPositionedOnly);
  // Sounds to their objects and the 3D listener to the current camera; every frame.
  virtual void UpdateSoundListener();
  // WM_USER: the monitor goes off (wParam 1) or comes back (0); sounds and music follow.
  virtual bool OnVolumeMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  // An integer percentage setting ("SoundsVolumePercentage", "MusicVolumePercentage",
  // "GammaControl") within 0-100. A value outside is used clamped and logged once for as long as
  // it stays: volumes are set again at every frame of a fade.
  int PercentSetting(const char* szName);

 protected:
  std::string m_strName;
  std::string m_strTitle;
  std::string m_strWallpaperTitle;
  std::string m_strAppId;
  std::string m_strVersion;
  std::string m_strBuildHash;
  bool m_bAutorunSwitch = false;  // "/a" on the command line
  bool m_bNoShowFPSKey = true;

  HANDLE m_hInstanceMutex = nullptr;
  BOOL m_bPausedByScreensaver = FALSE;
  HANDLE m_hInstanceEvent = nullptr;
  HANDLE m_hPauseEvent = nullptr;
  // Audio: the music player (owned), the sounds LoadSound made (owned; null once released); what a
  // wallpaper pause muted, for the resume to undo.
  CMusicPlayer* m_pMusicPlayer = nullptr;
  std::vector<SoundObject*> m_Sounds;
  bool m_bSoundsMutedForPause = false;
  bool m_bMusicMutedForPause = false;
  Node m_Settings;
  UINT m_uReloadSettingsMessage = 0;
  TuningControl m_Tuning;
  BitmapFont m_Font;
  CachedText m_Text;
  float m_TextColor[4] = {};
  float m_fTextScale = 0.0f;
  // Text scale for back buffers up to 640, 800, 1024 and 1280 pixels wide; wider ones use 1.
  float m_TextScaleByWidth[4] = {1.5f, 1.35f, 1.2f, 1.1f};
  BOOL m_bHighQualityTextures = TRUE;
  std::string m_strCaption;  // the window title m_strWindowTitle points at

  // Frame overlays.
  BOOL m_bShowFPS = FALSE;
  DWORD m_dwClearColor = 0xFF000000;
  bool m_bFirstFrameRendered = false;                    // until then input does not end the screensaver
  CLocalTimer m_RunTimer{1.0f, 0.0f, GetGlobalTimer()};  // time since construction
  // Frames-per-second statistics; the start is a time of m_RunTimer.
  DWORD m_dwStatFrames = 0;
  float m_fStatLowestFPS = 0.0f;
  float m_fStatHighestFPS = 0.0f;
  float m_fStatStartTime = 0.0f;
  // Widescreen emulation and the super-wide picture: the scene's viewport inside the full one.
  bool m_bWidescreenEmulation = false;
  bool m_bWidescreenMonitor = false;
  D3DVIEWPORT9 m_vpFull = {};
  D3DVIEWPORT9 m_vpScene = {};
  // Input, exit rules and hot keys.
  // The application's hot keys with their translated help texts, for InitDeviceObjects.
  void RegisterHotKeys();
  Scene* m_pMainScene = nullptr;
  POINT m_ptMouseStart = {-1, -1};
  std::vector<HotKey> m_HotKeys;
  bool m_bNoWidescreenKey = false;
  bool m_bNoMuteKey = false;
  bool m_bShowFPSChanged = false;
  bool m_bWidescreenChanged = false;
  float m_fAspectRatio = 1.3333334f;
  float m_fWidescreenAspect = 1.6f;
  bool m_bOpenSettingsOnExit = false;

  // Wallpaper hosting: the watch of "WallPaper" under HKEY_CURRENT_USER "Control Panel\Desktop".
  std::string m_strWallpaperValue;     // as last seen
  HANDLE m_hWallpaperEvent = nullptr;  // auto-reset; set by the registry on a change
  HKEY m_hDesktopKey = nullptr;        // opened with KEY_NOTIFY

  // ---- Device objects, loading screen, widescreen viewports and frame statistics ----
  bool m_bShowSplash = true;  // render the last loading picture into m_pSplash
  bool m_bMusicPlayerPending = true;
  bool m_bMusicOk = false;
  bool m_bSoundInitPending = true;
  bool m_bSoundOk = false;
  float m_fGamma = 1.0f;
  CDeviceStateManager* m_pStateManager = nullptr;
  int32_t m_nLoadingCount = 0;
  int32_t m_nLoadingTotal = 0;  // LoadScene adds its expected number of items
  // What the loading screen keeps between pictures.
  struct LoadingScreenState {
    bool bColorsRead = false;
    float HelpColor[4], TextColor[4], BarBackColor[4], BarForeColor[4];
    uint8_t nLastPercent = 255;
    bool bTimeStarted = false;
    float fLastTime = 0.0f;
    bool bLogoTried = false;
    IDirect3DTexture9* pLogo = nullptr;
    RECT rcLogo = {};
    bool bLimitSet = false;
    float fLogoBottomLimit = 0.0f;
  } m_Loading;

  // Tray icon, tray menu, autorun and settings module.
  HWND m_hTrayCommandWnd = nullptr;
  std::unique_ptr<TrayMenu> m_pTrayMenu;
  HANDLE m_hTrayMenuThread = nullptr;
  NOTIFYICONDATAA m_nid = {};
  UINT m_uTaskbarCreatedMessage = 0;
  bool m_bAutorun = false;
  bool m_bAutorunChanged = false;
  bool m_bTrayOffersSounds = true;
  bool m_bTrayOffersMusic = true;

 private:
  // The caption this instance's mode starts its window title with.
  const std::string& ModeTitle() const { return m_bWallpaperMode ? m_strWallpaperTitle : m_strTitle; }
  void ArmWallpaperWatch();
  // The listener's distance factor from the markers "Dummy_meter01" and "Dummy_meter02".
  void SetDistanceFactorFromMarkers();
  void StopWallpaperForNewPicture();
  void OnWallpaperCompositionChanged();

  bool m_bPauseCheckStarted = false;
  DWORD m_dwLastPauseCheck = 0;
  std::map<std::string, int, std::less<>> m_LoggedPercentSettings;  // the value last logged as out of range
  bool m_bNoStoredSettingsLogged = false;
};
