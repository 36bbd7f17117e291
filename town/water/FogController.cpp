/*
 * Works out a fog colour and density for a view direction from tuned values. Init sizes the ring
 * of keys and links it, the start angle and the two pitch bands to the tuning tree.
 * GetCameraAngles reads a yaw and pitch from the camera's view matrix; Interpolate takes such a
 * pair, blends two neighbouring keys by yaw and then moves the result toward a band by pitch. The
 * result stays in m_OutColor and m_fOutDensity, and FogColorWord packs a colour into one word.
 */
#include "FogController.h"

#include <Camera.h>
#include <TuningControl.h>
#include <Log.h>

#include <cmath>

namespace {

const float kTwoPi = 6.2831855f;
const float kQuarterPi = 0.7853982f;

// Clamps, then rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. NaN fails both comparisons
// and gives 0.
DWORD ChannelByte(float value) {
  if (value >= 1.0f) return 255;
  if (value > 0.0f) return static_cast<DWORD>(value * 255.0f + 0.5f);
  return 0;
}

D3DXCOLOR Blend(const D3DXCOLOR& a, const D3DXCOLOR& b, float t) {
  return D3DXCOLOR((1 - t) * a.r + t * b.r, (1 - t) * a.g + t * b.g, (1 - t) * a.b + t * b.b, (1 - t) * a.a + t * b.a);
}

}  // namespace

D3DCOLOR FogColorWord(const D3DXCOLOR& color) {
  return (ChannelByte(color.a) << 24) | (ChannelByte(color.r) << 16) | (ChannelByte(color.g) << 8) |
         ChannelByte(color.b);
}

float FogController::DegToRad(float degrees) { return degrees * 0.017453292f; }

float FogController::Wrap(float angle) {
  // fmod keeps the sign of its argument, so -pi / 2 stays negative here and is lifted to 3 pi / 2
  // below.
  const float r = std::fmod(angle, kTwoPi);
  if (r < 0) return r + kTwoPi;
  if (r > kTwoPi) return r - kTwoPi;
  return r;
}

float FogController::AngleDistance(float a, float b) {
  const float from = Wrap(a), to = Wrap(b);
  // From 350 to 10 degrees this gives 10 + 360 - 350 = 20 rather than -340.
  return to >= from ? to - from : to + kTwoPi - from;
}

void FogController::Init(TuningControl* tuning, const std::string& prefix, const std::string& suffix) {
  // Sized before the links, because SetPoint drops an index outside the ring, and before the null
  // test, so that Interpolate has its keys even without tuning.
  m_KeyPoints.resize(8);
  if (!tuning) return;
  // With the suffix Sea a point's red key ends in .Points.45.Color_Sea.R, without a suffix in
  // .Points.45.R. The bands keep the word Color in both cases.
  const std::string colorPart = suffix.empty() ? "." : ".Color_" + suffix + ".";
  const std::string densityPart = suffix.empty() ? ".Density" : ".Density_" + suffix;
  const std::string bandColor = suffix.empty() ? "Color." : "Color_" + suffix + ".";
  const std::string bandDensity = suffix.empty() ? "Density" : "Density_" + suffix;

  tuning->AddParameterLink(prefix + ".StartAngle", [this](float degrees) { SetStartAngle(DegToRad(degrees)); });
  for (unsigned i = 0; i < 8; ++i) {
    const std::string point = prefix + ".Points." + FormatString("%u", 45 * i);
    const float angle = DegToRad(static_cast<float>(45 * i));
    tuning->AddParameterLink(point + colorPart + "R", point + colorPart + "G", point + colorPart + "B",
                             point + densityPart, [this, i, angle](float r, float g, float b, float density) {
                               SetPoint(i, angle, D3DXCOLOR(r, g, b, 1.0f), density);
                             });
  }
  const std::string hi = prefix + ".HorizHiAngle.";
  tuning->AddParameterLink(hi + "MinAngle", hi + "MaxAngle", hi + bandColor + "R", hi + bandColor + "G",
                           hi + bandColor + "B", [this](float minAngle, float maxAngle, float r, float g, float b) {
                             SetHorizHiAngle(minAngle, maxAngle, D3DXCOLOR(r, g, b, 1.0f));
                           });
  tuning->AddParameterLink(hi + bandDensity, [this](float density) { m_fHighDensity = density; });
  const std::string low = prefix + ".HorizLowAngle.";
  tuning->AddParameterLink(low + "MinAngle", low + "MaxAngle", low + bandColor + "R", low + bandColor + "G",
                           low + bandColor + "B", [this](float minAngle, float maxAngle, float r, float g, float b) {
                             SetHorizLowAngle(minAngle, maxAngle, D3DXCOLOR(r, g, b, 1.0f));
                           });
  tuning->AddParameterLink(low + bandDensity, [this](float density) { m_fLowDensity = density; });
}

// Lays the keys out again, 45 degrees apart from the new start. SetPoint adds the same start to
// the angle it is given, so the links made in Init lead to the same ring whichever fires first.
void FogController::SetStartAngle(float angle) {
  m_fStartAngle = angle;
  float value = angle;
  for (FogKeyPoint& point : m_KeyPoints) {
    point.angle = Wrap(value);
    value += kQuarterPi;
  }
}

void FogController::SetPoint(unsigned index, float angle, const D3DXCOLOR& color, float density) {
  if (index >= m_KeyPoints.size()) return;
  FogKeyPoint& point = m_KeyPoints[index];
  point.angle = Wrap(angle + m_fStartAngle);
  point.color = color;
  point.density = density;
}

void FogController::SetHorizHiAngle(float minAngle, float maxAngle, const D3DXCOLOR& color) {
  m_fHighMinAngle = DegToRad(minAngle);
  m_fHighMaxAngle = DegToRad(maxAngle);
  m_HighColor = color;
}

void FogController::SetHorizLowAngle(float minAngle, float maxAngle, const D3DXCOLOR& color) {
  m_fLowMinAngle = DegToRad(minAngle);
  m_fLowMaxAngle = DegToRad(maxAngle);
  m_LowColor = color;
}

void FogController::GetCameraAngles(float* yaw, float* pitch) {
  *yaw = *pitch = 0;
  if (!m_pCamera) return;
  m_pCamera->UpdateView();
  const D3DXMATRIX& view = m_pCamera->m_View;
  const float m13 = view._13, m23 = view._23, m33 = view._33;
  // The third column of the view matrix is the view direction. asin covers only the half where m13
  // is not negative, so the other half is mirrored: (-1, 0) gives 0 and then pi. A view straight
  // up or down divides 0 by 0, and the NaN becomes 0.
  float h = std::asin(m23 / std::sqrt(m13 * m13 + m23 * m23));
  if (std::isnan(h)) h = 0;
  else if (m13 < 0) h = D3DX_PI - h;
  *yaw = Wrap(-h);
  // Looking toward positive z gives a negative pitch, which is why Interpolate tests the high band
  // with -pitch.
  const float p = -std::asin(m33);
  *pitch = std::isnan(p) ? 0 : p;
}

void FogController::Interpolate(float yaw, float pitch) {
  if (m_KeyPoints.size() < 2) return;
  D3DXCOLOR color;
  float density = 0;
  bool matched = false;
  for (size_t k = 1; k < m_KeyPoints.size() && !matched; ++k) {
    const FogKeyPoint& prev = m_KeyPoints[k - 1];
    const FogKeyPoint& cur = m_KeyPoints[k];
    // A segment that crosses 0 gets its end raised by a full turn, and yaw is also tried one turn
    // later. Between keys at 350 and 10 degrees the range is 350 to 370, so yaw 5 matches as 365.
    const float end = cur.angle >= prev.angle ? cur.angle : cur.angle + kTwoPi;
    const float wrapped = yaw + kTwoPi;
    if (!((prev.angle <= yaw && yaw <= end) || (prev.angle <= wrapped && wrapped <= end))) continue;
    // Keys at 45 and 90 degrees with yaw 60 give t = 15 / 45, a third of the way to the second
    // key.
    const float t = AngleDistance(prev.angle, yaw) / AngleDistance(prev.angle, cur.angle);
    color = Blend(prev.color, cur.color, t);
    density = (1 - t) * prev.density + t * cur.density;
    matched = true;
  }
  // The loop covers the segments between consecutive keys; what is left is the one that closes the
  // ring from the last key to the first.
  if (!matched) {
    const FogKeyPoint& last = m_KeyPoints.back();
    const FogKeyPoint& first = m_KeyPoints.front();
    const float t = AngleDistance(last.angle, yaw) / AngleDistance(last.angle, first.angle);
    color = Blend(last.color, first.color, t);
    density = (1 - t) * last.density + t * first.density;
  }

  float f = 0;
  D3DXCOLOR target = color;
  float targetDensity = density;
  // Between the two bands f stays 0 and the horizon blend passes unchanged. With a high band from
  // 10 to 30 degrees, a pitch of -20 gives f = 10 / 20 = 0.5.
  if (pitch < -m_fHighMinAngle) {
    f = (-pitch - m_fHighMinAngle) / (m_fHighMaxAngle - m_fHighMinAngle);
    target = m_HighColor;
    targetDensity = m_fHighDensity;
  } else if (pitch > m_fLowMinAngle) {
    f = (pitch - m_fLowMinAngle) / (m_fLowMaxAngle - m_fLowMinAngle);
    target = m_LowColor;
    targetDensity = m_fLowDensity;
  }
  // Beyond the band's outer angle its colour holds in full. If both angles of a band are equal,
  // the division gives infinity, which this turns into a hard step to the band.
  if (f > 1) f = 1;
  m_OutColor = Blend(color, target, f);
  m_fOutDensity = (1 - f) * density + f * targetDensity;
}
