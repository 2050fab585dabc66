/*
 * Builds the DirectInput interface and a system-mouse device on first request and hands out the
 * same two heap records afterwards. CreateDirectInput goes through GetDirectInput, which uses the
 * stored module instance, so SetDirectInputInstance has to come before either. ResetDirectInput
 * undoes all three, and the next request builds anew.
 */
#include "DirectInputMouse.h"

#include <dinput.h>

#include "Log.h"

namespace {

HINSTANCE g_hDirectInputInstance = nullptr;
DirectInputRecord* g_pDirectInput = nullptr;
DirectInputMouse* g_pMouse = nullptr;

}  // namespace

void SetDirectInputInstance(HINSTANCE hInstance) { g_hDirectInputInstance = hInstance; }

DirectInputRecord* GetDirectInput() {
  if (!g_pDirectInput) {
    // The record is stored before the attempt, so a failure is logged once and later calls return
    // a null interface without trying again.
    g_pDirectInput = new DirectInputRecord{nullptr};
    void* pInterface = nullptr;
    if (FAILED(
            DirectInput8Create(g_hDirectInputInstance, 0x0800, IID_IDirectInput8A, &pInterface, nullptr))) {
      LogPrintf(GetMainLog(), "Failed to create DirectInput8\n");
      pInterface = nullptr;
    }
    g_pDirectInput->pDirectInput = static_cast<IDirectInput8A*>(pInterface);
  }
  return g_pDirectInput;
}

DirectInputMouse* CreateDirectInput() {
  DirectInputRecord* pRecord = GetDirectInput();
  if (!g_pMouse) {
    g_pMouse = new DirectInputMouse{nullptr, 0, 0, 0, 0};
    if (pRecord->pDirectInput) {
      IDirectInputDevice8A* pDevice = nullptr;
      if (SUCCEEDED(pRecord->pDirectInput->CreateDevice(GUID_SysMouse, &pDevice, nullptr)) && pDevice) {
        // DirectInput needs a data format before the device can be acquired.
        pDevice->SetDataFormat(&c_dfDIMouse);
        g_pMouse->pDevice = pDevice;
      }
    }
  }
  return g_pMouse;
}

void DirectInputMouse::Acquire() {
  if (pDevice) pDevice->Acquire();
}

void DirectInputMouse::SetDataFormat() {
  if (pDevice) pDevice->SetDataFormat(&c_dfDIMouse);
}

void DirectInputMouse::Release() {
  if (!pDevice) return;
  pDevice->Release();
  pDevice = nullptr;
}

void ResetDirectInput() {
  // The device is released before the interface that created it.
  if (g_pMouse) {
    g_pMouse->Release();
    delete g_pMouse;
    g_pMouse = nullptr;
  }
  if (g_pDirectInput) {
    if (g_pDirectInput->pDirectInput) g_pDirectInput->pDirectInput->Release();
    delete g_pDirectInput;
    g_pDirectInput = nullptr;
  }
  g_hDirectInputInstance = nullptr;
}
