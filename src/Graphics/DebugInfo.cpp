/*
 * Collects debug shapes as world-space vertices and indices, and text in cached batches, inside
 * one overlay object made on first use. Lines and triangles fill separate pairs of lists. The
 * compound shapes are built from AddLine and AddTriangle, so those two and MakeDebugVertex fix the
 * data layout for every shape here. Shapes and queued text pile up until Clear, which has to run
 * each frame or the lists keep growing. Immediate text skips that cycle and is drawn inside
 * AddText.
 */
#include "DebugInfo.h"

#include <cmath>

#include "DeviceStateManager.h"
#include "Log.h"
#include "Storage.h"

CDebugInfo* CDebugInfo::s_pInstance = nullptr;

DebugVertex MakeDebugVertex(const D3DXVECTOR3& position, const D3DXCOLOR& colour) {
  return DebugVertex{position, ConvertColor(colour)};
}

CDebugInfo* CDebugInfo::Instance() {
  if (!s_pInstance) s_pInstance = new CDebugInfo();
  return s_pInstance;
}

// Resetting the pointer lets a later Instance build a new overlay; pointers kept from before the
// call are dangling.
void CDebugInfo::Destroy() {
  delete s_pInstance;
  s_pInstance = nullptr;
}

CDebugInfo::CDebugInfo() : m_pStateManager(DeviceStateManager::Instance()) {
  for (CachedText* text : {&m_QueuedText, &m_ImmediateText, &m_Text3}) {
    // The text caches point into this very object, so they depend on it staying at its address.
    text->m_pFont = &m_Font;
    text->m_bLinearFiltering = false;
  }
  m_Timer.SetTime(0.0f);
  m_Timer.SetSpeed(1.0f);
  // Beside the program, never in the working folder.
  if (!m_Font.LoadFromFile((GetProgramFolder() + "SmallFont.fnt").c_str()) &&
      !m_Font.LoadFromFile((GetProgramFolder() + "NewFont.fnt").c_str())) {
    // Reached only when both loads failed, since NewFont.fnt is tried only after SmallFont.fnt;
    // construction still completes.
    LogPrintf(MainLog, "CDebugInfo: FAILED to find any fonts\n");
  }
}

void CDebugInfo::AddLine(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXCOLOR& colour) {
  for (const D3DXVECTOR3* p : {&p0, &p1}) {
    // The index is the vertex count before the push, so it has to come first: the first line gets
    // 0 and 1, the next 2 and 3.
    m_LineIndices.push_back(int(m_LineVertices.size()));
    m_LineVertices.push_back(MakeDebugVertex(*p, colour));
  }
}

void CDebugInfo::AddTriangle(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                             const D3DXCOLOR& colour) {
  for (const D3DXVECTOR3* p : {&p0, &p1, &p2}) {
    m_TriangleIndices.push_back(int(m_TriangleVertices.size()));
    m_TriangleVertices.push_back(MakeDebugVertex(*p, colour));
  }
}

void CDebugInfo::AddDiamond(const D3DXVECTOR3& c, float size, const D3DXCOLOR& colour) {
  const float h = size / 2.0f;
  const D3DXVECTOR3 corners[4] = {
      {c.x - h, c.y - h, c.z}, {c.x - h, c.y + h, c.z}, {c.x + h, c.y + h, c.z}, {c.x + h, c.y - h, c.z}};
  // The tips lie 1.5 half-sizes from the centre: size 2 gives h = 1 and tips 1.5 above and below.
  const D3DXVECTOR3 top(c.x, c.y, c.z + 1.5f * h), bottom(c.x, c.y, c.z - 1.5f * h);
  for (int i = 0; i < 4; ++i) AddLine(corners[i], corners[(i + 1) % 4], colour);
  for (const D3DXVECTOR3& corner : corners) AddLine(corner, top, colour);
  for (const D3DXVECTOR3& corner : corners) AddLine(corner, bottom, colour);
}

void CDebugInfo::AddBox(const D3DXVECTOR3& c, float size, const D3DXCOLOR& colour) {
  const float h = size / 2.0f;
  auto corner = [&](int i) {
    return D3DXVECTOR3(c.x + (i & 1 ? h : -h), c.y + (i & 2 ? h : -h), c.z + (i & 4 ? h : -h));
  };
  // Bits 0, 1 and 2 of a corner number pick the +x, +y and +z sides. Joining a corner only to
  // those with one more bit set draws each edge once: corner 0 starts three edges, corner 7 none.
  for (int i = 0; i < 8; ++i)
    for (int bit = 1; bit < 8; bit <<= 1)
      if (!(i & bit)) AddLine(corner(i), corner(i | bit), colour);
}

void CDebugInfo::AddCircle(const D3DXVECTOR3& c, const D3DXVECTOR3& a, float r, const D3DXCOLOR& colour) {
  // t has to be perpendicular to the axis. The second form vanishes for an axis along z, so (0, 0,
  // 1) takes the first and gives (-1, 0, 0).
  const D3DXVECTOR3 t = a.z > 0.9f ? D3DXVECTOR3(-a.z, 0.0f, a.x) : D3DXVECTOR3(a.y, -a.x, 0.0f);
  D3DXVECTOR3 s;
  D3DXVec3Cross(&s, &a, &t);
  // This is 2 pi / 40, so 40 steps close the circle.
  const float step = 0.15707964f;
  auto point = [&](float th) { return c + r * (std::cos(th) * t + std::sin(th) * s); };
  float th = 0.0f;
  for (int k = 0; k < 40; ++k) {
    const float next = th + step;
    AddLine(point(th), point(next), colour);
    th = next;
  }
}

void CDebugInfo::AddSphere(const D3DXVECTOR3& c, float r, const D3DXCOLOR& colour) {
  AddCircle(c, D3DXVECTOR3(1.0f, 0.0f, 0.0f), r, colour);
  AddCircle(c, D3DXVECTOR3(0.0f, 1.0f, 0.0f), r, colour);
  AddCircle(c, D3DXVECTOR3(0.0f, 0.0f, 1.0f), r, colour);
}

void CDebugInfo::AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& colour) {
  D3DXVECTOR3 d = to - from;
  D3DXVec3Normalize(&d, &d);
  D3DXVECTOR3 t = d.z >= 0.99f ? D3DXVECTOR3(-d.z, 0.0f, d.x) : D3DXVECTOR3(d.y, -d.x, 0.0f);
  D3DXVec3Normalize(&t, &t);
  D3DXVECTOR3 s;
  D3DXVec3Cross(&s, &d, &t);
  D3DXVec3Normalize(&s, &s);

  // The head is two crossed triangles one unit wide and the shaft two crossed strips 0.2 wide;
  // these sizes do not scale with the arrow's length.
  const D3DXVECTOR3 tip = to + d;
  AddTriangle(to - t / 2.0f, to + t / 2.0f, tip, colour);
  AddTriangle(to - s / 2.0f, to + s / 2.0f, tip, colour);
  const D3DXVECTOR3 ts = 0.099999994f * t, ss = 0.099999994f * s;
  AddTriangle(from - ts, from + ts, to + ts, colour);
  AddTriangle(to + ts, to - ts, from - ts, colour);
  AddTriangle(from - ss, from + ss, to + ss, colour);
  AddTriangle(to + ss, to - ss, from - ss, colour);
}

void CDebugInfo::AddAxes(const D3DXVECTOR3& point, float size, const D3DXCOLOR& colour) {
  AddArrow(point, point + D3DXVECTOR3(size, 0.0f, 0.0f), colour);
  AddArrow(point, point + D3DXVECTOR3(0.0f, size, 0.0f), colour);
  AddArrow(point, point + D3DXVECTOR3(0.0f, 0.0f, size), colour);
}

void CDebugInfo::AddText(unsigned int x, unsigned int y, const std::string& text, const D3DXCOLOR& colour,
                         bool immediate) {
  const D3DXVECTOR2 position(static_cast<float>(x), static_cast<float>(y));
  if (immediate) {
    m_ImmediateText.Clear();
    m_ImmediateText.AddText(text, position, colour, 1.0f);
    m_ImmediateText.Draw();
  } else {
    m_QueuedText.AddText(text, position, colour, 1.0f);
  }
}

void CDebugInfo::SetTextCursor(int x, int y, int lineHeight) {
  m_CursorX = x;
  m_CursorY = y;
  m_LineHeight = lineHeight;
  m_LineY = y;
}

// Leaves the immediate text, timed messages and world texts alone, and returns m_LineY to the
// cursor's row.
void CDebugInfo::Clear() {
  m_LineVertices.clear();
  m_LineIndices.clear();
  m_Vertices2.clear();
  m_Indices2.clear();
  m_TriangleVertices.clear();
  m_TriangleIndices.clear();
  m_QueuedText.Clear();
  m_ConsoleEntries.clear();
  m_LineY = m_CursorY;
  m_Strings.clear();
}
