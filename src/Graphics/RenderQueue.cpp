/*
 * Collects raw part pointers from objects; Render then refreshes their keys, sorts the list in
 * place and draws it from front to back.
 */
#include "RenderQueue.h"

#include <algorithm>
#include <cmath>

void RenderQueue::Add(RenderQueueObject* pObject) {
  if (!pObject) return;
  for (unsigned i = 0; i < pObject->GetPartCount(); ++i) m_Parts.push_back(pObject->GetPart(i));
}

void RenderQueue::Remove(RenderQueueObject* pObject) {
  if (!pObject) return;
  for (unsigned i = 0; i < pObject->GetPartCount(); ++i) {
    auto it = std::find(m_Parts.begin(), m_Parts.end(), pObject->GetPart(i));
    if (it != m_Parts.end()) m_Parts.erase(it);
  }
}

bool RenderQueue::ComparePartsLess(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b) {
  if (a->m_nPriority != b->m_nPriority) return a->m_nPriority < b->m_nPriority;
  return a->m_fDistance < b->m_fDistance;
}

void RenderQueue::Render() {
  for (RenderQueueObjectPart* pPart : m_Parts) {
    pPart->UpdateSortKey();
    // A NaN key would break the sort's ordering and let it run past the list.
    if (std::isnan(pPart->m_fDistance)) pPart->m_fDistance = 0.0f;
  }
  // std::sort is not stable, so parts equal in both priority and distance may come out in either
  // order, whatever order they were added in.
  std::sort(m_Parts.begin(), m_Parts.end(), ComparePartsLess);
  for (RenderQueueObjectPart* pPart : m_Parts) pPart->Render();
}
