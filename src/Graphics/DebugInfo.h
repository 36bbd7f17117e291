// The immediate-mode debug overlay: world-space lines and triangles collected
// per frame, and screen-space text drawn at once or queued.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Font.h"
#include "Timer.h"

class DeviceStateManager;
struct DebugOverlayMeshes;

// x, y, z, colour (16 bytes).
struct DebugVertex {
  D3DXVECTOR3 position;
  D3DCOLOR colour;
};

DebugVertex MakeDebugVertex(const D3DXVECTOR3& position, const D3DXCOLOR& colour);

class CDebugInfo {
 public:
  // The overlay's process-wide pointer: made by the first user that finds it
  // empty; Destroy deletes it (process exit).
  static CDebugInfo* Instance();
  static void Destroy();

  CDebugInfo();
  CDebugInfo(const CDebugInfo&) = delete;
  CDebugInfo& operator=(const CDebugInfo&) = delete;

  void AddLine(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXCOLOR& colour);
  void AddTriangle(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXCOLOR& colour);
  // The 12 edges of a cube with edges of length `size`.
  void AddBox(const D3DXVECTOR3& centre, float size, const D3DXCOLOR& colour);
  // A wire octahedron of 12 lines.
  void AddDiamond(const D3DXVECTOR3& centre, float size, const D3DXCOLOR& colour);
  // 40 lines around the axis; true circles only for unit coordinate axes.
  void AddCircle(const D3DXVECTOR3& centre, const D3DXVECTOR3& axis, float radius, const D3DXCOLOR& colour);
  void AddSphere(const D3DXVECTOR3& centre, float radius, const D3DXCOLOR& colour);
  // Six triangles; the head ends one unit beyond `to`.
  void AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, const D3DXCOLOR& colour);
  // Three arrows of length `size` from the point along +x, +y and +z.
  void AddAxes(const D3DXVECTOR3& point, float size, const D3DXCOLOR& colour);
  // Immediate text replaces the previous immediate text and is drawn now;
  // queued text collects until Clear.
  void AddText(unsigned int x, unsigned int y, const std::string& text, const D3DXCOLOR& colour, bool immediate);
  void SetTextCursor(int x, int y, int lineHeight);
  // Start of a frame: empties the lists and the queued text.
  void Clear();

  DeviceStateManager* m_pStateManager;
  std::vector<DebugVertex> m_LineVertices;
  std::vector<int> m_LineIndices;
  std::vector<DebugVertex> m_Vertices2;
  std::vector<int> m_Indices2;
  std::vector<DebugVertex> m_TriangleVertices;
  std::vector<int> m_TriangleIndices;
  Font m_Font;
  CachedText m_QueuedText;
  CachedText m_ImmediateText;
  CachedText m_Text3;
  std::list<std::string> m_ConsoleEntries;
  std::list<std::string> m_Strings;
  int m_CursorX = 0, m_CursorY = 0, m_LineHeight = 0, m_LineY = 0;
  CLocalTimer m_Timer;

  // Host only (defined in host/extras; the renderer calls none of these).
  // Draws everything collected: lines, triangles, timed messages, world texts
  // and the queued text with the box behind the printed lines.
  void Render();
  // The 12 edges of an axis-aligned box of the three full extents.
  void AddBox(const D3DXVECTOR3& centre, float sizeX, float sizeY, float sizeZ, const D3DXCOLOR& colour);
  // A grid in the plane z = centre z; nothing below one column or row.
  void AddGrid(const D3DXVECTOR3& centre, float width, float height, int columns, int rows, const D3DXCOLOR& colour);
  // A box whose corners are turned by the matrix (without its translation).
  void AddOrientedBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& matrix,
                      const D3DXCOLOR& colour);
  void AddCone(const D3DXVECTOR3& base, const D3DXVECTOR3& direction, float length, float radius,
               const D3DXCOLOR& colour);
  void AddCylinder(const D3DXVECTOR3& base, const D3DXVECTOR3& axis, float height, float radius, bool topSpokes,
                   bool bottomSpokes, const D3DXCOLOR& colour, float startAngle);
  // One white line at the text cursor.
  void PrintLine(const std::string& text);
  // printf rules, at most 2046 characters, appended to m_Strings.
  void Printf(const char* format, ...);
  // Shown by Render at the text cursor until `seconds` of overlay time pass.
  void AddTimedMessage(float seconds, const std::string& text);
  // Drawn by Render at the world position's screen point, when in front.
  void AddWorldText(const D3DXVECTOR3& position, const std::string& text, const D3DXCOLOR& colour, float scale);

  struct TimedMessage {
    float remaining;
    std::string text;
  };
  struct WorldText {
    D3DXVECTOR3 position;
    std::string text;
    D3DXCOLOR colour;
    float scale;
  };
  int m_WidestLine = 0;
  std::list<TimedMessage> m_TimedMessages;
  std::list<WorldText> m_WorldTexts;
  // The drawing pass's lists, made by its first Render.
  std::shared_ptr<DebugOverlayMeshes> m_pOverlayMeshes;

 private:
  static CDebugInfo* s_pInstance;
};
