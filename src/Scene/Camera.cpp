#include "Camera.h"

float Camera::MaxCameraAspect = 16.0f / 9.0f;

const D3DXVECTOR3* Camera::GetPosition() {
  if (!m_bZUp) return Object::GetPosition();
  m_SwappedPosition = D3DXVECTOR3(m_World._41, m_World._43, m_World._42);
  return &m_SwappedPosition;
}

void Camera::UpdateView() {
  D3DXMatrixInverse(&m_View, nullptr, &m_World);
  D3DXVECTOR3 up(m_View._12, m_View._22, m_View._32);
  D3DXVec3Normalize(&m_UpVector, &up);
}
