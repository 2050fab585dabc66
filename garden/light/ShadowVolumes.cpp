// Shadow volumes: side planes of the shade boxes and the colour fade of the objects passing them.
#include "light/ShadowVolumes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "DebugInfo.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "Scene.h"

namespace {

// Numbers the material copies of all controllers.
int g_nShadowCopyCounter = 1;

const float kWhite[4] = {1, 1, 1, 1};
const float kRed[4] = {1, 0, 0, 1};
const float kGreen[4] = {0, 1, 0, 1};
const float kBlue[4] = {0, 0, 1, 1};

// r, g and b of the base times the factor; alpha stays as it is.
void ScaleColour(D3DCOLORVALUE* pOut, const D3DCOLORVALUE& base, float factor) {
  pOut->r = factor * base.r;
  pOut->g = factor * base.g;
  pOut->b = factor * base.b;
}

// A non-number comes out as 1, because std::min keeps its first argument when the comparison
// fails.
float Clamp01(float v) { return std::max(0.0f, std::min(1.0f, v)); }

// "ShadowVolumes.<name>_NN" of group g (NN counts from 01).
std::string GroupKey(const char* name, int group) {
  char suffix[16];
  std::snprintf(suffix, sizeof(suffix), "_%02i", group + 1);
  return std::string("ShadowVolumes.") + name + suffix;
}

}  // namespace

void ShadowVolume::Build() {
  m_Triangles.clear();
  m_Planes.clear();
  const D3DXMATRIX world = m_pBox->m_mWorld;
  for (Mesh* pMesh : m_pBox->GetMeshes()) {
    if (!pMesh) continue;
    std::vector<D3DXVECTOR3> positions(pMesh->GetVertexCount());
    if (!positions.empty())
      pMesh->CopyVertices(positions.data(), unsigned(positions.size() * sizeof(D3DXVECTOR3)), D3DFVF_XYZ);
    const std::vector<uint16_t>& indices = pMesh->GetIndexData();
    // Bounded by both the triangle count and the index data, so that the reads below stay inside
    // the index vector.
    const size_t triangles = std::min<size_t>(pMesh->GetTriangleCount(), indices.size() / 3);
    for (size_t t = 0; t < triangles; ++t) {
      Triangle triangle;
      bool bValid = true;
      for (int k = 0; k < 3; ++k) {
        const uint16_t index = indices[t * 3 + k];
        // One bad index drops the whole triangle; the rest of the mesh is still used.
        if (index >= positions.size()) {
          bValid = false;
          break;
        }
        D3DXVec3TransformCoord(&triangle.corners[k], &positions[index], &world);
      }
      if (!bValid) continue;
      // The corner order decides which way the normal points, and Contains takes the side it
      // points to as the inside. The sides of a box must therefore be wound so that their normals
      // point inwards.
      const D3DXVECTOR3 e1 = triangle.corners[1] - triangle.corners[0];
      const D3DXVECTOR3 e2 = triangle.corners[2] - triangle.corners[0];
      D3DXVECTOR3 cross;
      D3DXVec3Cross(&cross, &e1, &e2);
      D3DXVec3Normalize(&triangle.normal, &cross);
      if (std::fabs(triangle.normal.z) > 0.8f) continue;  // top and bottom: the prism is open upwards
      D3DXPLANE plane;
      D3DXPlaneFromPointNormal(&plane, &triangle.corners[0], &triangle.normal);
      D3DXPlaneNormalize(&plane, &plane);
      // Compares the four coefficients as one distance, which needs both planes at unit length.
      // Opposite sides of a box have opposite normals, which differ by 2, so both are kept.
      const bool bKnown = std::any_of(m_Planes.begin(), m_Planes.end(), [&](const D3DXPLANE& other) {
        const float da = plane.a - other.a, db = plane.b - other.b, dc = plane.c - other.c, dd = plane.d - other.d;
        return std::sqrt(da * da + db * db + dc * dc + dd * dd) <= 0.001f;
      });
      if (bKnown) continue;  // the second triangle of a side
      // Both lists grow together: the triangle and the plane at the same index belong to one side.
      m_Triangles.push_back(triangle);
      m_Planes.push_back(plane);
    }
  }
}

bool ShadowVolume::Contains(const D3DXVECTOR3& p) const {
  // A point exactly on a plane counts as inside. Plane (1, 0, 0, -5) accepts x = 5 and x = 7 and
  // rejects x = 4. As all planes must agree, the volume is convex whatever the shape of the mesh.
  for (const D3DXPLANE& plane : m_Planes)
    if (plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d < 0) return false;
  return true;
}

void ShadowVolume::DrawDebug(int triangleIndex) const {
  CDebugInfo* pDebug = GetDebugInfo();
  for (size_t i = 0; i < m_Triangles.size(); ++i) {
    // An index past the end, or a negative one other than -1, matches no triangle and draws
    // nothing.
    if (triangleIndex != -1 && size_t(triangleIndex) != i) continue;
    const Triangle& t = m_Triangles[i];
    const D3DXVECTOR3 centre = (t.corners[0] + t.corners[1] + t.corners[2]) / 3.0f;
    pDebug->AddBox(centre, 200, 200, 200, kWhite);
    pDebug->AddArrow(centre, centre + t.normal * 1500.0f, 100, 20, kWhite);
    const float* colours[3] = {kRed, kGreen, kBlue};
    for (int k = 0; k < 3; ++k) pDebug->AddBox(t.corners[k], 200, 200, 200, colours[k]);
  }
}

ShadowedObject::ShadowedObject(GeomObject* pObject, GeomObject* pPositionObject)
    : m_pObject(pObject), m_pPositionObject(pPositionObject) {
  // The first mesh's colours stand for the whole object, since Fade writes one set of colours to
  // all its meshes. AddShadowedObject makes them equal beforehand. Without a first mesh or its
  // material the base stays all zero.
  const Mesh* pFirst = pObject->GetMesh(0);
  if (pFirst && pFirst->GetMaterial()) m_Base = pFirst->GetMaterial()->m_D3DMaterial;
  m_Current = m_Base;
}

const std::string& ShadowedObject::GetName() const { return m_pObject->Object::GetName(); }

void ShadowedObject::Fade(float dt, float target, bool inside) {
  // The object's limit is a ceiling on the target: a limit of 0.3 with a box factor of 0.6 fades
  // to 0.3.
  const float t = std::max(0.0f, std::min(m_fLimit, target));
  // Used for a fade time of 0: even a frame of 0.001 s gives a step of 100, so the factors jump
  // straight to their ends.
  float ambientRate = 100000.0f, directRate = 100000.0f;
  if (m_fFadeTime != 0) {
    // For a target up to 0.5, ambient and direct arrive together. With target 0.25 and 2 s,
    // ambient falls 0.75 at 0.375 per second and direct falls 1 at 0.5 per second, both in 2 s.
    // Above 0.5 ambient arrives sooner.
    ambientRate = std::max(1 - t, t) / m_fFadeTime;
    directRate = 1 / m_fFadeTime;
  }
  float& A = m_fAmbientFactor;
  float& D = m_fDirectFactor;
  if (inside) {
    // At rest the materials are not written again. The exact comparison works because the step
    // below lands on the target itself and the clamp brings the direct factor to exactly 0.
    if (A == t && D == 0) return;
    const float step = ambientRate * dt;
    // A step that would reach or pass the target is cut to it; otherwise the factor would swing
    // around the target and never rest.
    if (step >= std::fabs(std::fabs(t) - std::fabs(A)))
      A = t;
    else if (A > t)
      A -= step;
    else if (A < t)
      A += step;
    D -= directRate * dt;
  } else {
    if (A == 1 && D == 1) return;
    const float step = ambientRate * dt;
    // Outside, Update passes a target of 1, so with the default limit the rate is 1 / fade time:
    // from 0.25 with 2 s, ambient is back after 1.5 s.
    A = step > std::fabs(1 - std::fabs(A)) ? 1 : A + step;
    const float directStep = directRate * dt;
    D = directStep > std::fabs(1 - std::fabs(D)) ? 1 : D + directStep;
  }
  A = Clamp01(A);
  D = Clamp01(D);

  // Scaled from the base each time, not from the last result, so that the fade does not compound
  // from frame to frame. Diffuse and specular follow the direct factor, ambient and emissive the
  // ambient one.
  ScaleColour(&m_Current.Diffuse, m_Base.Diffuse, D);
  ScaleColour(&m_Current.Specular, m_Base.Specular, D);
  ScaleColour(&m_Current.Ambient, m_Base.Ambient, A);
  ScaleColour(&m_Current.Emissive, m_Base.Emissive, A);
  // Writes straight into the materials, so they must belong to this object alone; a shared one
  // would darken other objects too.
  for (Mesh* pMesh : m_pObject->GetMeshes())
    if (pMesh && pMesh->GetMaterial()) pMesh->GetMaterial()->m_D3DMaterial = m_Current;
}

ShadowVolumesControl::ShadowVolumesControl(Scene* pScene)
    : m_pScene(pScene), m_Timer(1.0f, 0.0f, GetGlobalTimer()) {}

// The handlers capture this and are released before any member is destroyed.
ShadowVolumesControl::~ShadowVolumesControl() { m_TuningHandlers.Release(); }

bool ShadowVolumesControl::AddVolume(const std::string& name) {
  GeomObject* pBox = m_pScene->GetGeomObject(name);
  if (!pBox) {
    LogPrintf(GetMainLog(), "Error: trying to add NULL as shadow volume. Volume name: \"%s\"\n", name.c_str());
    return false;
  }
  pBox->SetVisible(false, true);
  auto pVolume = std::make_unique<ShadowVolume>(pBox);
  // More than one mesh is only a warning. Build puts the planes of all meshes into one list, so a
  // point then has to lie inside all of them at once.
  if (pBox->GetMeshCount() != 1)
    LogPrintf(GetMainLog(), "Warning: Shadow volume \"%s\" must contain one mesh, but it has %d.\n", name.c_str(),
              int(pBox->GetMeshCount()));
  pVolume->Build();
  // Creates group 0 on the first call; later calls find it there and append to it.
  m_Groups.resize(1);
  m_Groups[0].push_back(std::move(pVolume));
  return true;
}

void ShadowVolumesControl::AddShadowedObject(GeomObject* pObject, GeomObject* pPositionObject) {
  for (Mesh* pMesh : pObject->GetMeshes()) {
    if (!pMesh) continue;
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), "_ShadVol%02i", g_nShadowCopyCounter++);
    // A mesh without a material copies a plain one.
    std::unique_ptr<Material> pBlank;
    const Material* pSource = pMesh->GetMaterial();
    // pBlank keeps the plain material alive until the copy below has been made from it.
    if (!pSource) pSource = (pBlank = std::make_unique<Material>()).get();
    Material* pCopy = new Material(*pSource, pSource->GetName() + suffix);
    D3DMATERIAL9& colours = pCopy->m_D3DMaterial;
    // Starts from zero and whitens only diffuse and ambient, so specular and emissive are black
    // and stay so at any fade factor.
    colours = D3DMATERIAL9{};
    colours.Diffuse = {1, 1, 1, 1};
    colours.Ambient = {1, 1, 1, 1};
    pMesh->SetMaterial(pCopy);
    m_pScene->SetMaterial(pCopy->GetName(), pCopy);
  }
  // Has to follow the loop: the constructor reads its base colours from the material the first
  // mesh has by now.
  m_ShadowedObjects.push_back(std::make_unique<ShadowedObject>(pObject, pPositionObject));
}

size_t ShadowVolumesControl::RemoveShadowedObject(const GeomObject* pObject) {
  const size_t before = m_ShadowedObjects.size();
  m_ShadowedObjects.erase(std::remove_if(m_ShadowedObjects.begin(), m_ShadowedObjects.end(),
                                         [pObject](const std::unique_ptr<ShadowedObject>& p) {
                                           // Update reads both pointers each frame, so a match on
                                           // either one ends the registration.
                                           return p->GetObject() == pObject || p->GetPositionObject() == pObject;
                                         }),
                          m_ShadowedObjects.end());
  return before - m_ShadowedObjects.size();
}

void ShadowVolumesControl::AddShadowedObject(const std::string& objectName, const std::string& positionObjectName) {
  GeomObject* pObject = m_pScene->GetGeomObject(objectName);
  if (!pObject) {
    LogPrintf(GetMainLog(), "Error: trying to add NULL as shadowed object. Object name: \"%s\"\n", objectName.c_str());
    return;
  }
  // Both lookups come before the registration, so a missing position object leaves the materials
  // untouched.
  GeomObject* pPosition = m_pScene->GetGeomObject(positionObjectName);
  if (!pPosition) {
    LogPrintf(GetMainLog(), "Error: trying to add NULL as position object. Object name: \"%s\"\n",
              positionObjectName.c_str());
    return;
  }
  AddShadowedObject(pObject, pPosition);
}

void ShadowVolumesControl::SetMinFactor(int group, float value) {
  if (group < 0 || size_t(group) >= m_Groups.size()) return;
  // Reaches the boxes in the group now; one added later starts at its own default of 0.
  for (const auto& pVolume : m_Groups[size_t(group)]) pVolume->SetMinFactor(value);
}

void ShadowVolumesControl::SetFadeTime(int group, float seconds) {
  if (group < 0) return;
  // Kept by group number, even for a group without boxes. Gaps are filled with 0, which means an
  // immediate fade: setting group 2 first gives 0, 0 and the new value.
  if (m_FadeTimes.size() < size_t(group) + 1) m_FadeTimes.resize(size_t(group) + 1, 0.0f);
  m_FadeTimes[size_t(group)] = seconds;
}

void ShadowVolumesControl::SetShadowedLimit(const std::string& objectName, float value) {
  if (ShadowedObject* pObject = FindShadowedObject(objectName)) pObject->SetLimit(value);
}

void ShadowVolumesControl::BindTuning(TuningControl* pTuning) {
  TuningControl::COwnerScope scope(pTuning, &m_TuningHandlers);
  // Handlers are made for the groups that exist at this moment, so the boxes have to be added
  // first, as InitShadowVolumes does.
  for (int g = 0; g < int(m_Groups.size()); ++g) {
    pTuning->AddChangeHandler(GroupKey("MinFactor", g), [this, g](float value) { SetMinFactor(g, value); });
    pTuning->AddChangeHandler(GroupKey("FadeTime", g), [this, g](float value) { SetFadeTime(g, value); });
  }
}

void ShadowVolumesControl::Update() {
  for (const auto& pObject : m_ShadowedObjects) {
    const D3DXVECTOR3 p(pObject->GetPositionObject()->GetWorldPosition());
    bool inside = false;
    float target = 1.0f;
    // Groups and boxes are searched in order and the first hit decides, so where boxes overlap the
    // earlier one sets the factor. Outside, the object keeps the fade time of the last box it was
    // in.
    for (size_t g = 0; g < m_Groups.size() && !inside; ++g) {
      for (const auto& pVolume : m_Groups[g]) {
        if (!pVolume->Contains(p)) continue;
        inside = true;
        target = Clamp01(pVolume->GetMinFactor());
        // A group without a fade time of its own leaves the object's as it is.
        if (g < m_FadeTimes.size()) pObject->SetFadeTime(m_FadeTimes[g]);
        break;
      }
    }
    const float dt = static_cast<float>(m_Timer.GetFrameTime());
    pObject->Fade(dt, target, inside);
  }
}

ShadowVolume* ShadowVolumesControl::FindVolume(const std::string& name) const {
  for (const auto& group : m_Groups)
    for (const auto& pVolume : group)
      if (pVolume->GetBox()->Object::GetName() == name) return pVolume.get();
  return nullptr;
}

ShadowedObject* ShadowVolumesControl::FindShadowedObject(const std::string& name) const {
  for (const auto& pObject : m_ShadowedObjects)
    if (pObject->GetName() == name) return pObject.get();
  return nullptr;
}

void ShadowVolumesControl::DrawDebug(int volumeIndex, int triangleIndex) const {
  int index = 0;
  for (const auto& group : m_Groups)
    for (const auto& pVolume : group) {
      if (volumeIndex == -1 || volumeIndex == index) pVolume->DrawDebug(triangleIndex);
      ++index;
    }
}

unsigned ShadowVolumesControl::GetVolumeCount() const {
  unsigned count = 0;
  for (const auto& group : m_Groups) count += unsigned(group.size());
  return count;
}

// Copies made earlier keep their names, so numbers can repeat in a scene that still holds them.
void ShadowVolumesControl::ResetCopyCounter() { g_nShadowCopyCounter = 1; }
