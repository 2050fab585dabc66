// The pond's depth passes: how far below (or, mirrored, above) the water each point of the listed
// objects lies, drawn with the "WaterDepth" meta-effect instead of the objects' own materials.
#include <d3d9.h>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "Storage.h"
#include "TexMap.h"
#include "WaterfallPond.h"

namespace {

// Returns a transposed copy, so the stored matrices keep their own layout. Both matrices the depth
// technique receives, view-projection and world, pass through here.
D3DXMATRIX Transposed(const D3DXMATRIX& m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  return t;
}

// The texture whose alpha cuts the part's outline: the first of the diffuse-alpha, alpha and
// diffuse maps that holds one.
IDirect3DBaseTexture9* OutlineTexture(Material* pMaterial) {
  // A part without a material has no outline texture. Otherwise only the first texture of a map
  // counts: with an empty diffuse-alpha map and two textures in the alpha map, the first alpha
  // texture is returned and the diffuse map is not looked at.
  if (!pMaterial) return nullptr;
  for (Map* pMap :
       {static_cast<Map*>(&pMaterial->GetDiffuseAlphaMap()), static_cast<Map*>(&pMaterial->GetAlphaMap()),
        static_cast<Map*>(&pMaterial->GetDiffuseMap())})
    if (!pMap->GetTextures().empty()) return pMap->GetTextures()[0];
  return nullptr;
}

}  // namespace

void CWaterfallPond::BindDepthEffect() {
  Effect* pFound = EffectManager::GetInstance(GetMainStorage())->FindWaterDepthEffect();
  if (!pFound) {
    LogPrintf(GetMainLog(), "ERROR: Can't find WaterDepth effect\n");
    // Clearing the option makes BindDepthVariables, ApplyDepthVariables and RenderDepthTexture
    // return early from now on.
    m_bDepthOption = 0;
    return;
  }
  m_DepthEffect = *pFound;
  m_DepthTechnique = m_DepthEffect.GetTechniqueCount() > 0 ? m_DepthEffect.GetTechnique(0) : Technique();
  BindDepthVariables();
}

void CWaterfallPond::ReleaseDepthEffect() {
  // The bindings and variables point into the technique: they go first.
  m_DepthBindings.clear();
  m_pDepthWorldMatrix = nullptr;
  m_pDepthDiffuse = nullptr;
  m_DepthTechnique = Technique();
  m_DepthEffect = Effect();
  m_bPrepare = 1;
}

HRESULT CWaterfallPond::BindDepthVariables() {
  if (!m_bDepthOption) return S_OK;
  // The records of an earlier binding point into the technique copy this one replaced.
  m_DepthBindings.clear();
  // Records only the name and the callback; the variable itself is looked up in
  // ApplyDepthVariables. The callbacks read the pond's members when they run, so each pass gets
  // the current values, not those at binding time.
  const auto bind = [this](const char* name, std::function<void(EffectVariable*)> callback) {
    DepthVariableBinding binding;
    binding.m_strName = name;
    binding.m_pTechnique = &m_DepthTechnique;
    binding.m_Callback = std::move(callback);
    m_DepthBindings.push_back(std::move(binding));
  };
  bind("ViewProjectionMatrix", [this](EffectVariable* v) { v->SetMatrix(Transposed(m_mViewProjection)); });
  bind("EyePosition", [](EffectVariable* v) {
    // The eye is that of the active camera, not m_pCamera; without a camera or a position the
    // origin is written.
    Camera* pCamera = Camera::GetActiveCamera();
    const float* eye = pCamera ? pCamera->GetWorldPosition() : nullptr;
    v->SetVector(eye ? D3DXVECTOR4(eye[0], eye[1], eye[2], 0.0f) : D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f));
  });
  bind("DepthFactor",
       [this](EffectVariable* v) { v->SetVector(D3DXVECTOR4(m_fDepthFactor, 0.0f, 0.0f, 0.0f)); });
  bind("ClipPlane", [this](EffectVariable* v) {
    v->SetVector(D3DXVECTOR4(m_ClipPlane.a, m_ClipPlane.b, m_ClipPlane.c, m_ClipPlane.d));
  });

  const VariableTable& variables = m_DepthTechnique.GetVariables();
  // The name is checked first, so an undeclared variable leaves a null pointer, which
  // DrawDepthObjects skips.
  m_pDepthWorldMatrix =
      variables.count("WorldMatrix") ? m_DepthTechnique.GetVariable("WorldMatrix") : nullptr;
  m_pDepthDiffuse = variables.count("Diffuse") ? m_DepthTechnique.GetVariable("Diffuse") : nullptr;
  // Written once here and not through the binding list, unlike the clip plane, which is written
  // before each depth pass.
  if (variables.count("WaterPosition"))
    m_DepthTechnique.GetVariable("WaterPosition")
        ->SetVector(D3DXVECTOR4(m_vWaterPosition.x, m_vWaterPosition.y, m_vWaterPosition.z, 0.0f));
  else
    LogPrintf(GetMainLog(), "Error: Can't find variable \"%s\" in effect \"%s\"\n", "WaterPosition",
              m_DepthTechnique.GetEffectName().c_str());
  return S_OK;
}

void CWaterfallPond::ApplyDepthVariables() {
  if (!m_bDepthOption) return;
  for (DepthVariableBinding& binding : m_DepthBindings) {
    // The lookup runs once per binding. A name the technique lacks is also marked resolved, keeps
    // a null variable and is passed over from then on.
    if (!binding.m_bResolved) {
      if (binding.m_pTechnique->GetVariables().count(binding.m_strName))
        binding.m_pVariable = binding.m_pTechnique->GetVariable(binding.m_strName);
      binding.m_bResolved = 1;
    }
    if (binding.m_pVariable) binding.m_Callback(binding.m_pVariable.get());
  }
}

// The flag decides how often the world matrix is written, not its value: an object with three
// parts gets three writes when it is set and one when it is not.
void CWaterfallPond::DrawDepthObjects(const std::vector<GeomObject*>& objects, bool bWorldPerPart) {
  IDirect3DDevice9* pDevice = Manager()->GetDevice();
  for (GeomObject* pObject : objects) {
    if (!bWorldPerPart && m_pDepthWorldMatrix) m_pDepthWorldMatrix->SetMatrix(Transposed(pObject->m_mWorld));
    for (unsigned i = 0; i < pObject->GetMeshCount(); ++i) {
      Mesh* pMesh = pObject->GetMesh(i);
      if (bWorldPerPart && m_pDepthWorldMatrix) m_pDepthWorldMatrix->SetMatrix(Transposed(pObject->m_mWorld));
      // Written even when null, so a part without an outline texture does not inherit that of the
      // part before it.
      if (m_pDepthDiffuse) m_pDepthDiffuse->SetTexture(OutlineTexture(pMesh->GetMaterial()));
      // The mesh's own material is switched off while the technique's passes draw it, and switched
      // on again after the last pass.
      pMesh->SetUseMaterial(false);
      pMesh->SetOwnVertexShader(true);
      for (int pass = 0; pass < m_DepthTechnique.GetPassCount(); ++pass) {
        m_DepthTechnique.ApplyPass(pass);
        pObject->RenderMesh(pDevice, i);
      }
      pMesh->SetUseMaterial(true);
      pMesh->SetOwnVertexShader(false);
    }
  }
}

void CWaterfallPond::RenderDepthTexture() {
  // On failure nothing has been pushed or begun yet, so the early return leaves the state stack
  // and the render target balanced.
  if (!m_bDepthOption || FAILED(m_DepthTarget.BeginRender(false))) return;
  Manager()->PushStates();
  D3DPERF_BeginEvent(0xFFFFFFFF, u"Render_water_depth_texture");
  // White is what remains in texels that no listed object covers.
  Manager()->GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
  // The order matters: the orientation feeds UpdateClipPlane, and ApplyDepthVariables then hands
  // the resulting plane to the technique. Swapped, the pass would draw with the plane left by the
  // previous one.
  m_bClipBelow = 1;
  UpdateClipPlane();
  ApplyDepthVariables();
  DrawDepthObjects(m_DepthObjects, true);
  D3DPERF_EndEvent();
  Manager()->PopStates();
  m_DepthTarget.EndRender();
}

void CWaterfallPond::RenderReflectionDepthTexture() {
  if (!m_bReflectionDepthOption || FAILED(m_ReflectionDepthTarget.BeginRender(false))) return;
  Manager()->PushStates();
  Manager()->GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
  // The opposite orientation to RenderDepthTexture. Both passes share m_ClipPlane, so each sets it
  // anew before drawing.
  m_bClipBelow = 0;
  UpdateClipPlane();
  ApplyDepthVariables();
  DrawDepthObjects(m_ReflectionDepthObjects, false);
  Manager()->PopStates();
  m_ReflectionDepthTarget.EndRender();
}
