// Shared by the shader tests: the HLSL compiler called with what it hands back, and a device that
// draws one triangle over a small lockable target.
#pragma once

#include <d3dx9.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9_fixture.h"
#include "support/renderer.h"

using Vec4 = std::array<float, 4>;

// The tokens and error text an assembler or compiler handed back; the buffers are released.
inline void TakeOutput(LPD3DXBUFFER code, LPD3DXBUFFER errors, std::vector<DWORD>* tokens, std::string* text) {
  if (code) {
    const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
    tokens->assign(p, p + code->GetBufferSize() / sizeof(DWORD));
    code->Release();
  }
  if (errors) {
    *text = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
}

struct CompiledHlsl {
  HRESULT hr = E_FAIL;
  std::vector<DWORD> tokens;
  std::string errors;
};

// Compiles HLSL text; the constant table goes to `table` when asked for (the caller releases it).
inline CompiledHlsl CompileHlsl(const std::string& text, const char* entry, const char* profile,
                                const D3DXMACRO* defines = nullptr, DWORD flags = 0,
                                LPD3DXCONSTANTTABLE* table = nullptr) {
  CompiledHlsl out;
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  out.hr = D3DXCompileShader(text.c_str(), static_cast<UINT>(text.size()), defines, nullptr, entry, profile, flags,
                             &code, &errors, table);
  TakeOutput(code, errors, &out.tokens, &out.errors);
  return out;
}

struct XyzVertex {
  float x, y, z;
};

class ShaderDrawTest : public D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    ASSERT_EQ(Create(Windowed(64, 64)), S_OK);
    SKIP_UNLESS_DEVICE_DRAWS(device);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    UseTarget(1, 1, D3DFMT_A32B32G32R32F);
  }
  void TearDown() override {
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    for (IUnknown* r : resources) r->Release();
    D3D9Test::TearDown();
  }

  void UseTarget(UINT w, UINT h, D3DFORMAT format) {
    target = LockableTarget(w, h, format);
    resources.push_back(target);
    ASSERT_EQ(device->SetRenderTarget(0, target), S_OK);
  }

  IDirect3DTexture9* Texture(UINT w, UINT h, const std::vector<DWORD>& texels) {
    IDirect3DTexture9* t = FilledTexture(w, h, texels);
    resources.push_back(t);
    return t;
  }

  // A shader created from a token stream; the test releases it.
  template <class Shader>
  Shader* Create(const std::vector<DWORD>& tokens, const std::string& text,
                 HRESULT (STDMETHODCALLTYPE IDirect3DDevice9::*create)(const DWORD*, Shader**)) {
    Shader* s = nullptr;
    if (tokens.empty()) return nullptr;
    EXPECT_EQ((device->*create)(tokens.data(), &s), S_OK) << text;
    if (s) resources.push_back(s);
    return s;
  }
  using D3D9Test::Create;

  // One triangle over the whole target, positions straight through to clip space.
  void Cover(IDirect3DVertexShader9* vs, IDirect3DPixelShader9* ps) {
    const XyzVertex v[3] = {{-1.f, -1.f, 0.5f}, {3.f, -1.f, 0.5f}, {-1.f, 3.f, 0.5f}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    device->SetFVF(D3DFVF_XYZ);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(XyzVertex)), S_OK);
    device->EndScene();
  }

  // The same triangle drawn by the first pass of an effect's current technique.
  void CoverWithEffectPass(ID3DXEffect* effect) {
    const XyzVertex v[3] = {{-1.f, -1.f, 0.5f}, {3.f, -1.f, 0.5f}, {-1.f, 3.f, 0.5f}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    device->SetFVF(D3DFVF_XYZ);
    device->BeginScene();
    UINT passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
    ASSERT_EQ(effect->BeginPass(0), S_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(XyzVertex)), S_OK);
    effect->EndPass();
    effect->End();
    device->EndScene();
  }

  // A pixel of a floating-point target.
  Vec4 Result(UINT x = 0, UINT y = 0) {
    Vec4 v{};
    D3DLOCKED_RECT lr{};
    if (target->LockRect(&lr, nullptr, D3DLOCK_READONLY) != S_OK) return {-99, -99, -99, -99};
    std::memcpy(v.data(), static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 16, 16);
    target->UnlockRect();
    return v;
  }

  IDirect3DSurface9* target = nullptr;
  std::vector<IUnknown*> resources;
};
