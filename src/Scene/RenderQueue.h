// The render queue: drawable parts sorted by layer and key each frame.
#pragma once

#include <vector>

// A drawable entry of a render queue.
class RenderQueueObjectPart {
 public:
  virtual void Render() = 0;
  virtual void UpdateSortKey() = 0;
  virtual ~RenderQueueObjectPart() = default;

  unsigned m_nLayer = 0;
  float m_fSortKey = 0.0f;
};

// Something that hands out render-queue parts.
class RenderQueueObject {
 public:
  virtual int GetPartCount() = 0;
  // Parts are requested in ascending index order from 0.
  virtual RenderQueueObjectPart* GetPart(unsigned index) = 0;
  virtual ~RenderQueueObject() = default;
};

typedef std::vector<RenderQueueObjectPart*> RenderQueue;

// Appends every part of the object.
void AddRenderQueueObject(RenderQueue& queue, RenderQueueObject* object);
// Erases the first occurrence of each part of the object.
void RemoveRenderQueueObject(RenderQueue& queue, RenderQueueObject* object);
// Lower layer first, then lower key.
bool CompareRenderQueueParts(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b);

// Re-keys, sorts and draws the queue.
void DrawRenderQueue(RenderQueue& queue);
