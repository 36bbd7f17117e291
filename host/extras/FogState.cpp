/*
 * Writes a set of fog values to the device as render states, for either table or vertex fog. Both
 * ways end in the shared distance step, which sends start and end for linear fog and the density
 * for other modes.
 */
#include "FogState.h"

#include <cstring>

#include "DeviceStateManager.h"

namespace {

// Render states take a DWORD, so the float's bits are passed unchanged: a numeric cast would turn
// 0.5 into 0.
DWORD FloatBits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

void FogState::ApplyDistances() const {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  if (mode == D3DFOG_LINEAR) {
    manager->SetRenderState(D3DRS_FOGSTART, FloatBits(start));
    manager->SetRenderState(D3DRS_FOGEND, FloatBits(end));
  } else {
    manager->SetRenderState(D3DRS_FOGDENSITY, FloatBits(density));
  }
}

void FogState::ApplyTableFog() const {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  manager->SetRenderState(D3DRS_FOGENABLE, TRUE);
  manager->SetRenderState(D3DRS_FOGCOLOR, color);
  manager->SetRenderState(D3DRS_FOGTABLEMODE, mode);
  ApplyDistances();
}

void FogState::ApplyVertexFog() const {
  DeviceStateManager* manager = DeviceStateManager::Instance();
  manager->SetRenderState(D3DRS_FOGENABLE, mode != D3DFOG_NONE ? TRUE : FALSE);
  manager->SetRenderState(D3DRS_FOGCOLOR, color);
  manager->SetRenderState(D3DRS_FOGVERTEXMODE, mode);
  ApplyDistances();
  if (rangeFog) manager->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
}
