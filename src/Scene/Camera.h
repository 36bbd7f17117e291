// Camera node: view and projection matrices over the node's world matrix.
#pragma once

#include "Object.h"

class Camera : public Object {
 public:
  explicit Camera(const std::string& name) : Object(name) {
    D3DXMatrixIdentity(&m_View);
    D3DXMatrixIdentity(&m_Projection);
  }

  int GetType() override { return 2; }
  // The world translation, y and z exchanged in Z-up mode.
  const D3DXVECTOR3* GetPosition() override;

  // View := inverse of the world matrix; up := its normalised second column.
  void UpdateView();

  // The widest aspect a perspective view may show.
  static float MaxCameraAspect;

  alignas(16) D3DXMATRIX m_View;
  alignas(16) D3DXMATRIX m_Projection;
  D3DXVECTOR3 m_UpVector = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
  bool m_bZUp = false;

 private:
  D3DXVECTOR3 m_SwappedPosition;
};
