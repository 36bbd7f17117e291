// Host-only members of the debug overlay: the drawing pass over host-side
// copies of its lists, more wire shapes, the text cursor's lines, timed
// messages and texts anchored in the world.
#include <platform/crt.h>

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "DXUtil.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "SimpleMesh.h"

namespace {

// x, y, z, rhw, colour (20 bytes).
struct ScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
};

// Must describe DebugVertex byte for byte, position first and then a packed colour, because
// CopyList hands those vertices to the mesh unchanged.
const DWORD kWorldFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
// XYZRHW marks positions as already in pixels, so the device skips the world, view and projection
// transforms for them.
const DWORD kScreenFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

}  // namespace

// The three meshes outlive a pass: Render creates them once, keeps them in m_pOverlayMeshes and
// refills them each time.
struct DebugOverlayMeshes {
  SimpleMesh worldLines{kWorldFVF, sizeof(DebugVertex), D3DPT_LINELIST};
  SimpleMesh screenLines{kScreenFVF, sizeof(ScreenVertex), D3DPT_LINELIST};
  SimpleMesh worldTriangles{kWorldFVF, sizeof(DebugVertex), D3DPT_TRIANGLELIST};
};

namespace {

// Clearing first makes the copy replace the last pass's content. It also lets the indices go over
// unchanged, since they count from the start of the list's own vertices.
void CopyList(const std::vector<DebugVertex>& vertices, const std::vector<int>& indices, SimpleMesh& mesh) {
  mesh.Clear();
  for (const DebugVertex& vertex : vertices) mesh.AddVertex(vertex);
  for (int index : indices) mesh.AddIndex(static_cast<DWORD>(index));
}

// A screen vertex from the list's 2D point: z 0, rhw 1.
void CopyScreenList(const std::vector<DebugVertex>& vertices, const std::vector<int>& indices, SimpleMesh& mesh) {
  mesh.Clear();
  for (const DebugVertex& vertex : vertices)
    mesh.AddVertex(ScreenVertex{vertex.position.x, vertex.position.y, 0.0f, 1.0f, vertex.colour});
  for (int index : indices) mesh.AddIndex(static_cast<DWORD>(index));
}

// Keeps empty pieces, so blank lines still take up height: "a\n\nb" gives "a", "" and "b". Text
// without a newline, even an empty one, gives exactly one piece.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    pieces.push_back(text.substr(start, end - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

// Draws in layers: lines, blended triangles, world texts, the black box, then the queued text.
// Timed messages are printed along the way, before the box is measured, because PrintLine moves
// the extents that the box is built from. The line and triangle lists are only read here, not
// emptied.
void CDebugInfo::Render() {
  DeviceStateManager* states = m_pStateManager;
  IDirect3DDevice9* device = states->m_pDevice;
  // Leaves before PushStates, so the push and the pop at the end stay paired.
  if (!device) return;
  if (!m_pOverlayMeshes) m_pOverlayMeshes = std::make_shared<DebugOverlayMeshes>();
  DebugOverlayMeshes& meshes = *m_pOverlayMeshes;
  states->PushStates();

  device->SetPixelShader(nullptr);
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  states->SetRenderState(D3DRS_FOGENABLE, FALSE);
  states->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  states->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  states->SetRenderState(D3DRS_LIGHTING, FALSE);
  states->SetRenderState(D3DRS_LASTPIXEL, TRUE);
  device->SetTexture(0, nullptr);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // World lines and triangles already hold world positions, so the world matrix must be identity.
  // View and projection stay as the caller set them.
  states->SetTransform(D3DTS_WORLD, &identity);
  // Depth testing lets the scene hide world lines. Screen lines carry z 0, the near end of the
  // depth range.
  states->SetRenderState(D3DRS_ZENABLE, TRUE);

  CopyList(m_LineVertices, m_LineIndices, meshes.worldLines);
  CopyScreenList(m_Vertices2, m_Indices2, meshes.screenLines);
  CopyList(m_TriangleVertices, m_TriangleIndices, meshes.worldTriangles);
  meshes.worldLines.Draw();
  meshes.screenLines.Draw();

  device->SetPixelShader(nullptr);
  // Blending lets the alpha in a triangle's colour count. The blend factors are not set here, so
  // the ones already in force apply.
  states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  states->SetRenderState(D3DRS_FOGENABLE, FALSE);
  states->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  states->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  states->SetRenderState(D3DRS_LIGHTING, FALSE);
  states->SetRenderState(D3DRS_LASTPIXEL, TRUE);
  // Shows triangles from both sides, so callers need not care about winding.
  states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Stage 0 passes the vertex colour and alpha straight through, and disabling stage 1 ends the
  // texture cascade there.
  states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  meshes.worldTriangles.Draw();

  const float elapsed = m_Timer.GetElapsedTime();
  // Time is taken off before the test, so a message of 1.0 s with 0.4 s per pass prints at 0.6 and
  // 0.2 and is erased at -0.2. The erase already yields the next element, which is why only the
  // other branch increments.
  for (auto message = m_TimedMessages.begin(); message != m_TimedMessages.end();) {
    message->remaining -= elapsed;
    if (message->remaining > 0.0f) {
      PrintLine(message->text);
      ++message;
    } else {
      message = m_TimedMessages.erase(message);
    }
  }

  // World texts are projected afresh on each pass, so the previous screen positions have to go
  // first.
  m_Text3.Clear();
  D3DVIEWPORT9 viewport;
  device->GetViewport(&viewport);
  const D3DXMATRIX view(states->GetTransform(D3DTS_VIEW)), projection(states->GetTransform(D3DTS_PROJECTION));
  // Row-vector order: view is applied first, then projection.
  const D3DXMATRIX viewProjection = view * projection;
  for (const WorldText& item : m_WorldTexts) {
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &item.position, &viewProjection);
    // Skips points at or before the near plane, which also keeps points behind a perspective
    // camera from being mirrored onto the screen. The negated test rejects NaN too. Points beyond
    // the sides are not skipped here; they just get coordinates outside the viewport.
    if (!(clip.z > 0.0f)) continue;
    // Maps -1..1 to pixels, with y flipped because screen y grows downwards, and floors to whole
    // pixels. In an 800 by 600 viewport, 0.5 on both axes gives x = 1.5 * 0.5 * 800 = 600 and y =
    // 0.25 * 600 = 150.
    const float x = std::floor((clip.x / clip.w + 1.0f) * 0.5f * viewport.Width);
    const float y = std::floor((0.5f - clip.y / clip.w * 0.5f) * viewport.Height);
    const std::vector<std::string> pieces = SplitLines(item.text);
    for (size_t k = 0; k < pieces.size(); ++k)
      m_Text3.AddText(pieces[k], D3DXVECTOR2(x, y + static_cast<float>(k * m_LineHeight)), item.colour, item.scale);
  }
  m_Text3.Draw();

  // Equal values mean that no line was printed, so no box is needed. m_LineY already lies below
  // the last line: with the cursor at (10, 10), three lines of height 16 and a widest line of 200,
  // the box runs from (5, 5) to (215, 61).
  if (m_LineY != m_CursorY) {
    const RECT box = {m_CursorX - 5, m_CursorY - 5, m_CursorX + m_WidestLine + 5, m_LineY + 3};
    // Blended to zero: black whatever the untextured stage gives.
    DXUtil::DrawTexturedRect(device, box, nullptr, 255, D3DBLEND_ZERO, D3DBLEND_ZERO, true, 0xff000000);
  }
  // Has to follow the box, which would otherwise cover the text.
  m_QueuedText.Draw();
  states->PopStates();
}

// The sizes are full extents around the centre. Corners 0 to 3 go round the low-z face and 4 to 7
// repeat that order at high z, so neighbours in a ring share an edge and corner i lies opposite i
// + 4. That gives 12 lines.
void CDebugInfo::AddBox(const D3DXVECTOR3& c, float sizeX, float sizeY, float sizeZ, const D3DXCOLOR& colour) {
  const float hx = sizeX / 2.0f, hy = sizeY / 2.0f, hz = sizeZ / 2.0f;
  const D3DXVECTOR3 p[8] = {{c.x - hx, c.y - hy, c.z - hz}, {c.x - hx, c.y + hy, c.z - hz},
                            {c.x + hx, c.y + hy, c.z - hz}, {c.x + hx, c.y - hy, c.z - hz},
                            {c.x - hx, c.y - hy, c.z + hz}, {c.x - hx, c.y + hy, c.z + hz},
                            {c.x + hx, c.y + hy, c.z + hz}, {c.x + hx, c.y - hy, c.z + hz}};
  for (int i = 0; i < 4; ++i) AddLine(p[i], p[(i + 1) % 4], colour);
  for (int i = 0; i < 4; ++i) AddLine(p[4 + i], p[4 + (i + 1) % 4], colour);
  for (int i = 0; i < 4; ++i) AddLine(p[i], p[4 + i], colour);
}

// Draws in the plane of constant z through the centre. The counts are cells, so there is one more
// line than cells each way: width 10 with 5 columns around x 0 gives lines at -5, -3, -1, 1, 3 and
// 5.
void CDebugInfo::AddGrid(const D3DXVECTOR3& c, float width, float height, int columns, int rows,
                         const D3DXCOLOR& colour) {
  // Also keeps the divisions below from dividing by zero.
  if (columns < 1 || rows < 1) return;
  const float left = c.x - width / 2.0f, right = c.x + width / 2.0f;
  const float bottom = c.y - height / 2.0f, top = c.y + height / 2.0f;
  for (int i = 0; i <= columns; ++i) {
    const float x = left + i * width / columns;
    AddLine(D3DXVECTOR3(x, bottom, c.z), D3DXVECTOR3(x, top, c.z), colour);
  }
  for (int i = 0; i <= rows; ++i) {
    const float y = bottom + i * height / rows;
    AddLine(D3DXVECTOR3(left, y, c.z), D3DXVECTOR3(right, y, c.z), colour);
  }
}

void CDebugInfo::AddOrientedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& matrix,
                                const D3DXCOLOR& colour) {
  const float hx = size.x / 2.0f, hy = size.y / 2.0f, hz = size.z / 2.0f;
  const D3DXVECTOR3 corners[8] = {{-hx, -hy, -hz}, {-hx, hy, -hz}, {hx, hy, -hz}, {hx, -hy, -hz},
                                  {-hx, -hy, hz},  {-hx, hy, hz},  {hx, hy, hz},  {hx, -hy, hz}};
  D3DXVECTOR3 p[8];
  for (int i = 0; i < 8; ++i) {
    // Uses only the upper 3x3 part of the matrix, so its translation is ignored and the centre
    // alone places the box. Any scale in the matrix does change the size.
    D3DXVec3TransformNormal(&p[i], &corners[i], &matrix);
    p[i] += centre;
  }
  for (int i = 0; i < 4; ++i) AddLine(p[i], p[(i + 1) % 4], colour);
  for (int i = 0; i < 4; ++i) AddLine(p[4 + i], p[4 + (i + 1) % 4], colour);
  for (int i = 0; i < 4; ++i) AddLine(p[4 + i], p[i], colour);
}

void CDebugInfo::AddCone(const D3DXVECTOR3& base, const D3DXVECTOR3& d, float length, float radius,
                         const D3DXCOLOR& colour) {
  const D3DXVECTOR3 tip = base + d * length;
  // Both vectors are perpendicular to d and to each other, and they span the base circle. For d =
  // (1, 0, 0) they are (0, 0, 1) and (0, -1, 0).
  D3DXVECTOR3 u(-d.z, 0.0f, d.x), v(d.x * d.y, -d.z * d.z - d.x * d.x, d.y * d.z);
  D3DXVec3Normalize(&u, &u);
  D3DXVec3Normalize(&v, &v);
  D3DXVECTOR3 previous;
  // The step is a twentieth of a turn, and the 21st point falls back on the first to close the
  // rim. The first point has no predecessor, so it draws only its line to the tip.
  for (int i = 0; i <= 20; ++i) {
    const float angle = i * 0.31415927f;
    const D3DXVECTOR3 point = base + radius * (std::cos(angle) * u + std::sin(angle) * v);
    AddLine(tip, point, colour);
    if (i > 0) AddLine(point, previous, colour);
    previous = point;
  }
}

void CDebugInfo::AddCylinder(const D3DXVECTOR3& base, const D3DXVECTOR3& a, float height, float radius,
                             bool topSpokes, bool bottomSpokes, const D3DXCOLOR& colour, float startAngle) {
  // Picks a vector perpendicular to the axis. Near +z the second form would shrink to nothing: a =
  // (0, 0, 1) gives (0, 0, 0) there but (-1, 0, 0) with the first.
  const D3DXVECTOR3 t = a.z > 0.9f ? D3DXVECTOR3(-a.z, 0.0f, a.x) : D3DXVECTOR3(a.y, -a.x, 0.0f);
  D3DXVECTOR3 s;
  D3DXVec3Cross(&s, &a, &t);
  const D3DXVECTOR3 up = a * height;
  auto point = [&](float angle) { return base + radius * (std::cos(angle) * t + std::sin(angle) * s); };
  float angle = startAngle;
  // 80 steps of an eightieth of a turn close the circle from any start angle. Each step draws a
  // bottom edge, a top edge and an upright.
  for (int k = 0; k < 80; ++k) {
    const float next = angle + 0.07853982f;
    const D3DXVECTOR3 bottom = point(angle), bottomNext = point(next);
    AddLine(bottom, bottomNext, colour);
    AddLine(bottom + up, bottomNext + up, colour);
    AddLine(bottom, bottom + up, colour);
    if (bottomSpokes) AddLine(base, bottom, colour);
    if (topSpokes) AddLine(base, bottom + up, colour);
    angle = next;
  }
}

// Queues the text at the current line, then moves m_LineY down and widens m_WidestLine. m_CursorY
// stays at the top of the block, and Render builds its box from these values.
void CDebugInfo::PrintLine(const std::string& text) {
  AddText(static_cast<unsigned int>(m_CursorX), static_cast<unsigned int>(m_LineY), text, D3DXCOLOR(1, 1, 1, 1),
          false);
  m_LineY += m_LineHeight;
  const int width = static_cast<int>(m_Font.GetTextWidth(text, 1.0f));
  if (width > m_WidestLine) m_WidestLine = width;
}

void CDebugInfo::Printf(const char* format, ...) {
  char buffer[2048];
  std::memset(buffer, 0, sizeof(buffer));
  va_list args;
  va_start(args, format);
  // _vsnprintf writes no terminator when it cuts the text. The zeroed buffer and the two bytes
  // held back end it at 2046 characters at the latest.
  _vsnprintf(buffer, sizeof(buffer) - 2, format, args);
  va_end(args);
  m_Strings.push_back(buffer);
}

// Render counts the seconds down and prints the text while some time is left.
void CDebugInfo::AddTimedMessage(float seconds, const std::string& text) {
  m_TimedMessages.push_back(TimedMessage{seconds, text});
}

// The position is in world space. Render projects it on each pass and does not remove the entry.
void CDebugInfo::AddWorldText(const D3DXVECTOR3& position, const std::string& text, const D3DXCOLOR& colour,
                              float scale) {
  m_WorldTexts.push_back(WorldText{position, text, colour, scale});
}
