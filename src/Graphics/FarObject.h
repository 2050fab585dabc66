// Puts a geometry object into the render queue as background: drawn before everything else, without
// depth test and beyond the far clipping plane, so that a sky box of any size stays visible.
#pragma once

#include <d3d9.h>

#include "RenderQueueObject.h"

class FarObject : public RenderQueueObject, public RenderQueueObjectPart {
 public:
  // What a far object draws: the meshes of a geometry object, each with its own states and passes.
  class CMeshSource {
   public:
    virtual ~CMeshSource() = default;
    virtual UINT GetMeshCount() const = 0;
    virtual void RenderMesh(IDirect3DDevice9* pDevice, UINT mesh) = 0;
  };

  enum { kBasePriority = 99000 };

  // The object is not owned. With bClipPlanesOff user clip planes do not cut the object.
  explicit FarObject(CMeshSource* pObject, bool bClipPlanesOff = true);

  unsigned GetPartCount() override { return 1; }
  RenderQueueObjectPart* GetPart(unsigned /*index*/) override { return this; }
  void Render() override;
  void UpdateSortKey() override;

  // Added to the base priority: far objects of a higher layer draw later.
  void SetLayer(int layer) { m_nLayer = layer; }
  int GetLayer() const { return m_nLayer; }

 private:
  CMeshSource* m_pObject;
  int m_nLayer = 0;
  bool m_bClipPlanesOff;
};
