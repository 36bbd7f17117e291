// Camera copies, frustum planes, picking rays and angles.
#include <cmath>
#include <cstring>

#include "Camera.h"
#include "NumericHelpers.h"

// Copies cameras and answers geometric questions about them: frustum planes, up vector, target,
// picking ray and angles. The copy constructor goes through CopyFrom and then sets the name again,
// since the base assignment may bring the source's. ComputeFrustumPlanes and GetPickingRay use the
// view and projection matrices as they stand, so these must be up to date before the call.
Camera::Camera(Camera& source, const std::string& name) : Object(source, name) {
  CopyFrom(source);
  m_Name = name;
}

void Camera::CopyFrom(Camera& source) {
  Object::operator=(source);
  // Only the pointer is copied, so both cameras aim at the same object.
  m_pTargetObject = source.m_pTargetObject;
  m_TargetPoint = source.m_TargetPoint;
  m_bHasTargetPoint = source.m_bHasTargetPoint;
  std::memcpy(m_FrustumPlanes, source.m_FrustumPlanes, sizeof(m_FrustumPlanes));
  m_MirrorScaling = source.m_MirrorScaling;
  m_MirrorReflection = source.m_MirrorReflection;
  m_Projection = source.m_Projection;
  m_View = source.m_View;
  m_UpVector = source.m_UpVector;
  m_RightVector = source.m_RightVector;
  m_fFov = source.m_fFov;
  m_fFovAnimationTime = source.m_fFovAnimationTime;
  m_fFovStart = source.m_fFovStart;
  m_fFovEnd = source.m_fFovEnd;
  m_FovClock = source.m_FovClock;
  m_fNearPlane = source.m_fNearPlane;
  m_fFarPlane = source.m_fFarPlane;
  m_fAspect = source.m_fAspect;
  m_bZUp = source.m_bZUp;
  m_bMirrored = source.m_bMirrored;
  m_bOrthographic = source.m_bOrthographic;
  m_fOrthoWidth = source.m_fOrthoWidth;
  m_fOrthoHeight = source.m_fOrthoHeight;
}

void Camera::ComputeFrustumPlanes(D3DXPLANE* planes) { ExtractFrustumPlanes(planes, m_View * m_Projection); }

const D3DXPLANE* Camera::GetCurrentFrustumPlanes() { return FrustumPlanes; }

D3DXVECTOR3 Camera::GetCurrentCameraUp() {
  Camera* camera = Object::CurrentCamera;
  if (!camera) return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  // Refreshes the view before the up vector is read from it.
  camera->UpdateView();
  const D3DXVECTOR3& up = camera->m_UpVector;
  // A Z-up camera has y and z swapped: (0, 1, 0) is returned as (0, 0, 1).
  return camera->m_bZUp ? D3DXVECTOR3(up.x, up.z, up.y) : up;
}

void Camera::SetReflectionPlane(const D3DXPLANE& plane) { D3DXMatrixReflect(&m_MirrorReflection, &plane); }

// A target object wins over a fixed point, and the origin is the fallback. The result points to
// existing storage, not to a copy.
const D3DXVECTOR3* Camera::GetTargetPosition() {
  static const D3DXVECTOR3 kZero(0.0f, 0.0f, 0.0f);
  if (m_pTargetObject) return m_pTargetObject->GetPosition();
  if (m_bHasTargetPoint) return &m_TargetPoint;
  return &kZero;
}

D3DXVECTOR3 Camera::GetPickingRay(float x, float y) {
  D3DXMATRIX inverse;
  const D3DXMATRIX viewProjection = m_View * m_Projection;
  D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
  // Maps 0..1 coordinates with the origin at the top left to clip space: (0, 0) becomes (-1, 1)
  // and (0.5, 0.5) becomes (0, 0).
  const D3DXVECTOR3 screen(2.0f * x - 1.0f, 1.0f - 2.0f * y, -100.0f);
  D3DXVECTOR3 point;
  D3DXVec3TransformCoord(&point, &screen, &inverse);
  D3DXVECTOR3 ray = point - *GetPosition();
  D3DXVec3Normalize(&ray, &ray);
  return ray;
}

// Reads the angles, in radians, from a rotation matrix without scaling; _13 is the sine of the
// second, so 0.5 gives about 0.524. At 1 or -1 the first and third angles turn about the same
// axis, so the third is set to 0 and false says that the split is not unique. The bounds also keep
// asin within its domain.
bool Camera::GetWorldEulerAngles(float* first, float* second, float* third) {
  const D3DXMATRIX& m = m_World;
  if (m._13 >= 1.0f) {
    *first = std::atan2(m._21, m._22);
    *second = D3DX_PI / 2.0f;
    *third = 0.0f;
    return false;
  }
  if (m._13 <= -1.0f) {
    *first = -std::atan2(m._21, m._22);
    *second = -D3DX_PI / 2.0f;
    *third = 0.0f;
    return false;
  }
  *first = std::atan2(-m._23, m._33);
  *second = std::asin(m._13);
  *third = std::atan2(-m._12, m._11);
  return true;
}

// The axes must be perpendicular unit vectors, as the rotation is inverted by writing them as
// columns. With the eye at (0, 0, -5) and look (0, 0, 1), the last row gets z = 5, placing the
// world origin 5 units ahead.
void Camera::BuildViewMatrix(D3DXMATRIX* view, const D3DXVECTOR3& right, const D3DXVECTOR3& up,
                             const D3DXVECTOR3& look, const D3DXVECTOR3& eye) {
  *view = D3DXMATRIX(right.x, up.x, look.x, 0.0f, right.y, up.y, look.y, 0.0f, right.z, up.z, look.z, 0.0f,
                     -D3DXVec3Dot(&eye, &right), -D3DXVec3Dot(&eye, &up), -D3DXVec3Dot(&eye, &look), 1.0f);
}
