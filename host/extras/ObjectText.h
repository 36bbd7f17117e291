// Texts of the object inspector: a mesh's vertex layout, colours, matrices.
#pragma once

#include <d3dx9math.h>

#include <string>
#include <vector>

#include "Font.h"

class Camera;
class CObjectInformation;
class GeomObject;
class Mesh;

// Picks geometry objects on the screen (clicking the same point again steps
// to the next one behind), switches their visibility and prints a block of
// text about the selected one on the debug overlay.
class ObjectInspector {
 public:
  ObjectInspector();
  ObjectInspector(const ObjectInspector&) = delete;
  ObjectInspector& operator=(const ObjectInspector&) = delete;

  // "NewFont.fnt" beside the program, again.
  void ReloadFont();
  // Keeps the camera for distances (null changes nothing).
  void SetCamera(Camera* camera);
  // Kind 0: a click at the pixel; kind 1: the selected object's visibility
  // switches; others do nothing.
  void OnMouseEvent(int kind, unsigned x, unsigned y);
  void PrintSelectedObject();

  Font m_Font;
  CachedText m_Text;
  Camera* m_pCamera = nullptr;
  D3DXMATRIX m_View;
  D3DXMATRIX m_Projection;
  // The pickable views, in registration order (the scene graph's list).
  std::vector<CObjectInformation*>* m_pViews;
  int m_nLastPick = -1;
  unsigned m_LastX = 0;
  unsigned m_LastY = 0;
  GeomObject* m_pSelected = nullptr;
};

// "S: " and the elements of the mesh's vertex format, then its extra streams.
std::string GetVertexFormatText(Mesh* mesh);
// "%.2f %.2f %.2f %.2f".
std::string FormatColour(float red, float green, float blue, float alpha);
// Four log lines, one per matrix row.
void LogMatrix(const D3DXMATRIX& matrix);
