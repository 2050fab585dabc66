// What the shader and effect fuzz targets do with one input; the seed replay test does the same.
#pragma once

#include <d3dx9.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "shader/ctab.h"

namespace fuzz_inputs {

// The assembler, the HLSL reader (profile chosen by the first byte) and the constant-table reader.
inline void Shader(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  if (SUCCEEDED(D3DXAssembleShader(text, static_cast<UINT>(size), nullptr, nullptr, 0, &code, &errors)) && code) {
    LPD3DXCONSTANTTABLE table = nullptr;
    if (SUCCEEDED(D3DXGetShaderConstantTable(static_cast<const DWORD*>(code->GetBufferPointer()), &table)))
      table->Release();
  }
  if (code) code->Release();
  if (errors) errors->Release();
  static const char* profiles[] = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_4", "ps_2_0", "ps_3_0"};
  const char* profile = profiles[size ? data[0] % 6 : 0];
  code = errors = nullptr;
  LPD3DXCONSTANTTABLE table = nullptr;
  if (SUCCEEDED(D3DXCompileShader(text, static_cast<UINT>(size), nullptr, nullptr, "main", profile, 0, &code, &errors,
                                  &table))) {
    D3DXCONSTANTTABLE_DESC desc{};
    table->GetDesc(&desc);
    for (UINT i = 0; i < desc.Constants; ++i) {
      D3DXCONSTANT_DESC c{};
      UINT n = 1;
      table->GetConstantDesc(table->GetConstant(nullptr, i), &c, &n);
    }
  }
  if (table) table->Release();
  if (code) code->Release();
  if (errors) errors->Release();
  shader::ConstantTree tree;
  tree.Read(data, size);
}

// A headless device for effects, made on first use and kept until ReleaseDevice.
inline IDirect3DDevice9*& DeviceSlot() {
  static IDirect3DDevice9* device = nullptr;
  return device;
}

inline IDirect3DDevice9* Device() {
  IDirect3DDevice9*& device = DeviceSlot();
  if (!device) {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = GetDesktopWindow();
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    d3d->Release();
  }
  return device;
}

// Tests that replay inputs give the device back, so that later tests of the process see none.
inline void ReleaseDevice() {
  IDirect3DDevice9*& device = DeviceSlot();
  if (device) device->Release();
  device = nullptr;
}

// The effect reader, then every pass of every technique applied.
inline void Effect(const uint8_t* data, size_t size) {
  LPD3DXEFFECT fx = nullptr;
  LPD3DXBUFFER errors = nullptr;
  if (SUCCEEDED(D3DXCreateEffect(Device(), data, static_cast<UINT>(size), nullptr, nullptr, 0, nullptr, &fx, &errors))) {
    D3DXEFFECT_DESC desc{};
    fx->GetDesc(&desc);
    for (UINT t = 0; t < desc.Techniques; ++t) {
      fx->SetTechnique(fx->GetTechnique(t));
      UINT passes = 0;
      if (FAILED(fx->Begin(&passes, 0))) continue;
      for (UINT p = 0; p < passes; ++p) {
        fx->BeginPass(p);
        fx->CommitChanges();
        fx->EndPass();
      }
      fx->End();
    }
    fx->Release();
  }
  if (errors) errors->Release();
}

}  // namespace fuzz_inputs
