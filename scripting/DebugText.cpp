/*
 * Runs a world point through the device's current view and projection, rejects what cannot be seen
 * and scales the rest to viewport pixels.
 */
#include "DebugText.h"

#include "DeviceStateManager.h"

bool ProjectToScreen(const D3DXVECTOR3& point, int* x, int* y) {
  DeviceStateManager* states = DeviceStateManager::Instance();
  const D3DXMATRIX view(states->GetTransform(D3DTS_VIEW));
  const D3DXMATRIX projection(states->GetTransform(D3DTS_PROJECTION));
  D3DXVECTOR3 v, n;
  D3DXVec3TransformCoord(&v, &point, &view);
  D3DXVec3TransformCoord(&n, &v, &projection);
  // Written as a negated conjunction so that NaN coordinates fail too; *x and *y stay untouched
  // whenever the result is false.
  if (!(n.x > -1.0f && n.x < 1.0f && n.y > -1.0f && n.y < 1.0f && v.z > 0.0f) || !states->m_pDevice) return false;
  D3DVIEWPORT9 viewport;
  if (FAILED(states->m_pDevice->GetViewport(&viewport))) return false;
  *x = static_cast<int>(viewport.X + (n.x + 1.0f) * viewport.Width * 0.5f);
  *y = static_cast<int>(viewport.Y + (1.0f - n.y) * viewport.Height * 0.5f);
  return true;
}
