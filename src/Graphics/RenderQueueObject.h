// What the render queue draws: objects made of parts, each part with a priority and a distance.
// Each frame the queue updates every part's sort key, sorts by priority and then distance,
// ascending, and renders the parts in that order.
#pragma once

class RenderQueueObjectPart;

class RenderQueueObject {
 public:
  virtual ~RenderQueueObject() = default;
  virtual int GetPartCount() = 0;
  virtual RenderQueueObjectPart* GetPart(int index) = 0;
};

class RenderQueueObjectPart {
 public:
  virtual ~RenderQueueObjectPart() = default;
  virtual void Render() = 0;
  virtual void UpdateSortKey() = 0;

  // Opaque parts start at 100000; lower priorities draw first.
  int m_nPriority = 0;
  float m_fSortDistance = 0.f;
};
