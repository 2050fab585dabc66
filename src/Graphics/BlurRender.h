// Blur on the graphics card without shaders: each pass adds up copies of its input, each shifted by
// a random, normally distributed offset and weighted to average, into a render target; the passes
// ping-pong between two targets. One quad sums as many copies as the device has texture units.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <vector>

#include "ComRef.h"

class CManagedTexture;

class CRandomBlur {
 public:
  enum { kOffsetCount = 10000 };

  // Width and height 0 take the source's size; otherwise the target is |width| x |height|.
  CRandomBlur(IDirect3DDevice9* pDevice, IDirect3DTexture9* pSource, int height, int width,
              bool bUseWeightFactor);
  CRandomBlur(IDirect3DDevice9* pDevice, IDirect3DTexture9* pSource, int size, bool bUseWeightFactor);
  ~CRandomBlur();

  // Level <= 0: no blur; up to the threshold fewer passes and samples; beyond it a growing radius.
  void SetBlurLevel(int level);
  // Negative counts become 0; a change drops the cached result.
  void SetParameters(int passes, int samples, float radius);
  // The program-wide level parameters: passes and samples at full strength, radius step, threshold.
  static void SetLevelParameters(int passes, int samples, float radiusStep, int threshold);
  void SetSource(IDirect3DTexture9* pSource);
  void SetWeightFactor(float factor) { m_fWeightFactor = factor; }
  // With the cache on, an unchanged blur returns its last result without drawing.
  void SetCacheEnabled(bool bEnabled) { m_bCache = bEnabled; }
  void Invalidate() { m_bValid = false; }

  // The blurred texture, the source when no blur applies, or null once anything failed. No
  // reference is added.
  IDirect3DTexture9* Render();
  HRESULT RenderPass(IDirect3DTexture9* pInput, IDirect3DTexture9* pTarget, int pass);
  // Binds the caller's render target, depth surface and viewport saved by Render again.
  HRESULT RestoreRenderTarget();

  // The vertex-format bits of n texture-coordinate sets, n = 0 ... 8; 0 (logged) otherwise.
  static DWORD GetTextureFVF(int count);
  // The shared offset table of the latest construction.
  static const D3DXVECTOR2& GetOffset(int index);

  bool IsOk() const { return m_bOk; }
  bool IsValid() const { return m_bValid; }
  int GetPasses() const { return m_nPasses; }
  int GetSamples() const { return m_nSamples; }
  float GetRadius() const { return m_fRadius; }
  int GetTextureUnits() const { return m_nTextureUnits; }
  // The two targets (null when a target cannot be made).
  IDirect3DTexture9* GetTarget(int index);

 private:
  CRandomBlur(const CRandomBlur&) = delete;
  CRandomBlur& operator=(const CRandomBlur&) = delete;

  void Construct(IDirect3DDevice9* pDevice, IDirect3DTexture9* pSource, int height, int width);
  bool SaveRenderTarget();
  void ReleaseSaved();
  // One sample, or a group of samples over the texture stages, into the bound target.
  void DrawSingleQuad(IDirect3DTexture9* pInput, const D3DXVECTOR2& offset, float weight);
  void DrawMultiQuad(IDirect3DTexture9* pInput, const D3DXVECTOR2* pOffsets, int count, float weight);
  // Fills the 6 vertices' positions and `sets` coordinate sets of the corners moved by the offsets.
  void FillQuad(const D3DXVECTOR2* pOffsets, int count, int sets);
  void SetQuadStates(int usedStages, int sets);

  RECT m_QuadRect = {0, 0, 0, 0};
  bool m_bOk = true;
  int m_nPasses = 1;
  int m_nSamples = 1;
  float m_fRadius = 0.f;
  IDirect3DDevice9* m_pd3dDevice = nullptr;
  IDirect3DTexture9* m_pSource = nullptr;
  CManagedTexture* m_pTargets[2] = {nullptr, nullptr};
  ComRef<IDirect3DSurface9> m_pSavedDepth;
  ComRef<IDirect3DSurface9> m_pSavedTarget;
  D3DVIEWPORT9 m_SavedViewport{};
  D3DVIEWPORT9 m_PassViewport{};
  bool m_bCache = false;
  bool m_bValid = false;
  int m_nCurrentLevel = 0;
  bool m_bUseWeightFactor = false;
  float m_fWeightFactor = 1.f;
  int m_nTextureUnits = 1;
  std::vector<float> m_Vertices;
  std::vector<D3DXVECTOR2> m_PassOffsets;  // one pass's sample offsets; keeps its room
  UINT m_nStrideBytes = 0;
  UINT m_nStrideFloats = 0;
  bool m_bSourceChanged = false;
};

// A bright-pass: keeps the input where input + colour rises above a threshold point. Eight texture
// stages, no shaders; whether the device runs them is asked once.
class CBrillianceSelector {
 public:
  // The output must be a render-target texture; neither texture is owned.
  CBrillianceSelector(IDirect3DDevice9* pDevice, IDirect3DTexture9* pInput, IDirect3DTexture9* pOutput);
  ~CBrillianceSelector();

  // The colour added to the input, and the threshold point (each component less 0.5, at least 0).
  void SetThreshold(const D3DXCOLOR& color, const D3DXVECTOR3& point);
  // Draws the selection into the output and puts the caller's target back.
  HRESULT Render();

  bool IsOk() const { return m_pThreshold.Get() != nullptr; }
  IDirect3DTexture9* GetThresholdTexture() const { return m_pThreshold.Get(); }
  D3DCOLOR GetColor() const { return m_Color; }

 private:
  CBrillianceSelector(const CBrillianceSelector&) = delete;
  CBrillianceSelector& operator=(const CBrillianceSelector&) = delete;

  void SetStages();
  bool IsSupported();

  IDirect3DDevice9* m_pd3dDevice;
  IDirect3DTexture9* m_pInput;
  IDirect3DTexture9* m_pOutput;
  ComRef<IDirect3DTexture9> m_pThreshold;
  D3DSURFACE_DESC m_BackBufferDesc{};
  D3DCOLOR m_Color = 0;
  int m_nSupported = -1;  // -1 not asked yet
};

// A glow over the scene: the scene is drawn into a target of its own, its (bright) parts are smeared
// sideways and then up and down in 512 x 512 work targets by shifted additive copies, and the
// result is laid over the scene.
class CGlowEffect {
 public:
  // Width and height 0 take the back buffer's. bAdditive lays the glow on with (source alpha, one),
  // else with (source alpha, inverse source alpha); bSelector keeps only the bright parts.
  CGlowEffect(IDirect3DDevice9* pDevice, bool bAdditive, bool bSelector, UINT width, UINT height);
  ~CGlowEffect();

  // Alphas 0-255; ignored while the effect is not ok; at least one step.
  void SetParameters(DWORD startAlpha, DWORD endAlpha, int steps, DWORD finalAlpha, int stepPixels);
  // Before the scene: the scene goes into the glow's target, with the caller's depth surface.
  HRESULT BeginCapture();
  // After the scene: the glow, then the caller's target back with scene and glow drawn into it.
  HRESULT Render();

  bool IsOk() const { return m_bOk; }
  D3DFORMAT GetFormat() const { return m_Format; }
  IDirect3DTexture9* GetSceneTexture();
  IDirect3DTexture9* GetWorkTexture(int index);

 private:
  CGlowEffect(const CGlowEffect&) = delete;
  CGlowEffect& operator=(const CGlowEffect&) = delete;

  HRESULT BindTarget(IDirect3DTexture9* pTexture, IDirect3DSurface9* pDepth);
  // Shifted copies of the input along x (bVertical false) or y, then one unshifted at the end alpha.
  void Smear(IDirect3DTexture9* pInput, bool bVertical);
  void ReleaseSaved();
  // (Re)makes the selector over work targets 0 and 1 when they are new.
  void UpdateSelector();

  IDirect3DDevice9* m_pd3dDevice;
  bool m_bAdditive;
  bool m_bOk = true;
  D3DFORMAT m_Format = D3DFMT_UNKNOWN;
  UINT m_nWidth = 0, m_nHeight = 0;
  CManagedTexture* m_pScene = nullptr;
  CManagedTexture* m_pWork[4] = {nullptr, nullptr, nullptr, nullptr};
  bool m_bSelector;
  CBrillianceSelector* m_pSelector = nullptr;
  IDirect3DTexture9* m_pSelectorInput = nullptr;  // what the selector was made for
  DWORD m_nStartAlpha = 5, m_nEndAlpha = 50, m_nFinalAlpha = 100;
  int m_nSteps = 5;
  int m_nStepPixels = 2;
  RECT m_WorkRect = {0, 0, 512, 512};
  ComRef<IDirect3DSurface9> m_pSavedTarget;
  ComRef<IDirect3DSurface9> m_pSavedDepth;
  D3DVIEWPORT9 m_SavedViewport{};
};
