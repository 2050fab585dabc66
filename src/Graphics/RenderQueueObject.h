// What the render queue draws: objects made of parts, each part with a priority and a distance.
// Each frame the queue updates every part's sort key, sorts by priority and then distance,
// ascending, and renders the parts in that order.
#pragma once

class RenderQueueObjectPart;

class RenderQueueObject {
 public:
  virtual ~RenderQueueObject() = default;
  virtual unsigned GetPartCount() = 0;
  // Stays valid as long as the object.
  virtual RenderQueueObjectPart* GetPart(unsigned index) = 0;
};

class RenderQueueObjectPart {
 public:
  virtual ~RenderQueueObjectPart() = default;
  virtual void Render() = 0;
  virtual void UpdateSortKey() = 0;

  // Far objects 99000 and up, opaque geometry 100000 and up, transparent parts 200000; lower
  // priorities draw first, then smaller distances.
  int m_nPriority = 0;
  float m_fDistance = 0.f;
};
