// Renders a blend of two scrolling textures into a render-target texture with the fixed-function
// pipeline, once per frame. Of five ways to blend ("techniques") it keeps the first the device
// validates until the mode changes. The sources and the target are not owned.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <vector>

#include "Timer.h"

class TextureMixer : public CLocalTimer {
 public:
  // Mode: 0 automatic, 1 technique 4, 2 technique 5.
  enum { kModeAutomatic = 0, kModeTechnique4 = 1, kModeTechnique5 = 2 };

  // Source B may be null; without a target there is no quad and Render fails until SetTarget.
  TextureMixer(IDirect3DBaseTexture9* pSourceA, IDirect3DBaseTexture9* pSourceB, IDirect3DTexture9* pTarget);
  ~TextureMixer() override;

  // A target of another size rebuilds the quad, which resets the texture coordinates.
  void SetTarget(IDirect3DTexture9* pTarget);
  void SetMode(DWORD mode);
  void SetMoveSpeed1(const D3DXVECTOR2& speed) { m_MoveSpeed1 = speed; }
  void SetMoveSpeed2(const D3DXVECTOR2& speed) { m_MoveSpeed2 = speed; }
  // Coordinate set 0 (1) back to its unscrolled values, moved by (u, v).
  void SetOffset1(float u, float v);
  void SetOffset2(float u, float v);
  void SetRotation1(float speed, const D3DXVECTOR2& centre) {
    m_fRotationSpeed1 = speed;
    m_RotationCentre1 = centre;
  }
  void SetRotation2(float speed, const D3DXVECTOR2& centre) {
    m_fRotationSpeed2 = speed;
    m_RotationCentre2 = centre;
  }
  // Texture repeats across the target; takes effect when the quad is built again.
  void SetTextureScale(float scale1, float scale2) {
    m_fScale1 = scale1;
    m_fScale2 = scale2;
  }
  void SetBlendFactor(BYTE factor) { m_nBlendFactor = factor; }
  void SetPreferTechnique3(bool bPrefer) {
    m_bPreferTechnique3 = bPrefer;
    m_bNeedsValidation = true;
  }

  // Animates the quad and draws the mix into the target.
  HRESULT Render(IDirect3DDevice9* pDevice);
  // Shows the target on the screen at (600, 0), twice its size.
  void DebugDraw(IDirect3DDevice9* pDevice);

  DWORD GetTechnique() const { return m_nTechnique; }
  IDirect3DTexture9* GetTarget() const { return m_pTarget; }
  DWORD GetMode() const { return m_nMode; }

  // The quad's vertex: position, two colours, two coordinate sets.
  struct TVertex {
    float x, y, z, rhw;
    DWORD diffuse, specular;
    float tu0, tv0, tu1, tv1;
  };
  enum { FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2 };
  // The quad as the next draw sends it; empty without a target.
  const std::vector<TVertex>& GetVertices() const { return m_Vertices; }

 private:
  TextureMixer(const TextureMixer&) = delete;
  TextureMixer& operator=(const TextureMixer&) = delete;

  void BuildQuad(UINT width, UINT height);
  bool ChooseTechnique(IDirect3DDevice9* pDevice);
  bool Validate(IDirect3DDevice9* pDevice, DWORD technique);
  bool ValidateOnDevice(IDirect3DDevice9* pDevice, const char* failureFormat);
  void Animate(float frameTime);

  // Stage set-ups shared by validation and drawing.
  void SetCommonStates(bool bDraw);
  void SetTextureStage(DWORD stage, DWORD colorOp, DWORD colorArg1, DWORD colorArg2, DWORD alphaOp,
                       DWORD alphaArg1, DWORD alphaArg2, DWORD texCoordIndex);
  void DisableStage(DWORD stage);
  void SetFirstPassStates();
  void SetSecondPassStates(DWORD srcBlend, DWORD destBlend);

  void DrawQuad(IDirect3DDevice9* pDevice);
  void DrawOnePass(IDirect3DDevice9* pDevice, DWORD technique);
  void DrawTwoPasses(IDirect3DDevice9* pDevice, DWORD srcBlend, DWORD destBlend);
  static void BindTextures(IDirect3DDevice9* pDevice, IDirect3DBaseTexture9* pStage0,
                           IDirect3DBaseTexture9* pStage1);

  IDirect3DBaseTexture9* m_pSourceA;
  IDirect3DBaseTexture9* m_pSourceB;
  IDirect3DTexture9* m_pTarget;
  D3DVIEWPORT9 m_TargetViewport;
  std::vector<TVertex> m_Vertices;
  std::vector<WORD> m_Indices;
  D3DXVECTOR2 m_MoveSpeed1{0.f, 0.f};
  D3DXVECTOR2 m_MoveSpeed2{0.f, 0.f};
  float m_fRotationSpeed1 = 0.f;
  float m_fRotationSpeed2 = 0.f;
  D3DXVECTOR2 m_RotationCentre1{0.f, 0.f};
  D3DXVECTOR2 m_RotationCentre2{0.f, 0.f};
  float m_fScale1 = 1.f;
  float m_fScale2 = 1.f;
  BYTE m_nBlendFactor = 128;
  bool m_bPreferTechnique3 = false;
  bool m_bNeedsValidation = true;
  DWORD m_nTechnique = 0;
  DWORD m_nMode = kModeAutomatic;
};
