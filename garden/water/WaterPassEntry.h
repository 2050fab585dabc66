// WaterPassEntry: one geometry object's record for a water pass. Meshes whose material has a bump,
// environment, environment-alpha, projection or specular map get a simplified copy (a "Basic.*"
// clone without those maps) that the pass puts on the mesh while it draws.
#pragma once

#include <vector>

class GeomObject;
class Material;

struct WaterPassEntry {
  // Builds the entry, making the clones the object's meshes need.
  explicit WaterPassEntry(GeomObject* pObject);

  // True when some mesh has a clone: both vectors then have one slot per mesh.
  bool HasClones() const { return !m_CloneMaterials.empty(); }

  // Borrowed.
  GeomObject* m_pObject = nullptr;
  // Slot i for mesh i, null where the mesh keeps its own material. The entry owns no material:
  // whoever keeps the entries releases the clones.
  std::vector<Material*> m_SavedMaterials;
  std::vector<Material*> m_CloneMaterials;
};
