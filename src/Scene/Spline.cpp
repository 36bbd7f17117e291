/*
 * Turns control points into a chain of Catmull-Rom segments and answers queries by distance
 * travelled along them. Build makes one segment per neighbouring pair of points, and AddSegment
 * gives each its start and end distance. A query finds the segment covering the distance, converts
 * it to a fraction of that segment's length, then uses the segment's table to get the curve
 * parameter. Queries and DrawDebug build first while m_bDirty is set, so points edited after a
 * build count only once the flag is set again or Build is called.
 */
#include "Spline.h"

#include <algorithm>

#include "DebugInfo.h"
#include "Log.h"

D3DXVECTOR3 CSpline::TSplineSegment::Curve(float t) const {
  D3DXVECTOR3 out;
  D3DXVec3CatmullRom(&out, &m_P0, &m_P1, &m_P2, &m_P3, t);
  return out;
}

void CSpline::TSplineSegment::ComputeLength() {
  m_fLength = 0.0f;
  D3DXVECTOR3 previous = m_P1;
  // The first chord spans 0 to 0.1 and the rest 0.05 each; the bound lies just above 1 so that
  // accumulated rounding does not drop the end point.
  for (float t = 0.1f; t < 1.000001f; t += 0.05f) {
    const D3DXVECTOR3 p = Curve(t);
    const D3DXVECTOR3 step = p - previous;
    m_fLength += D3DXVec3Length(&step);
    previous = p;
  }

  m_LengthTable.assign(m_nSampleCount + 1, 0.0f);
  previous = m_P1;
  float sum = 0.0f;
  for (int i = 0; i <= m_nSampleCount; ++i) {
    const D3DXVECTOR3 p = Curve(static_cast<float>(i) / m_nSampleCount);
    const D3DXVECTOR3 step = p - previous;
    sum += D3DXVec3Length(&step);
    previous = p;
    // A segment between equal points has no length: its fractions stay 0.
    m_LengthTable[i] = m_fLength > 0.0f ? sum / m_fLength : 0.0f;
  }
  // These chords are coarser than those behind m_fLength, so the sum can end below 1; forcing the
  // last entry lets fraction 1 find its interval.
  m_LengthTable[m_nSampleCount] = 1.0f;
}

D3DXVECTOR3 CSpline::TSplineSegment::GetPoint(float fraction) {
  for (int i = 1; i <= m_nSampleCount; ++i) {
    if (fraction > m_LengthTable[i]) continue;
    const float step = m_LengthTable[i] - m_LengthTable[i - 1];
    // Interpolates inside the interval: with 10 samples, entries 3 and 4 at 0.2 and 0.3 and a
    // fraction of 0.25, t is (0.5 + 3) / 10 = 0.35.
    const float t = ((step > 0.0f ? (fraction - m_LengthTable[i - 1]) / step : 0.0f) + (i - 1)) / m_nSampleCount;
    const D3DXVECTOR3 p = Curve(t);
    const D3DXVECTOR3 back = p - Curve(t - 0.01f);
    D3DXVec3Normalize(&m_Direction, &back);
    return p;
  }
  LogPrintf(MainLog, "Error! %f\n", fraction);
  return m_P2;
}

void CSpline::AddSegment(TSplinePoint& a, TSplinePoint& b, TSplinePoint& c, TSplinePoint& d) {
  auto segment = std::make_shared<TSplineSegment>();
  segment->m_fStartDistance = m_Segments.empty() ? 0.0f : m_Segments.back()->m_fEndDistance;
  segment->m_P0 = a.position;
  segment->m_P1 = b.position;
  segment->m_P2 = c.position;
  segment->m_P3 = d.position;
  segment->ComputeLength();
  segment->m_fEndDistance = segment->m_fStartDistance + segment->m_fLength;
  // The end distance goes back into the caller's point, which is how DrawDebug gets the whole
  // length from the last one.
  c.distance = segment->m_fEndDistance;
  m_Segments.push_back(segment);
}

void CSpline::Build() {
  m_Segments.clear();
  if (m_Points.size() < 2) {
    LogPrintf(MainLog, "Error: spline must have more than one point!");
    return;
  }
  // Cleared only past the size check, so a spline with too few points tries again at the next
  // query.
  m_bDirty = 0;
  const int n = static_cast<int>(m_Points.size());
  // The end points stand in for their absent neighbours: four points give segments from points
  // (0,0,1,2), (0,1,2,3) and (1,2,3,3).
  for (int k = 0; k + 1 < n; ++k)
    AddSegment(m_Points[std::max(k - 1, 0)], m_Points[k], m_Points[k + 1], m_Points[std::min(k + 2, n - 1)]);
}

bool CSpline::GetPoint(float distance, D3DXVECTOR3* position) {
  if (m_bDirty) Build();
  // The segments follow each other: the first one ending at or after the
  // distance is the only candidate.
  auto at = std::lower_bound(m_Segments.begin(), m_Segments.end(), distance,
                             [](const std::shared_ptr<TSplineSegment>& segment, float d) {
                               return segment->m_fEndDistance < d;
                             });
  for (; at != m_Segments.end(); ++at) {
    const auto& segment = *at;
    if (distance < segment->m_fStartDistance || distance > segment->m_fEndDistance) continue;
    const float span = segment->m_fEndDistance - segment->m_fStartDistance;
    *position = segment->GetPoint(span > 0.0f ? (distance - segment->m_fStartDistance) / span : 0.0f);
    m_Direction = segment->m_Direction;
    return true;
  }
  return false;
}

namespace {

DWORD ColourChannel(float c) {
  if (c >= 1.0f) return 255;
  return c > 0.0f ? static_cast<DWORD>(c * 255.0f) : 0;
}

}  // namespace

// Sampling goes through GetPoint, so drawing also changes m_Direction.
void CSpline::DrawDebug(const D3DXCOLOR& colour) {
  const D3DXCOLOR drawn(static_cast<DWORD>(ColourChannel(colour.a) << 24 | ColourChannel(colour.r) << 16 |
                                           ColourChannel(colour.g) << 8 | ColourChannel(colour.b)));
  if (m_bDirty) Build();
  if (m_Points.empty()) return;
  CDebugInfo* overlay = CDebugInfo::Instance();
  const float length = m_Points.back().distance;
  D3DXVECTOR3 previous = m_Points.front().position;
  for (int i = 0; i < 1000; ++i) {
    D3DXVECTOR3 p;
    if (!GetPoint(i * 0.001f * length, &p)) continue;
    overlay->AddLine(previous, p, drawn);
    previous = p;
  }
  for (const TSplinePoint& point : m_Points) overlay->AddBox(point.position, 5.0f, drawn);
}
