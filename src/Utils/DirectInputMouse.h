// The process-wide DirectInput objects: the interface and the system-mouse reader with its running
// movement totals, shared by the application's start-up and the controlled camera.
#pragma once

#include <windows.h>

struct IDirectInput8A;
struct IDirectInputDevice8A;

// The shared DirectInput objects, created on first use and kept until the process ends.
struct DirectInputRecord {
  IDirectInput8A* pDirectInput;
};

struct DirectInputMouse {
  IDirectInputDevice8A* pDevice;
  LONG lSumX;
  LONG lSumY;
  LONG lSumWheel;
  DWORD dwReserved;

  // Each does nothing without a device.
  void Acquire();
  void SetDataFormat();
  void Release();
};

DirectInputRecord* GetDirectInput();
DirectInputMouse* CreateDirectInput();
// The module instance DirectInput is created with; Create stores it.
void SetDirectInputInstance(HINSTANCE hInstance);
// Tests: forgets the shared DirectInput objects (releasing them).
void ResetDirectInput();
