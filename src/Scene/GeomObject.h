// GeomObject: the drawable node of a scene, an object that owns a list of meshes and draws them with
// their materials.
#pragma once

#include <string>
#include <vector>

#include "Object.h"

class Mesh;

class GeomObject : public Object {
 public:
  explicit GeomObject(const std::string& name);
  GeomObject(const GeomObject&) = delete;
  GeomObject& operator=(const GeomObject&) = delete;
  // Drops the reference of every mesh.
  ~GeomObject() override;

  int GetType() override { return kGeomObject; }
  bool IsGeometry() override { return true; }

  // Takes one reference of the mesh.
  void AddMesh(Mesh* pMesh);
  unsigned GetMeshCount() const { return static_cast<unsigned>(m_Meshes.size()); }
  Mesh* GetMesh(unsigned index) const { return index < m_Meshes.size() ? m_Meshes[index] : nullptr; }
  const std::vector<Mesh*>& GetMeshes() const { return m_Meshes; }

  // Whether the meshes take part in the occluder test.
  bool GetOcclusionTest() const { return m_bOcclusionTest; }
  void SetOcclusionTest(bool bOn) { m_bOcclusionTest = bOn; }

 protected:
  std::vector<Mesh*> m_Meshes;
  bool m_bOcclusionTest = true;
};
