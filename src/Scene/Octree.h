// The octree of a scene's static geometry: objects that never move are sorted once into a tree of
// world boxes (an octree, or a quadtree that splits X and Y only), and each frame the boxes are
// tested against the culling planes of the last applied camera, so that whole groups of objects are
// marked culled or visible at once. Geometry objects read the mark when they draw.
#pragma once

#include <d3dx9.h>

#include <string>
#include <vector>

class GeomObject;
class Object;
class Scene;

// The world box of one static object, without its children.
struct StaticObjectBounds {
  explicit StaticObjectBounds(GeomObject* pObject) : pObject(pObject) {}
  // Takes the box from the object; an object without meshes gets a zero box and a log line.
  void Update();

  GeomObject* pObject;  // not owned
  D3DXVECTOR3 vMax{0, 0, 0};
  D3DXVECTOR3 vMin{0, 0, 0};
};

class OctreeNode {
 public:
  // Tree shapes for Build.
  enum Mode { kOctree = 1, kQuadtree = 2 };

  OctreeNode();
  OctreeNode(const OctreeNode&) = delete;
  OctreeNode& operator=(const OctreeNode&) = delete;
  // Deletes the children; the entries belong to the manager.
  ~OctreeNode();

  // Without a parent the node takes every candidate and the box around them all; with one, the
  // candidates wholly inside the box the parent gave it. Below depth 0 the node splits into 8
  // children (octree), 4 (quadtree, full Z range each) or none (any other mode). Children of an
  // earlier build are deleted first.
  void Build(const std::vector<StaticObjectBounds*>& candidates, int mode, const OctreeNode* pParent, int depth);
  // Tests the box against the culling planes: a node wholly inside clears the culled flag of its
  // entries' objects, one wholly outside a plane sets it, one across planes descends into its
  // children. A node without entries does nothing.
  void Cull();
  // The same test, setting only the node's visible and inside flags.
  void TestFrustum();
  // Takes the entry out of this node and every node below (first occurrence in each).
  void RemoveEntry(const StaticObjectBounds* pEntry);

  const D3DXVECTOR3& GetMax() const { return m_vMax; }
  const D3DXVECTOR3& GetMin() const { return m_vMin; }
  void SetMax(const D3DXVECTOR3& v) { m_vMax = v; }
  void SetMin(const D3DXVECTOR3& v) { m_vMin = v; }
  bool IsVisible() const { return m_bVisible; }
  bool IsInside() const { return m_bInside; }
  const std::vector<OctreeNode*>& GetChildren() const { return m_Children; }
  const std::vector<StaticObjectBounds*>& GetEntries() const { return m_Entries; }
  // (min.x, min.y, min.z), (max.x, max.y, max.z), then the other six corners.
  const D3DXVECTOR3* GetCorners() const { return m_Corners; }

 private:
  void SetCorners();

  std::vector<OctreeNode*> m_Children;
  std::vector<StaticObjectBounds*> m_Entries;
  D3DXVECTOR3 m_Corners[8];
  D3DXVECTOR3 m_vMax{0, 0, 0};
  D3DXVECTOR3 m_vMin{0, 0, 0};
  bool m_bVisible = true;
  bool m_bInside = false;
};

// One per scene. Objects that take part point back to the manager (GeomObject::SetOctree) and leave
// it again through RemoveStaticObject when they start to move; the manager must outlive them or
// be destroyed after them.
class COctreeManager {
 public:
  explicit COctreeManager(Scene* pScene);
  COctreeManager(const COctreeManager&) = delete;
  COctreeManager& operator=(const COctreeManager&) = delete;
  // Deletes the entries and the tree; the objects are not touched.
  ~COctreeManager();

  // Every geometry object of the scene points to this manager; those with meshes, no bones and
  // not excluded become static entries. Objects named by bones, and every moving top-level
  // object with all below it, are made dynamic (which takes them out again).
  void CollectStaticObjects();
  // Updates every entry's box and builds the tree from the root (mode: OctreeNode::Mode).
  void Build(int mode, int depth);
  void CollectAndBuild(int mode, int depth);
  // The per-frame step: with entries and enabled, clears every culled flag and culls the tree.
  void Cull();

  // Switching off clears the culled flags first.
  void SetEnabled(bool bEnabled);
  bool IsEnabled() const { return m_bEnabled; }
  void ClearCulledFlags();
  // Entries whose object is marked culled.
  int GetCulledCount() const;
  // The frustum and occlusion tests of every mesh of every entry's object.
  void SetMeshCulling(bool bOn);

  // Takes the object's entry out of the tree and the entries and clears its culled flag; an object
  // without an entry changes nothing.
  void RemoveStaticObject(GeomObject* pObject);
  // Geometry objects only.
  void RemoveStaticObject(Object* pObject);
  // Excluded objects never become static.
  void AddExcludedStaticObject(GeomObject* pObject);
  // By name through the scene; an unknown name is logged.
  void AddExcludedStaticObject(const std::string& name);

  // The statistics, then empty leaves in red and the entries' boxes in white, as debug lines.
  void DrawDebug();
  void DrawStatistics();
  // The entries' names to the main log.
  void DumpStaticObjects();

  Scene* GetScene() const { return m_pScene; }
  const std::vector<StaticObjectBounds*>& GetEntries() const { return m_Entries; }
  const std::vector<GeomObject*>& GetExcludedObjects() const { return m_Excluded; }
  OctreeNode* GetRoot() const { return m_pRoot; }

 private:
  Scene* m_pScene;
  std::vector<StaticObjectBounds*> m_Entries;
  std::vector<GeomObject*> m_Excluded;
  OctreeNode* m_pRoot;
  bool m_bEnabled = true;
};
