/*
 * Turns a node's world matrix into view and projection matrices and publishes them, with the
 * frustum planes, for the camera activated last. Changed angle, aspect, plane or size fields take
 * effect only when UpdateProjection runs; Activate refreshes the view alone, so call
 * UpdateProjection before it after such a change. ActiveCamera and FrustumPlanes are process-wide
 * and overwritten by each activation.
 */
#include "Camera.h"

#include <cmath>
#include <cstring>

#include "DeviceStateManager.h"
#include "NumericHelpers.h"
#include "TexMap.h"

float Camera::MaxCameraAspect = 16.0f / 9.0f;
Camera* Camera::ActiveCamera = nullptr;
D3DXPLANE Camera::FrustumPlanes[6];

Camera::Camera(const std::string& name) : Object(name) {
  std::memset(m_FrustumPlanes, 0, sizeof(m_FrustumPlanes));
  BuildMirrorMatrices();
  D3DXMatrixIdentity(&m_View);
  m_fFov = D3DX_PI / 2.0f;
  m_fNearPlane = 10.0f;
  m_fFarPlane = 10000.0f;
  m_FovClock.SetSpeed(0.0f);
  UpdateProjection();
}

Camera::Camera(const ScenePack::Camera& record) : Object(record.object()) {
  std::memset(m_FrustumPlanes, 0, sizeof(m_FrustumPlanes));
  BuildMirrorMatrices();
  D3DXMatrixIdentity(&m_View);

  // At most 16 values; missing ones come from the identity.
  D3DXMATRIX p;
  D3DXMatrixIdentity(&p);
  const ScenePack::Matrix& values = record.projectionmatrix();
  for (int i = 0; i < 16 && i < values.values_size(); ++i) (&p._11)[i] = values.values(i);

  m_fAspect = p._22 / p._11;
  // _44 is 1 in an orthographic matrix and 0 in a perspective one. An empty record therefore
  // becomes orthographic, 2 by 2, with planes at 0 and 1.
  m_bOrthographic = p._44 > 0.0f;
  if (m_bOrthographic) {
    m_fOrthoWidth = 2.0f / p._11;
    m_fOrthoHeight = 2.0f / p._22;
    m_fNearPlane = -p._43 / p._33;
    m_fFarPlane = 1.0f / p._33 + m_fNearPlane;
  } else {
    // Solves _33 = f / (f - n) and _43 = -n * _33. Planes 10 and 1010 give 1.01 and -10.1, so far
    // is -10.1 / -0.01 = 1010 and near is 1010 - 1000 = 10.
    m_fFarPlane = p._43 / (1.0f - p._33);
    m_fNearPlane = m_fFarPlane - m_fFarPlane / p._33;
  }
  m_fFov = 2.0f * std::atan(1.0f / p._22);
  m_FovClock.SetSpeed(0.0f);
  UpdateProjection();
}

Camera::~Camera() {
  if (ActiveCamera == this) ActiveCamera = nullptr;
  if (Object::CurrentCamera == this) Object::CurrentCamera = nullptr;
  if (g_pEnvironmentCamera == this) g_pEnvironmentCamera = nullptr;
  if (g_pProjectionCamera == this) g_pProjectionCamera = nullptr;
}

void Camera::BuildMirrorMatrices() {
  D3DXMatrixScaling(&m_MirrorScaling, 1.0f, -1.0f, 1.0f);
  const D3DXPLANE groundPlane(0.0f, 0.0f, 1.0f, 0.0f);
  D3DXMatrixReflect(&m_MirrorReflection, &groundPlane);
}

const D3DXVECTOR3* Camera::GetPosition() {
  if (!m_bZUp) return Object::GetPosition();
  m_SwappedPosition = D3DXVECTOR3(m_World._41, m_World._43, m_World._42);
  return &m_SwappedPosition;
}

void Camera::UpdateProjection() {
  if (m_bOrthographic) {
    D3DXMatrixOrthoLH(&m_Projection, m_fOrthoWidth, m_fOrthoHeight, m_fNearPlane, m_fFarPlane);
    return;
  }
  // For example, 90 degrees at aspect 32:9 under a 16:9 limit halves the tangent from 1 to 0.5,
  // leaving about 53 degrees vertically. m_fFov keeps its value.
  float angle = m_fFov;
  // Wider views keep the horizontal extent of the widest allowed aspect.
  if (m_fAspect > MaxCameraAspect) angle = 2.0f * std::atan(std::tan(m_fFov / 2.0f) * MaxCameraAspect / m_fAspect);
  D3DXMatrixPerspectiveFovLH(&m_Projection, angle, m_fAspect, m_fNearPlane, m_fFarPlane);
}

void Camera::UpdateView() {
  D3DXMATRIX world = m_World;
  // The left-handed projection looks along +z but the node along its -z, so the axis is turned in
  // a copy before inverting.
  world._31 = -world._31;
  world._32 = -world._32;
  world._33 = -world._33;
  world._34 = -world._34;
  D3DXMatrixInverse(&m_View, nullptr, &world);
  // The reflection reverses handedness and the y flip reverses it again, so triangles keep their
  // winding.
  if (m_bMirrored) m_View = m_MirrorReflection * m_View * m_MirrorScaling;
  const D3DXVECTOR3 up(m_View._12, m_View._22, m_View._32);
  const D3DXVECTOR3 right(m_View._11, m_View._21, m_View._31);
  D3DXVec3Normalize(&m_UpVector, &up);
  D3DXVec3Normalize(&m_RightVector, &right);
}

void Camera::Activate() {
  ActiveCamera = this;
  UpdateView();
  DeviceStateManager* states = DeviceStateManager::Instance();
  states->SetTransform(D3DTS_VIEW, &m_View);
  states->SetTransform(D3DTS_PROJECTION, &m_Projection);
  ExtractFrustumPlanes(m_FrustumPlanes, m_View * m_Projection);
  std::memcpy(FrustumPlanes, m_FrustumPlanes, sizeof(FrustumPlanes));
}

void Camera::SetPosition(const D3DXVECTOR3& position) {
  m_Local._41 = position.x;
  m_Local._42 = position.y;
  m_Local._43 = position.z;
  Update();
}

// m_View remains the source's until UpdateView or Activate runs.
CSimpleCamera::CSimpleCamera(const Camera& source, const D3DXVECTOR3& position, const D3DXMATRIX& view)
    : Camera(source), m_Position(position), m_ExplicitView(view) {}

void CSimpleCamera::UpdateView() {
  m_View = m_bMirrored ? m_MirrorReflection * m_ExplicitView * m_MirrorScaling : m_ExplicitView;
}

bool IsCubeInFrustum(Camera* camera, const D3DXVECTOR3& centre, float halfSize) {
  for (int sx = -1; sx <= 1; sx += 2)
    for (int sy = -1; sy <= 1; sy += 2)
      for (int sz = -1; sz <= 1; sz += 2) {
        const D3DXVECTOR3 corner = centre + D3DXVECTOR3(float(sx), float(sy), float(sz)) * halfSize;
        // Uses m_View as it stands, so the view must be updated beforehand. A corner exactly on a
        // plane counts as inside.
        ExtractFrustumPlanes(camera->m_FrustumPlanes, camera->m_View * camera->m_Projection);
        bool inside = true;
        for (const D3DXPLANE& plane : camera->m_FrustumPlanes)
          if (D3DXPlaneDotCoord(&plane, &corner) < 0.0f) {
            inside = false;
            break;
          }
        if (inside) return true;
      }
  return false;
}
