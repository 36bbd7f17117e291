// Camera node: view and projection matrices over the node's world matrix,
// the process-wide current camera and its frustum planes.
#pragma once

#include "Object.h"
#include "TexMap.h"

class Camera : public Object, public CameraView {
 public:
  // A perspective camera of the default parameters.
  explicit Camera(const std::string& name);
  // Projection parameters are taken from the record's projection matrix.
  explicit Camera(const ScenePack::Camera& record);
  // Clears every process-wide pointer to this camera (active, current,
  // environment and projection cameras).
  ~Camera() override;

  int GetType() override { return kCamera; }
  // The world translation, y and z exchanged in Z-up mode.
  const D3DXVECTOR3* GetPosition() override;

  // Makes this the current camera, updates the view, hands view and
  // projection to the device-state manager and publishes the frustum planes.
  virtual void Activate();
  // Moves the node to the position and updates its subtree.
  virtual void SetPosition(const D3DXVECTOR3& position);
  // View from the world matrix (the camera looks along its local -z),
  // reflected when mirrored; up and right from the view.
  virtual void UpdateView();

  // Rebuilds the projection from fov, aspect and planes (or the orthographic
  // size and planes).
  void UpdateProjection();

  const D3DXMATRIX& GetViewMatrix() override { return m_View; }

  // The widest aspect a perspective view may show.
  static float MaxCameraAspect;
  // The camera activated last.
  static Camera* ActiveCamera;
  // World-space planes of the camera activated last, inside positive.
  static D3DXPLANE FrustumPlanes[6];

  D3DXPLANE m_FrustumPlanes[6];
  bool m_bMirrored = false;
  bool m_bOrthographic = false;
  alignas(16) D3DXMATRIX m_MirrorScaling;
  alignas(16) D3DXMATRIX m_MirrorReflection;
  alignas(16) D3DXMATRIX m_Projection;
  alignas(16) D3DXMATRIX m_View;
  D3DXVECTOR3 m_UpVector = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
  D3DXVECTOR3 m_RightVector = D3DXVECTOR3(1.0f, 0.0f, 0.0f);
  float m_fFov = D3DX_PI / 4.0f;
  float m_fNearPlane = 1.0f;
  float m_fFarPlane = 1000.0f;
  float m_fAspect = 4.0f / 3.0f;
  float m_fOrthoWidth = 2.0f;
  float m_fOrthoHeight = 2.0f;
  // Kept for readers of the Z-up convention; nothing sets it.
  bool m_bZUp = false;
  // Look-at target: an object, else the point while its flag is set.
  Object* m_pTargetObject = nullptr;
  D3DXVECTOR3 m_TargetPoint = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  bool m_bHasTargetPoint = false;
  // Field-of-view animation: length, start and end values, on its own clock.
  float m_fFovAnimationTime = 0.0f;
  float m_fFovStart = 0.0f;
  float m_fFovEnd = 0.0f;
  CLocalTimer m_FovClock;

  // Host only (defined in host/extras; the renderer calls none of these).
  // A copy of the source camera under a new name.
  Camera(Camera& source, const std::string& name);
  // The node state and every camera member of the source.
  void CopyFrom(Camera& source);
  // The six planes of view x projection: left, right, top, bottom, near, far.
  void ComputeFrustumPlanes(D3DXPLANE* planes);
  static const D3DXPLANE* GetCurrentFrustumPlanes();
  // The current camera's up vector after its view update (x, z, y in Z-up mode).
  static D3DXVECTOR3 GetCurrentCameraUp();
  void SetReflectionPlane(const D3DXPLANE& plane);
  Object* GetTargetObject() { return m_pTargetObject; }
  const D3DXVECTOR3* GetTargetPosition();
  // The normalised direction from the camera through the view point (x and y
  // from 0 to 1, y downwards).
  D3DXVECTOR3 GetPickingRay(float x, float y);
  // Euler angles of the world matrix; false at the poles (m13 of +-1).
  bool GetWorldEulerAngles(float* first, float* second, float* third);
  static void BuildViewMatrix(D3DXMATRIX* view, const D3DXVECTOR3& right, const D3DXVECTOR3& up,
                              const D3DXVECTOR3& look, const D3DXVECTOR3& eye);

 private:
  void BuildMirrorMatrices();

  D3DXVECTOR3 m_SwappedPosition;
};

// A copy of a camera with an explicit view and position, for extra passes.
class CSimpleCamera : public Camera {
 public:
  CSimpleCamera(const Camera& source, const D3DXVECTOR3& position, const D3DXMATRIX& view);

  const D3DXVECTOR3* GetPosition() override { return &m_Position; }
  // The explicit view, reflected when mirrored; up and right stay as copied.
  void UpdateView() override;

  D3DXVECTOR3 m_Position;
  alignas(16) D3DXMATRIX m_ExplicitView;
};

// Whether a corner of the axis-aligned cube lies inside the camera's frustum;
// the planes are rebuilt into the camera's own for every corner. A cube that
// encloses the frustum without a corner inside it counts as not visible.
bool IsCubeInFrustum(Camera* camera, const D3DXVECTOR3& centre, float halfSize);
