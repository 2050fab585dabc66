// Names of result codes for log lines.
#pragma once
#include "win/base.h"

extern "C" {
// The symbolic name of a Direct3D, DirectSound, D3DX or common COM result ("D3DERR_DEVICELOST",
// "DSERR_BUFFERLOST", "E_OUTOFMEMORY", ...); for any other value its hexadecimal form "0x%08X".
// The returned text stays valid for the process (unknown values: until the thread's next call).
const char* WINAPI DXGetErrorStringA(HRESULT hr);
// A sentence describing the result; the layer's own wording.
const char* WINAPI DXGetErrorDescriptionA(HRESULT hr);
}
#define DXGetErrorString DXGetErrorStringA
#define DXGetErrorDescription DXGetErrorDescriptionA
