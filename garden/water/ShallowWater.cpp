// The water surface's object, its set-up from the tuning values, its render targets and blurs, its
// clip planes and the inputs it hands to the pond.
#include "ShallowWater.h"

#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Log.h"
#include "ManagedTexture.h"
#include "Material.h"
#include "Mesh.h"
#include "TexMap.h"
#include "TuningControl.h"

ShallowWater::ShallowWater() = default;

ShallowWater::~ShallowWater() { ReleaseResources(); }

// Runs from the destructor and from the garden water's Release, so it can come twice. The first
// call must come while the scene's materials still live, because RestoreMixedMap writes to one.
void ShallowWater::ReleaseResources() {
  // The handlers reach the water object and the targets: they go first.
  m_TuningHandlers.Release();
  m_pReflectionBlur.reset();
  m_pSpecularBlur.reset();
  // The mixer draws into the target's texture: it goes first.
  m_pTextureMixer.reset();
  if (m_pMixerTarget) m_pMixerTarget->Release();
  m_pMixerTarget = nullptr;
  RestoreMixedMap();
  ClearPassLists();
  m_Pond.ReleaseDepthEffect();
}

// After this the water has no objects and no textures: SetWaterObjects, SetEnvironmentTexture and
// SetBumpTexture have to be called again before the next Init. The pond's pointers are cleared
// along with the ones here.
void ShallowWater::ClearPassLists() {
  // Everything here points into the scene or at the garden's textures, which go with it. The
  // entries point at the clone materials: they go first.
  m_ReflectionEntries.clear();
  m_RefractionEntries.clear();
  m_OwnedCloneMaterials.clear();
  m_ReflectionQueue = RenderQueue();
  m_pSkyBoxFarObject.reset();
  m_SpecularOccluders.clear();
  m_PreReflectionCallbacks.clear();
  m_PostReflectionCallbacks.clear();
  m_pSpecularLight = nullptr;
  m_pWaterObject = nullptr;
  m_pSimpleWaterObject = nullptr;
  SetEnvironmentTexture(nullptr);
  for (int i = 0; i < 3; ++i) {
    m_pBumpTextures[i] = nullptr;
    m_Pond.SetBumpTexture(i, nullptr);
  }
  m_Pond.ClearSceneObjects();
}

void ShallowWater::RestoreMixedMap() {
  // The material outlives the water: it must not keep the released target.
  if (m_pMixedMap) {
    // The saved textures go back in their saved order, with the opacity that went with them. A
    // second call finds no map and changes nothing.
    m_pMixedMap->ClearTextures();
    for (IDirect3DTexture9* pTexture : m_MixedMapTextures) m_pMixedMap->AddTexture(pTexture);
    m_pMixedMap->SetOpacity(m_nMixedMapOpacity);
  }
  m_pMixedMap = nullptr;
  m_MixedMapTextures.clear();
}

void ShallowWater::UpdateClipPlanes() {
  if (!m_pWaterObject) return;
  const float* position = m_pWaterObject->GetWorldPosition();
  const D3DXVECTOR3 up(0.f, 0.f, 1.f), down(0.f, 0.f, -1.f);
  const D3DXVECTOR3 surface(position[0], position[1], position[2]);
  const D3DXVECTOR3 below(position[0], position[1], position[2] - m_fClipPlaneShift);
  const D3DXVECTOR3 above(position[0], position[1], position[2] + m_fClipPlaneShift);
  D3DXPlaneFromPointNormal(&m_WaterPlane, &surface, &up);
  D3DXPlaneFromPointNormal(&m_ReflectionClipPlane, &below, &up);
  D3DXPlaneFromPointNormal(&m_RefractionClipPlane, &above, &down);
}

void ShallowWater::SetClipPlaneShift(float shift) {
  m_fClipPlaneShift = shift;
  UpdateClipPlanes();
}

void ShallowWater::SetUseTextureSpaceOptimization(bool bUse) {
  m_bUseTextureSpaceOptimization = bUse;
  if (bUse) return;
  // Without this the pond would keep the last scale and shift it was given. Turning the
  // optimization on only sets the flag.
  m_Pond.SetProjectionScale(1.f, 1.f, 1.f, 1.f);
  m_Pond.SetProjectionShift(0.f, 0.f);
}

// Both may be the same object, as the garden passes them; Init compares the two so that it does
// not hide the one it draws.
void ShallowWater::SetWaterObjects(GeomObject* pWaterObject, GeomObject* pSimpleWaterObject) {
  m_pWaterObject = pWaterObject;
  m_pSimpleWaterObject = pSimpleWaterObject;
  UpdateClipPlanes();
}

void ShallowWater::SetEnvironmentTexture(IDirect3DCubeTexture9* pTexture) {
  m_pEnvironmentTexture = pTexture;
  m_Pond.SetEnvironmentTexture(pTexture);
}

void ShallowWater::SetBumpTexture(IDirect3DTexture9* pTexture) {
  m_pBumpTextures[0] = pTexture;
  m_Pond.SetBumpTexture(0, pTexture);
}

void ShallowWater::SetLightList(LightList* pLights) {
  m_Pond.SetLightList(pLights);
  m_Pond.EnableSpecularLightSource();
}

void ShallowWater::SetSpecularLevel(float level) { m_Pond.SetSpecularLevel(level); }

void ShallowWater::SetFogDensity(float density) { m_Pond.SetFogDensity(density); }

void ShallowWater::SetBumpScrollSpeed(int layer, float x, float y) { m_Pond.SetBumpSpeed(layer, x, y); }

void ShallowWater::EnableReflectionDepth() {
  m_Pond.EnableReflectionDepth();
  m_bAddReflectedToPondDepth = true;
}

// The diffuse map is asked before the diffuse alpha map, and the first texture found wins. ppMap
// may be null and is written only when there is a texture, so a caller has to set its own pointer
// beforehand.
IDirect3DTexture9* ShallowWater::GetDiffuseTexture(GeomObject* pObject, DiffuseMap** ppMap) {
  if (!pObject) {
    LogPrintf(GetMainLog(), "Failed to setup diffuse texture to water: Can't find water object!\n");
    return nullptr;
  }
  Mesh* pMesh = pObject->GetMesh(0);
  Material* pMaterial = pMesh ? pMesh->GetMaterial() : nullptr;
  if (!pMaterial) return nullptr;
  DiffuseMap* maps[] = {&pMaterial->GetDiffuseMap(), &pMaterial->GetDiffuseAlphaMap()};
  for (DiffuseMap* pMap : maps) {
    if (pMap->GetTextures().empty()) continue;
    if (ppMap) *ppMap = pMap;
    return pMap->GetTextures()[0];
  }
  return nullptr;
}

namespace {

// A size key: created with 512 when missing, truncated.
UINT ReadSize(TuningControl* pTuning, const std::string& name) {
  return static_cast<UINT>(*pTuning->GetValueWithDefault(name, 512.f));
}

}  // namespace

// Returns 0 on either path, also after falling back to the simple mode. The objects, textures and
// lights have to be given before it.
int ShallowWater::Init(TuningControl* pTuning) {
  // Handlers added while the scope lives are kept by m_TuningHandlers, so ReleaseResources can
  // remove them before the things they point to go.
  TuningControl::COwnerScope scope(pTuning, &m_TuningHandlers);
  m_pDevice = CDeviceStateManager::Instance()->GetDevice();
  if (m_nMode != kModeSimple) {
    if (m_pWaterObject) m_Pond.SetWaterObject(m_pWaterObject);
    ReadTextureSizes(pTuning, "Water");
    // A depth pass turned off by an earlier load (its effect missing while the device was away)
    // comes back: its target is made below.
    m_Pond.SetRefractionEnabled(m_bUseRefraction);
    for (int i = 0; i < 3; ++i)
      if (m_pBumpTextures[i]) m_Pond.SetBumpTexture(i, m_pBumpTextures[i]);
    HRESULT hr = CreateRenderTargets();
    if (FAILED(hr) && m_nMode == kModeHighQuality) hr = CreateRenderTargets();
    // Changing the mode itself sends the set-up through the simple path just below.
    if (FAILED(hr)) m_nMode = kModeSimple;
  }
  if (m_nMode == kModeSimple) {
    if (m_pWaterObject && m_pWaterObject != m_pSimpleWaterObject) m_pWaterObject->SetVisible(false, true);
    InitSimpleWater(pTuning, "Water");
    return 0;
  }

  // Low quality reads keys such as Water.ReflectionTexture.Smooth.Low.Size, the other mode
  // Water.ReflectionTexture.Smooth.Size.
  const std::string suffix = m_nMode == kModeLowQuality ? ".Low." : ".";
  const std::string reflection = "Water.ReflectionTexture.";
  if (m_ReflectionTarget.IsValid()) {
    SetUpBlur(pTuning, reflection, suffix, m_ReflectionTarget, m_pReflectionBlur, true);
    pTuning->AddChangeHandler3(reflection + "BackgroundColor.r", reflection + "BackgroundColor.g",
                               reflection + "BackgroundColor.b", [this](float r, float g, float b) {
                                 m_ReflectionTarget.SetClearColor(D3DXCOLOR(r, g, b, 1.f));
                               });
  }
  if (m_SpecularTarget.IsValid())
    SetUpBlur(pTuning, "Water.SpecularTexture.", suffix, m_SpecularTarget, m_pSpecularBlur, false);

  if (m_pSimpleWaterObject && m_pSimpleWaterObject != m_pWaterObject) m_pSimpleWaterObject->SetVisible(false, true);
  IDirect3DTexture9* pSpecular = nullptr;
  // The blurs draw, so they run between BeginScene and EndScene. Where SetUpBlur made no blur, the
  // target's own texture is used. If the scene cannot begin, the specular texture stays null.
  if (SUCCEEDED(m_pDevice->BeginScene())) {
    m_pReflectionTexture = m_pReflectionBlur ? m_pReflectionBlur->Render() : m_ReflectionTarget.GetTexture();
    if (m_SpecularTarget.IsValid())
      pSpecular = m_pSpecularBlur ? m_pSpecularBlur->Render() : m_SpecularTarget.GetTexture();
    m_pDevice->EndScene();
  }
  m_Pond.SetSpecularTexture(pSpecular);
  m_Pond.SetDiffuseTexture(GetDiffuseTexture(m_pWaterObject));
  if (m_bUseRefraction) m_Pond.SetRefractionTexture(m_RefractionTarget.GetTexture());
  m_Pond.SetEnvironmentTexture(m_pEnvironmentTexture);
  m_Pond.SetReflectionTexture(m_pReflectionTexture);

  pTuning->AddChangeHandler("Water.ClipPlaneShift", [this](float shift) { SetClipPlaneShift(shift); });
  pTuning->GetValueWithDefault("Water.UseTextureSpaceOptimization", 0.f);
  pTuning->AddChangeHandler("Water.UseTextureSpaceOptimization",
                            [this](float value) { SetUseTextureSpaceOptimization(value != 0.f); });
  // Read once, without a handler: a change counts from the next Init.
  const float simpleDiffuse = *pTuning->GetValueWithDefault("Water.UseSimpleDiffuseWater", 0.f);
  m_Pond.SetOptions(m_bUseRefraction, true, simpleDiffuse > 0.5f);
  m_Pond.SetRefractionEnabled(m_bUseRefraction);
  m_Pond.SetLowQuality(m_nMode == kModeLowQuality);
  // Last, so that the pond sets itself up with the textures, options and quality handed over
  // above.
  m_Pond.Init("Water", pTuning, true);
  return 0;
}

// Must run before CreateRenderTargets, which takes its sizes from here. A full key reads
// Water.ReflectionTexture.Hi.Width; with refraction off, the refraction and depth sizes keep their
// values and their keys are not read.
void ShallowWater::ReadTextureSizes(TuningControl* pTuning, const std::string& prefix) {
  const std::string quality = m_nMode == kModeLowQuality ? "Low" : "Hi";
  const auto key = [&](const char* texture, const char* side) {
    return prefix + "." + texture + "." + quality + "." + side;
  };
  if (m_bUseRefraction) {
    m_nRefractionWidth = ReadSize(pTuning, key("RefractionTexture", "Width"));
    m_nRefractionHeight = ReadSize(pTuning, key("RefractionTexture", "Height"));
  }
  m_nReflectionWidth = ReadSize(pTuning, key("ReflectionTexture", "Width"));
  m_nReflectionHeight = ReadSize(pTuning, key("ReflectionTexture", "Height"));
  if (m_bUseRefraction) {
    m_nDepthWidth = ReadSize(pTuning, key("DepthTexture", "Width"));
    m_nDepthHeight = ReadSize(pTuning, key("DepthTexture", "Height"));
  }
  m_nSpecularWidth = ReadSize(pTuning, key("SpecularTexture", "Width"));
  m_nSpecularHeight = ReadSize(pTuning, key("SpecularTexture", "Height"));
}

// All or nothing: a failure releases the targets made before it, so Init does not go on with half
// a set.
HRESULT ShallowWater::CreateRenderTargets() {
  m_Pond.SetDepthTextureSize(m_nDepthWidth, m_nDepthHeight);
  HRESULT hr = S_OK;
  if (m_bUseRefraction) {
    hr = m_RefractionTarget.Create(m_pDevice, true, m_nRefractionWidth, m_nRefractionHeight, D3DFMT_UNKNOWN,
                                   nullptr);
    if (FAILED(hr)) return hr;
  }
  hr = m_ReflectionTarget.Create(m_pDevice, true, m_nReflectionWidth, m_nReflectionHeight, D3DFMT_UNKNOWN,
                                 nullptr);
  if (FAILED(hr)) {
    m_RefractionTarget.Release();
    return hr;
  }
  // The specular target shares the reflection target's depth surface, so it is made after it, and
  // Direct3D 9 wants that surface at least as large as the target. Without a specular light there
  // is no target, and Init skips its blur.
  if (m_pSpecularLight) {
    hr = m_SpecularTarget.Create(m_pDevice, true, m_nSpecularWidth, m_nSpecularHeight, D3DFMT_UNKNOWN,
                                 m_ReflectionTarget.GetDepthSurface());
    if (FAILED(hr)) {
      m_ReflectionTarget.Release();
      m_RefractionTarget.Release();
      return hr;
    }
  }
  if (m_bUseRefraction) {
    hr = m_Pond.CreateDepthTarget();
    if (FAILED(hr)) {
      m_RefractionTarget.Release();
      m_ReflectionTarget.Release();
      m_SpecularTarget.Release();
      return hr;
    }
  }
  return hr;
}

// Leaves pBlur alone and binds nothing when the blur amount is 0 or less, so raising the value
// later takes effect only with the next Init. The advanced settings are judged by IterNum, the
// plain ones by TotalBlur.
void ShallowWater::SetUpBlur(TuningControl* pTuning, const std::string& prefix, const std::string& suffix,
                             CRenderToTexture& target, std::unique_ptr<CRandomBlur>& pBlur, bool bModulate) {
  const std::string smooth = prefix + "Smooth" + suffix;
  const bool bAdvanced = *pTuning->GetValue(prefix + "Smooth.UseAdvancedSettings") > 0.5f;
  if (*pTuning->GetValue(smooth + (bAdvanced ? "IterNum" : "TotalBlur")) <= 0.f) return;
  const int size = static_cast<int>(*pTuning->GetValueWithDefault(smooth + "Size", 512.f));
  pBlur.reset(new CRandomBlur(m_pDevice, target.GetTexture(), size, bModulate));
  // The handlers hold the address of the owning pointer, not of the blur, so they follow a blur
  // that is replaced and do nothing when it is gone. The pointer passed in therefore has to
  // outlive the handlers.
  std::unique_ptr<CRandomBlur>* pSlot = &pBlur;
  if (bModulate) {
    pTuning->GetValueWithDefault(prefix + "Smooth.ModulateFactor", 1.f);
    pTuning->AddChangeHandler(prefix + "Smooth.ModulateFactor", [pSlot](float factor) {
      if (*pSlot) (*pSlot)->SetWeightFactor(factor);
    });
  }
  if (bAdvanced) {
    pTuning->AddChangeHandler3(smooth + "IterNum", smooth + "StepNum", smooth + "Disp",
                               [pSlot](float passes, float samples, float radius) {
                                 // Tuning values are floats; passes and samples are cut to whole
                                 // numbers, so 3.9 passes become 3.
                                 if (*pSlot)
                                   (*pSlot)->SetParameters(static_cast<int>(passes), static_cast<int>(samples),
                                                           radius);
                               });
  } else {
    pTuning->AddChangeHandler(smooth + "TotalBlur", [pSlot](float level) {
      if (*pSlot) (*pSlot)->SetBlurLevel(static_cast<int>(level));
    });
  }
}
