// An object drawn behind everything: no depth test, no far-plane clipping
// and, on request, no user clip planes.
#pragma once

#include <RenderQueue.h>

class GeomObject;

class FarObject : public RenderQueueObject, public RenderQueueObjectPart {
 public:
  FarObject(GeomObject* object, int layerBase, bool clipPlanesOff)
      : m_pObject(object), m_nLayerBase(layerBase), m_bClipPlanesOff(clipPlanesOff) {}

  int GetPartCount() override { return 1; }
  RenderQueueObjectPart* GetPart(unsigned) override { return this; }
  // Draws every mesh with a projection whose depth stays just below w.
  void Render() override;
  void UpdateSortKey() override;

  GeomObject* m_pObject;
  int m_nLayerBase;
  bool m_bClipPlanesOff;
};
