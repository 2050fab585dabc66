// RenderQueue: the parts that one pass draws, in the order of the last sort. Parts are not owned;
// an object must leave every queue before it is destroyed.
#pragma once

#include <vector>

#include "RenderQueueObject.h"

class RenderQueue {
 public:
  // Appends every part of the object, asking for them in index order; twice queues them twice.
  void Add(RenderQueueObject* pObject);
  // Erases the first occurrence of each of the object's parts; parts not queued change nothing.
  void Remove(RenderQueueObject* pObject);
  // Updates every sort key, sorts and renders the parts in order; the order stays for next frame.
  void Render();
  // Priority first, then distance.
  static bool ComparePartsLess(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b);

  unsigned GetCount() const { return static_cast<unsigned>(m_Parts.size()); }
  RenderQueueObjectPart* GetPart(unsigned index) const { return m_Parts[index]; }
  void AddPart(RenderQueueObjectPart* pPart) { m_Parts.push_back(pPart); }

 private:
  std::vector<RenderQueueObjectPart*> m_Parts;
};
