// Units for benchmarks: a dummy at a spot with a 1-radius box mesh under it, added to the scene
// and made a unit "U<n>" of the manager.
#pragma once

#include <string>

#include "GeomObject.h"
#include "Mesh.h"
#include "Scene.h"
#include "Scene.pb.h"
#include "ScenePackBuilder.h"
#include "Unit.h"
#include "UnitManager.h"

// The dummy "D<n>" at the spot and its box mesh "M<n>", added to the scene.
inline void AddBoxObjects(Scene* pScene, int i, const D3DXVECTOR3& at) {
  static const float box[3][6] = {{-1, -1, 0, 0, 0, 1}, {1, 1, 2, 0, 0, 1}, {1, -1, 0, 0, 0, 1}};
  ScenePack::Mesh boxMessage;
  scenepack::SetMesh(&boxMessage, "M", D3DFVF_XYZ | D3DFVF_NORMAL, 3, box, sizeof(box), {0, 1, 2});
  const std::string n = std::to_string(i);
  GeomObject* pDummy = new GeomObject("D" + n);
  D3DXMatrixTranslation(&pDummy->m_mWorld, at.x, at.y, at.z);
  pDummy->m_mLocal = pDummy->m_mWorld;
  GeomObject* pMesh = new GeomObject("M" + n);
  pMesh->AddMesh(new Mesh(boxMessage, pScene, pMesh, 0, false));
  pMesh->m_mWorld = pDummy->m_mWorld;
  pScene->AddObject(pDummy);
  pScene->AddObject(pMesh);
}

inline CUnit* AddBoxUnit(Scene* pScene, UnitManager& manager, int i, const D3DXVECTOR3& at) {
  AddBoxObjects(pScene, i, at);
  const std::string n = std::to_string(i);
  return manager.CreateUnit("D" + n, "M" + n, "U" + n);
}
