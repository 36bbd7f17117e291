// Catmull-Rom spline through points, parameterised by distance along the
// curve.
#pragma once

#include <d3dx9.h>

#include <memory>
#include <vector>

class CSpline {
 public:
  struct TSplinePoint {
    float distance;
    D3DXVECTOR3 position;
  };

  // The curve from P1 (t = 0) to P2 (t = 1) with a table of the length
  // fraction reached at each of its samples.
  struct TSplineSegment {
    void ComputeLength();
    // The point at a fraction of the segment's length; sets the direction.
    D3DXVECTOR3 GetPoint(float fraction);
    D3DXVECTOR3 Curve(float t) const;

    float m_fStartDistance = 0.0f;
    float m_fEndDistance = 0.0f;
    int m_nSampleCount = 10;
    D3DXVECTOR3 m_P0, m_P1, m_P2, m_P3;
    float m_fLength = 0.0f;
    std::vector<float> m_LengthTable;
    D3DXVECTOR3 m_Direction = D3DXVECTOR3(0, 0, 0);
  };

  // Rebuilds the segments from the points; at least two are needed.
  void Build();
  // The point at a distance from the first point; false outside the spline.
  bool GetPoint(float distance, D3DXVECTOR3* position);
  void AddSegment(TSplinePoint& a, TSplinePoint& b, TSplinePoint& c, TSplinePoint& d);
  // Draws the curve and a box at every point on the debug overlay.
  void DrawDebug(const D3DXCOLOR& colour);

  std::vector<TSplinePoint> m_Points;
  D3DXVECTOR3 m_Direction = D3DXVECTOR3(0, 0, 0);
  std::vector<std::shared_ptr<TSplineSegment>> m_Segments;
  BYTE m_bDirty = 1;
};
