// Small vector helpers of the units' movement: z is up.
#pragma once

#include <d3dx9.h>

#include <cmath>

class Object;

// Makes `object` a child of `parent` keeping its world transform; the
// inverse is that of the matrix the new parent stands for.
void Reparent(Object* object, Object* parent, const D3DXMATRIX& inverseParent);

// atan2(d.y, d.x) + π/2 in [0, 2π]; π/2 for a vertical or zero vector.
float HeadingOf(const D3DXVECTOR3& d);

inline D3DXVECTOR3 Normalised(const D3DXVECTOR3& v) {
  D3DXVECTOR3 n;
  D3DXVec3Normalize(&n, &v);
  return n;
}

// The vector without its height, normalised.
inline D3DXVECTOR3 Flat(const D3DXVECTOR3& v) { return Normalised(D3DXVECTOR3(v.x, v.y, 0.0f)); }

inline float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const D3DXVECTOR3 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

inline float HorizontalDistance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

// atan2(|a × b|, a · b).
inline float AngleBetween(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 cross;
  D3DXVec3Cross(&cross, &a, &b);
  return std::atan2(D3DXVec3Length(&cross), D3DXVec3Dot(&a, &b));
}
