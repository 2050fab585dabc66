// GeomObjectPart: the render-queue part of one mesh of a geometry object. Opaque parts sort by the
// number of the vertex buffer that holds their vertices, then front to back; transparent parts come
// after them, back to front.
#pragma once

#include "RenderQueueObject.h"

class GeomObject;

class GeomObjectPart : public RenderQueueObjectPart {
 public:
  enum { kOpaquePriority = 100000, kTransparentPriority = 200000 };

  // Reads the mesh's transparent flag once: a later material does not move the part.
  GeomObjectPart(GeomObject* pOwner, unsigned meshIndex);

  // The part's blending states, then the owner's draw of the mesh (whose overrides win).
  void Render() override;
  // The distance from the active camera (0 without one, or for NaN) plus the mesh term, negated for
  // transparent parts; an opaque part numbers its vertex buffer on the first call.
  void UpdateSortKey() override;

  // The process-wide vertex-buffer numbering, shared by every queue and scene.
  static unsigned GetNumberedBufferCount();
  // Tests: forgets every number.
  static void ResetBufferNumbers();

  GeomObject* m_pOwner;
  unsigned m_nMesh;
  bool m_bKeyAssigned = false;
  bool m_bTransparent;
};
