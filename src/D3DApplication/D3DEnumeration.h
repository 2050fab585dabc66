// Records of the adapters, devices, display modes and monitors that the application lists
// before it creates its windows and the device.
#pragma once

#include <d3d9.h>
#include <windows.h>

// One full-screen mode that a device accepts.
struct D3DModeInfo {
  DWORD Width;
  DWORD Height;
  D3DFORMAT Format;
  DWORD dwBehavior;              // D3DCREATE_HARDWARE_ or D3DCREATE_SOFTWARE_VERTEXPROCESSING
  D3DFORMAT DepthStencilFormat;  // 0 when no depth buffer is used
};

const DWORD kMaxDeviceModes = 150;
const DWORD kMaxCandidateModes = 100;
const DWORD kMaxAdapterDevices = 5;
const DWORD kMaxAdapters = 10;
const DWORD kMaxMonitors = 9;

struct D3DDeviceInfo {
  D3DDEVTYPE DeviceType;
  D3DCAPS9 d3dCaps;
  const char* strDesc;
  BOOL bCanDoWindowed;  // the device accepts the desktop format
  DWORD dwNumModes;
  D3DModeInfo modes[kMaxDeviceModes];
  DWORD dwCurrentMode;
  BOOL bWindowed;
  D3DMULTISAMPLE_TYPE MultiSampleType;
};

struct D3DAdapterInfo {
  D3DADAPTER_IDENTIFIER9 d3dAdapterIdentifier;
  D3DDISPLAYMODE d3ddmDesktop;
  DWORD dwNumDevices;
  D3DDeviceInfo devices[kMaxAdapterDevices];
  DWORD dwCurrentDevice;
};

struct D3DMonitorInfo {
  char strAdapterDesc[128];
  char strMonitorDesc[128];
  HMONITOR hMonitor;
  RECT rcMonitor;
  int nAdapter;  // index of the adapter record with the same device name, -1 when none
  HWND hWnd;     // the window made on this monitor
  DWORD dwRefreshRate;
};

// The operations over the records that the scene program and the screensaver module share.

// Starts the record of an adapter: its identifier (no flags), its current display mode, no devices.
void StartAdapterRecord(IDirect3D9* pD3D, UINT iAdapter, D3DAdapterInfo* pAdapter);

// A full-screen mode an adapter lists, refresh rates aside.
struct D3DCandidateMode {
  DWORD Width;
  DWORD Height;
  D3DFORMAT Format;
};

// The adapter's modes of at least 640 x 480 in the display formats given (in that order), one per
// size and format, at most kMaxCandidateModes (the rest are ignored with a log line). Each new
// format of a taken mode is appended to pFormats, which has room for kMaxCandidateModes + 1.
// Returns the number of modes taken.
DWORD CollectCandidateModes(IDirect3D9* pD3D, UINT iAdapter, const D3DFORMAT* pAdapterFormats,
                            size_t numAdapterFormats, D3DCandidateMode* pModes, D3DFORMAT* pFormats,
                            DWORD* pdwNumFormats);

// Index of the first mode of the adapter's devices (in order) with this size and format; refresh
// rates are not compared. 0 when none matches and for an adapter index beyond the kept ones.
DWORD FindModeIndex(const D3DAdapterInfo* pAdapters, DWORD dwNumAdapters, DWORD dwAdapter, DWORD dwWidth,
                    DWORD dwHeight, D3DFORMAT Format);
// Index of the first adapter record whose device name equals the name exactly, -1 when none.
int FindAdapterByDeviceName(const D3DAdapterInfo* pAdapters, DWORD dwNumAdapters, const char* strDeviceName);
// Fills the monitor records from the display devices (mirroring drivers skipped), at most
// kMaxMonitors; each takes the adapter record of its display device's name (-1 when none). Only
// devices attached to the desktop count. Returns the number of monitors.
DWORD EnumerateMonitors(D3DMonitorInfo* pMonitors, const D3DAdapterInfo* pAdapters, DWORD dwNumAdapters);
// The first candidate that Direct3D accepts as a depth-stencil surface for the adapter, device type
// and display format and that matches that format as render target; false when none does.
bool FindDepthStencilFormat(IDirect3D9* pD3D, UINT iAdapter, D3DDEVTYPE DeviceType, D3DFORMAT TargetFormat,
                            const D3DFORMAT* pCandidates, size_t numCandidates,
                            D3DFORMAT* pDepthStencilFormat);
