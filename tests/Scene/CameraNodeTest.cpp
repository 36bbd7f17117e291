/*
 * Checks cameras from projection parameters to visibility tests: the projection rebuilt from a
 * pack, the view derived from the node's world matrix, mirroring, and the planes and pointers
 * shared by the whole process. Most tests build a camera with MakeCamera or by name, place it
 * through m_World, call an update method and compare matrices or transformed points. The static
 * camera state outlives a test, so the fixture saves or clears it around each one. A device is
 * created just in the tests that activate a camera or build a scene.
 */
#include <Camera.h>
#include <NumericHelpers.h>
#include <PackWriter.h>
#include <Scene.h>
#include <TexMap.h>

#include <cmath>

#include "SceneTestSupport.h"

namespace {

// A camera at `eye` looking at `at` with up +z, as packs place cameras:
// the node's local z points away from the view direction.
void PlaceCamera(Camera& camera, const D3DXVECTOR3& eye, const D3DXVECTOR3& at) {
  // The inverse of a look-at matrix has the view direction in its third row, so that row is
  // negated to match the pack convention. From (10, 0, 0) toward the origin it changes from (-1,
  // 0, 0) to (1, 0, 0). The line from eye to target must not be vertical, since the look-at matrix
  // has no right vector when it is parallel to up.
  D3DXMATRIX view;
  const D3DXVECTOR3 up(0, 0, 1);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMATRIX world;
  D3DXMatrixInverse(&world, nullptr, &view);
  world._31 = -world._31;
  world._32 = -world._32;
  world._33 = -world._33;
  camera.m_World = world;
}

D3DXVECTOR3 Transform(const D3DXMATRIX& m, const D3DXVECTOR3& p) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &p, &m);
  return out;
}

// The planes face inward, and a point lying exactly on one counts as inside.
bool InsideAll(const D3DXPLANE* planes, const D3DXVECTOR3& p) {
  for (int i = 0; i < 6; ++i)
    if (D3DXPlaneDotCoord(&planes[i], &p) < 0.0f) return false;
  return true;
}

void ExpectMatrixNear(const D3DXMATRIX& expected, const D3DXMATRIX& actual) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR((&expected._11)[i], (&actual._11)[i], 1e-4) << "element " << i;
}

class CameraNodeTest : public SoftwareDeviceTest {
 protected:
  void SetUp() override {
    SoftwareDeviceTest::SetUp();
    // The limit is static, so a test that changes it would alter the projections of later tests
    // unless TearDown puts it back.
    savedAspect_ = Camera::MaxCameraAspect;
    Camera::ActiveCamera = nullptr;
  }
  void TearDown() override {
    Camera::MaxCameraAspect = savedAspect_;
    Camera::ActiveCamera = nullptr;
    SoftwareDeviceTest::TearDown();
  }

  // A field of view of 0 asks for an orthographic camera; the aspect then sets the width against a
  // fixed height of 2.
  static Camera MakeCamera(float fov, float aspect, float nearPlane, float farPlane) {
    ScenePack::Scene pack;
    return Camera(*PackWriter::AddCamera(pack, "Camera01", fov, aspect, nearPlane, farPlane));
  }

  float savedAspect_ = 0.0f;
};

struct ProjectionCase {
  const char* what;
  float fov, aspect, nearPlane, farPlane;
  bool orthographic;
};

TEST_F(CameraNodeTest, PackProjectionGivesItsParameters) {
  const ProjectionCase cases[] = {
      {"perspective", D3DX_PI / 3, 4.0f / 3.0f, 1.0f, 1000.0f, false},
      {"wider perspective", 1.2f, 1.75f, 0.5f, 250.0f, false},
      {"orthographic", 0.0f, 1.5f, 2.0f, 50.0f, true},
  };
  for (const ProjectionCase& c : cases) {
    SCOPED_TRACE(c.what);
    Camera camera = MakeCamera(c.fov, c.aspect, c.nearPlane, c.farPlane);
    EXPECT_EQ(2, camera.GetType());
    EXPECT_EQ(c.orthographic, camera.m_bOrthographic);
    EXPECT_FALSE(camera.m_bMirrored);
    EXPECT_NEAR(c.aspect, camera.m_fAspect, 1e-5);
    EXPECT_NEAR(c.nearPlane, camera.m_fNearPlane, 1e-3);
    // The tolerance grows with the far plane: 0.1 at 1000, 0.025 at 250 and 0.005 at 50.
    EXPECT_NEAR(c.farPlane, camera.m_fFarPlane, 1e-2 * c.farPlane / 100);
    if (c.orthographic) {
      EXPECT_NEAR(2.0f * c.aspect, camera.m_fOrthoWidth, 1e-5);
      EXPECT_NEAR(2.0f, camera.m_fOrthoHeight, 1e-5);
    } else {
      EXPECT_NEAR(c.fov, camera.m_fFov, 1e-5);
    }
    // The rebuilt projection is the pack's.
    D3DXMATRIX expected;
    if (c.orthographic)
      D3DXMatrixOrthoLH(&expected, 2.0f * c.aspect, 2.0f, c.nearPlane, c.farPlane);
    else
      D3DXMatrixPerspectiveFovLH(&expected, c.fov, c.aspect, c.nearPlane, c.farPlane);
    ExpectMatrixNear(expected, camera.m_Projection);
  }
}

TEST_F(CameraNodeTest, AspectLimitNarrowsOnlyWiderViews) {
  Camera::MaxCameraAspect = 32.0f / 9.0f;
  const float fov = D3DX_PI / 3;
  Camera camera = MakeCamera(fov, 16.0f / 9.0f, 1.0f, 1000.0f);
  EXPECT_NEAR(1.0f / std::tan(fov / 2), camera.m_Projection._22, 1e-5);

  // 48/9 exceeds the 32/9 limit, so the tangent of the half angle shrinks by 32/48, from 0.577 to
  // 0.385. The horizontal extent then stays what it was at the limit: 0.385 * 48/9 and 0.577 *
  // 32/9 are both about 2.05.
  camera.m_fAspect = 48.0f / 9.0f;
  camera.UpdateProjection();
  // _22 is 1 / tan(angle / 2) of the angle used.
  EXPECT_NEAR(std::tan(fov / 2) * 32.0f / 48.0f, 1.0f / camera.m_Projection._22, 1e-5);
  // The horizontal scale still uses the real aspect, not the limit, or the picture would be
  // stretched.
  EXPECT_NEAR(camera.m_Projection._22 / camera.m_fAspect, camera.m_Projection._11, 1e-5);
  EXPECT_NEAR(fov, camera.m_fFov, 1e-6);  // the parameter itself stays

  // At the default 16/9 limit the same aspect narrows further.
  Camera::MaxCameraAspect = 16.0f / 9.0f;
  // Narrowing starts again from the untouched m_fFov, so it does not add up over calls: the
  // tangent becomes 0.577 / 3 = 0.192, not a third of the earlier 0.385.
  camera.UpdateProjection();
  EXPECT_NEAR(std::tan(fov / 2) * 16.0f / 48.0f, 1.0f / camera.m_Projection._22, 1e-5);
}

TEST_F(CameraNodeTest, ViewLooksAlongTheNodesNegativeZ) {
  Camera camera("camera");
  PlaceCamera(camera, D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(0, 0, 0));
  camera.UpdateView();
  const D3DXVECTOR3 seen = Transform(camera.m_View, D3DXVECTOR3(0, 0, 0));
  EXPECT_NEAR(0.0f, seen.x, 1e-5);
  EXPECT_NEAR(0.0f, seen.y, 1e-5);
  EXPECT_NEAR(10.0f, seen.z, 1e-5);
  EXPECT_NEAR(1.0f, camera.m_UpVector.z, 1e-5);
  // Looking along -x with z up, the right hand points along -y.
  EXPECT_NEAR(-1.0f, camera.m_RightVector.y, 1e-5);
  EXPECT_EQ(10.0f, camera.GetPosition()->x);
}

TEST_F(CameraNodeTest, MirroredViewIsReflectedInTheGroundAndFlipped) {
  Camera camera("camera");
  PlaceCamera(camera, D3DXVECTOR3(10, 3, 5), D3DXVECTOR3(0, 0, 1));
  camera.UpdateView();
  // Copied by value, because the next UpdateView overwrites m_View.
  const D3DXMATRIX normal = camera.m_View;

  camera.m_bMirrored = true;
  camera.UpdateView();
  const D3DXVECTOR3 points[] = {{0, 0, 1}, {2, -1, 4}, {-3, 5, -2}};
  // Mirroring a point must equal viewing its reflection in the plane z = 0 and then negating y.
  // For (2, -1, 4) the normal view is asked about (2, -1, -4). Reflection alone would reverse the
  // winding of triangles; the second flip restores it.
  for (const D3DXVECTOR3& p : points) {
    const D3DXVECTOR3 mirrored = Transform(camera.m_View, p);
    const D3DXVECTOR3 reflected = Transform(normal, D3DXVECTOR3(p.x, p.y, -p.z));
    EXPECT_NEAR(reflected.x, mirrored.x, 1e-4);
    EXPECT_NEAR(-reflected.y, mirrored.y, 1e-4);
    EXPECT_NEAR(reflected.z, mirrored.z, 1e-4);
  }

  // Switching back must give the first view again, which shows that the reflection is not
  // accumulated in m_View.
  camera.m_bMirrored = false;
  camera.UpdateView();
  ExpectMatrixNear(normal, camera.m_View);
}

TEST_F(CameraNodeTest, ActivateReplacesTheProcessWidePlanes) {
  CreateDevice();
  Camera a = MakeCamera(D3DX_PI / 3, 1.0f, 1.0f, 100.0f);
  Camera b = MakeCamera(D3DX_PI / 3, 1.0f, 1.0f, 100.0f);
  // Only the world matrices are set here, so Activate itself has to bring the view and the planes
  // up to date.
  PlaceCamera(a, D3DXVECTOR3(0, -10, 0), D3DXVECTOR3(0, 0, 0));
  PlaceCamera(b, D3DXVECTOR3(0, 10, 0), D3DXVECTOR3(0, 0, 0));

  a.Activate();
  EXPECT_EQ(&a, Camera::ActiveCamera);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a.m_FrustumPlanes[i], Camera::FrustumPlanes[i]);
  // The cameras face each other, so this point lies 10 units behind a but 30 units in front of b,
  // within its far plane of 100.
  const D3DXVECTOR3 behindA(0, -20, 0);
  EXPECT_FALSE(InsideAll(Camera::FrustumPlanes, behindA));

  b.Activate();
  EXPECT_EQ(&b, Camera::ActiveCamera);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b.m_FrustumPlanes[i], Camera::FrustumPlanes[i]);
  EXPECT_TRUE(InsideAll(Camera::FrustumPlanes, behindA));

  DeviceStateManager* states = DeviceStateManager::Instance();
  ExpectMatrixNear(b.m_View, states->GetTransform(D3DTS_VIEW));
  ExpectMatrixNear(b.m_Projection, states->GetTransform(D3DTS_PROJECTION));
  // Read from the device as well, to show that the matrix went past the state manager's own copy.
  D3DMATRIX onDevice;
  device_->GetTransform(D3DTS_VIEW, &onDevice);
  ExpectMatrixNear(b.m_View, onDevice);
}

TEST_F(CameraNodeTest, SetPositionWritesTheLocalTranslationAndUpdatesTheSubtree) {
  Camera camera("camera");
  Object child("child");
  child.m_Local._41 = 1.0f;
  camera.AddChild(&child);
  // The world matrix differs from the local one on purpose: the child lands at 10 + 1 = 11, where
  // following the new local position would give 4 + 1 = 5.
  camera.m_World._41 = 10.0f;
  camera.SetPosition(D3DXVECTOR3(4, 5, 6));
  EXPECT_EQ(4.0f, camera.m_Local._41);
  EXPECT_EQ(5.0f, camera.m_Local._42);
  EXPECT_EQ(6.0f, camera.m_Local._43);
  EXPECT_EQ(11.0f, child.m_World._41);  // the children follow the node's world matrix
  EXPECT_EQ(10.0f, camera.GetPosition()->x);  // which the parent's update moves
  // Both objects live on the stack and the child is destroyed first, so it is unlinked while both
  // still exist.
  camera.RemoveChild(&child);
}

TEST_F(CameraNodeTest, SimpleCameraUsesItsExplicitViewAndPosition) {
  Camera source = MakeCamera(D3DX_PI / 4, 1.0f, 1.0f, 100.0f);
  PlaceCamera(source, D3DXVECTOR3(0, -10, 0), D3DXVECTOR3(0, 0, 0));
  source.UpdateView();
  D3DXMATRIX view;
  // This view matches neither the position (7, 8, 9) nor the source's placement, so a view rebuilt
  // from either would fail the comparison.
  D3DXMatrixTranslation(&view, 1, 2, 3);
  CSimpleCamera simple(source, D3DXVECTOR3(7, 8, 9), view);
  EXPECT_EQ(D3DXVECTOR3(7, 8, 9), *simple.GetPosition());
  ExpectMatrixNear(source.m_Projection, simple.m_Projection);
  simple.UpdateView();
  ExpectMatrixNear(view, simple.m_View);
  EXPECT_EQ(source.m_UpVector, simple.m_UpVector);
  simple.m_bMirrored = true;
  simple.UpdateView();
  // With row vectors the leftmost matrix acts first: the reflection works in world space, the
  // scaling in view space.
  ExpectMatrixNear(simple.m_MirrorReflection * view * simple.m_MirrorScaling, simple.m_View);
}

struct CubeCase {
  const char* what;
  D3DXVECTOR3 centre;
  float halfSize;
  bool visible;
};

TEST_F(CameraNodeTest, CubeIsVisibleOnlyWithACornerInside) {
  // Looking from (0, -10, 0) toward the origin, near 1, far 100.
  Camera camera = MakeCamera(D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
  PlaceCamera(camera, D3DXVECTOR3(0, -10, 0), D3DXVECTOR3(0, 0, 0));
  camera.UpdateView();
  // Only the corners, at centre plus or minus halfSize, decide. For centre (3, -12, 3) and 4, the
  // corner (-1, -8, -1) is at depth 2, where the 90 degree view reaches 2 units to each side, so
  // it is inside. For centre (0, 50, 0) and 60, the corners lie at depth 0 or 120, before the near
  // plane or past the far one, so the result is false although the cube spans the view.
  const CubeCase cases[] = {
      {"centre inside, size 0", {0, 0, 0}, 0.0f, true},
      {"centre behind, size 0", {0, -20, 0}, 0.0f, false},
      {"centre beyond far, size 0", {0, 200, 0}, 0.0f, false},
      {"small cube inside", {0, 5, 0}, 1.0f, true},
      {"cube behind with one corner reaching in", {3, -12, 3}, 4.0f, true},
      {"cube enclosing the frustum", {0, 0, 0}, 1000.0f, false},
      {"cube across the view, corners outside", {0, 50, 0}, 60.0f, false},
  };
  for (const CubeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.visible, IsCubeInFrustum(&camera, c.centre, c.halfSize));
  }
  // The test rebuilds the camera's own planes.
  D3DXPLANE planes[6];
  ExtractFrustumPlanes(planes, camera.m_View * camera.m_Projection);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(planes[i], camera.m_FrustumPlanes[i]);
}

TEST_F(CameraNodeTest, ADeletedSceneLeavesNoProcessWidePointerToItsCameras) {
  CreateDevice();
  Scene* scene = new Scene(device_);
  Camera* cameras[4];
  // One camera for each global pointer, so that every pointer is checked separately. The test does
  // not delete them itself and relies on the scene to do so.
  for (int i = 0; i < 4; ++i) {
    cameras[i] = new Camera("Camera0" + std::to_string(i));
    scene->AddObject(cameras[i]);
  }
  Camera::ActiveCamera = cameras[0];
  Object::CurrentCamera = cameras[1];
  g_pEnvironmentCamera = cameras[2];
  g_pProjectionCamera = cameras[3];
  delete scene;
  EXPECT_EQ(nullptr, Camera::ActiveCamera);
  EXPECT_EQ(nullptr, Object::CurrentCamera);
  EXPECT_EQ(nullptr, g_pEnvironmentCamera);
  EXPECT_EQ(nullptr, g_pProjectionCamera);

  // A camera that is none of them leaves them alone.
  Camera kept("Kept");
  // All four pointers share one camera. The temporary created below dies at its semicolon, and its
  // destructor may clear a pointer only if that pointer refers to itself.
  g_pEnvironmentCamera = g_pProjectionCamera = &kept;
  Camera::ActiveCamera = Object::CurrentCamera = &kept;
  { Camera("Passing"); }
  EXPECT_EQ(&kept, Camera::ActiveCamera);
  EXPECT_EQ(&kept, Object::CurrentCamera);
  EXPECT_EQ(&kept, g_pEnvironmentCamera);
  EXPECT_EQ(&kept, g_pProjectionCamera);
}

}  // namespace
