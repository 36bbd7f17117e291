/*
 * Draws an object's meshes as a backdrop under a changed projection, then puts the saved one back;
 * its sort key depends on the layer alone.
 */
#include "FarObject.h"

#include <DeviceStateManager.h>
#include <GeomObject.h>
#include <NumericHelpers.h>

void FarObject::UpdateSortKey() {
  m_nLayer = static_cast<unsigned>(m_nLayerBase + 99000);
  m_fSortKey = 0;
}

void FarObject::Render() {
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->PushStates();
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  states->SetRenderState(D3DRS_ZENABLE, FALSE);
  if (m_bClipPlanesOff) states->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  const D3DMATRIX saved = states->GetTransform(D3DTS_PROJECTION);
  D3DMATRIX projection = saved;
  // Clip-space z becomes a constant just below 1, whatever the distance, so far points with a
  // large w pass the z <= w clip test.
  projection._33 = 0;
  projection._43 = FloatFromBits(0x3F7FFFEF);
  states->SetTransform(D3DTS_PROJECTION, &projection);
  for (unsigned i = 0; i < m_pObject->m_Meshes.size(); ++i) m_pObject->RenderMesh(states->m_pDevice, i);
  states->SetTransform(D3DTS_PROJECTION, &saved);
  states->PopStates();
}
