/*
 * Draws the water surface with a D3DX effect and renders the depth textures that the effect can
 * read. Setters for colours, factors and textures keep the value in a member and also pass it to a
 * live effect, so a newly compiled effect can be given the whole set again. Render starts with
 * Prepare when m_bPrepare is set, then runs the depth passes, sends the per-frame parameters and
 * draws the surface. Some options become compile-time macros and so change the shader only at the
 * next compile. Losing the device drops the effect and sets m_bPrepare, which makes the next
 * Render build it again.
 */
#include "WaterfallPond.h"

#include <dxerr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Camera.h"
#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "Storage.h"
#include "TexMap.h"

namespace {

// Indexed by Parameter, so the order must match the enum. An entry added or moved in one place
// alone would bind the handles after it to the wrong semantics.
const char* const kSemantics[CWaterfallPond::kParameterCount] = {
    "TextureDiffuse",
    "TextureBump",
    "TextureBump1",
    "TextureBump2",
    "TextureSpecular",
    "TextureEnvironment",
    "TextureReflection",
    "TextureRefraction",
    "TextureDepth",
    "TextureReflectionDepth",
    "MatrixWorld",
    "MatrixWorldView",
    "MatrixWorldViewProjection",
    "BumpTexCoordDispl1",
    "BumpTexCoordDispl2",
    "BumpTexCoordDispl3",
    "BumpTexCoordTile",
    "BumpCorrection",
    "RefractExpansionVertex",
    "RefractDisplVertex",
    "RefractIntensityPixel",
    "RefractDepth",
    "RefractFogColor",
    "RefractShadeColor",
    "RefractAttenuation",
    "ReflectIntensityVertex",
    "ReflectIntensityPixel",
    "ReflectShadeColor",
    "ProjectionScale",
    "ProjectionShift",
    "FresnelPow",
    "BumpAttenuationMin",
    "BumpAttenuationMax",
    "EyePosition",
    "FogDensity",
    "FogDensity2",
    "FogColor",
    "LightPosition",
    "LightColor",
    "SpecularPower",
    "SpecularLevel",
    "SpecularIntensityPixel",
    "ReflectionContrast",
    "ReflectionBrightness",
    "PlanarVsCubemapFactor",
};

D3DXVECTOR4 Colour(float r, float g, float b) { return D3DXVECTOR4(r, g, b, 1.0f); }

}  // namespace

const char* CWaterfallPond::GetSemantic(Parameter parameter) {
  return parameter >= 0 && parameter < kParameterCount ? kSemantics[parameter] : "";
}

CWaterfallPond::CWaterfallPond()
    : m_vProjectionScale(1.0f, 1.0f, 1.0f, 1.0f),
      m_vProjectionShift(0.0f, 0.0f, 0.0f, 0.0f),
      m_BumpTimer(1.0f, 0.0f, GetGlobalTimer()) {
  // The default constructors of the D3DX vectors and matrices leave their contents unset. The bump
  // offsets accumulate from frame to frame and need a defined start.
  for (int k = 0; k < 3; ++k) {
    m_vBumpOffset[k] = D3DXVECTOR2(0.0f, 0.0f);
    m_vBumpSpeed[k] = D3DXVECTOR2(0.0f, 0.0f);
  }
  D3DXMatrixIdentity(&m_mViewProjection);
  D3DXMatrixIdentity(&m_mWorld);
  D3DXMatrixIdentity(&m_mWorldView);
}

// Textures handed to the setters are stored without AddRef and are not released here. Their owner
// must keep them alive for as long as the pond may pass them on.
CWaterfallPond::~CWaterfallPond() {
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;
}

// Parameters reach the effect only when it exists and declares them.
void CWaterfallPond::PassFloat(Parameter parameter, float value) {
  if (m_pEffect && m_Handles[parameter]) m_pEffect->SetFloat(m_Handles[parameter], value);
}

void CWaterfallPond::PassVector(Parameter parameter, const D3DXVECTOR4& value) {
  if (m_pEffect && m_Handles[parameter]) m_pEffect->SetVector(m_Handles[parameter], &value);
}

void CWaterfallPond::PassTexture(Parameter parameter, IDirect3DBaseTexture9* pTexture) {
  if (m_pEffect && m_Handles[parameter]) m_pEffect->SetTexture(m_Handles[parameter], pTexture);
}

// The member is written even without an effect, so a value set early or between two effects is not
// lost: PassStoredValues sends it after the next compile. The member and the parameter must belong
// together.
void CWaterfallPond::StoreFloat(float* pMember, Parameter parameter, float value) {
  *pMember = value;
  PassFloat(parameter, value);
}

void CWaterfallPond::StoreVector(D3DXVECTOR4* pMember, Parameter parameter, const D3DXVECTOR4& value) {
  *pMember = value;
  PassVector(parameter, value);
}

void CWaterfallPond::PassMatrix(Parameter parameter, const D3DXMATRIX& value) {
  if (m_pEffect && m_Handles[parameter]) m_pEffect->SetMatrix(m_Handles[parameter], &value);
}

CDeviceStateManager* CWaterfallPond::Manager() { return CDeviceStateManager::Instance(); }

// A failed creation switches the depth option off, so later Prepare calls do not try again until
// SetOptions or SetRefractionEnabled turns it back on.
HRESULT CWaterfallPond::CreateDepthTarget() {
  if (!m_bDepthOption) return E_FAIL;
  const HRESULT hr = m_DepthTarget.Create(Manager()->GetDevice(), true, m_nDepthWidth, m_nDepthHeight,
                                          D3DFMT_R16F, nullptr);
  if (FAILED(hr)) m_bDepthOption = 0;
  return hr;
}

// The handles keep their old values, which is harmless while m_pEffect is null because the Pass
// functions test it first. BindEffectParameters fetches new ones after the compile.
void CWaterfallPond::OnLostDevice() {
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;
  m_bPrepare = 1;
}

void CWaterfallPond::OnEffectUpdated(const std::shared_ptr<Effect>& pEffect) {
  if (pEffect && pEffect->GetName() == "WaterDepth") BindDepthEffect();
}

// The targets come before the compile because a failed reflection-depth target clears the option
// that CompileEffect turns into a macro. The tuned values are also set up first, so that the new
// effect starts with them.
void CWaterfallPond::Prepare() {
  if (!m_DepthTarget.IsValid()) CreateDepthTarget();
  if (m_bReflectionDepthOption && !m_ReflectionDepthTarget.IsValid() &&
      FAILED(m_ReflectionDepthTarget.Create(Manager()->GetDevice(), true, m_nDepthWidth, m_nDepthHeight,
                                            D3DFMT_R16F, nullptr)))
    m_bReflectionDepthOption = 0;
  if (m_DepthTarget.IsValid() || m_ReflectionDepthTarget.IsValid()) BindDepthEffect();
  CreateFrothMaterial();
  if (!m_pReflectionTexture) m_bReflectionOption = 0;
  if (!m_strTuningPrefix.empty() && m_pTuning) Init(m_strTuningPrefix, m_pTuning, m_bBindFog != 0);
  // Cleared whether or not the compile succeeds: a broken effect file is reported once instead of
  // being compiled again at each frame. Another attempt needs something to set the flag again.
  m_bPrepare = 0;
  CompileEffect();
}

HRESULT CWaterfallPond::CompileEffect() {
  m_Handles[kTextureReflection] = nullptr;
  m_Handles[kMatrixWorldViewProjection] = nullptr;
  // A recompile without a lost device (the light checks) replaces the effect in use.
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;

  std::vector<D3DXMACRO> macros;
  if (m_bSpecularTexture) macros.push_back({"USE_SPECULAR_PLANAR_TEXTURE", ""});
  if (m_bLightSourceSpecular) macros.push_back({"USE_SPECULAR_LIGHTSOURCE", ""});
  if (m_bRefractionOption) macros.push_back({"USE_REFRACTION_TEXTURE", ""});
  if (m_bReflectionDepthOption) macros.push_back({"USE_REFLECTION_DEPTH_TEXTURE", ""});
  // D3DX reads the macros up to a null name, so this entry must stay last.
  macros.push_back({nullptr, nullptr});

  std::vector<BYTE> text;
  // Starts as a failure so that a file that cannot be read ends in the same logging branch as a
  // compile error.
  HRESULT hr = E_FAIL;
  LPD3DXBUFFER pErrors = nullptr;
  if (!ReadStorageFile(m_strEffectFileName.c_str(), &text)) {
    m_strCompileErrors = "the file was not found";
  } else {
    hr = D3DXCreateEffect(Manager()->GetDevice(), text.data(), static_cast<UINT>(text.size()), macros.data(),
                          nullptr, 0, nullptr, &m_pEffect, &pErrors);
    if (SUCCEEDED(hr) && m_pEffect) m_strCompileErrors.clear();
  }
  // The compiler can also return a buffer with warnings when it succeeds, so the release does not
  // depend on hr, while the text is kept for failures alone.
  if (pErrors) {
    if (FAILED(hr))
      m_strCompileErrors.assign(static_cast<const char*>(pErrors->GetBufferPointer()),
                                pErrors->GetBufferSize());
    pErrors->Release();
    while (!m_strCompileErrors.empty() && m_strCompileErrors.back() == '\0') m_strCompileErrors.pop_back();
  }
  // A damaged file (one of zeros, say) can compile to an effect with nothing to draw: as good as none.
  if (SUCCEEDED(hr) && m_pEffect && !m_pEffect->GetCurrentTechnique()) {
    hr = E_FAIL;
    m_strCompileErrors = "the file holds no technique";
  }
  // An effect without a technique arrives here with a live pointer, hence the release before it is
  // dropped.
  if (FAILED(hr) || !m_pEffect) {
    if (m_pEffect) m_pEffect->Release();
    m_pEffect = nullptr;
    LogPrintf(GetMainLog(), "FAILED to compile effect %s (%s): %s\n", m_strEffectFileName.c_str(),
              DXGetErrorStringA(hr), m_strCompileErrors.c_str());
    return hr;
  }
  BindEffectParameters();
  return hr;
}

void CWaterfallPond::BindEffectParameters() {
  if (!m_pEffect) return;
  for (int i = 0; i < kParameterCount; ++i) {
    const Parameter parameter = static_cast<Parameter>(i);
    // Without the specular option the handle stays null, so PassTexture ignores a specular texture
    // even if the effect declares that semantic.
    if (parameter == kTextureSpecular && !m_bSpecularTexture) {
      m_Handles[i] = nullptr;
      continue;
    }
    // Null for a semantic the effect does not declare; the Pass functions then skip that
    // parameter, so an effect may use any subset of the table.
    m_Handles[i] = m_pEffect->GetParameterBySemantic(nullptr, kSemantics[i]);
  }
  PassStoredValues();
}

// Brings a fresh effect up to date with the members. A new stored parameter must be added here as
// well as in its setter, or its value is gone after a recompile.
void CWaterfallPond::PassStoredValues() {
  PassTexture(kTextureDiffuse, m_pDiffuseTexture);
  PassTexture(kTextureBump, m_pBumpTextures[0]);
  PassTexture(kTextureBump1, m_pBumpTextures[1]);
  PassTexture(kTextureBump2, m_pBumpTextures[2]);
  if (m_bSpecularTexture) PassTexture(kTextureSpecular, m_pSpecularTexture);
  PassTexture(kTextureEnvironment, m_pEnvironmentTexture);
  PassTexture(kTextureReflection, m_pReflectionTexture);
  PassTexture(kTextureRefraction, m_pRefractionTexture);
  if (m_Handles[kTextureDepth]) PassTexture(kTextureDepth, GetDepthTexture());
  if (m_bReflectionDepthOption && m_Handles[kTextureReflectionDepth])
    PassTexture(kTextureReflectionDepth, GetReflectionDepthTexture());
  PassFloat(kBumpTexCoordTile, m_fBumpTile);
  // SetBumpCorrection sends the same constants in z and w; the two places must agree.
  PassVector(kBumpCorrection, D3DXVECTOR4(m_vBumpCorrection.x, m_vBumpCorrection.y, 0.5f, 0.0f));
  PassFloat(kRefractExpansionVertex, m_fRefractExpansion);
  PassFloat(kRefractDisplVertex, m_fRefractDisplacement);
  PassFloat(kRefractIntensityPixel, m_fRefractIntensity);
  PassFloat(kRefractDepth, m_fRefractDepth);
  PassVector(kRefractFogColor, m_vRefractFogColor);
  PassVector(kRefractShadeColor, m_vRefractShadeColor);
  PassFloat(kRefractAttenuation, m_fRefractAttenuation);
  PassFloat(kReflectIntensityVertex, m_fReflectIntensityVertex);
  PassFloat(kReflectIntensityPixel, m_fReflectIntensity);
  PassVector(kReflectShadeColor, m_vReflectShadeColor);
  // Projection scale and shift go through their setters because the effect receives converted
  // numbers, not the members as they are stored.
  SetProjectionScale(m_vProjectionScale.x, m_vProjectionScale.y, m_vProjectionScale.z, m_vProjectionScale.w);
  SetProjectionShift(m_vProjectionShift.x, m_vProjectionShift.y);
  PassFloat(kFresnelPow, m_fFresnelPower);
  PassFloat(kBumpAttenuationMin, m_fBumpAttenuationMin);
  PassFloat(kBumpAttenuationMax, m_fBumpAttenuationMax);
  PassFloat(kFogDensity, m_fFogDensity);
  PassFloat(kFogDensity2, m_fFogDensity * m_fFogDensity);
  PassVector(kFogColor, m_vFogColor);
  PassFloat(kSpecularPower, m_fSpecularPower);
  PassFloat(kSpecularLevel, m_fSpecularLevel);
  PassFloat(kSpecularIntensityPixel, m_fSpecularIntensity);
  PassFloat(kReflectionContrast, m_fReflectionContrast);
  PassFloat(kReflectionBrightness, m_fReflectionBrightness);
  PassFloat(kPlanarVsCubemapFactor, m_fPlanarVsCubemapFactor);
}

void CWaterfallPond::SetFrameParameters() {
  if (!m_pEffect) return;
  PassMatrix(kMatrixWorld, m_mWorld);
  PassMatrix(kMatrixWorldView, m_mWorldView);
  // The product leaves out the world matrix. That holds because Render has set m_mWorld to
  // identity and the surface's vertices are already in world space.
  PassMatrix(kMatrixWorldViewProjection, m_mViewProjection);
  if (m_Handles[kTextureDepth]) PassTexture(kTextureDepth, GetDepthTexture());

  const float dt = static_cast<float>(m_BumpTimer.GetFrameTime());
  for (int k = 0; k < 3; ++k) {
    // Relies on the three displacement parameters being consecutive in the enum. A layer the
    // effect does not declare is skipped and its offset stands still.
    const Parameter parameter = static_cast<Parameter>(kBumpTexCoordDispl1 + k);
    if (!m_Handles[parameter]) continue;
    // The samplers wrap, so the offsets stay in [0, 1): a screensaver runs for days, and an offset
    // that grew large would lose its per-frame step to float precision and stop the water.
    D3DXVECTOR2& offset = m_vBumpOffset[k];
    offset.x += m_vBumpSpeed[k].x * dt;
    offset.y += m_vBumpSpeed[k].y * dt;
    // Subtracting the floor wraps in both directions: 1.05 becomes 0.05, and -0.03, whose floor is
    // -1, becomes 0.97.
    offset.x -= std::floor(offset.x);
    offset.y -= std::floor(offset.y);
    PassVector(parameter, D3DXVECTOR4(offset.x, offset.y, 0.0f, 0.0f));
  }

  if (m_pCamera) {
    const float* eye = m_pCamera->GetWorldPosition();
    PassVector(kEyePosition, D3DXVECTOR4(eye[0], eye[1], eye[2], 0.0f));
  }

  if (m_bLightSourceSpecular) {
    // The first light in the list is the one that counts; others have no influence on the
    // highlight.
    if (m_pLightList && m_pLightList->GetLightCount() > 0) {
      const D3DLIGHT9& light = m_pLightList->GetLight(0)->GetD3DLight();
      PassVector(kLightPosition, D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 1.0f));
      PassVector(kLightColor,
                 D3DXVECTOR4(light.Specular.r, light.Specular.g, light.Specular.b, light.Specular.a));
    } else {
      // The variant without the light's pass is compiled at the next draw.
      const bool bDeclared = m_Handles[kLightPosition] || m_Handles[kLightColor];
      // With the option off this branch is not entered again, so the message appears once until
      // EnableSpecularLightSource is called.
      m_bLightSourceSpecular = 0;
      m_bPrepare = 1;
      if (bDeclared && m_pLightList)
        LogPrintf(
            GetMainLog(),
            "Error: WaterfallPond effect needs to setup light parameters but scene (LightSystem) hasn't "
            "light sources.\n");
      else if (bDeclared)
        LogPrintf(GetMainLog(), "Error: WaterfallPond need to set light system.\n");
    }
  }

  if (m_Handles[kTextureReflectionDepth] && m_bReflectionDepthOption)
    PassTexture(kTextureReflectionDepth, GetReflectionDepthTexture());
}

// The order matters: the depth passes borrow the camera and m_mViewProjection, and both are put
// back before SetFrameParameters and the surface draw use them.
void CWaterfallPond::Render() {
  if (m_bPrepare) Prepare();
  Manager()->SetTransform(D3DTS_WORLD, &m_mWorld);

  D3DXMATRIX scale, shift;
  D3DXMatrixScaling(&scale, m_vProjectionScale.x, m_vProjectionScale.y, m_vProjectionScale.z);
  D3DXMatrixTranslation(&shift, m_vProjectionShift.x, -m_vProjectionShift.y, m_vProjectionShift.z);
  // The mirror flag works through Apply, so it is followed by Apply both when set and when
  // cleared; otherwise the later passes would still see the mirrored view. This matrix gets the
  // scale but not the shift.
  if (m_pCamera && m_bReflectionDepthOption) {
    // The mirrored view for the reflection's depth.
    m_pCamera->SetMirror(true);
    m_pCamera->Apply();
    D3DXMatrixMultiply(&m_mViewProjection, &m_pCamera->GetView(), &m_pCamera->GetProjection());
    D3DXMatrixMultiply(&m_mViewProjection, &m_mViewProjection, &scale);
    RenderReflectionDepthTexture();
    m_pCamera->SetMirror(false);
    m_pCamera->Apply();
  }
  D3DXMatrixIdentity(&m_mWorld);
  if (m_pCamera) {
    m_pCamera->Apply();
    D3DXMatrixMultiply(&m_mWorldView, &m_mWorld, &m_pCamera->GetView());
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &m_pCamera->GetView(), &m_pCamera->GetProjection());
    // D3DX multiplies row vectors, so the shift acts after the projection and the scale after the
    // shift. With shift 0.1 and scale 2, a point at 0.3 on the screen's x axis lands at (0.3 +
    // 0.1) * 2 = 0.8.
    D3DXMatrixMultiply(&m_mViewProjection, &viewProjection, &shift);
    D3DXMatrixMultiply(&m_mViewProjection, &m_mViewProjection, &scale);
    RenderDepthTexture();
    // The shift and scale are for the depth image alone. The surface itself is drawn with the
    // plain product.
    m_mViewProjection = viewProjection;
  }
  SetFrameParameters();
  if (!m_pEffect) return;

  IDirect3DDevice9* pDevice = Manager()->GetDevice();
  if (!pDevice) return;
  // Not where the stencil holds 1; the states stay set.
  if (Manager()->GetRenderState(D3DRS_STENCILENABLE)) {
    Manager()->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL);
    Manager()->SetRenderState(D3DRS_STENCILREF, 1);
    Manager()->SetRenderState(D3DRS_STENCILMASK, 0xFF);
    Manager()->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  }
  UINT passes = 0;
  // With flags 0 D3DX saves the device state here and restores it in End, so the effect's own
  // states do not leak into later drawing.
  if (FAILED(m_pEffect->Begin(&passes, 0))) return;
  for (UINT i = 0; i < passes; ++i) {
    // Set before BeginPass, so that a vertex shader in the pass replaces the null one. The other
    // way round this would switch the pass's shader off.
    pDevice->SetFVF(m_Surface.m_dwFVF);
    pDevice->SetVertexShader(nullptr);
    m_pEffect->BeginPass(i);
    m_Surface.Draw();
    m_pEffect->EndPass();
  }
  m_pEffect->End();
}

// Needs both the texture and the projector object; without them RenderFroth has no material and
// draws nothing. It runs from Prepare, so a froth object set later is picked up at the next
// Prepare.
void CWaterfallPond::CreateFrothMaterial() {
  if (!m_pFrothTexture || !m_pFrothObject) return;
  m_pFrothMaterial = std::make_shared<Material>();
  Material& material = *m_pFrothMaterial;
  material.SetName("FrothProjectionMaterial");
  // White ambient here and the white ambient state in RenderFroth together give full brightness
  // without any scene light.
  material.m_D3DMaterial.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  material.m_D3DMaterial.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
  material.m_D3DMaterial.Specular = {0.0f, 0.0f, 0.0f, 0.0f};
  material.m_D3DMaterial.Emissive = {0.0f, 0.0f, 0.0f, 0.0f};
  material.m_D3DMaterial.Power = 0.0f;
  material.GetProjectionMap().AddTexture(m_pFrothTexture);
  material.SetMapPresent(MapProjection, true);
  material.SetDirty();
}

// Uses m_mWorld as Render left it: identity, which suits the surface's world-space vertices.
void CWaterfallPond::RenderFroth() {
  if (!m_pFrothMaterial) return;
  IDirect3DDevice9* pDevice = Manager()->GetDevice();
  if (!pDevice) return;
  Manager()->PushStates();
  Manager()->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
  Manager()->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  Manager()->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // The result is source + target * (1 - source): froth 0.5 over water 0.6 gives 0.5 + 0.3 = 0.8.
  // Black froth leaves the water unchanged, and the sum cannot pass 1.
  Manager()->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  Manager()->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCCOLOR);
  Manager()->SetTransform(D3DTS_WORLD, &m_mWorld);
  // The projector and viewer cameras are static to ProjectionMap, not part of this material, so
  // they are set again for this draw. An object that is not a Camera gives a null projector.
  ProjectionMap::SetProjectorCamera(dynamic_cast<Camera*>(m_pFrothObject));
  ProjectionMap::SetViewerCamera(m_pCamera);
  m_pFrothMaterial->GetProjectionMap().SetProjectionSize(m_fFrothWidth, m_fFrothHeight);
  m_pFrothMaterial->Update();
  const int passes = m_pFrothMaterial->GetPassCount();
  for (int i = 0; i < passes; ++i) {
    // A failed pass is skipped rather than left by a return, so PopStates still matches
    // PushStates.
    if (FAILED(m_pFrothMaterial->Apply(pDevice, i))) continue;
    m_Surface.Draw();
  }
  Manager()->PopStates();
}

// A positive shift moves the plane so that the kept half reaches past the surface. For water at z
// 10 and shift 0.5 the positive side is z >= 9.5, or z <= 10.5 when m_bClipBelow is set. Call it
// after a change to the position, the shift or the flag.
void CWaterfallPond::UpdateClipPlane() {
  const D3DXVECTOR3 point(m_vWaterPosition.x, m_vWaterPosition.y,
                          m_vWaterPosition.z + (m_bClipBelow ? m_fClipPlaneShift : -m_fClipPlaneShift));
  const D3DXVECTOR3 normal(0.0f, 0.0f, m_bClipBelow ? -1.0f : 1.0f);
  D3DXPlaneFromPointNormal(&m_ClipPlane, &point, &normal);
  D3DXPlaneNormalize(&m_ClipPlane, &m_ClipPlane);
}

// The object must not be null. Its position is copied, so if it moves, this has to be called again
// for the surface and the clip plane to follow.
void CWaterfallPond::SetWaterObject(GeomObject* pObject) {
  m_Surface.Build(pObject);
  const float* position = pObject->GetWorldPosition();
  m_vWaterPosition = D3DXVECTOR3(position[0], position[1], position[2]);
  UpdateClipPlane();
}

// Set it before Prepare: without a texture Prepare clears the reflection option, and this setter
// does not turn it back on.
void CWaterfallPond::SetReflectionTexture(IDirect3DTexture9* pTexture) {
  m_pReflectionTexture = pTexture;
  PassTexture(kTextureReflection, pTexture);
}

void CWaterfallPond::SetRefractionTexture(IDirect3DTexture9* pTexture) {
  m_pRefractionTexture = pTexture;
  PassTexture(kTextureRefraction, pTexture);
}

void CWaterfallPond::SetEnvironmentTexture(IDirect3DCubeTexture9* pTexture) {
  m_pEnvironmentTexture = pTexture;
  PassTexture(kTextureEnvironment, pTexture);
}

void CWaterfallPond::SetDiffuseTexture(IDirect3DTexture9* pTexture) {
  m_pDiffuseTexture = pTexture;
  PassTexture(kTextureDiffuse, pTexture);
}

void CWaterfallPond::SetBumpTexture(int index, IDirect3DTexture9* pTexture) {
  if (index < 0 || index > 2) return;
  m_pBumpTextures[index] = pTexture;
  // The three bump textures must be consecutive in the enum, as index 0 to 2 is added to the
  // first.
  PassTexture(static_cast<Parameter>(kTextureBump + index), pTexture);
}

// The flag selects a macro and enables the handle. An effect compiled before the first call takes
// the texture from the next compile on.
void CWaterfallPond::SetSpecularTexture(IDirect3DTexture9* pTexture) {
  m_pSpecularTexture = pTexture;
  PassTexture(kTextureSpecular, pTexture);
  m_bSpecularTexture = 1;
}

// Prepare uses the size when it makes either depth target; a target that is already valid keeps
// its old size.
void CWaterfallPond::SetDepthTextureSize(UINT width, UINT height) {
  m_nDepthWidth = width;
  m_nDepthHeight = height;
}

void CWaterfallPond::AddDepthObject(GeomObject* pObject) { m_DepthObjects.push_back(pObject); }

// Removes one entry. An object added twice stays listed once, and an unknown object is ignored.
void CWaterfallPond::RemoveDepthObject(GeomObject* pObject) {
  auto it = std::find(m_DepthObjects.begin(), m_DepthObjects.end(), pObject);
  if (it != m_DepthObjects.end()) m_DepthObjects.erase(it);
}

void CWaterfallPond::AddReflectionDepthObject(GeomObject* pObject) {
  m_ReflectionDepthObjects.push_back(pObject);
}

// Drops the borrowed scene pointers and must run before those objects are destroyed. Without a
// camera Render skips the depth passes and keeps its last matrices.
void CWaterfallPond::ClearSceneObjects() {
  m_DepthObjects.clear();
  m_ReflectionDepthObjects.clear();
  m_pLightList = nullptr;
  m_pFrothObject = nullptr;
  m_pCamera = nullptr;
}

void CWaterfallPond::SetOptions(bool bDepth, bool bReflection, bool bSimpleDiffuse) {
  m_bDepthOption = bDepth ? 1 : 0;
  m_bReflectionOption = bReflection ? 1 : 0;
  m_bSimpleDiffuse = bSimpleDiffuse ? 1 : 0;
}

// Depth follows refraction, overriding the depth choice made by SetOptions; the later of the two
// calls wins.
void CWaterfallPond::SetRefractionEnabled(bool bEnabled) {
  m_bRefractionOption = bEnabled ? 1 : 0;
  m_bDepthOption = m_bRefractionOption;
}

// The highlight is a macro, so it needs a new compile. This is also the way back after a frame
// without lights has switched it off.
void CWaterfallPond::EnableSpecularLightSource() {
  m_bLightSourceSpecular = 1;
  m_bPrepare = 1;
}

// The position is copied now and not followed. A null object leaves the last position in place.
void CWaterfallPond::SetFrothCamera(Object* pObject) {
  m_pFrothObject = pObject;
  if (!pObject) return;
  const float* position = pObject->GetWorldPosition();
  m_vFrothPosition = D3DXVECTOR3(position[0], position[1], position[2]);
}

void CWaterfallPond::SetFogColor(float r, float g, float b) {
  StoreVector(&m_vFogColor, kFogColor, Colour(r, g, b));
}

// The square is sent along with the density, so 0.5 also sends 0.25; both must change together.
void CWaterfallPond::SetFogDensity(float density) {
  m_fFogDensity = density;
  PassFloat(kFogDensity, density);
  PassFloat(kFogDensity2, density * density);
}

// The member keeps the full scale for the matrices in Render. The effect gets x and y halved, so 1
// becomes 0.5, and a fixed 1 for z and w whatever was given.
void CWaterfallPond::SetProjectionScale(float x, float y, float z, float w) {
  m_vProjectionScale = D3DXVECTOR4(x, y, z, w);
  PassVector(kProjectionScale, D3DXVECTOR4(x / 2.0f, y / 2.0f, 1.0f, 1.0f));
}

// The member keeps y as given; Render negates it for the depth image just as it is negated here
// for the effect. Changing one sign alone would move the two apart.
void CWaterfallPond::SetProjectionShift(float x, float y) {
  m_vProjectionShift = D3DXVECTOR4(x, y, 0.0f, 0.0f);
  PassVector(kProjectionShift, D3DXVECTOR4(x, -y, 0.0f, 0.0f));
}

void CWaterfallPond::SetRefractFogColorVector(float r, float g, float b, float a) {
  StoreVector(&m_vRefractFogColor, kRefractFogColor, D3DXVECTOR4(r, g, b, a));
}

void CWaterfallPond::SetRefractShadeColor(float r, float g, float b) {
  StoreVector(&m_vRefractShadeColor, kRefractShadeColor, Colour(r, g, b));
}

void CWaterfallPond::SetReflectShadeColor(float r, float g, float b) {
  StoreVector(&m_vReflectShadeColor, kReflectShadeColor, Colour(r, g, b));
}

// Nothing is passed here: SetFrameParameters turns the speed into an offset. The offset is kept,
// so a new speed does not make the texture jump. At 0.25 a layer wraps once in 4 seconds.
void CWaterfallPond::SetBumpSpeed(int layer, float x, float y) {
  if (layer < 0 || layer > 2) return;
  m_vBumpSpeed[layer] = D3DXVECTOR2(x, y);
}

void CWaterfallPond::SetBumpTile(float tile) { StoreFloat(&m_fBumpTile, kBumpTexCoordTile, tile); }

void CWaterfallPond::SetBumpCorrection(float x, float y) {
  m_vBumpCorrection = D3DXVECTOR2(x, y);
  PassVector(kBumpCorrection, D3DXVECTOR4(x, y, 0.5f, 0.0f));
}

void CWaterfallPond::SetBumpAttenuation(float minimum, float maximum) {
  StoreFloat(&m_fBumpAttenuationMin, kBumpAttenuationMin, minimum);
  StoreFloat(&m_fBumpAttenuationMax, kBumpAttenuationMax, maximum);
}

void CWaterfallPond::SetRefractIntensity(float intensity) {
  StoreFloat(&m_fRefractIntensity, kRefractIntensityPixel, intensity);
}

void CWaterfallPond::SetRefractAttenuation(float attenuation) {
  StoreFloat(&m_fRefractAttenuation, kRefractAttenuation, attenuation);
}

void CWaterfallPond::SetRefractExpansion(float expansion) {
  StoreFloat(&m_fRefractExpansion, kRefractExpansionVertex, expansion);
}

void CWaterfallPond::SetRefractDisplacement(float displacement) {
  StoreFloat(&m_fRefractDisplacement, kRefractDisplVertex, displacement);
}

void CWaterfallPond::SetRefractDepth(float depth) { StoreFloat(&m_fRefractDepth, kRefractDepth, depth); }

void CWaterfallPond::SetReflectIntensity(float intensity) {
  StoreFloat(&m_fReflectIntensity, kReflectIntensityPixel, intensity);
}

void CWaterfallPond::SetReflectIntensityVertex(float intensity) {
  StoreFloat(&m_fReflectIntensityVertex, kReflectIntensityVertex, intensity);
}

void CWaterfallPond::SetFresnelPower(float power) { StoreFloat(&m_fFresnelPower, kFresnelPow, power); }

void CWaterfallPond::SetSpecular(float power, float level, float intensity) {
  StoreFloat(&m_fSpecularPower, kSpecularPower, power);
  StoreFloat(&m_fSpecularLevel, kSpecularLevel, level);
  StoreFloat(&m_fSpecularIntensity, kSpecularIntensityPixel, intensity);
}

// Shares its member with SetSpecular, so the later call decides the level.
void CWaterfallPond::SetSpecularLevel(float level) { StoreFloat(&m_fSpecularLevel, kSpecularLevel, level); }

void CWaterfallPond::SetReflectionContrast(float contrast) {
  StoreFloat(&m_fReflectionContrast, kReflectionContrast, contrast);
}

void CWaterfallPond::SetReflectionBrightness(float brightness) {
  StoreFloat(&m_fReflectionBrightness, kReflectionBrightness, brightness);
}

void CWaterfallPond::SetPlanarVsCubemapFactor(float factor) {
  StoreFloat(&m_fPlanarVsCubemapFactor, kPlanarVsCubemapFactor, factor);
}

void CWaterfallPond::SetClipPlaneShift(float shift) {
  m_fClipPlaneShift = shift;
  UpdateClipPlane();
}

IDirect3DTexture9* CWaterfallPond::GetDepthTexture() { return m_DepthTarget.GetTexture(); }

// Null while there is no valid target; SetFrameParameters asks again at each frame, so a target
// made later is picked up.
IDirect3DTexture9* CWaterfallPond::GetReflectionDepthTexture() {
  return m_ReflectionDepthTarget.IsValid() ? m_ReflectionDepthTarget.GetTexture() : nullptr;
}
