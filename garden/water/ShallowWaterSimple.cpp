// The simple water mode: no off-screen passes; every frame the water's own diffuse texture is mixed
// with itself under two scrolling coordinate sets into a render target that the material shows.
#include <cmath>

#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Log.h"
#include "ManagedTexture.h"
#include "ShallowWater.h"
#include "TexMap.h"
#include "TuningControl.h"

namespace {

// A tuning value as an opacity: value x 255, truncated and kept to 0..255 (1.5 would otherwise wrap).
uint8_t OpacityFromValue(float value) {
  const float scaled = value * 255.0f;
  if (!(scaled > 0.0f)) return 0;
  return scaled >= 255.0f ? uint8_t(255) : uint8_t(scaled);
}

// A tuning value as a mix mode, truncated; negative or absurd values give mode 0.
DWORD ModeFromValue(float value) { return value >= 1.0f && value < 4294967296.0f ? DWORD(value) : 0; }

// The map shows only the texture.
void ShowTexture(DiffuseMap* pMap, IDirect3DTexture9* pTexture) {
  pMap->ClearTextures();
  pMap->AddTexture(pTexture);
}

}  // namespace

void ShallowWater::InitSimpleWater(TuningControl* pTuning, const std::string& prefix) {
  DiffuseMap* pMap = nullptr;
  IDirect3DTexture9* pDiffuse = GetDiffuseTexture(m_pSimpleWaterObject, &pMap);
  // Set up again: the map shows the old mix, whose source is the map's own texture.
  if (pMap && pMap == m_pMixedMap && !m_MixedMapTextures.empty()) pDiffuse = m_MixedMapTextures[0];
  if (!pDiffuse) {
    // Without an object GetDiffuseTexture has said so; an object without a texture has no size
    // for the mix, so the water keeps its own texture.
    if (m_pSimpleWaterObject)
      LogPrintf(GetMainLog(), "Simple water: the water object \"%s\" has no diffuse texture; it is not animated.\n",
                m_pSimpleWaterObject->GetName().c_str());
    return;
  }
  D3DSURFACE_DESC desc = {};
  if (FAILED(pDiffuse->GetLevelDesc(0, &desc))) {
    LogPrintf(GetMainLog(), "Simple water: the water's diffuse texture has no level 0; it is not animated.\n");
    return;
  }

  m_pTextureMixer.reset();
  if (m_pMixerTarget) m_pMixerTarget->Release();
  if (pMap != m_pMixedMap) {
    RestoreMixedMap();
    m_MixedMapTextures = pMap->GetTextures();
    m_nMixedMapOpacity = pMap->GetOpacity();
    m_pMixedMap = pMap;
  }
  m_pMixerTarget = new CManagedTexture(desc.Width, desc.Height, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  m_pMixerTarget->AddRef();
  IDirect3DTexture9* pTarget = m_pMixerTarget->GetTexture();
  if (!pTarget) {
    RestoreMixedMap();
    return;
  }
  m_pTextureMixer.reset(new TextureMixer(pDiffuse, pDiffuse, pTarget));

  const std::string key = prefix + ".TextureMixer.";
  TuningControl& tuning = *pTuning;
  tuning.GetValueWithDefault(key + "MixMode", 0.0f);
  tuning.GetValueWithDefault(key + "MoveSpeed1.X", 0.003f);
  tuning.GetValueWithDefault(key + "MoveSpeed1.Y", -0.04f);
  tuning.GetValueWithDefault(key + "MoveSpeed2.X", -0.02f);
  tuning.GetValueWithDefault(key + "MoveSpeed2.Y", -0.03f);
  // The handlers hold the water and go with it.
  TuningControl::COwnerScope scope(pTuning, &m_TuningHandlers);
  ShallowWater* pWater = this;
  tuning.AddChangeHandler(key + "MixMode", [pWater](float mode) {
    if (pWater->m_pTextureMixer) pWater->m_pTextureMixer->SetMode(ModeFromValue(mode));
  });
  tuning.AddChangeHandler2(key + "MoveSpeed1.X", key + "MoveSpeed1.Y", [pWater](float x, float y) {
    if (pWater->m_pTextureMixer) pWater->m_pTextureMixer->SetMoveSpeed1(D3DXVECTOR2(x, y));
  });
  tuning.AddChangeHandler2(key + "MoveSpeed2.X", key + "MoveSpeed2.Y", [pWater](float x, float y) {
    if (pWater->m_pTextureMixer) pWater->m_pTextureMixer->SetMoveSpeed2(D3DXVECTOR2(x, y));
  });

  ShowTexture(m_pMixedMap, m_pMixerTarget->GetTexture());

  tuning.GetValueWithDefault(key + "Alpha", 1.0f);
  tuning.AddChangeHandler(key + "Alpha", [pWater](float alpha) {
    if (pWater->m_pMixedMap) pWater->m_pMixedMap->SetOpacity(OpacityFromValue(alpha));
  });
}

void ShallowWater::RenderTextureMixer() {
  if (!m_pTextureMixer || !m_pMixerTarget) return;
  // Made again after a device loss; the mixer and the map are handed the new texture first.
  IDirect3DTexture9* pTarget = m_pMixerTarget->GetTexture();
  if (!pTarget) return;
  if (m_pTextureMixer->GetTarget() != pTarget) {
    m_pTextureMixer->SetTarget(pTarget);
    if (m_pMixedMap) ShowTexture(m_pMixedMap, pTarget);
  }
  IDirect3DDevice9* pDevice = m_pDevice ? m_pDevice : CDeviceStateManager::Instance()->GetDevice();
  m_pTextureMixer->Render(pDevice);
}
