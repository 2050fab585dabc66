/*
 * Sorts the scene's static objects into a tree of boxes and flags those outside the camera's view
 * as culled. CollectStaticObjects chooses the objects, Build refreshes their bounds and splits the
 * space, and Cull walks the tree against the current culling planes. The manager owns the bounds
 * entries, while the nodes own their children and merely point at the entries. An entry is listed
 * in the root and again in each deeper node whose box wholly contains it, so one test of a node
 * can settle everything in it.
 */
#include "Octree.h"

#include <algorithm>
#include <cfloat>

#include "Camera.h"
#include "DebugInfo.h"
#include "GeomObject.h"
#include "Log.h"
#include "Mesh.h"
#include "Scene.h"

namespace {

// The box corners in the node order: both extremes first, then the other six.
void OctreeBoxCorners(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, D3DXVECTOR3 out[8]) {
  out[0] = D3DXVECTOR3(lo.x, lo.y, lo.z);
  out[1] = D3DXVECTOR3(hi.x, hi.y, hi.z);
  out[2] = D3DXVECTOR3(lo.x, lo.y, hi.z);
  out[3] = D3DXVECTOR3(lo.x, hi.y, hi.z);
  out[4] = D3DXVECTOR3(hi.x, lo.y, hi.z);
  out[5] = D3DXVECTOR3(hi.x, lo.y, lo.z);
  out[6] = D3DXVECTOR3(hi.x, hi.y, lo.z);
  out[7] = D3DXVECTOR3(lo.x, hi.y, lo.z);
}

// The twelve edges of a box given in the node corner order.
void AddWireBox(CDebugInfo* pDebug, const D3DXVECTOR3 corners[8], const float* color) {
  // The ends of an edge differ in one coordinate: {0, 5} runs from (lo.x, lo.y, lo.z) to (hi.x,
  // lo.y, lo.z), along X.
  static const int kEdges[12][2] = {{0, 2}, {0, 5}, {0, 7}, {1, 3}, {1, 4}, {1, 6},
                                    {2, 3}, {2, 4}, {3, 7}, {4, 5}, {5, 6}, {6, 7}};
  for (const auto& e : kEdges) pDebug->AddLine(corners[e[0]], corners[e[1]], color);
}

// The comparison is inclusive, so an entry touching the box border still counts as contained; one
// that sticks out on any axis does not.
bool Contains(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, const StaticObjectBounds& entry) {
  return hi.x >= entry.vMax.x && hi.y >= entry.vMax.y && hi.z >= entry.vMax.z && entry.vMin.x >= lo.x &&
         entry.vMin.y >= lo.y && entry.vMin.z >= lo.z;
}

}  // namespace

void StaticObjectBounds::Update() {
  if (pObject->GetMeshCount() == 0) {
    LogPrintf(GetMainLog(),
              "Error while updating bounding points for static object %s, object doesn't contain meshes.\n",
              pObject->Object::GetName().c_str());
    // The entry stays in the list with an empty box at the origin, which also draws the root box
    // out to the origin.
    vMax = vMin = D3DXVECTOR3(0, 0, 0);
    return;
  }
  pObject->GetWorldBoundsMax(&vMax, false);
  pObject->GetWorldBoundsMin(&vMin, false);
}

OctreeNode::OctreeNode() {
  for (D3DXVECTOR3& corner : m_Corners) corner = D3DXVECTOR3(0, 0, 0);
}

OctreeNode::~OctreeNode() {
  for (OctreeNode* pChild : m_Children) delete pChild;
}

void OctreeNode::SetCorners() { OctreeBoxCorners(m_vMin, m_vMax, m_Corners); }

// Rebuilds this node and everything below it. The root, known by its null parent, takes all
// candidates and fits its box to them; a child keeps the box its parent gave it and filters by it.
// Splitting goes on to the given depth even where a node is empty, so an octree of depth 2 has 1 +
// 8 + 64 = 73 nodes.
void OctreeNode::Build(const std::vector<StaticObjectBounds*>& candidates, int mode, const OctreeNode* pParent,
                       int depth) {
  for (OctreeNode* pChild : m_Children) delete pChild;
  m_Children.clear();
  m_Entries.clear();
  if (!pParent) {
    m_Entries = candidates;
    // The inverted start box lets the first entry set both extremes. Without candidates it stays
    // inverted, and Cull returns on the empty list before testing it.
    m_vMax = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    m_vMin = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (const StaticObjectBounds* pEntry : m_Entries) {
      D3DXVec3Maximize(&m_vMax, &m_vMax, &pEntry->vMax);
      D3DXVec3Minimize(&m_vMin, &m_vMin, &pEntry->vMin);
    }
  } else {
    for (StaticObjectBounds* pEntry : candidates)
      if (Contains(m_vMin, m_vMax, *pEntry)) m_Entries.push_back(pEntry);
  }
  SetCorners();
  // A negative depth ends here as well: it would never reach 0.
  if (depth <= 0) return;
  // Any other mode gives no children, so the root alone holds the objects.
  const int n = mode == kOctree ? 8 : mode == kQuadtree ? 4 : 0;
  const D3DXVECTOR3 mid = (m_vMin + m_vMax) * 0.5f;
  for (int i = 0; i < n; ++i) {
    // Child i takes the upper X half when bit 0 is set, the lower Y half when bit 1 is set and the
    // lower Z half when bit 2 is set; quadtree children keep the whole Z range.
    OctreeNode* pChild = new OctreeNode();
    // Child 5 has bits 0 and 2 set and bit 1 clear, so in an octree it gets the upper X, upper Y
    // and lower Z part.
    pChild->m_vMin = D3DXVECTOR3((i & 1) ? mid.x : m_vMin.x, (i & 2) ? m_vMin.y : mid.y, m_vMin.z);
    pChild->m_vMax = D3DXVECTOR3((i & 1) ? m_vMax.x : mid.x, (i & 2) ? mid.y : m_vMax.y, m_vMax.z);
    if (mode == kOctree) {
      pChild->m_vMin.z = (i & 4) ? m_vMin.z : mid.z;
      pChild->m_vMax.z = (i & 4) ? mid.z : m_vMax.z;
    }
    m_Children.push_back(pChild);
    // The child's box must be set before this call, which filters the entries by it. An entry
    // crossing a middle plane fits no child and stays listed in this node.
    pChild->Build(m_Entries, mode, this, depth - 1);
  }
}

// Classifies the node's box against the six planes. A corner lying exactly on a plane counts as
// outside, and one plane with all eight corners outside is enough to hide the box.
void OctreeNode::TestFrustum() {
  const D3DXPLANE* planes = Camera::GetCullingPlanes();
  m_bVisible = true;
  m_bInside = false;
  int count = 0;
  for (int p = 0; p < 6; ++p) {
    int inner = 0;
    for (const D3DXVECTOR3& corner : m_Corners)
      if (D3DXPlaneDotCoord(&planes[p], &corner) > 0.0f) ++inner;
    count += inner;
    if (inner == 0) {
      m_bVisible = false;
      break;
    }
  }
  // 48 is six planes times eight corners. After an early break the count is at most 40, so a
  // hidden node is never marked inside.
  if (count == 48) m_bInside = true;
}

void OctreeNode::Cull() {
  if (m_Entries.empty()) return;
  TestFrustum();
  // A partly visible node passes the decision to its children and writes no flag itself. Entries
  // that fit no child therefore keep the cleared flag and are drawn, which is why the manager
  // clears the flags first.
  if (m_bVisible && !m_bInside) {
    for (OctreeNode* pChild : m_Children) pChild->Cull();
    return;
  }
  for (StaticObjectBounds* pEntry : m_Entries) pEntry->pObject->SetOctreeCulled(!m_bVisible);
}

void OctreeNode::RemoveEntry(const StaticObjectBounds* pEntry) {
  auto it = std::find(m_Entries.begin(), m_Entries.end(), pEntry);
  if (it != m_Entries.end()) m_Entries.erase(it);
  // The entry may be listed at several levels, so the whole subtree is searched.
  for (OctreeNode* pChild : m_Children) pChild->RemoveEntry(pEntry);
}

COctreeManager::COctreeManager(Scene* pScene) : m_pScene(pScene), m_pRoot(new OctreeNode()) {}

COctreeManager::~COctreeManager() {
  for (StaticObjectBounds* pEntry : m_Entries) delete pEntry;
  delete m_pRoot;
}

// Takes objects with meshes that are not billboards, have no bones and are not excluded. Calling
// it again adds newcomers without duplicating entries; bounds and tree are not brought up to date
// until Build.
void COctreeManager::CollectStaticObjects() {
  std::vector<GeomObject*> boneObjects;
  for (const auto& named : m_pScene->GetObjects()) {
    if (named.second->GetType() != Object::kGeomObject) continue;
    GeomObject* pObject = static_cast<GeomObject*>(named.second);
    pObject->SetOctree(this);
    if (pObject->GetMeshCount() == 0 || pObject->IsBillboard()) continue;
    bool bHasBones = false;
    for (const Mesh* pMesh : pObject->GetMeshes()) {
      for (unsigned b = 0; b < pMesh->GetBoneCount(); ++b) {
        bHasBones = true;
        Object* pBone = m_pScene->GetObject(pMesh->GetBone(b).name, Object::kGeomObject);
        GeomObject* pBoneObject = static_cast<GeomObject*>(pBone);
        // Several meshes may share a bone object, so it is listed once.
        if (pBoneObject && std::find(boneObjects.begin(), boneObjects.end(), pBoneObject) == boneObjects.end())
          boneObjects.push_back(pBoneObject);
      }
    }
    if (bHasBones || std::find(m_Excluded.begin(), m_Excluded.end(), pObject) != m_Excluded.end()) continue;
    // A second collection leaves objects already taken as they are.
    const bool bTaken = std::any_of(m_Entries.begin(), m_Entries.end(),
                                    [pObject](const StaticObjectBounds* p) { return p->pObject == pObject; });
    if (bTaken) continue;
    pObject->SetStatic(true);
    m_Entries.push_back(new StaticObjectBounds(pObject));
  }
  // This waits until the loop is over, because a bone object may come later in the scene's list
  // than the mesh using it and would be set static there.
  for (GeomObject* pBoneObject : boneObjects) pBoneObject->MakeDynamic();
  Object* pRoot = m_pScene->GetRoot();
  for (unsigned i = 0; pRoot && i < pRoot->GetChildCount(); ++i)
    if (!pRoot->GetChild(i)->IsStatic()) pRoot->GetChild(i)->MakeDynamic();
}

void COctreeManager::Build(int mode, int depth) {
  // The bounds come first, since the root box and the sorting into nodes are computed from them.
  for (StaticObjectBounds* pEntry : m_Entries) pEntry->Update();
  m_pRoot->Build(m_Entries, mode, nullptr, depth);
}

void COctreeManager::CollectAndBuild(int mode, int depth) {
  CollectStaticObjects();
  Build(mode, depth);
}

void COctreeManager::Cull() {
  // With no entries or while disabled, the flags are left untouched.
  if (m_Entries.empty() || !m_bEnabled) return;
  ClearCulledFlags();
  m_pRoot->Cull();
}

void COctreeManager::SetEnabled(bool bEnabled) {
  // Cull does nothing while disabled, so objects hidden by its last run would otherwise stay
  // culled.
  if (m_bEnabled && !bEnabled) ClearCulledFlags();
  m_bEnabled = bEnabled;
}

void COctreeManager::ClearCulledFlags() {
  for (StaticObjectBounds* pEntry : m_Entries) pEntry->pObject->SetOctreeCulled(false);
}

int COctreeManager::GetCulledCount() const {
  return static_cast<int>(std::count_if(m_Entries.begin(), m_Entries.end(),
                                        [](const StaticObjectBounds* p) { return p->pObject->IsOctreeCulled(); }));
}

void COctreeManager::SetMeshCulling(bool bOn) {
  for (StaticObjectBounds* pEntry : m_Entries)
    for (Mesh* pMesh : pEntry->pObject->GetMeshes()) pMesh->SetFrustumCulling(bOn);
}

// Does nothing for an object that was not collected.
void COctreeManager::RemoveStaticObject(GeomObject* pObject) {
  auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                         [pObject](const StaticObjectBounds* p) { return p->pObject == pObject; });
  if (it == m_Entries.end()) return;
  StaticObjectBounds* pEntry = *it;
  // The nodes point at the same entry, so it leaves the tree before it is deleted.
  m_pRoot->RemoveEntry(pEntry);
  delete pEntry;
  m_Entries.erase(it);
  // Once out of the list the object is no longer reached by ClearCulledFlags, so a flag left set
  // here would stay.
  pObject->SetOctreeCulled(false);
}

void COctreeManager::RemoveStaticObject(Object* pObject) {
  // The type test is what makes the downcast valid; null and other kinds of object are ignored.
  if (pObject && pObject->GetType() == Object::kGeomObject) RemoveStaticObject(static_cast<GeomObject*>(pObject));
}

// Exclusions are read during collection, so they must be added before it; an object already taken
// stays in the tree.
void COctreeManager::AddExcludedStaticObject(GeomObject* pObject) { m_Excluded.push_back(pObject); }

void COctreeManager::AddExcludedStaticObject(const std::string& name) {
  Object* pObject = m_pScene->GetObject(name, Object::kGeomObject);
  if (!pObject) {
    LogPrintf(GetMainLog(), "Error at function COctreeManager::AddExcludedStaticObject no object with name %s\n",
              name.c_str());
    return;
  }
  m_Excluded.push_back(static_cast<GeomObject*>(pObject));
}

// Draws empty leaf nodes in red and the bounds of the collected objects in white, below the
// counts.
void COctreeManager::DrawDebug() {
  DrawStatistics();
  CDebugInfo* pDebug = GetDebugInfo();
  static const float kRed[4] = {1, 0, 0, 1};
  static const float kWhite[4] = {1, 1, 1, 1};
  std::vector<const OctreeNode*> pending{m_pRoot};
  while (!pending.empty()) {
    const OctreeNode* pNode = pending.back();
    pending.pop_back();
    if (pNode->GetChildren().empty() && pNode->GetEntries().empty()) AddWireBox(pDebug, pNode->GetCorners(), kRed);
    // Pushed in reverse, so that the stack hands the children back in their own order.
    pending.insert(pending.end(), pNode->GetChildren().rbegin(), pNode->GetChildren().rend());
  }
  for (const StaticObjectBounds* pEntry : m_Entries) {
    D3DXVECTOR3 corners[8];
    OctreeBoxCorners(pEntry->vMin, pEntry->vMax, corners);
    AddWireBox(pDebug, corners, kWhite);
  }
}

void COctreeManager::DrawStatistics() {
  static const float kWhite[4] = {1, 1, 1, 1};
  CDebugInfo* pDebug = GetDebugInfo();
  pDebug->PrintAt(200, 100, FormatTemp("Total object count: %zu", m_Entries.size()), kWhite, false);
  // Counts the flags as they stand, which after Cull is the result of that run.
  pDebug->PrintAt(200, 120, FormatTemp("Cctree occluded count: %d", GetCulledCount()), kWhite, false);
}

void COctreeManager::DumpStaticObjects() {
  CLog* pLog = GetMainLog();
  LogPrintf(pLog, "==================================================\n");
  LogPrintf(pLog, "= Scene static objects (%d)\n", static_cast<int>(m_Entries.size()));
  int number = 1;
  for (const StaticObjectBounds* pEntry : m_Entries)
    LogPrintf(pLog, "(% 4i) Static object: \"%s\"\n", number++, pEntry->pObject->Object::GetName().c_str());
  LogPrintf(pLog, "==================================================\n");
}
