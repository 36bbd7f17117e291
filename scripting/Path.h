// The paths units walk along: a chain of cubic curves, a polyline, a
// straight segment or a circular arc, measured by length from the start.
#pragma once

#include <d3dx9.h>

#include <vector>

#include "Spline.h"

class CDebugInfo;
class WalkSurface;
struct NetNode;

// A path-end marker: a post of height `size` with a four-sided cap.
void DrawPathMarker(CDebugInfo* debug, const D3DXVECTOR3& point, float size, const D3DXCOLOR& colour);

enum class PathKind : int { None = 0, Bezier = 1, Polyline = 2, Segment = 3, Arc = 4 };

// Chained cubic curves, resampled at equal arc-length steps into a spline
// through which every lookup goes.
class CBezierPath {
 public:
  struct BezierSegment {
    float m_fStart, m_fEnd;
    D3DXVECTOR3 p0, p1, p2, p3;
  };

  CBezierPath() = default;
  CBezierPath(const CBezierPath& other) { *this = other; }
  // Copies the spline's segments too, never shares them.
  CBezierPath& operator=(const CBezierPath& other);

  void AddPoint(const D3DXVECTOR3& point);
  void Clear();
  float GetLength();
  bool GetPointAtDistance(float distance, D3DXVECTOR3* point);
  void BuildLengthTable();
  static D3DXVECTOR3 Evaluate(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                              const D3DXVECTOR3& p3, float u);
  float SegmentLength(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                      const D3DXVECTOR3& p3) const;
  // The distance of the spline's last point, rebuilding it first.
  float SplineLength();

  std::vector<D3DXVECTOR3> m_ControlPoints;
  std::vector<BezierSegment> m_Segments;
  float m_fChainLength = 0.0f;
  int m_ChordsPerSegment = 20;
  CSpline m_Spline;
  bool m_bBuilt = false;
  int m_SamplesPerSegment = 3;
  D3DXVECTOR3 m_vDirection = D3DXVECTOR3(0, 0, 0);
};

class CPath {
 public:
  struct PolylinePoint {
    float m_fLength;
    D3DXVECTOR3 m_vPoint;
  };

  bool GetPointAtDistance(float& distance, D3DXVECTOR3* point);
  float GetLength();
  void Reset();
  bool BuildCustomPath(const std::vector<D3DXVECTOR3>& points);
  bool BuildCustomPathPolyline(const std::vector<D3DXVECTOR3>& points);
  bool BuildPathToPoint(const D3DXVECTOR3& start, const D3DXVECTOR3& target);
  bool SetSegment(const D3DXVECTOR3& start, const D3DXVECTOR3& end);
  bool BuildRoundPath(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, const D3DXVECTOR3& end);
  bool BuildIntermediatePath(float distance, CPath& target, float extra, float* join);
  void DrawDebug(CDebugInfo* debug);
  // Polyline kind through the points with their running lengths.
  void SetPolyline(const std::vector<D3DXVECTOR3>& points);

  WalkSurface* m_pSurface = nullptr;
  std::vector<NetNode*> m_Nodes;
  CBezierPath m_Bezier;
  std::vector<PolylinePoint> m_Polyline;
  D3DXVECTOR3 m_vSegmentEnd = D3DXVECTOR3(0, 0, 0);
  D3DXVECTOR3 m_vSegmentStart = D3DXVECTOR3(0, 0, 0);
  D3DXVECTOR3 m_vPosition = D3DXVECTOR3(0, 0, 0);
  D3DXVECTOR3 m_vDirection = D3DXVECTOR3(0, 0, 0);
  PathKind m_Kind = PathKind::None;
  D3DXVECTOR3 m_vArcCentre = D3DXVECTOR3(0, 0, 0);
  float m_fArcRadius = 0.0f;
  float m_fArcStartAngle = 0.0f;
  float m_fArcSpan = 0.0f;
  int m_ArcTurn = 1;
  bool m_bPlaceOnSurface = true;
  bool m_bLoop = false;
  bool m_bSmooth = true;
};
