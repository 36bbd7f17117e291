// The immediate-mode debug overlay: world-space lines and triangles collected
// per frame, and screen-space text drawn at once or queued.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <list>
#include <string>
#include <vector>

#include "Font.h"
#include "Timer.h"

class DeviceStateManager;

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

 private:
  static CDebugInfo* s_pInstance;
};
