#include "WaterfallPond.h"

CWaterfallPond::CWaterfallPond()
    : m_WaterPosition(0, 0, 0), m_ProjectionScale(1, 1, 1, 1), m_ProjectionShift(0, 0) {}

void CWaterfallPond::SetTexture(TextureSlot slot, IDirect3DBaseTexture9* texture) {
  if (slot >= 0 && slot < TextureSlotCount) m_Textures[slot] = texture;
}
