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
