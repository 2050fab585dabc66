// The garden's foliage: the swaying leaves named by "Leaves.txt" in sections, their wind keys and
// fog, their drawing pass; and the grass operations.
#include "GardenFoliage.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "GrassController.h"
#include "Leaves.h"
#include "LeavesManager.h"
#include "NameList.h"
#include "Node.h"
#include "ObjectListMatch.h"
#include "Scene.h"
#include "VegetationTuning.h"

namespace {

// A tuning value truncated toward zero, kept inside int.
int FoliageInt(float fValue) {
  // The negated comparison also catches NaN, which ends up as INT_MIN. Both limits are tested
  // before the cast because casting a float outside int's range is undefined; 2.9 gives 2 and -2.9
  // gives -2.
  if (!(fValue > static_cast<float>(INT_MIN))) return INT_MIN;
  if (!(fValue < static_cast<float>(INT_MAX))) return INT_MAX;
  return static_cast<int>(fValue);
}

// The leaves' fog channel: value x 255 truncated, its low 8 bits.
DWORD LeavesFogChannel(float fValue) { return static_cast<DWORD>(FoliageInt(fValue * 255.0f)) & 0xFF; }

// The grass's fog channel: rounded and held to 0..255.
DWORD GrassFogChannel(float fValue) {
  if (fValue >= 1.0f) return 255;
  if (fValue <= 0.0f) return 0;
  // Adding 0.5 rounds to nearest: 0.5 becomes 128 here, while the leaves' truncating channel makes
  // it 127.
  return static_cast<DWORD>(fValue * 255.0f + 0.5f);
}

// The "GraphicsQuality" setting; 0 when it is not an integer.
int GrassQuality(Node& settings) {
  const NodeValue& quality = settings.GetNode("GraphicsQuality");
  return quality.GetType() == NodeValue::Int ? quality.GetInt() : 0;
}

}  // namespace

// The handlers made here capture the raw leaves pointer, so they must be dropped before the
// manager deletes the leaves. InitLeaves sees to this by calling it inside an owner scope.
void CGardenFoliage::InitFoliageWind(Leaves* pLeaves, const std::string& section) {
  // A listed object that gave no leaves has nothing to bind.
  if (!pLeaves) return;
  // Section "Palm" and suffix ".WaveDirX" give the key "Leaves.Palm.WaveDirX".
  const std::string prefix = "Leaves." + section;
  const D3DXVECTOR4 zero(0, 0, 0, 0);
  typedef void (Leaves::*VectorSetter)(const D3DXVECTOR4&);
  const std::pair<const char*, VectorSetter> vectors[] = {
      {".WaveDistortX", &Leaves::SetWaveDistortX},         {".WaveDistortY", &Leaves::SetWaveDistortY},
      {".WaveDistortZ", &Leaves::SetWaveDistortZ},         {".WaveDirX", &Leaves::SetWaveDirX},
      {".WaveDirY", &Leaves::SetWaveDirY},                 {".WaveSpeed", &Leaves::SetWaveSpeed},
      {".LightingWaveScale", &Leaves::SetLightingWaveScale}, {".LightingScaleBias", &Leaves::SetLightingScaleBias}};
  for (const auto& row : vectors) {
    // Copied out of the table because the table ends with this function while the handler lives
    // on.
    const VectorSetter setter = row.second;
    BindTuningVector4(*m_pTuning, prefix + row.first, zero, [pLeaves, setter](const D3DXVECTOR4& v) { (pLeaves->*setter)(v); });
  }
  m_pTuning->AddChangeHandler(prefix + ".WaveFrequency", [pLeaves](float f) { pLeaves->SetWaveFrequency(f); });
  // One handler serves three keys, and its arguments arrive in the order of the keys: change,
  // maximum, minimum. Reordering one list without the other would swap the limits.
  m_pTuning->AddChangeHandler3(prefix + ".Wind.ChangeFrequency", prefix + ".Wind.MaxScale", prefix + ".Wind.MinScale",
                             [pLeaves](float change, float maxScale, float minScale) {
                               pLeaves->SetWindChangeFrequency(change);
                               pLeaves->SetWindMaxScale(maxScale);
                               pLeaves->SetWindMinScale(minScale);
                             });
}

CGardenFoliage::CGardenFoliage(TuningControl* pTuning, Node* pSettings) : m_pTuning(pTuning), m_pSettings(pSettings) {}

CGardenFoliage::~CGardenFoliage() { Release(); }

// The enabled flag is not tested here, so the caller has to ask LeavesEnabled first.
void CGardenFoliage::InitLeaves(Scene* pScene) {
  if (!pScene) return;
  // A second set-up replaces the first, its handlers first of all.
  m_foliageHandlers.Release();
  m_leavesObjects.clear();
  m_pLeavesManager = std::make_unique<LeavesManager>(pScene);

  // Collects the section being read. Lines before the first header land in a group with an empty
  // name, whose keys then start with "Leaves..".
  FoliageGroup current;
  for (const std::string& line : LoadStringsFile("Leaves.txt")) {
    if (line.empty()) continue;
    if (line[0] == '[') {
      // A header needs at least one character between its brackets. "[]" is skipped, and the lines
      // after it stay in the section already open.
      if (line.size() < 3) continue;
      // A section is stored when the next header arrives, and one that matched no object is left
      // out.
      if (!current.second.empty()) m_leavesObjects.push_back(current);
      current.second.clear();
      // Drops the first and last characters: "[Palm]" has 6, so 4 are taken from index 1, giving
      // "Palm".
      current.first = line.substr(1, line.size() - 2);
      continue;
    }
    // The line is a pattern, so a single one can add several objects to the group.
    ForEachGeomObjectMatching(*pScene, line, [&current](GeomObject* pObject) { current.second.push_back(pObject); });
  }
  // No header follows the last section, so it is stored here.
  if (!current.second.empty()) m_leavesObjects.push_back(current);

  // The scope stays open to the end of the function, so the fog handlers below belong to the same
  // owner as the wind handlers, and releasing that owner drops both.
  TuningControl::COwnerScope scope(m_pTuning, &m_foliageHandlers);
  for (const FoliageGroup& group : m_leavesObjects) {
    for (GeomObject* pObject : group.second) {
      Leaves* pLeaves = m_pLeavesManager->AddLeaves(pObject->GetName());
      if (!pLeaves) continue;  // logged by the manager
      InitFoliageWind(pLeaves, group.first);
      // RenderLeaves draws with the alpha test and no blending; an object that gave no leaves
      // keeps its own blend setting.
      pObject->SetAlphaBlendEnable(false);
    }
  }

  m_pTuning->AddChangeHandler4("Fog.ColorR", "Fog.ColorG", "Fog.ColorB", "Fog.Mode",
                             [this](float r, float g, float b, float mode) {
                               if (!m_pLeavesManager) return;
                               // Reads the whole fog, changes colour and mode, and writes it back,
                               // so the density and distances set by the other handler survive.
                               // The two handlers can therefore run in either order.
                               FogParameters fog = m_pLeavesManager->GetFog();
                               fog.m_dwColor = D3DCOLOR_ARGB(255, LeavesFogChannel(r), LeavesFogChannel(g),
                                                             LeavesFogChannel(b));
                               fog.m_nMode = FoliageInt(mode);
                               m_pLeavesManager->SetFog(fog);
                             });
  m_pTuning->AddChangeHandler3("Fog.Density", "Fog.LinearStart", "Fog.LinearEnd",
                             [this](float density, float start, float end) {
                               if (!m_pLeavesManager) return;
                               FogParameters fog = m_pLeavesManager->GetFog();
                               fog.m_fDensity = density;
                               fog.m_fLinearStart = start;
                               fog.m_fLinearEnd = end;
                               m_pLeavesManager->SetFog(fog);
                             });
}

void CGardenFoliage::RenderLeaves() {
  if (!m_pLeavesManager) return;
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  pStates->PushStates();
  pStates->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  pStates->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // With blending off and the alpha test on, a pixel is either drawn whole or dropped, and a
  // dropped one writes no depth, so whatever lies behind a leaf's cut-out parts stays visible.
  pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  pStates->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  // Sort distances, far leaves first, each drawn.
  m_pLeavesManager->RenderAll();
  pStates->PopStates();
}

void CGardenFoliage::InitGrass(Scene* pScene, const D3DCAPS9* pCaps) {
  if (!pScene) return;
  ReleaseGrass();
  // Makes the next RenderGrass read the fog keys again for the new controller.
  m_bGrassFogRead = false;
  m_pGrass = std::make_unique<GrassController>(pScene, pCaps, m_pTuning, "Grass", GrassQuality(*m_pSettings),
                                               "Ambient.Grass");
}

void CGardenFoliage::ReleaseGrass() {
  // Deleting the controller clears it.
  m_pGrass.reset();
}

void CGardenFoliage::ReinitGrass() {
  // Keeps the controller and only passes it the current "GraphicsQuality"; the fog values already
  // read stay in use.
  if (m_pGrass) m_pGrass->Init(GrassQuality(*m_pSettings));
}

void CGardenFoliage::RenderGrass() {
  if (!m_pGrass) return;
  // The keys are read once per InitGrass, so later changes to them do not reach the grass until it
  // is set up again.
  if (!m_bGrassFogRead) {
    m_bGrassFogRead = true;
    m_grassFog.m_nMode = FoliageInt(*m_pTuning->GetValue("Fog.Mode"));
    // The grass has a density key of its own, while its mode, distances and colour come from the
    // keys the sky reads too.
    m_grassFog.m_fDensity = *m_pTuning->GetValue("Fog.GrassDensity");
    m_grassFog.m_fLinearStart = *m_pTuning->GetValue("Fog.LinearStart");
    m_grassFog.m_fLinearEnd = *m_pTuning->GetValue("Fog.LinearEnd");
    m_grassFog.m_dwColor = D3DCOLOR_ARGB(255, GrassFogChannel(*m_pTuning->GetValue("Fog.Color.r")),
                                         GrassFogChannel(*m_pTuning->GetValue("Fog.Color.g")),
                                         GrassFogChannel(*m_pTuning->GetValue("Fog.Color.b")));
    // Made and in use, though the grass does not follow them.
    m_pTuning->GetValue("Fog.VolLinearStart");
    m_pTuning->GetValue("Fog.VolLinearEnd");
  }
  // A new mode drops the controller's cached shaders.
  m_pGrass->SetFog(m_grassFog);
  m_pGrass->Render();
}

void CGardenFoliage::Release() {
  // The handlers reach the manager: they go first.
  m_foliageHandlers.Release();
  // The groups only borrow their objects from the scene, so clearing them deletes none.
  m_leavesObjects.clear();
  m_pLeavesManager.reset();
  m_pGrass.reset();
}
