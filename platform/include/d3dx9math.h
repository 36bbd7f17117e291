// D3DX maths: vectors, matrices, quaternions, planes and colours in single
// precision, row vectors and left-handed, as the API defines them.
#pragma once

#include <d3d9types.h>

#include <cmath>

// Supplies small value types and free functions for 3D maths, laid out so that they can be handed
// to Direct3D as plain float arrays. The types carry operators for use in expressions, while the
// functions take pointers, write through pOut and mostly return it, so calls can be nested. Short
// operations are inline here and the longer ones are only declared. Transforms compose from left
// to right, as points are row vectors. No state is shared between calls, and the inline code
// checks neither pointers nor divisors.
#define D3DX_PI ((FLOAT)3.141592654f)
#define D3DX_1BYPI ((FLOAT)0.318309886f)
// Multiplies by pi / 180, so 90 becomes about 1.5708. The angle parameters of the functions below
// are in radians, so degrees must pass through here first.
#define D3DXToRadian(degree) ((degree) * (D3DX_PI / 180.0f))
#define D3DXToDegree(radian) ((radian) * (180.0f / D3DX_PI))

struct D3DXVECTOR2;
struct D3DXVECTOR3;
struct D3DXVECTOR4;
struct D3DXMATRIX;
struct D3DXQUATERNION;
struct D3DXPLANE;
struct D3DXCOLOR;

// Holds two packed floats. The defaulted constructor leaves a plain local uninitialised, while
// D3DXVECTOR2() or empty braces give zeros; the other types here with defaulted constructors
// behave alike.
struct D3DXVECTOR2 {
  FLOAT x, y;

  D3DXVECTOR2() = default;
  // Reads pf[0] and pf[1] at once, so the pointer must be valid for two floats; it is not kept.
  D3DXVECTOR2(const FLOAT* pf) : x(pf[0]), y(pf[1]) {}
  D3DXVECTOR2(FLOAT fx, FLOAT fy) : x(fx), y(fy) {}

  // Gives access to the components as an array, so v[1] is y. This relies on x and y being
  // adjacent, so keep their order and put nothing between them.
  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXVECTOR2& operator+=(const D3DXVECTOR2& v) { x += v.x; y += v.y; return *this; }
  D3DXVECTOR2& operator-=(const D3DXVECTOR2& v) { x -= v.x; y -= v.y; return *this; }
  D3DXVECTOR2& operator*=(FLOAT f) { x *= f; y *= f; return *this; }
  // Divides once and multiplies by the reciprocal, so the last bit can differ from a direct
  // division. With f at zero the reciprocal is infinite, and a zero component becomes NaN.
  D3DXVECTOR2& operator/=(FLOAT f) { FLOAT inv = 1.0f / f; x *= inv; y *= inv; return *this; }

  D3DXVECTOR2 operator+() const { return *this; }
  D3DXVECTOR2 operator-() const { return D3DXVECTOR2(-x, -y); }
  D3DXVECTOR2 operator+(const D3DXVECTOR2& v) const { return D3DXVECTOR2(x + v.x, y + v.y); }
  D3DXVECTOR2 operator-(const D3DXVECTOR2& v) const { return D3DXVECTOR2(x - v.x, y - v.y); }
  D3DXVECTOR2 operator*(FLOAT f) const { return D3DXVECTOR2(x * f, y * f); }
  D3DXVECTOR2 operator/(FLOAT f) const { FLOAT inv = 1.0f / f; return D3DXVECTOR2(x * inv, y * inv); }
  friend D3DXVECTOR2 operator*(FLOAT f, const D3DXVECTOR2& v) { return D3DXVECTOR2(f * v.x, f * v.y); }

  // Compares exactly, with no tolerance: results that differ by rounding are unequal, and a vector
  // holding NaN is unequal even to itself.
  bool operator==(const D3DXVECTOR2& v) const { return x == v.x && y == v.y; }
  bool operator!=(const D3DXVECTOR2& v) const { return !(*this == v); }
};
typedef D3DXVECTOR2* LPD3DXVECTOR2;

// Adds constructors and operators but no data to D3DVECTOR, so the two have the same layout and a
// D3DXVECTOR3 can be passed where the API wants the base type.
struct D3DXVECTOR3 : public D3DVECTOR {
  D3DXVECTOR3() = default;
  D3DXVECTOR3(const FLOAT* pf) { x = pf[0]; y = pf[1]; z = pf[2]; }
  // Not explicit, so a plain D3DVECTOR converts by itself when passed to the operators below.
  D3DXVECTOR3(const D3DVECTOR& v) { x = v.x; y = v.y; z = v.z; }
  D3DXVECTOR3(FLOAT fx, FLOAT fy, FLOAT fz) { x = fx; y = fy; z = fz; }

  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXVECTOR3& operator+=(const D3DXVECTOR3& v) { x += v.x; y += v.y; z += v.z; return *this; }
  D3DXVECTOR3& operator-=(const D3DXVECTOR3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
  D3DXVECTOR3& operator*=(FLOAT f) { x *= f; y *= f; z *= f; return *this; }
  D3DXVECTOR3& operator/=(FLOAT f) { FLOAT inv = 1.0f / f; x *= inv; y *= inv; z *= inv; return *this; }

  D3DXVECTOR3 operator+() const { return *this; }
  D3DXVECTOR3 operator-() const { return D3DXVECTOR3(-x, -y, -z); }
  D3DXVECTOR3 operator+(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x + v.x, y + v.y, z + v.z); }
  D3DXVECTOR3 operator-(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x - v.x, y - v.y, z - v.z); }
  D3DXVECTOR3 operator*(FLOAT f) const { return D3DXVECTOR3(x * f, y * f, z * f); }
  D3DXVECTOR3 operator/(FLOAT f) const { FLOAT inv = 1.0f / f; return D3DXVECTOR3(x * inv, y * inv, z * inv); }
  friend D3DXVECTOR3 operator*(FLOAT f, const D3DXVECTOR3& v) { return D3DXVECTOR3(f * v.x, f * v.y, f * v.z); }

  bool operator==(const D3DXVECTOR3& v) const { return x == v.x && y == v.y && z == v.z; }
  bool operator!=(const D3DXVECTOR3& v) const { return !(*this == v); }
};
typedef D3DXVECTOR3* LPD3DXVECTOR3;

struct D3DXVECTOR4 {
  FLOAT x, y, z, w;

  D3DXVECTOR4() = default;
  D3DXVECTOR4(const FLOAT* pf) : x(pf[0]), y(pf[1]), z(pf[2]), w(pf[3]) {}
  // Extends a three-component vector with a chosen w: 1 makes a point that a matrix can translate,
  // 0 a direction that translation leaves alone.
  D3DXVECTOR4(const D3DVECTOR& v, FLOAT fw) : x(v.x), y(v.y), z(v.z), w(fw) {}
  D3DXVECTOR4(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT fw) : x(fx), y(fy), z(fz), w(fw) {}

  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXVECTOR4& operator+=(const D3DXVECTOR4& v) { x += v.x; y += v.y; z += v.z; w += v.w; return *this; }
  D3DXVECTOR4& operator-=(const D3DXVECTOR4& v) { x -= v.x; y -= v.y; z -= v.z; w -= v.w; return *this; }
  D3DXVECTOR4& operator*=(FLOAT f) { x *= f; y *= f; z *= f; w *= f; return *this; }
  D3DXVECTOR4& operator/=(FLOAT f) { FLOAT inv = 1.0f / f; x *= inv; y *= inv; z *= inv; w *= inv; return *this; }

  D3DXVECTOR4 operator+() const { return *this; }
  D3DXVECTOR4 operator-() const { return D3DXVECTOR4(-x, -y, -z, -w); }
  D3DXVECTOR4 operator+(const D3DXVECTOR4& v) const { return D3DXVECTOR4(x + v.x, y + v.y, z + v.z, w + v.w); }
  D3DXVECTOR4 operator-(const D3DXVECTOR4& v) const { return D3DXVECTOR4(x - v.x, y - v.y, z - v.z, w - v.w); }
  D3DXVECTOR4 operator*(FLOAT f) const { return D3DXVECTOR4(x * f, y * f, z * f, w * f); }
  D3DXVECTOR4 operator/(FLOAT f) const { FLOAT inv = 1.0f / f; return D3DXVECTOR4(x * inv, y * inv, z * inv, w * inv); }
  friend D3DXVECTOR4 operator*(FLOAT f, const D3DXVECTOR4& v) { return D3DXVECTOR4(f * v.x, f * v.y, f * v.z, f * v.w); }

  bool operator==(const D3DXVECTOR4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
  bool operator!=(const D3DXVECTOR4& v) const { return !(*this == v); }
};
typedef D3DXVECTOR4* LPD3DXVECTOR4;

// A 4 x 4 matrix, 16-byte aligned; m(row, column) with points as row vectors.
struct alignas(16) D3DXMATRIX : public D3DMATRIX {
  D3DXMATRIX() = default;
  // Takes sixteen floats in row order: the first four fill _11 to _14.
  D3DXMATRIX(const FLOAT* pf);
  D3DXMATRIX(const D3DMATRIX& mat) : D3DMATRIX(mat) {}
  D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24,
             FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44);

  // Indices are zero-based and unchecked, so (3, 0) is _41 and both must stay below 4. This form
  // returns a reference for writing; the const form returns a copy.
  FLOAT& operator()(UINT row, UINT col) { return m[row][col]; }
  FLOAT operator()(UINT row, UINT col) const { return m[row][col]; }

  // The sixteen floats follow row by row, so element (row, col) is at row * 4 + col; _41, the x
  // translation, is at index 12.
  operator FLOAT*() { return &_11; }
  operator const FLOAT*() const { return &_11; }

  // Order matters: a *= b gives a * b, which applies the old a first and then b.
  D3DXMATRIX& operator*=(const D3DXMATRIX& mat);
  D3DXMATRIX& operator+=(const D3DXMATRIX& mat);
  D3DXMATRIX& operator-=(const D3DXMATRIX& mat);
  D3DXMATRIX& operator*=(FLOAT f);
  D3DXMATRIX& operator/=(FLOAT f);

  D3DXMATRIX operator+() const { return *this; }
  D3DXMATRIX operator-() const;

  // With row vectors, world * view * projection applies world first. Swapping the operands
  // generally gives a different transform.
  D3DXMATRIX operator*(const D3DXMATRIX& mat) const;
  D3DXMATRIX operator+(const D3DXMATRIX& mat) const;
  D3DXMATRIX operator-(const D3DXMATRIX& mat) const;
  D3DXMATRIX operator*(FLOAT f) const;
  D3DXMATRIX operator/(FLOAT f) const;
  friend D3DXMATRIX operator*(FLOAT f, const D3DXMATRIX& mat) { return mat * f; }

  bool operator==(const D3DXMATRIX& mat) const;
  bool operator!=(const D3DXMATRIX& mat) const { return !(*this == mat); }
};
// Both names mean the same type, since D3DXMATRIX is already aligned; functions cannot be
// overloaded on the two.
typedef D3DXMATRIX D3DXMATRIXA16;
typedef D3DXMATRIX* LPD3DXMATRIX;
typedef D3DXMATRIX* LPD3DXMATRIXA16;
// Sixteen floats of 4 bytes make 64, a multiple of 16, so matrices in an array follow each other
// without padding. A member added to the type would fail here.
static_assert(sizeof(D3DXMATRIX) == 64 && alignof(D3DXMATRIX) == 16, "D3DXMATRIX layout");

// A rotation with its vector part in x, y, z and its scalar part in w. It has the same four fields
// as D3DXVECTOR4 but is a separate type, so * between two of them is a rotation product.
struct D3DXQUATERNION {
  FLOAT x, y, z, w;

  D3DXQUATERNION() = default;
  D3DXQUATERNION(const FLOAT* pf) : x(pf[0]), y(pf[1]), z(pf[2]), w(pf[3]) {}
  D3DXQUATERNION(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT fw) : x(fx), y(fy), z(fz), w(fw) {}

  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }

  D3DXQUATERNION& operator+=(const D3DXQUATERNION& q) { x += q.x; y += q.y; z += q.z; w += q.w; return *this; }
  D3DXQUATERNION& operator-=(const D3DXQUATERNION& q) { x -= q.x; y -= q.y; z -= q.z; w -= q.w; return *this; }
  // Follows the order of D3DXQuaternionMultiply: q1 * q2 turns by q1 first and then by q2, which
  // matches the order of matrix products.
  D3DXQUATERNION& operator*=(const D3DXQUATERNION& q);
  D3DXQUATERNION& operator*=(FLOAT f) { x *= f; y *= f; z *= f; w *= f; return *this; }
  D3DXQUATERNION& operator/=(FLOAT f) { FLOAT inv = 1.0f / f; x *= inv; y *= inv; z *= inv; w *= inv; return *this; }

  D3DXQUATERNION operator+() const { return *this; }
  // Negating all four components gives the same rotation, though == reports the two as different.
  // To reverse a rotation, use D3DXQuaternionConjugate.
  D3DXQUATERNION operator-() const { return D3DXQUATERNION(-x, -y, -z, -w); }
  D3DXQUATERNION operator+(const D3DXQUATERNION& q) const { return D3DXQUATERNION(x + q.x, y + q.y, z + q.z, w + q.w); }
  D3DXQUATERNION operator-(const D3DXQUATERNION& q) const { return D3DXQUATERNION(x - q.x, y - q.y, z - q.z, w - q.w); }
  D3DXQUATERNION operator*(const D3DXQUATERNION& q) const;
  D3DXQUATERNION operator*(FLOAT f) const { return D3DXQUATERNION(x * f, y * f, z * f, w * f); }
  D3DXQUATERNION operator/(FLOAT f) const { FLOAT inv = 1.0f / f; return D3DXQUATERNION(x * inv, y * inv, z * inv, w * inv); }
  friend D3DXQUATERNION operator*(FLOAT f, const D3DXQUATERNION& q) { return q * f; }

  bool operator==(const D3DXQUATERNION& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
  bool operator!=(const D3DXQUATERNION& q) const { return !(*this == q); }
};
typedef D3DXQUATERNION* LPD3DXQUATERNION;

// The plane a x + b y + c z + d = 0.
struct D3DXPLANE {
  // (a, b, c) is the normal and d the offset along it. The plane y = 5 is (0, 1, 0, -5), since 1 *
  // 5 - 5 = 0.
  FLOAT a, b, c, d;

  D3DXPLANE() = default;
  D3DXPLANE(const FLOAT* pf) : a(pf[0]), b(pf[1]), c(pf[2]), d(pf[3]) {}
  D3DXPLANE(FLOAT fa, FLOAT fb, FLOAT fc, FLOAT fd) : a(fa), b(fb), c(fc), d(fd) {}

  operator FLOAT*() { return &a; }
  operator const FLOAT*() const { return &a; }

  // Scaling all four coefficients by a non-zero factor keeps the same set of points but scales the
  // values the dot functions return, so they stop being distances if they were before.
  D3DXPLANE& operator*=(FLOAT f) { a *= f; b *= f; c *= f; d *= f; return *this; }
  D3DXPLANE& operator/=(FLOAT f) { FLOAT inv = 1.0f / f; a *= inv; b *= inv; c *= inv; d *= inv; return *this; }

  D3DXPLANE operator+() const { return *this; }
  // Describes the same plane facing the other way: points that were in front now give negative
  // values.
  D3DXPLANE operator-() const { return D3DXPLANE(-a, -b, -c, -d); }
  D3DXPLANE operator*(FLOAT f) const { return D3DXPLANE(a * f, b * f, c * f, d * f); }
  D3DXPLANE operator/(FLOAT f) const { FLOAT inv = 1.0f / f; return D3DXPLANE(a * inv, b * inv, c * inv, d * inv); }
  friend D3DXPLANE operator*(FLOAT f, const D3DXPLANE& p) { return p * f; }

  bool operator==(const D3DXPLANE& p) const { return a == p.a && b == p.b && c == p.c && d == p.d; }
  bool operator!=(const D3DXPLANE& p) const { return !(*this == p); }
};
typedef D3DXPLANE* LPD3DXPLANE;

// A colour of four floats; converts to and from D3DCOLOR (0xAARRGGBB).
struct D3DXCOLOR {
  // The order in memory is r, g, b, a, which differs from the packed DWORD with alpha in its top
  // byte. The casts to D3DCOLORVALUE below depend on this order.
  FLOAT r, g, b, a;

  D3DXCOLOR() = default;
  // Takes one byte per channel and maps 0..255 to 0..1. For 0xFF804020, r is 128 / 255 or about
  // 0.502, g is 64 / 255 or about 0.251, b is 32 / 255 or about 0.125, and a is 1.
  D3DXCOLOR(DWORD argb)
      : r(((argb >> 16) & 0xFF) * (1.0f / 255.0f)),
        g(((argb >> 8) & 0xFF) * (1.0f / 255.0f)),
        b((argb & 0xFF) * (1.0f / 255.0f)),
        a(((argb >> 24) & 0xFF) * (1.0f / 255.0f)) {}
  D3DXCOLOR(const FLOAT* pf) : r(pf[0]), g(pf[1]), b(pf[2]), a(pf[3]) {}
  D3DXCOLOR(const D3DCOLORVALUE& c) : r(c.r), g(c.g), b(c.b), a(c.a) {}
  D3DXCOLOR(FLOAT fr, FLOAT fg, FLOAT fb, FLOAT fa) : r(fr), g(fg), b(fb), a(fa) {}

  // Each channel: 255 at 1 or above, 0 at 0 or below, else rounded.
  operator DWORD() const {
    // The cast truncates, so adding 0.5 first rounds to the nearest step: 0.5 gives 127.5 + 0.5 =
    // 128, or 0x80. Without the clamp, 2.0 would give 510 and spill into the neighbouring channel.
    auto channel = [](FLOAT f) -> DWORD {
      return f >= 1.0f ? 0xFFu : f <= 0.0f ? 0x00u : (DWORD)(f * 255.0f + 0.5f);
    };
    // Each value fits in 8 bits, so the shifted parts do not overlap. Red 1, green 0.5, blue 0 and
    // alpha 1 give 0xFFFF8000.
    return (channel(a) << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
  }
  operator FLOAT*() { return &r; }
  operator const FLOAT*() const { return &r; }
  // These four conversions return a view of this object, not a copy: writes through the non-const
  // ones change the colour, and the view is valid only as long as the object lives.
  operator D3DCOLORVALUE*() { return reinterpret_cast<D3DCOLORVALUE*>(&r); }
  operator const D3DCOLORVALUE*() const { return reinterpret_cast<const D3DCOLORVALUE*>(&r); }
  operator D3DCOLORVALUE&() { return *reinterpret_cast<D3DCOLORVALUE*>(&r); }
  operator const D3DCOLORVALUE&() const { return *reinterpret_cast<const D3DCOLORVALUE*>(&r); }

  // Arithmetic does not clamp, so sums may leave 0..1 and stay there until the conversion to DWORD
  // limits them. Alpha takes part like the other channels.
  D3DXCOLOR& operator+=(const D3DXCOLOR& c) { r += c.r; g += c.g; b += c.b; a += c.a; return *this; }
  D3DXCOLOR& operator-=(const D3DXCOLOR& c) { r -= c.r; g -= c.g; b -= c.b; a -= c.a; return *this; }
  D3DXCOLOR& operator*=(FLOAT f) { r *= f; g *= f; b *= f; a *= f; return *this; }
  D3DXCOLOR& operator/=(FLOAT f) { FLOAT inv = 1.0f / f; r *= inv; g *= inv; b *= inv; a *= inv; return *this; }

  D3DXCOLOR operator+() const { return *this; }
  D3DXCOLOR operator-() const { return D3DXCOLOR(-r, -g, -b, -a); }
  D3DXCOLOR operator+(const D3DXCOLOR& c) const { return D3DXCOLOR(r + c.r, g + c.g, b + c.b, a + c.a); }
  D3DXCOLOR operator-(const D3DXCOLOR& c) const { return D3DXCOLOR(r - c.r, g - c.g, b - c.b, a - c.a); }
  // Scales alpha together with the colour; to dim a colour and keep its opacity, restore a
  // afterwards.
  D3DXCOLOR operator*(FLOAT f) const { return D3DXCOLOR(r * f, g * f, b * f, a * f); }
  D3DXCOLOR operator/(FLOAT f) const { FLOAT inv = 1.0f / f; return D3DXCOLOR(r * inv, g * inv, b * inv, a * inv); }
  friend D3DXCOLOR operator*(FLOAT f, const D3DXCOLOR& c) { return c * f; }

  bool operator==(const D3DXCOLOR& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
  bool operator!=(const D3DXCOLOR& c) const { return !(*this == c); }
};
typedef D3DXCOLOR* LPD3DXCOLOR;
// Guards the casts above, but checks the size only: swapping two channels would still pass and
// break them.
static_assert(sizeof(D3DXCOLOR) == sizeof(D3DCOLORVALUE), "D3DXCOLOR matches D3DCOLORVALUE");

// Vectors (the short ones inline).
inline FLOAT D3DXVec2Length(const D3DXVECTOR2* pV) { return sqrtf(pV->x * pV->x + pV->y * pV->y); }
// Skips the square root, which is enough for comparing lengths; compare with the square of a
// limit, such as 25 for a length of 5.
inline FLOAT D3DXVec2LengthSq(const D3DXVECTOR2* pV) { return pV->x * pV->x + pV->y * pV->y; }
inline FLOAT D3DXVec2Dot(const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2) {
  return pV1->x * pV2->x + pV1->y * pV2->y;
}
// The z component of the cross product of the two vectors in the plane. With y up it is positive
// when pV2 lies counter-clockwise from pV1: (1, 0) and (0, 1) give 1, swapped they give -1, and
// parallel vectors give 0.
inline FLOAT D3DXVec2CCW(const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2) {
  return pV1->x * pV2->y - pV1->y * pV2->x;
}
// Each output component depends only on the same component of the inputs, so pOut may be one of
// them. The same holds for the other component-wise functions here.
inline D3DXVECTOR2* D3DXVec2Add(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2) {
  pOut->x = pV1->x + pV2->x; pOut->y = pV1->y + pV2->y; return pOut;
}
inline D3DXVECTOR2* D3DXVec2Subtract(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2) {
  pOut->x = pV1->x - pV2->x; pOut->y = pV1->y - pV2->y; return pOut;
}
inline D3DXVECTOR2* D3DXVec2Scale(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, FLOAT s) {
  pOut->x = pV->x * s; pOut->y = pV->y * s; return pOut;
}
// s is not clamped: 0 gives pV1, 1 gives pV2 up to rounding, and values outside that range
// extrapolate. From 2 to 10 with s = 0.25 the result is 2 + 0.25 * 8 = 4.
inline D3DXVECTOR2* D3DXVec2Lerp(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2, FLOAT s) {
  pOut->x = pV1->x + s * (pV2->x - pV1->x); pOut->y = pV1->y + s * (pV2->y - pV1->y); return pOut;
}
D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV);
// Treats the input as (x, y, 0, 1) and returns all four components undivided;
// D3DXVec2TransformCoord divides by the resulting w and returns only x and y.
D3DXVECTOR4* WINAPI D3DXVec2Transform(D3DXVECTOR4* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM);
D3DXVECTOR2* WINAPI D3DXVec2TransformCoord(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM);

inline FLOAT D3DXVec3Length(const D3DXVECTOR3* pV) { return sqrtf(pV->x * pV->x + pV->y * pV->y + pV->z * pV->z); }
inline FLOAT D3DXVec3LengthSq(const D3DXVECTOR3* pV) { return pV->x * pV->x + pV->y * pV->y + pV->z * pV->z; }
inline FLOAT D3DXVec3Dot(const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
  return pV1->x * pV2->x + pV1->y * pV2->y + pV1->z * pV2->z;
}
// The result is perpendicular to both inputs: (1, 0, 0) and (0, 1, 0) give (0, 0, 1). Swapping
// them reverses its sign, and parallel inputs give zero.
inline D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
  // Builds the whole result in a local because each component reads two others; writing straight
  // to pOut would spoil the later ones when it is also an input.
  D3DXVECTOR3 v(pV1->y * pV2->z - pV1->z * pV2->y, pV1->z * pV2->x - pV1->x * pV2->z,
                pV1->x * pV2->y - pV1->y * pV2->x);
  *pOut = v;
  return pOut;
}
inline D3DXVECTOR3* D3DXVec3Add(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
  pOut->x = pV1->x + pV2->x; pOut->y = pV1->y + pV2->y; pOut->z = pV1->z + pV2->z; return pOut;
}
inline D3DXVECTOR3* D3DXVec3Subtract(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
  pOut->x = pV1->x - pV2->x; pOut->y = pV1->y - pV2->y; pOut->z = pV1->z - pV2->z; return pOut;
}
inline D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, FLOAT s) {
  pOut->x = pV->x * s; pOut->y = pV->y * s; pOut->z = pV->z * s; return pOut;
}
inline D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2, FLOAT s) {
  pOut->x = pV1->x + s * (pV2->x - pV1->x);
  pOut->y = pV1->y + s * (pV2->y - pV1->y);
  pOut->z = pV1->z + s * (pV2->z - pV1->z);
  return pOut;
}
// Chooses each component separately, so (1, 5, 3) and (2, 4, 3) give (1, 4, 3), which is neither
// input. Folding points through this and D3DXVec3Maximize gives the corners of their bounding box.
inline D3DXVECTOR3* D3DXVec3Minimize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
  // A comparison with NaN is false, so the value from pV2 is taken whenever either side is NaN;
  // the order of the arguments matters then.
  pOut->x = pV1->x < pV2->x ? pV1->x : pV2->x;
  pOut->y = pV1->y < pV2->y ? pV1->y : pV2->y;
  pOut->z = pV1->z < pV2->z ? pV1->z : pV2->z;
  return pOut;
}
inline D3DXVECTOR3* D3DXVec3Maximize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2) {
  pOut->x = pV1->x > pV2->x ? pV1->x : pV2->x;
  pOut->y = pV1->y > pV2->y ? pV1->y : pV2->y;
  pOut->z = pV1->z > pV2->z ? pV1->z : pV2->z;
  return pOut;
}
D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV);
// The curve runs from pV1 at s = 0 to pV2 at s = 1; pV0 and pV3 only shape the tangents at those
// ends.
D3DXVECTOR3* WINAPI D3DXVec3CatmullRom(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV0, const D3DXVECTOR3* pV1,
                                       const D3DXVECTOR3* pV2, const D3DXVECTOR3* pV3, FLOAT s);
// Uses w = 1 and keeps the resulting w, as needed for clip-space positions that have not been
// divided yet.
D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM);
// Also uses w = 1 but divides by the resulting w, so it suits points, including those sent through
// a projection.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM);
// Uses w = 0, so translation has no effect. For surface normals under uneven scaling, pass the
// inverse transpose of the point matrix to keep them perpendicular.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM);

inline FLOAT D3DXVec4Length(const D3DXVECTOR4* pV) {
  return sqrtf(pV->x * pV->x + pV->y * pV->y + pV->z * pV->z + pV->w * pV->w);
}
inline FLOAT D3DXVec4Dot(const D3DXVECTOR4* pV1, const D3DXVECTOR4* pV2) {
  return pV1->x * pV2->x + pV1->y * pV2->y + pV1->z * pV2->z + pV1->w * pV2->w;
}
D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV);
// Uses the w of the input as it stands and does not divide by the result.
D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, const D3DXMATRIX* pM);

// Matrices.
inline D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) pOut->m[r][c] = r == c ? 1.0f : 0.0f;
  return pOut;
}
// Tests for exact equality, so a matrix multiplied by its own inverse may fail through rounding.
// Negative zero counts as zero, and a NaN anywhere gives FALSE.
inline BOOL D3DXMatrixIsIdentity(const D3DXMATRIX* pM) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (pM->m[r][c] != (r == c ? 1.0f : 0.0f)) return FALSE;
  return TRUE;
}
FLOAT WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* pM);
// The product pM1 * pM2 transforms by pM1 first, as points are row vectors.
D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2);
D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM);
// Null when the matrix cannot be inverted; the determinant is stored when asked for.
D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* pOut, FLOAT* pDeterminant, const D3DXMATRIX* pM);
// The offsets go in the fourth row, _41 to _43, which is multiplied by the w of a row vector; this
// is why w = 0 ignores them.
D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* pOut, FLOAT x, FLOAT y, FLOAT z);
D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* pOut, FLOAT sx, FLOAT sy, FLOAT sz);
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* pOut, FLOAT angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* pOut, FLOAT angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* pOut, FLOAT angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* pOut, const D3DXVECTOR3* pV, FLOAT angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* pOut, const D3DXQUATERNION* pQ);
// Applies roll about z first, then pitch about x, then yaw about y, the reverse of the parameter
// order.
D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, FLOAT yaw, FLOAT pitch, FLOAT roll);
// Scales first, about its own centre and along axes turned by pScalingRotation, then rotates about
// pRotationCenter, then translates. A null pointer leaves its part out.
D3DXMATRIX* WINAPI D3DXMatrixTransformation(D3DXMATRIX* pOut, const D3DXVECTOR3* pScalingCenter,
                                            const D3DXQUATERNION* pScalingRotation, const D3DXVECTOR3* pScaling,
                                            const D3DXVECTOR3* pRotationCenter, const D3DXQUATERNION* pRotation,
                                            const D3DXVECTOR3* pTranslation);
// Not every matrix splits into scale, rotation and translation, so check the result before using
// the three outputs.
HRESULT WINAPI D3DXMatrixDecompose(D3DXVECTOR3* pOutScale, D3DXQUATERNION* pOutRotation,
                                   D3DXVECTOR3* pOutTranslation, const D3DXMATRIX* pM);
// A reflection reverses handedness, so triangles drawn through it change winding and the cull mode
// has to be swapped.
D3DXMATRIX* WINAPI D3DXMatrixReflect(D3DXMATRIX* pOut, const D3DXPLANE* pPlane);
// Builds a view matrix, from world space to a camera at pEye looking along +z. pUp must not be
// parallel to the line from pEye to pAt, or no sideways axis can be derived.
D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                                      const D3DXVECTOR3* pUp);
// fovy is the full vertical angle in radians and aspect is width over height. Depth zn maps to 0
// and zf to 1 after the division by w; zn must be above zero, and a very small one leaves little
// depth precision far away.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT aspect, FLOAT zn, FLOAT zf);
// w and h are the size of the view volume in view-space units, not pixels or angles. Depth maps
// linearly from zn..zf to 0..1.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* pOut, FLOAT w, FLOAT h, FLOAT zn, FLOAT zf);

// Quaternions.
inline D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* pOut) {
  // A scalar part of 1 with a zero vector part means no rotation; four zeros would not be a
  // rotation at all.
  pOut->x = pOut->y = pOut->z = 0.0f; pOut->w = 1.0f; return pOut;
}
inline FLOAT D3DXQuaternionDot(const D3DXQUATERNION* pQ1, const D3DXQUATERNION* pQ2) {
  return pQ1->x * pQ2->x + pQ1->y * pQ2->y + pQ1->z * pQ2->z + pQ1->w * pQ2->w;
}
inline FLOAT D3DXQuaternionLength(const D3DXQUATERNION* pQ) { return sqrtf(D3DXQuaternionDot(pQ, pQ)); }
// Reverses the rotation of a unit quaternion. For other lengths it is not the inverse, which would
// also need a division by the squared length.
inline D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ) {
  pOut->x = -pQ->x; pOut->y = -pQ->y; pOut->z = -pQ->z; pOut->w = pQ->w; return pOut;
}
D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ);
// Stores half the angle: the axis times sin(angle / 2), with cos(angle / 2) in w. A turn of 90
// degrees about z is about (0, 0, 0.707, 0.707).
D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* pOut, const D3DXVECTOR3* pV, FLOAT angle);
D3DXQUATERNION* WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION* pOut, const D3DXMATRIX* pM);
// The rotation pQ1 followed by pQ2 (the product pQ2 pQ1).
D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
                                              const D3DXQUATERNION* pQ2);
// Interpolates along the arc between two unit quaternions at constant angular speed, with t = 0 at
// pQ1 and t = 1 at pQ2.
D3DXQUATERNION* WINAPI D3DXQuaternionSlerp(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
                                           const D3DXQUATERNION* pQ2, FLOAT t);

// Planes.
inline FLOAT D3DXPlaneDot(const D3DXPLANE* pP, const D3DXVECTOR4* pV) {
  // With w = 1 this equals D3DXPlaneDotCoord, and with w = 0 D3DXPlaneDotNormal.
  return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z + pP->d * pV->w;
}
// Gives the signed distance to the plane when the normal has length 1, positive on the side it
// points to. For the plane (0, 1, 0, -5) the point (0, 7, 0) gives 7 - 5 = 2. With other lengths
// only the sign is directly usable.
inline FLOAT D3DXPlaneDotCoord(const D3DXPLANE* pP, const D3DXVECTOR3* pV) {
  return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z + pP->d;
}
// Leaves out d, so it compares a direction with the normal: zero means parallel to the plane.
inline FLOAT D3DXPlaneDotNormal(const D3DXPLANE* pP, const D3DXVECTOR3* pV) {
  return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z;
}
// Divides all four coefficients by the length of (a, b, c), d included, so the plane stays in
// place: (0, 2, 0, -10) becomes (0, 1, 0, -5).
D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* pOut, const D3DXPLANE* pP);
D3DXPLANE* WINAPI D3DXPlaneFromPointNormal(D3DXPLANE* pOut, const D3DXVECTOR3* pPoint, const D3DXVECTOR3* pNormal);
// The order of the points decides which way the normal faces, and swapping two reverses it. Points
// on one line define no plane.
D3DXPLANE* WINAPI D3DXPlaneFromPoints(D3DXPLANE* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2,
                                      const D3DXVECTOR3* pV3);
// Multiplies the plane, as a row vector (a, b, c, d), by the matrix; pass the
// inverse transpose of a point transform.
D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* pOut, const D3DXPLANE* pP, const D3DXMATRIX* pM);

// Colours.
inline D3DXCOLOR* D3DXColorLerp(D3DXCOLOR* pOut, const D3DXCOLOR* pC1, const D3DXCOLOR* pC2, FLOAT s) {
  // Alpha is blended like the colour channels, and s is not clamped, so values outside 0..1 can
  // leave the displayable range.
  pOut->r = pC1->r + s * (pC2->r - pC1->r);
  pOut->g = pC1->g + s * (pC2->g - pC1->g);
  pOut->b = pC1->b + s * (pC2->b - pC1->b);
  pOut->a = pC1->a + s * (pC2->a - pC1->a);
  return pOut;
}
// Multiplies channel by channel, alpha included: opaque white leaves the other colour unchanged,
// and 0.5 times 0.5 gives 0.25.
inline D3DXCOLOR* D3DXColorModulate(D3DXCOLOR* pOut, const D3DXCOLOR* pC1, const D3DXCOLOR* pC2) {
  pOut->r = pC1->r * pC2->r; pOut->g = pC1->g * pC2->g; pOut->b = pC1->b * pC2->b; pOut->a = pC1->a * pC2->a;
  return pOut;
}
