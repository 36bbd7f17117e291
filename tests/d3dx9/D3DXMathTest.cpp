/*
 * Checks the D3DX matrix, vector, quaternion, plane and colour functions, and the vertex size of
 * FVF codes, against values worked out by hand. Most matrix tests build a matrix, send a point
 * through TransformCoord and compare with a small tolerance. Vectors are rows multiplied from the
 * left, so in a product the left matrix acts first. Several tests pass the same object as input
 * and output, which the functions must allow.
 */
#include <d3dx9math.h>
#include <d3dx9mesh.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Absolute tolerance for results near 1; tests whose rounding error is larger pass their own.
const FLOAT kEps = 1e-5f;

void ExpectMatrixNear(const D3DXMATRIX& expected, const D3DXMATRIX& actual, FLOAT eps = kEps) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(expected(r, c), actual(r, c), eps) << "at " << r << "," << c;
}

void ExpectVectorNear(const D3DXVECTOR3& expected, const D3DXVECTOR3& actual, FLOAT eps = kEps) {
  EXPECT_NEAR(expected.x, actual.x, eps);
  EXPECT_NEAR(expected.y, actual.y, eps);
  EXPECT_NEAR(expected.z, actual.z, eps);
}

// Returns the point after division by w, so it also serves for projection matrices.
D3DXVECTOR3 TransformCoord(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  // D3DXMatrixIdentity returns the pointer it was given; the dereference copies the matrix out
  // before the local one goes.
  return *D3DXMatrixIdentity(&m);
}

}  // namespace

TEST(D3DXMathMatrix, IsSixteenByteAligned) {
  // Three elements in a row also check that the size is a multiple of 16; a single aligned object
  // would not show that.
  D3DXMATRIX a[3];
  for (auto& m : a) EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(&m) % 16);
  auto* heap = new D3DXMATRIX;
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(heap) % 16);
  delete heap;
}

TEST(D3DXMathMatrix, InverseTimesMatrixIsIdentity) {
  // A general matrix with no zero row or simple structure, multiplied on both sides, so that an
  // inverse with swapped or transposed terms would fail.
  D3DXMATRIX m(2, 1, 0, 0.5f, -1, 3, 2, 0, 0.25f, 0, 1, -2, 4, -5, 6, 1);
  D3DXMATRIX inv;
  FLOAT det = 0;
  ASSERT_NE(nullptr, D3DXMatrixInverse(&inv, &det, &m));
  EXPECT_NEAR(D3DXMatrixDeterminant(&m), det, kEps);
  ExpectMatrixNear(Identity(), inv * m);
  ExpectMatrixNear(Identity(), m * inv);
  // In place.
  D3DXMATRIX same = m;
  // The source must be read in full before the result is written, and the determinant pointer may
  // be null.
  D3DXMatrixInverse(&same, nullptr, &same);
  ExpectMatrixNear(inv, same);
}

TEST(D3DXMathMatrix, SingularMatrixHasNoInverse) {
  // The second row is twice the first, so the determinant is 0.
  D3DXMATRIX m(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 0, 1);
  D3DXMATRIX out = Identity();
  FLOAT det = 5;
  EXPECT_EQ(nullptr, D3DXMatrixInverse(&out, &det, &m));
  EXPECT_EQ(0.0f, det);
  // A failed inverse returns null and leaves the output as it was, still the identity, but it does
  // write the determinant, which replaces the 5.
  EXPECT_TRUE(D3DXMatrixIsIdentity(&out));
}

TEST(D3DXMathMatrix, MultiplyAppliesLeftMatrixFirst) {
  D3DXMATRIX s, t;
  D3DXMatrixScaling(&s, 2, 3, 4);
  D3DXMatrixTranslation(&t, 1, 1, 1);
  D3DXMATRIX st;
  D3DXMatrixMultiply(&st, &s, &t);
  // Scaling first gives 1 * 2 + 1 = 3, 1 * 3 + 1 = 4 and 1 * 4 + 1 = 5. The other order would give
  // (4, 6, 8).
  ExpectVectorNear(D3DXVECTOR3(3, 4, 5), TransformCoord(D3DXVECTOR3(1, 1, 1), st));
  // Output aliasing an input.
  D3DXMatrixMultiply(&s, &s, &t);
  ExpectMatrixNear(st, s);
}

TEST(D3DXMathMatrix, TransposeSwapsRowsAndColumns) {
  D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), t;
  D3DXMatrixTranspose(&t, &m);
  // _12 of the result is the old _21, which is 5, and _41 is the old _14, which is 4.
  EXPECT_EQ(5.0f, t._12);
  EXPECT_EQ(4.0f, t._41);
  D3DXMatrixTranspose(&m, &m);
  EXPECT_EQ(t, m);
}

// A quarter turn takes y to z about X, z to x about Y, and x to y about Z. A wrong sign in one of
// them would flip its expected axis.
TEST(D3DXMathMatrix, RotationsAreLeftHanded) {
  const FLOAT half = D3DX_PI / 2;
  struct Case {
    // The pointer type must name the WINAPI calling convention to match the D3DX functions.
    D3DXMATRIX* (WINAPI* rotation)(D3DXMATRIX*, FLOAT);
    D3DXVECTOR3 in, out;
  } cases[] = {
      {D3DXMatrixRotationX, {0, 1, 0}, {0, 0, 1}},
      {D3DXMatrixRotationY, {0, 0, 1}, {1, 0, 0}},
      {D3DXMatrixRotationZ, {1, 0, 0}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    D3DXMATRIX m;
    c.rotation(&m, half);
    ExpectVectorNear(c.out, TransformCoord(c.in, m));
  }
}

TEST(D3DXMathMatrix, RotationAxisMatchesAxisRotationsAndNormalisesTheAxis) {
  D3DXMATRIX axis, x;
  // Length 2 on purpose: without normalising, the result would not equal the plain X rotation.
  D3DXVECTOR3 v(2, 0, 0);
  D3DXMatrixRotationAxis(&axis, &v, 0.7f);
  D3DXMatrixRotationX(&x, 0.7f);
  ExpectMatrixNear(x, axis);

  D3DXVECTOR3 diag(1, 1, 1);
  D3DXMatrixRotationAxis(&axis, &diag, 2 * D3DX_PI / 3);  // cycles the axes
  ExpectVectorNear(D3DXVECTOR3(0, 1, 0), TransformCoord(D3DXVECTOR3(1, 0, 0), axis));
}

TEST(D3DXMathMatrix, YawPitchRollAppliesRollThenPitchThenYaw) {
  const FLOAT half = D3DX_PI / 2;
  D3DXMATRIX m;
  D3DXMatrixRotationYawPitchRoll(&m, half, half, half);
  // Roll takes x to y, pitch y to z, yaw z back to x; the reverse order
  // would end on -x.
  ExpectVectorNear(D3DXVECTOR3(1, 0, 0), TransformCoord(D3DXVECTOR3(1, 0, 0), m));
  // Yaw alone, to check that the first angle is the turn about Y.
  D3DXMatrixRotationYawPitchRoll(&m, half, 0, 0);
  ExpectVectorNear(D3DXVECTOR3(1, 0, 0), TransformCoord(D3DXVECTOR3(0, 0, 1), m));
}

// Half of 90 degrees has cotangent 1, which is the y scale, and the aspect of 2 halves it for x.
// Depth uses 101 / (101 - 1) = 1.01, so the near plane maps to 0 and the far plane to 1.
TEST(D3DXMathMatrix, PerspectiveFovLH) {
  D3DXMATRIX m;
  D3DXMatrixPerspectiveFovLH(&m, D3DX_PI / 2, 2.0f, 1.0f, 101.0f);
  D3DXMATRIX expected(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0);
  ExpectMatrixNear(expected, m);
  EXPECT_NEAR(0.0f, TransformCoord(D3DXVECTOR3(0, 0, 1), m).z, kEps);
  EXPECT_NEAR(1.0f, TransformCoord(D3DXVECTOR3(0, 0, 101), m).z, kEps);
  // At depth 101, x is 101 * 0.5 / 101 = 0.5 and y is 1, the upper edge of the view.
  ExpectVectorNear(D3DXVECTOR3(0.5f, 1, 1), TransformCoord(D3DXVECTOR3(101, 101, 101), m));
}

// The scales are 2/4, 2/2 and 1/(11 - 1), and the shift -1/10 puts the near plane at 0. The far
// corner (2, -1, 11) therefore lands on (1, -1, 1).
TEST(D3DXMathMatrix, OrthoLH) {
  D3DXMATRIX m;
  D3DXMatrixOrthoLH(&m, 4, 2, 1, 11);
  D3DXMATRIX expected(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1f, 0, 0, 0, -0.1f, 1);
  ExpectMatrixNear(expected, m);
  ExpectVectorNear(D3DXVECTOR3(1, -1, 1), TransformCoord(D3DXVECTOR3(2, -1, 11), m));
}

// The eye looks along -x from a distance of 3, so the target is at depth 3. The right-hand
// direction is up crossed with forward, which is world +z.
TEST(D3DXMathMatrix, LookAtLHPutsTheTargetOnThePositiveZAxis) {
  D3DXVECTOR3 eye(3, 0, 0), at(0, 0, 0), up(0, 1, 0);
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  ExpectVectorNear(D3DXVECTOR3(0, 0, 3), TransformCoord(at, view));
  ExpectVectorNear(D3DXVECTOR3(0, 1, 3), TransformCoord(D3DXVECTOR3(0, 1, 0), view));
  ExpectVectorNear(D3DXVECTOR3(1, 0, 3), TransformCoord(D3DXVECTOR3(0, 0, 1), view));  // right of the view
}

TEST(D3DXMathMatrix, ReflectMirrorsAcrossThePlane) {
  D3DXPLANE plane(0, 2, 0, -2);  // y = 1, not normalised
  D3DXMATRIX m;
  D3DXMatrixReflect(&m, &plane);
  // Mirroring y = 3 in the plane y = 1 gives 2 * 1 - 3 = -1. Without normalising, the plane's
  // factor of 2 would spoil the result.
  ExpectVectorNear(D3DXVECTOR3(5, -1, 7), TransformCoord(D3DXVECTOR3(5, 3, 7), m));
}

// Builds a matrix from scale, rotation and translation and takes it apart again.
TEST(D3DXMathMatrix, DecomposeRoundTripsTransformation) {
  D3DXVECTOR3 scale(2, 3, 4), translation(5, -6, 7), axis(1, 1, 0);
  D3DXQUATERNION rotation;
  D3DXQuaternionRotationAxis(&rotation, &axis, 0.7f);
  D3DXMATRIX m;
  D3DXMatrixTransformation(&m, nullptr, nullptr, &scale, nullptr, &rotation, &translation);

  D3DXVECTOR3 s, t;
  D3DXQUATERNION q;
  ASSERT_EQ(S_OK, D3DXMatrixDecompose(&s, &q, &t, &m));
  ExpectVectorNear(scale, s, 1e-4f);
  ExpectVectorNear(translation, t, 1e-4f);
  // q and -q are the same rotation, so the decomposed quaternion is brought to the sign of the
  // original before its parts are compared.
  FLOAT sign = D3DXQuaternionDot(&q, &rotation) < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(rotation.x, sign * q.x, 1e-5f);
  EXPECT_NEAR(rotation.y, sign * q.y, 1e-5f);
  EXPECT_NEAR(rotation.z, sign * q.z, 1e-5f);
  EXPECT_NEAR(rotation.w, sign * q.w, 1e-5f);

  D3DXMATRIX flat;
  // A zero scale on one axis leaves no rotation to recover, so the call must report failure.
  D3DXMatrixScaling(&flat, 1, 0, 1);
  EXPECT_NE(S_OK, D3DXMatrixDecompose(&s, &q, &t, &flat));
}

TEST(D3DXMathMatrix, TransformationScalesAndRotatesAboutTheirCentres) {
  D3DXVECTOR3 centre(1, 1, 0), scale(2, 2, 2), axis(0, 0, 1);
  D3DXQUATERNION rotation;
  D3DXQuaternionRotationAxis(&rotation, &axis, D3DX_PI / 2);
  D3DXMATRIX m;
  // Null arguments mean no such step. Relative to the centre (1, 1, 0) the point is (1, 0, 0);
  // doubled it is (2, 0, 0), and moved back (3, 1, 0).
  D3DXMatrixTransformation(&m, &centre, nullptr, &scale, nullptr, nullptr, nullptr);
  ExpectVectorNear(D3DXVECTOR3(3, 1, 0), TransformCoord(D3DXVECTOR3(2, 1, 0), m));
  // The same offset (1, 0, 0) turned by 90 degrees is (0, 1, 0), which ends at (1, 2, 0).
  D3DXMatrixTransformation(&m, nullptr, nullptr, nullptr, &centre, &rotation, nullptr);
  ExpectVectorNear(D3DXVECTOR3(1, 2, 0), TransformCoord(D3DXVECTOR3(2, 1, 0), m));
}

TEST(D3DXMathVector, TransformCoordDividesByW) {
  D3DXMATRIX m = Identity();
  m._44 = 2;
  m._14 = 1;  // w = x + 2
  ExpectVectorNear(D3DXVECTOR3(2.0f / 4, 2.0f / 4, 3.0f / 4), TransformCoord(D3DXVECTOR3(2, 2, 3), m));
  D3DXVECTOR4 v4;
  D3DXVECTOR3 v(2, 2, 3);
  // The plain transform keeps w as the fourth part: 2 + 2 = 4, with no division.
  D3DXVec3Transform(&v4, &v, &m);
  EXPECT_EQ(D3DXVECTOR4(2, 2, 3, 4), v4);
}

TEST(D3DXMathVector, TransformNormalIgnoresTranslation) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 5, 6, 7);
  // The scale shows that the upper 3 x 3 part is applied while the shift of 5, 6, 7 is not.
  m._11 = 2;
  D3DXVECTOR3 n(1, 1, 0), out;
  D3DXVec3TransformNormal(&out, &n, &m);
  ExpectVectorNear(D3DXVECTOR3(2, 1, 0), out);
}

TEST(D3DXMathVector, Vec2TransformUsesZeroZAndUnitW) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 1, 2, 3);
  D3DXVECTOR2 v(4, 5);
  D3DXVECTOR4 out;
  D3DXVec2Transform(&out, &v, &m);
  // 4 + 1, 5 + 2 and 0 + 3, with w left at 1.
  EXPECT_EQ(D3DXVECTOR4(5, 7, 3, 1), out);
}

TEST(D3DXMathVector, NormalizeCrossDotLength) {
  D3DXVECTOR3 v(3, 0, 4), n;
  EXPECT_FLOAT_EQ(5.0f, D3DXVec3Length(&v));
  D3DXVec3Normalize(&n, &v);
  ExpectVectorNear(D3DXVECTOR3(0.6f, 0, 0.8f), n);
  D3DXVECTOR3 zero(0, 0, 0);
  // A zero vector must come out as zero, not as the result of dividing by its length.
  D3DXVec3Normalize(&n, &zero);
  EXPECT_EQ(zero, n);

  D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0), z;
  D3DXVec3Cross(&z, &x, &y);
  EXPECT_EQ(D3DXVECTOR3(0, 0, 1), z);
  // The inputs are needed until the last component is computed, so the function must not write
  // into x early.
  D3DXVec3Cross(&x, &x, &y);  // aliasing
  EXPECT_EQ(D3DXVECTOR3(0, 0, 1), x);
  D3DXVECTOR3 w(1, 2, 2);
  EXPECT_FLOAT_EQ(11.0f, D3DXVec3Dot(&v, &w));
}

TEST(D3DXMathVector, LerpAndCatmullRom) {
  D3DXVECTOR3 p[4] = {{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 1}}, out;
  // A quarter of the way from p1 to p2: 1 + 0.25 * 2 = 1.5 in x.
  D3DXVec3Lerp(&out, &p[1], &p[2], 0.25f);
  ExpectVectorNear(D3DXVECTOR3(1.5f, 2, 0.25f), out);
  // The curve runs from p1 at 0 to p2 at 1; the outer points only shape it.
  D3DXVec3CatmullRom(&out, &p[0], &p[1], &p[2], &p[3], 0);
  ExpectVectorNear(p[1], out);
  D3DXVec3CatmullRom(&out, &p[0], &p[1], &p[2], &p[3], 1);
  ExpectVectorNear(p[2], out);
  // Half-way: (-p0 + 9 p1 + 9 p2 - p3) / 16.
  D3DXVec3CatmullRom(&out, &p[0], &p[1], &p[2], &p[3], 0.5f);
  // In x this is (0 + 9 + 27 - 4) / 16 = 2, in y (18 + 18) / 16 = 2.25.
  ExpectVectorNear(D3DXVECTOR3(2.0f, 2.25f, 0.5f), out);
}

// Compares quaternions through their matrices. The product qx * qy must turn in the same order as
// mx * my, for the function and the operator alike.
TEST(D3DXMathQuaternion, RotationMatchesMatrixAndMultiplyComposesInOrder) {
  D3DXVECTOR3 xAxis(1, 0, 0), yAxis(0, 1, 0);
  D3DXQUATERNION qx, qy, q;
  D3DXQuaternionRotationAxis(&qx, &xAxis, 0.4f);
  D3DXQuaternionRotationAxis(&qy, &yAxis, 1.1f);
  D3DXMATRIX mx, my, mq;
  D3DXMatrixRotationX(&mx, 0.4f);
  D3DXMatrixRotationY(&my, 1.1f);
  ExpectMatrixNear(mx, *D3DXMatrixRotationQuaternion(&mq, &qx));
  D3DXQuaternionMultiply(&q, &qx, &qy);  // qx first, then qy
  ExpectMatrixNear(mx * my, *D3DXMatrixRotationQuaternion(&mq, &q));
  D3DXQUATERNION product = qx * qy;
  ExpectMatrixNear(mx * my, *D3DXMatrixRotationQuaternion(&mq, &product));
}

TEST(D3DXMathQuaternion, SlerpHalfWay) {
  D3DXVECTOR3 zAxis(0, 0, 1);
  D3DXQUATERNION a, b, out;
  D3DXQuaternionIdentity(&a);
  D3DXQuaternionRotationAxis(&b, &zAxis, D3DX_PI / 2);
  D3DXQuaternionSlerp(&out, &a, &b, 0.5f);
  EXPECT_NEAR(0.0f, out.x, kEps);
  EXPECT_NEAR(0.0f, out.y, kEps);
  // Half of 90 degrees is 45, and a quaternion stores half its angle, hence pi / 8.
  EXPECT_NEAR(sinf(D3DX_PI / 8), out.z, kEps);
  EXPECT_NEAR(cosf(D3DX_PI / 8), out.w, kEps);
  // The same rotation given with the opposite sign takes the short way.
  D3DXQUATERNION negated = -b;
  D3DXQuaternionSlerp(&out, &a, &negated, 0.5f);
  EXPECT_NEAR(sinf(D3DX_PI / 8), out.z, kEps);
  EXPECT_NEAR(cosf(D3DX_PI / 8), out.w, kEps);
  // Equal inputs have no angle between them, so a division by its sine would fail; the result must
  // still be the identity.
  D3DXQuaternionSlerp(&out, &a, &a, 0.3f);
  EXPECT_NEAR(1.0f, out.w, kEps);
}

TEST(D3DXMathPlane, FromPointsAndPointNormal) {
  D3DXVECTOR3 a(0, 0, 2), b(0, 1, 2), c(1, 0, 2);
  D3DXPLANE p;
  D3DXPlaneFromPoints(&p, &a, &b, &c);  // clockwise seen from -z: normal -z
  EXPECT_NEAR(0.0f, p.a, kEps);
  EXPECT_NEAR(0.0f, p.b, kEps);
  EXPECT_NEAR(-1.0f, p.c, kEps);
  // The plane satisfies a*x + b*y + c*z + d = 0. With normal -z through z = 2, d is 2, and the
  // point at z = 3 gives -3 + 2 = -1.
  EXPECT_NEAR(2.0f, p.d, kEps);
  D3DXVECTOR3 above(5, 5, 3);
  EXPECT_NEAR(-1.0f, D3DXPlaneDotCoord(&p, &above), kEps);

  D3DXVECTOR3 point(1, 2, 3), normal(0, 2, 0);
  D3DXPlaneFromPointNormal(&p, &point, &normal);
  // The normal is kept at length 2, so d = -(2 * 2) = -4. Normalising divides d along with it,
  // giving -2.
  EXPECT_EQ(D3DXPLANE(0, 2, 0, -4), p);
  D3DXPlaneNormalize(&p, &p);
  EXPECT_EQ(D3DXPLANE(0, 1, 0, -2), p);
}

TEST(D3DXMathPlane, TransformByInverseTranspose) {
  D3DXPLANE plane(0, 1, 0, -1), out;  // y = 1
  D3DXMATRIX t, inv, it;
  D3DXMatrixTranslation(&t, 0, 2, 0);
  D3DXMatrixInverse(&inv, nullptr, &t);
  // Planes are transformed by the inverse transpose of the matrix that moves the points. The plane
  // moves up by 2 with them, so d goes from -1 to -3.
  D3DXMatrixTranspose(&it, &inv);
  D3DXPlaneTransform(&out, &plane, &it);
  EXPECT_EQ(D3DXPLANE(0, 1, 0, -3), out);  // y = 3
}

TEST(D3DXMathColor, ConvertsToAndFromD3DCOLOR) {
  // Channels out of range are clamped: 1.2 gives 0xFF and -1 gives 0. 0.5 rounds up to 0x80.
  EXPECT_EQ(0xFFFF8000u, (DWORD)D3DXCOLOR(1.2f, 0.5f, -1.0f, 1.0f));
  // The other way divides each byte by 255, and converting back must give the same DWORD.
  D3DXCOLOR c(0x80FF0040u);
  EXPECT_FLOAT_EQ(1.0f, c.r);
  EXPECT_FLOAT_EQ(0.0f, c.g);
  EXPECT_FLOAT_EQ(64 / 255.0f, c.b);
  EXPECT_FLOAT_EQ(128 / 255.0f, c.a);
  EXPECT_EQ(0x80FF0040u, (DWORD)c);
}

// Adds up the parts of each format. Position, diffuse and one default pair of coordinates make 12
// + 4 + 8 = 24. XYZB4 is 12 + 16 bytes whether or not the last weight is a UBYTE4, and with normal
// and coordinates it comes to 48. In the last row a count of 9 is cut to 8, and set 7 has one
// float, so 12 + 56 + 4 = 72.
TEST(D3DXMesh, FVFVertexSize) {
  struct Case {
    DWORD fvf;
    UINT size;
  } cases[] = {
      {D3DFVF_XYZ, 12},
      {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1, 24},
      {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, 40},
      {D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1, 48},
      {D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(0) | D3DFVF_TEXCOORDSIZE1(1), 28},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_PSIZE, 28},
      // A count past 8 sets (up to 15 fit the field) counts 8.
      {D3DFVF_XYZ | D3DFVF_TEXCOUNT_MASK, 12 + 8 * 8},
      {D3DFVF_XYZ | (9 << D3DFVF_TEXCOUNT_SHIFT) | static_cast<DWORD>(D3DFVF_TEXCOORDSIZE1(7)), 12 + 7 * 8 + 4},
  };
  for (const auto& c : cases) EXPECT_EQ(c.size, D3DXGetFVFVertexSize(c.fvf)) << std::hex << c.fvf;
}
