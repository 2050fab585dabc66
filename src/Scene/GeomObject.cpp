#include "GeomObject.h"

#include "Mesh.h"

GeomObject::GeomObject(const std::string& name) : Object(name) {}

GeomObject::~GeomObject() {
  for (Mesh* pMesh : m_Meshes) pMesh->Release();
  m_Meshes.clear();
}

void GeomObject::AddMesh(Mesh* pMesh) {
  if (!pMesh) return;
  pMesh->AddRef();
  m_Meshes.push_back(pMesh);
}
