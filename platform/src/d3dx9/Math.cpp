// D3DX maths in single precision, row vectors, left-handed.
#include <d3d9.h>
#include <d3dx9math.h>

#include <cmath>
#include <cstring>

// Implements matrix, quaternion, vector and plane arithmetic for the D3DX types. Vectors are rows
// multiplied from the left, so a product applies its left factor first and translation sits in row
// 4. The matrix and quaternion operators forward to the D3DX functions or to the compound
// assignments, and the larger builders combine the simple ones. Nothing is shared between calls.
// Products are finished in a local or a temporary before being stored, so an output may also be an
// input. Normalising a zero length yields zeros instead of dividing.
D3DXMATRIX::D3DXMATRIX(const FLOAT* pf) { std::memcpy(&_11, pf, sizeof(FLOAT) * 16); }

D3DXMATRIX::D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24,
                       FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44) {
  _11 = f11; _12 = f12; _13 = f13; _14 = f14;
  _21 = f21; _22 = f22; _23 = f23; _24 = f24;
  _31 = f31; _32 = f32; _33 = f33; _34 = f34;
  _41 = f41; _42 = f42; _43 = f43; _44 = f44;
}

D3DXMATRIX& D3DXMATRIX::operator*=(const D3DXMATRIX& mat) {
  // The output may be the first factor because D3DXMatrixMultiply stores only a finished product;
  // m *= m works for the same reason.
  D3DXMatrixMultiply(this, this, &mat);
  return *this;
}

D3DXMATRIX& D3DXMATRIX::operator+=(const D3DXMATRIX& mat) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] += mat.m[r][c];
  return *this;
}

D3DXMATRIX& D3DXMATRIX::operator-=(const D3DXMATRIX& mat) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] -= mat.m[r][c];
  return *this;
}

D3DXMATRIX& D3DXMATRIX::operator*=(FLOAT f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] *= f;
  return *this;
}

// Multiplies by the reciprocal, so the last bit can differ from a direct division, and f = 0 turns
// elements into infinities or NaN.
D3DXMATRIX& D3DXMATRIX::operator/=(FLOAT f) { return *this *= 1.0f / f; }

D3DXMATRIX D3DXMATRIX::operator-() const { return *this * -1.0f; }

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& mat) const {
  D3DXMATRIX out;
  D3DXMatrixMultiply(&out, this, &mat);
  return out;
}

D3DXMATRIX D3DXMATRIX::operator+(const D3DXMATRIX& mat) const { D3DXMATRIX out(*this); return out += mat; }
D3DXMATRIX D3DXMATRIX::operator-(const D3DXMATRIX& mat) const { D3DXMATRIX out(*this); return out -= mat; }
D3DXMATRIX D3DXMATRIX::operator*(FLOAT f) const { D3DXMATRIX out(*this); return out *= f; }
D3DXMATRIX D3DXMATRIX::operator/(FLOAT f) const { D3DXMATRIX out(*this); return out /= f; }

// Compares element values exactly, with no tolerance: 0 equals -0, and a matrix holding a NaN is
// not equal even to itself.
bool D3DXMATRIX::operator==(const D3DXMATRIX& mat) const {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m[r][c] != mat.m[r][c]) return false;
  return true;
}

D3DXQUATERNION& D3DXQUATERNION::operator*=(const D3DXQUATERNION& q) {
  // As with matrices, the result turns by this quaternion first and by q second.
  D3DXQuaternionMultiply(this, this, &q);
  return *this;
}

D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION& q) const {
  D3DXQUATERNION out;
  D3DXQuaternionMultiply(&out, this, &q);
  return out;
}

// Vectors

D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV) {
  FLOAT len = D3DXVec2Length(pV);
  // Only an exact zero is caught here; it keeps 0 / 0 from filling the result with NaN.
  if (len == 0.0f) {
    pOut->x = pOut->y = 0.0f;
  } else {
    *pOut = *pV / len;
  }
  return pOut;
}

// Treats the input as (x, y, 0, 1): row 3 drops out and row 4 is added whole.
D3DXVECTOR4* WINAPI D3DXVec2Transform(D3DXVECTOR4* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM) {
  D3DXVECTOR4 v(0.0f, 0.0f, 0.0f, 0.0f);
  for (int c = 0; c < 4; ++c) v[c] = pV->x * pM->m[0][c] + pV->y * pM->m[1][c] + pM->m[3][c];
  *pOut = v;
  return pOut;
}

D3DXVECTOR2* WINAPI D3DXVec2TransformCoord(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM) {
  D3DXVECTOR4 v;
  D3DXVec2Transform(&v, pV, pM);
  // Dividing by w brings a projected point back to w = 1. With an affine matrix w is already 1 and
  // the division changes nothing.
  pOut->x = v.x / v.w;
  pOut->y = v.y / v.w;
  return pOut;
}

// In-place use is relied on by D3DXMatrixLookAtLH and D3DXPlaneFromPoints. They also inherit the
// zero result for a zero vector.
D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV) {
  FLOAT len = D3DXVec3Length(pV);
  if (len == 0.0f) {
    pOut->x = pOut->y = pOut->z = 0.0f;
  } else {
    *pOut = D3DXVECTOR3(*pV) / len;
  }
  return pOut;
}

// Runs from pV1 at s = 0 to pV2 at s = 1; pV0 and pV3 only shape the tangents, which at pV1 is (p2
// - p0) / 2. For coordinates 0, 1, 2, 3 and s = 0.5 the sum is 0.5 * (2 + 1 + 0 + 0) = 1.5.
D3DXVECTOR3* WINAPI D3DXVec3CatmullRom(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV0, const D3DXVECTOR3* pV1,
                                       const D3DXVECTOR3* pV2, const D3DXVECTOR3* pV3, FLOAT s) {
  FLOAT s2 = s * s, s3 = s2 * s;
  const D3DXVECTOR3& p0 = *pV0; const D3DXVECTOR3& p1 = *pV1;
  const D3DXVECTOR3& p2 = *pV2; const D3DXVECTOR3& p3 = *pV3;
  *pOut = 0.5f * (2.0f * p1 + (p2 - p0) * s + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * s2 +
                  (3.0f * p1 - p0 - 3.0f * p2 + p3) * s3);
  return pOut;
}

D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
  D3DXVECTOR4 v(0.0f, 0.0f, 0.0f, 0.0f);
  for (int c = 0; c < 4; ++c)
    v[c] = pV->x * pM->m[0][c] + pV->y * pM->m[1][c] + pV->z * pM->m[2][c] + pM->m[3][c];
  *pOut = v;
  return pOut;
}

D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
  D3DXVECTOR4 v;
  D3DXVec3Transform(&v, pV, pM);
  pOut->x = v.x / v.w;
  pOut->y = v.y / v.w;
  pOut->z = v.z / v.w;
  return pOut;
}

// Leaves out row 4, so translation does not affect a direction. The result is not normalised
// again, so a scaling matrix changes its length.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
  // The sum needs all three inputs for each component, so writing straight to pOut would spoil pV
  // when both are the same vector.
  D3DXVECTOR3 v;
  for (int c = 0; c < 3; ++c) v[c] = pV->x * pM->m[0][c] + pV->y * pM->m[1][c] + pV->z * pM->m[2][c];
  *pOut = v;
  return pOut;
}

D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV) {
  FLOAT len = D3DXVec4Length(pV);
  if (len == 0.0f) {
    *pOut = D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f);
  } else {
    *pOut = *pV / len;
  }
  return pOut;
}

D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, const D3DXMATRIX* pM) {
  // D3DXPlaneTransform passes one vector as input and output, which works only because the sums
  // gather here first.
  D3DXVECTOR4 v(0.0f, 0.0f, 0.0f, 0.0f);
  for (int c = 0; c < 4; ++c)
    v[c] = pV->x * pM->m[0][c] + pV->y * pM->m[1][c] + pV->z * pM->m[2][c] + pV->w * pM->m[3][c];
  *pOut = v;
  return pOut;
}

// Matrices

namespace {

// The 3 x 3 minor of m without row r and column c.
FLOAT Minor(const D3DXMATRIX& m, int r, int c) {
  FLOAT a[3][3];
  // ri and cj count the kept rows and columns and advance only past those not skipped. For r = 0,
  // c = 1 the block takes rows 1, 2, 3 and columns 0, 2, 3.
  for (int i = 0, ri = 0; i < 4; ++i) {
    if (i == r) continue;
    for (int j = 0, cj = 0; j < 4; ++j) {
      if (j == c) continue;
      a[ri][cj++] = m.m[i][j];
    }
    ++ri;
  }
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// Returns by value so that D3DXMatrixTransformation can chain translations with operator*.
D3DXMATRIX Translation(FLOAT x, FLOAT y, FLOAT z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

}  // namespace

// Expands along the first row with signs + - + -. For a scaling by 2, 3, 4 only column 0
// contributes: 2 * (3 * 4 * 1) = 24.
FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* pM) {
  FLOAT det = 0.0f;
  for (int c = 0; c < 4; ++c) det += ((c & 1) ? -1.0f : 1.0f) * pM->m[0][c] * Minor(*pM, 0, c);
  return det;
}

D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2) {
  // Each element reads a full row and column, so the product is kept apart until complete in case
  // pOut is one of the factors.
  D3DXMATRIX out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      out.m[r][c] = pM1->m[r][0] * pM2->m[0][c] + pM1->m[r][1] * pM2->m[1][c] + pM1->m[r][2] * pM2->m[2][c] +
                    pM1->m[r][3] * pM2->m[3][c];
  *pOut = out;
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM) {
  // Swapping directly into pOut would overwrite elements still to be read when pOut is pM.
  D3DXMATRIX out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.m[r][c] = pM->m[c][r];
  *pOut = out;
  return pOut;
}

// Divides the transposed cofactors by the determinant. A zero or non-finite determinant returns
// null and leaves pOut untouched, so callers must check the result before using the matrix.
D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* pOut, FLOAT* pDeterminant, const D3DXMATRIX* pM) {
  FLOAT det = D3DXMatrixDeterminant(pM);
  // Stored before the test below, so the caller gets the determinant even when there is no
  // inverse.
  if (pDeterminant) *pDeterminant = det;
  if (det == 0.0f || !std::isfinite(det)) return nullptr;
  FLOAT inv = 1.0f / det;
  D3DXMATRIX out;
  // The swapped indices on the left do the transposing: the cofactor of row r, column c lands in
  // row c, column r.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.m[c][r] = (((r + c) & 1) ? -1.0f : 1.0f) * Minor(*pM, r, c) * inv;
  *pOut = out;
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* pOut, FLOAT x, FLOAT y, FLOAT z) {
  D3DXMatrixIdentity(pOut);
  pOut->_41 = x;
  pOut->_42 = y;
  pOut->_43 = z;
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* pOut, FLOAT sx, FLOAT sy, FLOAT sz) {
  D3DXMatrixIdentity(pOut);
  pOut->_11 = sx;
  pOut->_22 = sy;
  pOut->_33 = sz;
  return pOut;
}

// The angle is in radians. A quarter turn takes +y to +z, as row 2 becomes (0, 0, 1).
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* pOut, FLOAT angle) {
  FLOAT c = cosf(angle), s = sinf(angle);
  D3DXMatrixIdentity(pOut);
  pOut->_22 = c; pOut->_23 = s;
  pOut->_32 = -s; pOut->_33 = c;
  return pOut;
}

// The signs are mirrored against the x and z versions: a quarter turn takes +z to +x, as row 3
// becomes (1, 0, 0).
D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* pOut, FLOAT angle) {
  FLOAT c = cosf(angle), s = sinf(angle);
  D3DXMatrixIdentity(pOut);
  pOut->_11 = c; pOut->_13 = -s;
  pOut->_31 = s; pOut->_33 = c;
  return pOut;
}

// A quarter turn takes +x to +y, as row 1 becomes (0, 1, 0).
D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* pOut, FLOAT angle) {
  FLOAT c = cosf(angle), s = sinf(angle);
  D3DXMatrixIdentity(pOut);
  pOut->_11 = c; pOut->_12 = s;
  pOut->_21 = -s; pOut->_22 = c;
  return pOut;
}

// The axis may have any non-zero length, since it is normalised first. For axis (0, 0, 1) the
// terms reduce to c, s, -s, c and _33 = t + c = 1, the same matrix as D3DXMatrixRotationZ.
D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* pOut, const D3DXVECTOR3* pV, FLOAT angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, pV);
  FLOAT c = cosf(angle), s = sinf(angle), t = 1.0f - c;
  D3DXMatrixIdentity(pOut);
  pOut->_11 = t * v.x * v.x + c;
  pOut->_12 = t * v.x * v.y + s * v.z;
  pOut->_13 = t * v.x * v.z - s * v.y;
  pOut->_21 = t * v.x * v.y - s * v.z;
  pOut->_22 = t * v.y * v.y + c;
  pOut->_23 = t * v.y * v.z + s * v.x;
  pOut->_31 = t * v.x * v.z + s * v.y;
  pOut->_32 = t * v.y * v.z - s * v.x;
  pOut->_33 = t * v.z * v.z + c;
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* pOut, const D3DXQUATERNION* pQ) {
  FLOAT x = pQ->x, y = pQ->y, z = pQ->z, w = pQ->w;
  D3DXMatrixIdentity(pOut);
  pOut->_11 = 1.0f - 2.0f * (y * y + z * z);
  pOut->_12 = 2.0f * (x * y + z * w);
  pOut->_13 = 2.0f * (x * z - y * w);
  pOut->_21 = 2.0f * (x * y - z * w);
  pOut->_22 = 1.0f - 2.0f * (x * x + z * z);
  pOut->_23 = 2.0f * (y * z + x * w);
  pOut->_31 = 2.0f * (x * z + y * w);
  pOut->_32 = 2.0f * (y * z - x * w);
  pOut->_33 = 1.0f - 2.0f * (x * x + y * y);
  return pOut;
}

// Roll about z first, then pitch about x, then yaw about y.
D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, FLOAT yaw, FLOAT pitch, FLOAT roll) {
  D3DXMATRIX mroll, mpitch, myaw;
  D3DXMatrixRotationZ(&mroll, roll);
  D3DXMatrixRotationX(&mpitch, pitch);
  D3DXMatrixRotationY(&myaw, yaw);
  *pOut = mroll * mpitch * myaw;
  return pOut;
}

// Msc^-1 Msr^-1 Ms Msr Msc Mrc^-1 Mr Mrc Mt; a missing part is the identity.
D3DXMATRIX* WINAPI D3DXMatrixTransformation(D3DXMATRIX* pOut, const D3DXVECTOR3* pScalingCenter,
                                            const D3DXQUATERNION* pScalingRotation, const D3DXVECTOR3* pScaling,
                                            const D3DXVECTOR3* pRotationCenter, const D3DXQUATERNION* pRotation,
                                            const D3DXVECTOR3* pTranslation) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  // The scaling centre and scaling rotation count only when a scaling is given; likewise the
  // rotation centre needs a rotation.
  if (pScaling) {
    D3DXMATRIX sr, srInv, s;
    D3DXMatrixIdentity(&sr);
    if (pScalingRotation) D3DXMatrixRotationQuaternion(&sr, pScalingRotation);
    // The transpose of a rotation is its inverse, which is cheaper than D3DXMatrixInverse but
    // holds only for a unit pScalingRotation.
    D3DXMatrixTranspose(&srInv, &sr);
    D3DXMatrixScaling(&s, pScaling->x, pScaling->y, pScaling->z);
    D3DXVECTOR3 c = pScalingCenter ? *pScalingCenter : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    // Moves the centre to the origin, scales along the turned axes and moves back. With no scaling
    // rotation, centre x = 1 and factor 2, a point at x = 3 goes to 2 * (3 - 1) + 1 = 5.
    m = Translation(-c.x, -c.y, -c.z) * srInv * s * sr * Translation(c.x, c.y, c.z);
  }
  if (pRotation) {
    D3DXMATRIX r;
    D3DXMatrixRotationQuaternion(&r, pRotation);
    D3DXVECTOR3 c = pRotationCenter ? *pRotationCenter : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
    m = m * Translation(-c.x, -c.y, -c.z) * r * Translation(c.x, c.y, c.z);
  }
  if (pTranslation) {
    // Column 4 is still 0, 0, 0, 1 here, so adding to row 4 equals multiplying by a translation on
    // the right.
    m._41 += pTranslation->x;
    m._42 += pTranslation->y;
    m._43 += pTranslation->z;
  }
  *pOut = m;
  return pOut;
}

// Reads the matrix as scaling, then rotation, then translation, which makes the length of each of
// the first three rows the scale on that axis.
HRESULT WINAPI D3DXMatrixDecompose(D3DXVECTOR3* pOutScale, D3DXQUATERNION* pOutRotation,
                                   D3DXVECTOR3* pOutTranslation, const D3DXMATRIX* pM) {
  D3DXVECTOR3 rows[3];
  D3DXVECTOR3 scale;
  for (int r = 0; r < 3; ++r) {
    rows[r] = D3DXVECTOR3(pM->m[r][0], pM->m[r][1], pM->m[r][2]);
    scale[r] = D3DXVec3Length(&rows[r]);
    // Returns before any output is written, and keeps the division below from meeting a zero
    // scale.
    if (scale[r] == 0.0f) return D3DERR_INVALIDCALL;
  }
  D3DXMATRIX rotation;
  D3DXMatrixIdentity(&rotation);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rotation.m[r][c] = rows[r][c] / scale[r];
  *pOutScale = scale;
  D3DXQuaternionRotationMatrix(pOutRotation, &rotation);
  *pOutTranslation = D3DXVECTOR3(pM->_41, pM->_42, pM->_43);
  return S_OK;
}

D3DXMATRIX* WINAPI D3DXMatrixReflect(D3DXMATRIX* pOut, const D3DXPLANE* pPlane) {
  D3DXPLANE p;
  // The factor 2 below holds only for a unit normal, so the plane is normalised first, its d
  // included.
  D3DXPlaneNormalize(&p, pPlane);
  const FLOAT n[4] = {p.a, p.b, p.c, p.d};
  D3DXMatrixIdentity(pOut);
  // Subtracts twice the distance to the plane along the normal; row 4 carries the offset. For the
  // plane y = 1, (0, 1, 0, -1), _22 becomes -1 and _42 becomes 2, so y = 3 goes to -3 + 2 = -1.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) pOut->m[r][c] -= 2.0f * n[r] * n[c];
  return pOut;
}

// Builds the inverse of the camera's placement: the axes go into columns, and row 4 brings the eye
// to the origin. pEye must differ from pAt and pUp must not be parallel to the view direction, or
// axes collapse to zero.
D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                                      const D3DXVECTOR3* pUp) {
  D3DXVECTOR3 zaxis = *pAt - *pEye, xaxis, yaxis;
  D3DXVec3Normalize(&zaxis, &zaxis);
  // The operand order sets the handedness: up (0, 1, 0) crossed with forward (0, 0, 1) gives right
  // (1, 0, 0).
  D3DXVec3Cross(&xaxis, pUp, &zaxis);
  D3DXVec3Normalize(&xaxis, &xaxis);
  // Needs no normalising, since zaxis and xaxis are perpendicular unit vectors.
  D3DXVec3Cross(&yaxis, &zaxis, &xaxis);
  D3DXMatrixIdentity(pOut);
  for (int i = 0; i < 3; ++i) {
    pOut->m[i][0] = xaxis[i];
    pOut->m[i][1] = yaxis[i];
    pOut->m[i][2] = zaxis[i];
  }
  pOut->_41 = -D3DXVec3Dot(&xaxis, pEye);
  pOut->_42 = -D3DXVec3Dot(&yaxis, pEye);
  pOut->_43 = -D3DXVec3Dot(&zaxis, pEye);
  return pOut;
}

// Maps z = zn to depth 0 and z = zf to 1 after the divide by w; zn and zf must differ. For 1 and
// 101, _33 is 1.01 and _43 is -1.01, so z = 101 gives (102.01 - 1.01) / 101 = 1.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf) {
  FLOAT yscale = 1.0f / tanf(fovy * 0.5f);
  D3DXMatrixIdentity(pOut);
  pOut->_11 = yscale / aspect;
  pOut->_22 = yscale;
  pOut->_33 = zf / (zf - zn);
  // Together with _44 = 0 this copies z into w, which makes the later divide shrink distant
  // points.
  pOut->_34 = 1.0f;
  pOut->_43 = -zn * zf / (zf - zn);
  pOut->_44 = 0.0f;
  return pOut;
}

// Depth stays linear and w stays 1. For zn = 1, zf = 5 the terms are 0.25 and -0.25, so z = 5
// gives 1.25 - 0.25 = 1; x = w / 2 also lands on 1.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf) {
  D3DXMatrixIdentity(pOut);
  pOut->_11 = 2.0f / w;
  pOut->_22 = 2.0f / h;
  pOut->_33 = 1.0f / (zf - zn);
  pOut->_43 = zn / (zn - zf);
  return pOut;
}

// Quaternions

D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ) {
  FLOAT len = D3DXQuaternionLength(pQ);
  if (len == 0.0f) {
    *pOut = D3DXQUATERNION(0.0f, 0.0f, 0.0f, 0.0f);
  } else {
    *pOut = *pQ / len;
  }
  return pOut;
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* pOut, const D3DXVECTOR3* pV, FLOAT angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, pV);
  // A quaternion acts on a vector from both sides, so it holds half the angle.
  FLOAT s = sinf(angle * 0.5f);
  *pOut = D3DXQUATERNION(v.x * s, v.y * s, v.z * s, cosf(angle * 0.5f));
  return pOut;
}

// Expects a pure rotation with unit rows. The branches choose a component well away from zero to
// divide by, as a small divisor would magnify rounding errors.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION* pOut, const D3DXMATRIX* pM) {
  const D3DXMATRIX& m = *pM;
  FLOAT trace = m._11 + m._22 + m._33;
  D3DXQUATERNION q;
  if (trace > 0.0f) {
    // For a rotation the trace is 4w^2 - 1, so s is 4w. The identity has trace 3, giving s = 4 and
    // w = 1.
    FLOAT s = sqrtf(trace + 1.0f) * 2.0f;
    q.w = 0.25f * s;
    q.x = (m._23 - m._32) / s;
    q.y = (m._31 - m._13) / s;
    q.z = (m._12 - m._21) / s;
  } else if (m._11 > m._22 && m._11 > m._33) {
    // Here s is 4x. A half turn about x has diagonal 1, -1, -1 and trace -1, giving s = 4, x = 1
    // and w = 0.
    FLOAT s = sqrtf(1.0f + m._11 - m._22 - m._33) * 2.0f;
    q.w = (m._23 - m._32) / s;
    q.x = 0.25f * s;
    q.y = (m._12 + m._21) / s;
    q.z = (m._31 + m._13) / s;
  } else if (m._22 > m._33) {
    FLOAT s = sqrtf(1.0f + m._22 - m._11 - m._33) * 2.0f;
    q.w = (m._31 - m._13) / s;
    q.x = (m._12 + m._21) / s;
    q.y = 0.25f * s;
    q.z = (m._23 + m._32) / s;
  } else {
    FLOAT s = sqrtf(1.0f + m._33 - m._11 - m._22) * 2.0f;
    q.w = (m._12 - m._21) / s;
    q.x = (m._31 + m._13) / s;
    q.y = (m._23 + m._32) / s;
    q.z = 0.25f * s;
  }
  *pOut = q;
  return pOut;
}

D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
                                              const D3DXQUATERNION* pQ2) {
  // The factors are swapped on purpose: the usual quaternion product applies its right factor
  // first, so Q2 times Q1 turns by pQ1 first, matching D3DXMatrixMultiply.
  const D3DXQUATERNION& a = *pQ2;
  const D3DXQUATERNION& b = *pQ1;
  D3DXQUATERNION q(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                   a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                   a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                   a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
  *pOut = q;
  return pOut;
}

// Along the shorter arc; nearly equal quaternions are blended linearly.
D3DXQUATERNION* WINAPI D3DXQuaternionSlerp(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
                                           const D3DXQUATERNION* pQ2, FLOAT t) {
  FLOAT dot = D3DXQuaternionDot(pQ1, pQ2);
  FLOAT sign = 1.0f;
  // q and -q are the same rotation, so flipping the sign of the second one takes the shorter way
  // round.
  if (dot < 0.0f) {
    dot = -dot;
    sign = -1.0f;
  }
  FLOAT k0 = 1.0f - t, k1 = t;
  // Near dot = 1 the sine nears zero and rounding can push dot above acosf's range, so the linear
  // weights stay. Otherwise, at a right angle between the quaternions and t = 0.5, both weights
  // are 0.7071.
  if (dot < 1.0f - 1e-6f) {
    FLOAT theta = acosf(dot);
    FLOAT s = sinf(theta);
    k0 = sinf((1.0f - t) * theta) / s;
    k1 = sinf(t * theta) / s;
  }
  *pOut = *pQ1 * k0 + *pQ2 * (k1 * sign);
  return pOut;
}

// Planes

D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* pOut, const D3DXPLANE* pP) {
  // Only the normal sets the length, but d is divided too, so the plane stays in place: (0, 2, 0,
  // -4) becomes (0, 1, 0, -2).
  FLOAT len = sqrtf(pP->a * pP->a + pP->b * pP->b + pP->c * pP->c);
  if (len == 0.0f) {
    *pOut = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
  } else {
    *pOut = *pP / len;
  }
  return pOut;
}

// Chooses d so that the plane equation is zero at pPoint. The normal is taken as given, without
// normalising.
D3DXPLANE* WINAPI D3DXPlaneFromPointNormal(D3DXPLANE* pOut, const D3DXVECTOR3* pPoint, const D3DXVECTOR3* pNormal) {
  *pOut = D3DXPLANE(pNormal->x, pNormal->y, pNormal->z, -D3DXVec3Dot(pPoint, pNormal));
  return pOut;
}

// The normal faces the side from which the three points run clockwise in left-handed space. Points
// on one line give a zero cross product and so an all-zero plane.
D3DXPLANE* WINAPI D3DXPlaneFromPoints(D3DXPLANE* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2,
                                      const D3DXVECTOR3* pV3) {
  D3DXVECTOR3 e1 = *pV2 - *pV1, e2 = *pV3 - *pV1, n;
  D3DXVec3Cross(&n, &e1, &e2);
  D3DXVec3Normalize(&n, &n);
  return D3DXPlaneFromPointNormal(pOut, pV1, &n);
}

// Multiplies the plane as a row vector, so to move a plane by a matrix the caller passes that
// matrix's inverse transpose. The result is not normalised again.
D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* pOut, const D3DXPLANE* pP, const D3DXMATRIX* pM) {
  D3DXVECTOR4 v(pP->a, pP->b, pP->c, pP->d);
  D3DXVec4Transform(&v, &v, pM);
  *pOut = D3DXPLANE(v.x, v.y, v.z, v.w);
  return pOut;
}
