/*
 * Holds a route as a curve, polyline, segment or arc and finds the point that lies a given length
 * along it. CPath's build methods store their points and set m_Kind, which decides what a lookup
 * reads, so data of another kind may stay behind unread. Curves go through CBezierPath: AddPoint
 * chains cubics, and the first lookup after a change resamples them into a spline. A CPath lookup
 * also stores its position, and for some kinds its direction, in the path. BuildIntermediatePath
 * reads that direction straight after its lookups, so the order of those calls matters.
 */
#include "Path.h"

#include <algorithm>
#include <cmath>

#include "DebugInfo.h"
#include "Log.h"
#include "RegularNet.h"
#include "UnitGeometry.h"
#include "WalkSurface.h"

namespace {

float Length(const D3DXVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

D3DXVECTOR3 Mid(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return (a + b) * 0.5f; }

// An exact comparison without tolerance: it catches only a segment whose ends are the same, which
// has no direction to normalise.
bool Equal(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

CBezierPath& CBezierPath::operator=(const CBezierPath& other) {
  if (this == &other) return *this;
  m_ControlPoints = other.m_ControlPoints;
  m_Segments = other.m_Segments;
  m_fChainLength = other.m_fChainLength;
  m_ChordsPerSegment = other.m_ChordsPerSegment;
  m_Spline = other.m_Spline;
  // Copying the vector above copied only shared pointers. Each segment is cloned here so that
  // rebuilding one path's spline leaves the other's alone.
  for (auto& segment : m_Spline.m_Segments) segment = std::make_shared<CSpline::TSplineSegment>(*segment);
  m_bBuilt = other.m_bBuilt;
  m_SamplesPerSegment = other.m_SamplesPerSegment;
  m_vDirection = other.m_vDirection;
  return *this;
}

// Fewer than four points make no curve. The fourth makes the first cubic and each later point adds
// one more, so n points give n - 3 curves. The chain meets its first and last points, while the
// points between only pull it towards them.
void CBezierPath::AddPoint(const D3DXVECTOR3& point) {
  m_bBuilt = false;
  m_ControlPoints.push_back(point);
  const size_t n = m_ControlPoints.size();
  const std::vector<D3DXVECTOR3>& p = m_ControlPoints;
  if (n < 4) return;
  BezierSegment segment;
  if (n == 4) {
    segment = {0.0f, 0.0f, p[0], p[1], p[2], p[3]};
  } else {
    // Split the last curve at its middle: only its first half stays in use.
    const BezierSegment& last = m_Segments.back();
    // Repeated halving of the control polygon gives the curve's middle point, Mid(l, r), and the
    // handle r that follows it. Starting the new curve with these two makes it leave in the
    // direction the old one had there.
    const D3DXVECTOR3 m01 = Mid(last.p0, last.p1), m12 = Mid(last.p1, last.p2), m23 = Mid(last.p2, last.p3);
    const D3DXVECTOR3 l = Mid(m01, m12), r = Mid(m12, m23);
    // The old curve keeps its full m_fEnd, so the ranges overlap. If the first curve covers 0 to
    // 10, the second starts at 5, and with a length of 8 it ends at 13. BuildLengthTable maps
    // length to u linearly, so 5 is u = 0.5 on the first curve, just where the second begins.
    const float start = last.m_fEnd - (last.m_fEnd - last.m_fStart) * 0.5f;
    segment = {start, 0.0f, Mid(l, r), r, p[n - 2], p[n - 1]};
  }
  segment.m_fEnd = segment.m_fStart + SegmentLength(segment.p0, segment.p1, segment.p2, segment.p3);
  m_Segments.push_back(segment);
  m_fChainLength = segment.m_fEnd;
}

void CBezierPath::Clear() {
  m_ControlPoints.clear();
  m_Segments.clear();
  m_fChainLength = 0.0f;
  m_Spline.m_Points.clear();
  m_Spline.m_Segments.clear();
  m_bBuilt = false;
}

// A single point is not enough to build from, so its stored distance is returned as it is.
float CBezierPath::SplineLength() {
  if (m_Spline.m_Points.empty()) return 0.0f;
  if (m_Spline.m_bDirty && m_Spline.m_Points.size() >= 2) m_Spline.Build();
  return m_Spline.m_Points.back().distance;
}

// This is the length of the resampled spline, not m_fChainLength, so it is on the same scale as
// the distances that lookups take.
float CBezierPath::GetLength() {
  if (!m_bBuilt) BuildLengthTable();
  return SplineLength();
}

bool CBezierPath::GetPointAtDistance(float distance, D3DXVECTOR3* point) {
  if (!m_bBuilt) BuildLengthTable();
  if (!m_Spline.GetPoint(distance, point)) return false;
  m_vDirection = m_Spline.m_Direction;
  return true;
}

// Samples the chain at even steps and then appends the last control point. One curve of length 12
// with 3 samples gives a spacing of 4: samples at 0 and 4, then the end, because at 8 no more than
// one spacing is left.
void CBezierPath::BuildLengthTable() {
  m_Spline.m_Points.clear();
  m_Spline.m_Segments.clear();
  // Without curves this is 0 / 0. The comparison below is then false, and the table gets just the
  // last control point, if there is one.
  const float spacing = m_fChainLength / static_cast<float>(static_cast<int>(m_Segments.size()) * m_SamplesPerSegment);
  if (m_fChainLength > spacing) {
    float d = 0.0f;
    do {
      if (m_ControlPoints.size() >= 4 && d >= 0.0f && d <= m_fChainLength) {
        // The search runs from the newest curve back, because ranges overlap and the later curve
        // must win. Searching forwards would follow the second half of each old curve, which
        // AddPoint has replaced.
        for (auto segment = m_Segments.rbegin(); segment != m_Segments.rend(); ++segment) {
          if (segment->m_fStart <= d && d <= segment->m_fEnd) {
            const float u = (d - segment->m_fStart) / (segment->m_fEnd - segment->m_fStart);
            const D3DXVECTOR3 sample = Evaluate(segment->p0, segment->p1, segment->p2, segment->p3, u);
            m_vDirection =
                Normalised(Evaluate(segment->p0, segment->p1, segment->p2, segment->p3, u + 0.01f) - sample);
            m_Spline.m_Points.push_back({0.0f, sample});
            break;
          }
        }
      }
      d += spacing;
    } while (m_fChainLength - d > spacing);
  }
  if (!m_ControlPoints.empty()) m_Spline.m_Points.push_back({0.0f, m_ControlPoints.back()});
  // The spline is only marked here; SplineLength builds it when the length is next needed.
  m_Spline.m_bDirty = 1;
  m_bBuilt = true;
}

// Weighs the four points with the cubic Bernstein polynomials, worked in double. u is not clamped,
// which lets BuildLengthTable look 0.01 ahead even from the end of a curve.
D3DXVECTOR3 CBezierPath::Evaluate(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                                  const D3DXVECTOR3& p3, float u) {
  const double t = u, s = 1.0 - t;
  const double w0 = s * s * s, w1 = 3.0 * t * s * s, w2 = 3.0 * t * t * s, w3 = t * t * t;
  return D3DXVECTOR3(static_cast<float>(w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x),
                     static_cast<float>(w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y),
                     static_cast<float>(w0 * p0.z + w1 * p1.z + w2 * p2.z + w3 * p3.z));
}

// Adds up straight chords, so the result never exceeds the true length by more than rounding.
// m_ChordsPerSegment must be positive.
float CBezierPath::SegmentLength(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                                 const D3DXVECTOR3& p3) const {
  const float step = 1.0f / static_cast<float>(m_ChordsPerSegment);
  float length = 0.0f;
  D3DXVECTOR3 previous = p0;
  for (float u = step; u < 1.0f; u += step) {
    const D3DXVECTOR3 point = Evaluate(p0, p1, p2, p3, u);
    length += Length(point - previous);
    previous = point;
  }
  // The last chord goes to p3 itself, so rounding in the summed u cannot leave a gap at the end.
  return length + Length(p3 - previous);
}

// A false result does not mean that no point was written. Past the end, a curve, polyline or
// segment still writes its end point, which a caller can use as the final position. The kinds
// differ at exactly the full length: a curve returns true there, a polyline or segment false.
bool CPath::GetPointAtDistance(float& distance, D3DXVECTOR3* point) {
  if (m_Kind != PathKind::None && m_bLoop) {
    const float length = GetLength();
    // The caller's variable is wrapped too: on a loop of length 10, a distance of 23 comes back as
    // 3. A distance equal to the length stays as it is.
    if (!(distance <= length)) distance = std::fmod(distance, length);
  }
  const float d = distance;
  switch (m_Kind) {
    case PathKind::None:
      return false;
    case PathKind::Bezier: {
      // The table must exist before SplineLength is asked, or the length would be that of an old
      // or empty spline.
      if (!m_Bezier.m_bBuilt) m_Bezier.BuildLengthTable();
      const float length = m_Bezier.SplineLength();
      const bool inside = !(d > length);
      if (m_Bezier.GetPointAtDistance(inside ? d : length, &m_vPosition)) m_vDirection = m_Bezier.m_vDirection;
      *point = m_vPosition;
      return inside;
    }
    case PathKind::Polyline: {
      if (m_Polyline.empty()) return false;
      const PolylinePoint& last = m_Polyline.back();
      // This test also keeps the search below in range: once d is less than the last running
      // length, the loop must stop at or before the last point.
      if (d >= last.m_fLength || m_Polyline.size() < 2) {
        m_vPosition = *point = last.m_vPoint;
        if (m_Polyline.size() >= 2) m_vDirection = Normalised(last.m_vPoint - m_Polyline[m_Polyline.size() - 2].m_vPoint);
        return false;
      }
      size_t i = 1;
      while (m_Polyline[i].m_fLength <= d) ++i;
      // The two ends are weighted by the length left to the other. With running lengths 0, 5 and
      // 12 and d = 8, the leg is 5 to 12 and the point is (4a + 3b) / 7.
      const PolylinePoint& a = m_Polyline[i - 1];
      const PolylinePoint& b = m_Polyline[i];
      const float span = b.m_fLength - a.m_fLength;
      // A leg of no length (repeated points) has only its end.
      m_vPosition = *point =
          span > 0.0f ? (a.m_vPoint * (b.m_fLength - d) + b.m_vPoint * (d - a.m_fLength)) / span : b.m_vPoint;
      m_vDirection = Normalised(b.m_vPoint - a.m_vPoint);
      return true;
    }
    case PathKind::Segment: {
      if (Equal(m_vSegmentStart, m_vSegmentEnd)) {
        m_vPosition = *point = m_vSegmentStart;
        return false;
      }
      const D3DXVECTOR3 u = Normalised(m_vSegmentEnd - m_vSegmentStart);
      const float length = Length(m_vSegmentEnd - m_vSegmentStart);
      const bool inside = d < length;
      // m_vDirection is not touched here, since SetSegment has already set it for the whole
      // segment.
      m_vPosition = m_vSegmentStart + u * (inside ? d : length);
      if (m_bPlaceOnSurface && m_pSurface)
        m_pSurface->PlaceOnSurface(&m_vPosition, inside ? m_vPosition.x : m_vSegmentEnd.x,
                                   inside ? m_vPosition.y : m_vSegmentEnd.y);
      *point = m_vPosition;
      return inside;
    }
    case PathKind::Arc: {
      // Length divided by radius gives the angle travelled in radians, which is compared with the
      // span.
      const float a = d / m_fArcRadius;
      if (a >= m_fArcSpan) return false;
      const float theta = m_ArcTurn == 1 ? m_fArcStartAngle - a : m_fArcStartAngle + a;
      // Only x and y are computed, so the z that the caller put in the point goes into the surface
      // placement, or stays if there is none.
      point->x = m_vArcCentre.x + m_fArcRadius * std::cos(theta);
      point->y = m_vArcCentre.y + m_fArcRadius * std::sin(theta);
      if (m_bPlaceOnSurface && m_pSurface && !m_pSurface->PlaceOnSurface(point, point->x, point->y)) return false;
      m_vPosition = *point;
      const D3DXVECTOR3 v = m_vPosition - m_vArcCentre;
      // The tangent is the radius turned by a quarter. For a radius along +x, a turn of 1 gives
      // -y, which matches the falling angle above.
      m_vDirection = m_ArcTurn == 1 ? Normalised(D3DXVECTOR3(v.y, -v.x, 0.0f)) : Normalised(D3DXVECTOR3(-v.y, v.x, 0.0f));
      return true;
    }
  }
  return false;
}

float CPath::GetLength() {
  switch (m_Kind) {
    case PathKind::None:
      return 0.0f;
    case PathKind::Bezier:
      return m_Bezier.GetLength();
    case PathKind::Polyline:
      return m_Polyline.empty() ? 0.0f : m_Polyline.back().m_fLength;
    case PathKind::Segment:
      return Length(m_vSegmentEnd - m_vSegmentStart);
    case PathKind::Arc:
      return m_fArcSpan * m_fArcRadius;
  }
  return 0.0f;
}

// Leaves m_bLoop and the segment and arc fields alone; the custom path builders clear the loop
// flag themselves.
void CPath::Reset() {
  m_Kind = PathKind::None;
  m_Nodes.clear();
  m_Polyline.clear();
  m_Bezier.Clear();
}

// Stores each point with the length walked so far: legs of 3 and 4 give 0, 3 and 7.
// GetPointAtDistance relies on these never falling from one point to the next.
void CPath::SetPolyline(const std::vector<D3DXVECTOR3>& points) {
  m_Kind = PathKind::Polyline;
  m_Polyline.clear();
  for (size_t i = 0; i < points.size(); ++i) {
    const float length = i == 0 ? 0.0f : m_Polyline.back().m_fLength + Length(points[i] - points[i - 1]);
    m_Polyline.push_back({length, points[i]});
  }
}

// Two or three points become a polyline because a cubic needs four. From four points on, the route
// need not touch the inner ones; BuildCustomPathPolyline is the choice when each must be met. The
// loop flag is cleared, so a caller that wants a loop sets it afterwards.
bool CPath::BuildCustomPath(const std::vector<D3DXVECTOR3>& points) {
  m_bLoop = false;
  Reset();
  if (points.size() < 2) {
    LogPrintf(MainLog, "Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n");
    return false;
  }
  if (points.size() <= 3) {
    SetPolyline(points);
    return true;
  }
  m_Kind = PathKind::Bezier;
  for (const D3DXVECTOR3& point : points) m_Bezier.AddPoint(point);
  return true;
}

bool CPath::BuildCustomPathPolyline(const std::vector<D3DXVECTOR3>& points) {
  m_bLoop = false;
  Reset();
  if (points.size() < 2) {
    LogPrintf(MainLog, "Error at function CPath::BuildCustomPathPolyline not enough points, must be at least 2.\n");
    return false;
  }
  SetPolyline(points);
  return true;
}

// If no node lies near the target, the old route stays, apart from its loop flag. Later failures
// leave the kind at None, so lookups return false.
bool CPath::BuildPathToPoint(const D3DXVECTOR3& start, const D3DXVECTOR3& target) {
  m_bLoop = false;
  NetNode* node = m_pSurface ? m_pSurface->FindNodeNear(target.x, target.y) : nullptr;
  if (!node) return false;
  m_Kind = PathKind::None;
  if (!m_pSurface->m_bReady) return false;
  // The search appends to the list it is given, so the old nodes must go first.
  m_Nodes.clear();
  if (!m_pSurface->m_Net.FindPathFromPosition(start, node, &m_Nodes, m_bSmooth)) return false;
  const size_t n = m_Nodes.size();
  if (n == 0) return false;
  const D3DXVECTOR3 end(target.x, target.y, node->z);
  if (n <= 5) {
    std::vector<D3DXVECTOR3> points{start};
    for (const NetNode* step : m_Nodes) points.push_back(step->Position());
    SetPolyline(points);
    // The end point has the last node's height, so the flat distance is the full length of the
    // tail. A target right on the node adds no second point.
    const float tail = std::hypot(target.x - node->x, target.y - node->y);
    if (tail > 0.0f) m_Polyline.push_back({m_Polyline.back().m_fLength + tail, end});
    return true;
  }
  m_Kind = PathKind::Bezier;
  m_Bezier.Clear();
  m_Bezier.AddPoint(start);
  // The first and last nodes are left out, as the real start and target stand in for them. Six
  // nodes thus give six control points and three curves.
  for (size_t i = 1; i + 1 < n; ++i) m_Bezier.AddPoint(m_Nodes[i]->Position());
  m_Bezier.AddPoint(end);
  return true;
}

bool CPath::SetSegment(const D3DXVECTOR3& start, const D3DXVECTOR3& end) {
  m_bLoop = false;
  m_vSegmentStart = start;
  m_vSegmentEnd = end;
  m_Kind = PathKind::Segment;
  // With equal ends the previous direction is kept.
  if (!Equal(start, end)) m_vDirection = Normalised(end - start);
  return true;
}

// Runs from start to end round the centre by the shorter way, while the radius changes evenly. For
// a quarter turn from radius 10 to radius 20, the steps are 9 degrees, and the fifth point lies at
// 45 degrees with radius 15.
bool CPath::BuildRoundPath(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, const D3DXVECTOR3& end) {
  m_bLoop = false;
  m_Kind = PathKind::Bezier;
  m_Bezier.Clear();
  const D3DXVECTOR3 a = start - centre, b = end - centre;
  const float ra = Length(a), rb = Length(b);
  const D3DXVECTOR3 na = Normalised(a), nb = Normalised(b);
  D3DXVECTOR3 cross;
  D3DXVec3Cross(&cross, &na, &nb);
  // Using both sine and cosine gives an angle from 0 to pi that stays accurate for nearly parallel
  // vectors. The side to turn to comes from cross.z.
  const float phi = std::atan2(Length(cross), D3DXVec3Dot(&na, &nb));
  const float sense = cross.z > 0.0f ? 1.0f : -1.0f;
  m_Bezier.AddPoint(start);
  float turn = 0.0f;
  for (int i = 1; i <= 9; ++i) {
    turn += sense * phi * 0.1f;
    const D3DXVECTOR3 v(na.x * std::cos(turn) - na.y * std::sin(turn), na.x * std::sin(turn) + na.y * std::cos(turn),
                        na.z);
    const float r = (1.0f - 0.1f * i) * ra + 0.1f * i * rb;
    m_Bezier.AddPoint(centre + r * v);
  }
  m_Bezier.AddPoint(end);
  return true;
}

// Makes this path a link from its own point at `distance` to the target path, and stores in `join`
// the length at which the target takes over. With no extra it is a straight segment to the nearest
// sample; otherwise a single cubic that joins further along.
bool CPath::BuildIntermediatePath(float distance, CPath& target, float extra, float* join) {
  D3DXVECTOR3 start;
  if (!GetPointAtDistance(distance, &start)) {
    LogPrintf(MainLog, "Error at function CPath::BuildIntermediatePath, failed to get initial position on this path.\n");
    return false;
  }
  // Copied now, because this path is rebuilt below and its direction may change.
  const D3DXVECTOR3 startDirection = m_vDirection;
  const float step = target.GetLength() * 0.033333335f;
  float nearestDistance = 0.0f, best = 0.0f;
  D3DXVECTOR3 nearest(0, 0, 0);
  for (int i = 0; i <= 30; ++i) {
    float d = static_cast<float>(i) * step;
    D3DXVECTOR3 sample;
    if (!target.GetPointAtDistance(d, &sample)) {
      LogPrintf(MainLog,
                "Error at function CPath::BuildIntermediatePath, failed to get nearest position on new path.\n");
      return false;
    }
    const float gap = Length(sample - start);
    // The strict comparison keeps the earliest of equally near samples.
    if (i == 0 || gap < best) {
      best = gap;
      nearestDistance = d;
      nearest = sample;
    }
  }
  if (extra == 0.0f) {
    SetSegment(start, nearest);
    *join = nearestDistance;
    return true;
  }
  m_bLoop = false;
  Reset();
  m_Kind = PathKind::Bezier;
  // Both handles are a third of the extra length. With extra = 30, the curve leaves 10 units along
  // the old direction and arrives over 10 units along the target's, so neither end has a kink.
  const float t = extra * 0.33333334f;
  m_Bezier.AddPoint(start);
  m_Bezier.AddPoint(start + t * startDirection);
  // A named variable, because the lookup wraps it on a looping target; `join` then receives the
  // wrapped distance.
  float j = nearestDistance + extra;
  D3DXVECTOR3 end;
  if (!target.GetPointAtDistance(j, &end)) {
    LogPrintf(MainLog,
              "Error at function CPath::BuildIntermediatePath, failed to get additional position on new path.\n");
    Reset();
    return false;
  }
  m_Bezier.AddPoint(end - t * target.m_vDirection);
  m_Bezier.AddPoint(end);
  *join = j;
  return true;
}

void DrawPathMarker(CDebugInfo* debug, const D3DXVECTOR3& p, float s, const D3DXCOLOR& colour) {
  const D3DXVECTOR3 top(p.x, p.y, p.z + s);
  // The four ends lie level with the top, a quarter of the size out, so the lines from p form a
  // pyramid standing on its tip.
  const D3DXVECTOR3 ends[4] = {{p.x + s / 4, p.y, p.z + s}, {p.x - s / 4, p.y, p.z + s},
                               {p.x, p.y + s / 4, p.z + s}, {p.x, p.y - s / 4, p.z + s}};
  debug->AddLine(p, top, colour);
  for (const D3DXVECTOR3& end : ends) debug->AddLine(p, end, colour);
  for (const D3DXVECTOR3& end : ends) debug->AddLine(top, end, colour);
}

void CPath::DrawDebug(CDebugInfo* debug) {
  const float s = m_pSurface ? std::max(m_pSurface->m_Net.m_fCellWidth, m_pSurface->m_Net.m_fCellHeight) : 100.0f;
  const D3DXCOLOR red(1, 0, 0, 1), blue(0, 0, 1, 1), green(0, 1, 0, 1), white(1, 1, 1, 1);
  auto marker = [&](const D3DXVECTOR3& p) { DrawPathMarker(debug, p, s, red); };
  const bool loop = m_bLoop;
  // Looping is switched off so that lookups near the end are not wrapped to the start. The flag is
  // put back on the last line, so the function must not return early.
  m_bLoop = false;
  switch (m_Kind) {
    case PathKind::Bezier:
      if (!m_Bezier.m_ControlPoints.empty()) {
        if (!m_Bezier.m_bBuilt) m_Bezier.BuildLengthTable();
        m_Bezier.m_Spline.DrawDebug(blue);
        D3DXVECTOR3 p;
        if (m_Bezier.GetPointAtDistance(0.0f, &p)) marker(p);
        if (m_Bezier.GetPointAtDistance(m_Bezier.GetLength() - 0.01f, &p)) marker(p);
      }
      break;
    case PathKind::Polyline:
      if (m_Polyline.size() >= 2) {
        marker(m_Polyline.front().m_vPoint);
        for (size_t i = 1; i < m_Polyline.size(); ++i)
          debug->AddLine(m_Polyline[i - 1].m_vPoint, m_Polyline[i].m_vPoint, i % 2 ? blue : red);
        marker(m_Polyline.back().m_vPoint);
      }
      break;
    case PathKind::Segment:
      debug->AddLine(m_vSegmentStart, m_vSegmentEnd, blue);
      break;
    case PathKind::Arc:
      // Nine of ten parts are drawn, since an arc lookup at the full length returns false.
      for (int i = 1; i <= 9; ++i) {
        float from = (i - 1) * 0.1f * m_fArcSpan * m_fArcRadius, to = i * 0.1f * m_fArcSpan * m_fArcRadius;
        // An arc lookup leaves z to the caller, so both points start from the last known position.
        D3DXVECTOR3 a = m_vPosition, b = m_vPosition;
        if (GetPointAtDistance(from, &a) && GetPointAtDistance(to, &b)) debug->AddLine(a, b, green);
      }
      break;
    case PathKind::None:
      break;
  }
  if (UseAltPathFinding)
    for (const NetNode* node : m_Nodes) debug->AddAxes(node->Position(), s, white);
  m_bLoop = loop;
}
