/*
 * Prepares Direct3D 9 batch drawing: one function makes a filled vertex buffer, the other sets a
 * white material and hands texture, camera matrices and fog to a technique.
 */
#include "BatchDraw.h"

#include <ComHolder.h>
#include <DeviceStateManager.h>
#include <Object.h>

#include <Engine/Technique.h>

#include <cstring>

IDirect3DVertexBuffer9* CreateFilledVertexBuffer(const void* data, UINT bytes, DWORD fvf) {
  IDirect3DDevice9* device = DeviceStateManager::Instance()->m_pDevice;
  ComHolder<IDirect3DVertexBuffer9> buffer;
  if (!device || bytes == 0 ||
      FAILED(device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, fvf, D3DPOOL_DEFAULT,
                                        buffer.Out(), nullptr)))
    return nullptr;
  void* locked = nullptr;
  // D3DLOCK_DISCARD is allowed here because the buffer was created as dynamic.
  if (FAILED(buffer->Lock(0, bytes, &locked, D3DLOCK_DISCARD)) || !locked) return nullptr;
  std::memcpy(locked, data, bytes);
  buffer->Unlock();
  // The caller owns the returned reference and, as the buffer is in the default pool, must release
  // it before a device reset.
  return buffer.Detach();
}

void SetBatchVariables(Technique& technique, IDirect3DBaseTexture9* texture, Object* camera) {
  DeviceStateManager* states = DeviceStateManager::Instance();
  D3DMATERIAL9 white;
  std::memset(&white, 0, sizeof white);
  white.Diffuse = white.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
  white.Power = 1;
  states->m_pDevice->SetMaterial(&white);

  technique.SetTexture("Diffuse", texture);
  D3DXMATRIX view, projection;
  D3DXMatrixTranspose(&view, reinterpret_cast<const D3DXMATRIX*>(&states->GetTransform(D3DTS_VIEW)));
  D3DXMatrixTranspose(&projection, reinterpret_cast<const D3DXMATRIX*>(&states->GetTransform(D3DTS_PROJECTION)));
  technique.SetMatrix("ViewMatrix", view);
  technique.SetMatrix("ProjectionMatrix", projection);
  D3DXVECTOR3 eye(0, 0, 0);
  if (camera) eye = *camera->GetPosition();
  technique.SetVector("EyePosition", D3DXVECTOR4(eye.x, eye.y, eye.z, 1));
  float density;
  const DWORD bits = states->GetRenderState(D3DRS_FOGDENSITY);
  // The render state holds the float's bit pattern, so the bytes are copied; a numeric conversion
  // would turn 0.5 (0x3F000000) into about a billion.
  std::memcpy(&density, &bits, sizeof density);
  technique.SetVector("FogDensity", D3DXVECTOR4(density, 0, 0, 0));
}
