// CD3DApplication: the Direct3D application framework. It owns Direct3D, the device, the windows,
// the adapter, mode and monitor lists, frame pacing, power management and the testing-mode
// settings; derived layers take part through the virtual operations.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <memory>
#include <string>

#include "D3DEnumeration.h"
#include "DirectInputMouse.h"

class CTimer;
class CMultimediaTimer;
class CManagedTexture;
class CRenderToTexture;
class DesktopOutput;
class GoogleAnalytics4;

// Failure codes of the framework (facility 0x200).
const HRESULT AppErrNoDirect3D = static_cast<HRESULT>(0x82000001);
const HRESULT AppErrNoCompatibleDevices = static_cast<HRESULT>(0x82000003);
const HRESULT AppErrNoWindowableDevices = static_cast<HRESULT>(0x82000004);
const HRESULT AppErrNoHardwareDevice = static_cast<HRESULT>(0x82000005);
const HRESULT AppErrHalNotCompatible = static_cast<HRESULT>(0x82000006);
const HRESULT AppErrNoWindowedHal = static_cast<HRESULT>(0x82000007);
const HRESULT AppErrNoDesktopHal = static_cast<HRESULT>(0x82000008);
const HRESULT AppErrNoHalThisMode = static_cast<HRESULT>(0x82000009);
const HRESULT AppErrNonZeroRefCount = static_cast<HRESULT>(0x8200000A);
const HRESULT AppErrMediaNotFound = static_cast<HRESULT>(0x8200000B);
const HRESULT AppErrResetFailed = static_cast<HRESULT>(0x8200000C);
const HRESULT AppErrWallpaperFailed = static_cast<HRESULT>(0x8200000D);

class CD3DApplication;
// Cleared by the first frame copy mode puts on the desktop in this process.
extern bool g_bFirstDesktopFrame;

// The one application object of the process; the window procedure reaches it through this.
extern CD3DApplication* g_pD3DApp;

LRESULT CALLBACK D3DAppWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

class CD3DApplication {
 public:
  explicit CD3DApplication(std::string strCmdLine);
  CD3DApplication(const CD3DApplication&) = delete;
  CD3DApplication& operator=(const CD3DApplication&) = delete;

  // Hooks of the derived layers, in this order.
  virtual void PostRender() {}
  virtual HRESULT OnBeforeCreateDevice() { return S_OK; }
  virtual HRESULT ConfirmDevice(D3DCAPS9*, DWORD, D3DFORMAT) { return S_OK; }
  virtual HRESULT OneTimeSceneInit() { return S_OK; }
  virtual HRESULT InitDeviceObjects() { return S_OK; }
  virtual HRESULT RestoreDeviceObjects() { return S_OK; }
  virtual HRESULT FrameMove() { return S_OK; }
  virtual HRESULT Render() { return S_OK; }
  virtual HRESULT InvalidateDeviceObjects() { return S_OK; }
  virtual HRESULT DeleteDeviceObjects() { return S_OK; }
  virtual HRESULT FinalCleanup() { return S_OK; }
  virtual bool IsFrameDue();
  virtual bool CanPresent();
  virtual void PollMonitorPower();
  virtual void SpareHook1() {}
  virtual void PollInstanceEvents() {}
  virtual void SelectDisplayMode(DWORD) {}
  virtual HRESULT Create(HINSTANCE hInstance);
  virtual INT Run();
  virtual INT RunTestingMode();
  virtual LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
  virtual void SpareHook2(DWORD) {}
  virtual ~CD3DApplication();
  virtual std::string GetLocalizedText(const std::string& text) { return text; }
  virtual void OnMonitorPower(bool) {}
  virtual void OnResumeFromSuspend() {}
  virtual std::string GetApplicationName() { return "Undefined"; }
  virtual std::string GetApplicationId() { return "Undefined"; }
  virtual std::string GetVersionString() { return "0.0.0"; }
  virtual std::string GetLanguage() { return "en"; }
  virtual std::string GetBuildHash() { return std::string(); }

  // Adapters, modes and monitors.
  HRESULT BuildDeviceList();
  bool FindDepthStencilFormat(UINT iAdapter, D3DDEVTYPE DeviceType, D3DFORMAT TargetFormat,
                              D3DFORMAT* pDepthStencilFormat);
  void EnumerateMonitors();
  DWORD FindModeIndex(DWORD dwAdapter, DWORD dwWidth, DWORD dwHeight, DWORD dwRefreshRate, D3DFORMAT Format);
  DWORD FindLargestMode(DWORD dwAdapter);

  // Device creation.
  HRESULT Initialize3DEnvironment();

  // Creation, clean-up and error messages.
  HRESULT Cleanup3DEnvironment();
  HRESULT DisplayErrorMsg(HRESULT hr);
  void ReleaseDeviceAndWindow();

  // The polls of an idle turn of the loop: instance events, monitor power, analytics heartbeat.
  void PollIdle();
  // Creates the analytics client and sends its start hits (nothing when analytics are off).
  void SendStartEvent();

  // One frame and its presentation.
  HRESULT Render3DEnvironment();
  HRESULT Present();
  HRESULT CopyToSecondaryMonitors();
  static void DrawScreenQuad(IDirect3DDevice9* pDevice, const float color[4], UINT width, UINT height);

  // System information log.
  void LogSystemInfo();
  std::string GetWindowsVersionName();
  void LogAdapterInfo(D3DADAPTER_IDENTIFIER9 identifier);
  void LogDeviceCaps();
  DWORD GetVideoMemorySize();
  static const char* GetFormatName(D3DFORMAT format);
  int LogSupportedTextureFormats(DWORD dwUsage, D3DFORMAT AdapterFormat);
  int LogSupportedDepthFormats(D3DFORMAT AdapterFormat);
  bool IsTextureFormatSupported(DWORD dwUsage, D3DFORMAT AdapterFormat, D3DFORMAT Format);
  bool IsDepthFormatSupported(D3DFORMAT AdapterFormat, D3DFORMAT Format);
  static bool ReadVersionByRtl(OSVERSIONINFOEXA* pVersion);
  static bool IsWindows7OrLater();
  static bool IsCompositionEnabled();
  static bool Is64BitWindows();
  static bool SetCompositionEnabled(bool bEnable);

  // Wallpaper hosting. Finds the shell window behind the desktop icons that an embedded wallpaper
  // becomes a child of (m_hDesktopHost, null when none) and whether the child must be layered.
  void FindDesktopHostWindow();
  // Asks the desktop window again for its worker window behind the icons (message 0x52C).
  void SendProgmanSpawnMessage();
  // Sleep between timeBeginPeriod and timeEndPeriod of the multimedia timer's resolution.
  void SleepWithTimerPeriod(UINT dwMilliseconds);
  // Index of the adapter with this device name (exact), of the first monitor of an adapter, -1
  // when none; 1 when the adapter's current mode differs in size from its desktop mode at start.
  int FindAdapterByName(const char* strDeviceName);
  int FindMonitorByAdapter(int nAdapter);
  int IsDisplayModeChanged(DWORD dwAdapter);

  // Wallpaper copy mode: the render targets, the desktop output and the overlay shader; the copy of
  // each presented frame to the desktop; the desktop given back when copy mode ends (any way out).
  HRESULT InitWallpaperTarget();
  HRESULT RenderToDesktop();
  void RestoreWallpaperDesktop();
  // Every early end of the process goes this way: the desktop first, then ExitProcess.
  [[noreturn]] void ExitWithDesktopGivenBack(UINT uExitCode);

  // A quit message taken by a loop other than the main one (loading, device creation, testing
  // mode) is kept here rather than lost; the run then ends with its exit code.
  bool QuitTaken() const { return m_bQuitTaken; }
  INT QuitExitCode() const { return m_nQuitExitCode; }

 protected:
  // The capability lines of m_d3dCaps, without framing.
  void LogCapsLines();
  // Removes one waiting message into *pMsg; a quit message is kept (QuitTaken) and not handed
  // out, and nothing more is taken after it. False when no message was handed out.
  bool TakeMessage(MSG* pMsg);
  // What a close releases: the 3D environment, and no screen saver runs any more.
  void CloseEnvironment();
  // The end of a run by a quit message: an environment still up (the quit came during loading, or
  // without a close) is released as by a close; returns the quit's exit code.
  INT EndOnQuit(INT nExitCode);
  INT EndTestingModeOnQuit(INT nPicturesTaken);
  // Copy mode: makes the wallpaper target render target 0 for the frame.
  void SetWallpaperRenderTarget();

  bool m_bWallpaperErrorLogged;
  bool m_bWallpaperMode;
  bool m_bWallpaperReady;
  bool m_bEmbedded;
  bool m_bLayeredChild;
  CManagedTexture* m_pWallpaperTarget;
  IDirect3DTexture9* m_pWallpaperLockable;
  bool m_bColorKeyApplied;
  DesktopOutput* m_pDesktopOutput;
  CManagedTexture* m_pOverlayTarget;
  IDirect3DPixelShader9* m_pOverlayShader;
  HWND m_hDesktopHost;
  DWORD m_dwFrameCount;
  float m_fRefreshRate;
  float m_fFPSLimit;
  bool m_bVSync;
  INT m_dwMinPixelShaderVersion;
  bool m_bAntialiasing;
  DWORD m_dwAntialiasingQuality;
  CTimer* m_pGlobalTimer;
  CMultimediaTimer* m_pAppTimer;
  D3DAdapterInfo m_Adapters[kMaxAdapters];
  DWORD m_dwNumAdapters;
  BOOL m_bActive;
  BOOL m_bReady;
  BOOL m_bWindowed;
  D3DMonitorInfo m_Monitors[kMaxMonitors];
  DWORD m_dwNumMonitors;
  DWORD m_dwAdapter;
  BOOL m_bShowBlackScreens;
  BOOL m_bMultiMonitor;
  INT m_dwVideoMemory;
  BOOL m_bFrameMoving;
  BOOL m_bSingleStep;
  INT m_dwMonitorPowerOffTimeout;
  float m_fMonitorPowerOffCountdown;
  BOOL m_bMonitorSwitchedOff;
  HANDLE m_hMonitorPowerTimerStopEvent;
  HANDLE m_hMonitorPowerTimerStartEvent;
  HANDLE m_hMonitorPowerTimerRestartEvent;
  HANDLE m_hMonitorPowerOffEvent;
  HANDLE m_hPowerNotify;
  HANDLE m_hMonitorDevice;
  bool m_bMonitorOn;
  INT m_dwSleepTimeout;
  float m_fSleepCountdown;
  bool m_bResetOnCleanup;
  RECT m_rcMainWindow;
  UINT m_dwTimerResolution;
  bool m_bTestingMode;
  INT m_dwTestShots;
  INT m_dwTestFirstDelay;
  INT m_dwTestInterval;
  // The scene layer found that the scene did not load; testing mode then ends with an error.
  bool m_bSceneLoadFailed = false;
  bool m_bQuitTaken = false;
  INT m_nQuitExitCode = 0;
  // Lines the constructor had to say before the main log was open; Create logs them.
  std::string m_strEarlyLogLines;
  D3DPRESENT_PARAMETERS m_d3dpp;
  D3DPRESENT_PARAMETERS* m_pPresentParams;
  HWND m_hWnd;
  HWND m_hWndFocus;
  IDirect3D9* m_pD3D;
  IDirect3DDevice9* m_pd3dDevice;
  D3DCAPS9 m_d3dCaps;
  D3DSURFACE_DESC m_d3dsdBackBuffer;
  DWORD m_dwCreateFlags;
  DWORD m_dwWindowStyle;
  RECT m_rcWindowBounds;
  RECT m_rcWindowClient;
  WORD m_wNumSwapChains;
  IDirect3DSwapChain9* m_pSwapChains[kMaxAdapters];
  float m_fFPS;
  // The longest real time between two frames since the first, in seconds.
  double m_fLongestFrameTime = 0.0;
  char m_strDeviceStats[90];
  float m_fScaleX;
  float m_fScaleY;
  DWORD m_dwCreationWidth;
  DWORD m_dwCreationHeight;
  const char* m_strWindowTitle;
  BOOL m_bUseDepthBuffer;
  DWORD m_dwMinDepthBits;
  DWORD m_dwMinStencilBits;
  BOOL m_bShowCursorWhenFullscreen;
  BOOL m_bHwVertexProcessingNeedsShaders;
  BOOL m_bDisableMonitorSleep;
  CRenderToTexture* m_pSplash;
  float m_FadeColor[4];
  float m_fFadeLevel;
  std::shared_ptr<GoogleAnalytics4> m_pAnalytics;
  float m_fLastHeartbeat;
  std::string m_strAnalyticsScreenName;

 private:
  // Steps of creation.
  void LogSourceFailure(unsigned line);
  void CallCrashCallback();
  HRESULT CreateMainWindow(HINSTANCE hInstance);
  void HideMainWindow();
  // Logs and releases the device (with its swap chains) and Direct3D.
  void ReleaseDeviceAndDirect3D();
  // Power management: set-up at the end of Create, the loop's two countdown steps, the power part
  // of MsgProc (true when it answered the message itself).
  void SetUpPowerManagement(float fIdleSeconds);
  void MonitorPowerOffStep();
  void SystemSleepStep();
  bool HandlePowerMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  void OnUserInput();

  // Steps of device creation.
  // Handles the messages waiting while device creation falls back (a quit is kept).
  void PumpWaitingMessages();
  void FillPresentParameters(const D3DAdapterInfo& adapter, const D3DDeviceInfo& device,
                             const D3DModeInfo& mode);
  void CreateFurtherWindows();
  void BuildMultiMonitorParameters();
  HRESULT CreateDeviceWithFallbacks(UINT adapter, D3DDEVTYPE type, DWORD behavior);
  HRESULT CreateAdditionalSwapChains();
  void ReleaseSwapChains();
  UINT AdaptersInGroup() const;
  HWND MainMonitorWindow() const;
  void BuildDeviceStats(D3DDEVTYPE type, DWORD behavior, const char* description);
  void SetUpMultiMonitorTargets(const D3DModeInfo& mode);
  void ReleaseWallpaperObjects();
  void ReleaseWallpaperTargets();

  std::unique_ptr<D3DPRESENT_PARAMETERS[]> m_pGroupPresentParams;
};
