// The walk area of one population: its surface object and the walk grid
// made from it, with the height and placement queries on that grid.
#pragma once

#include <d3dx9.h>

#include "RegularNet.h"

class GeomObject;

class WalkSurface {
 public:
  // Casts rays straight down onto the object at every grid point.
  bool Generate(GeomObject* surfaceObject, int widthCells, int heightCells);
  // True with the point at the surface height; true and untouched while not
  // ready; false where a corner of the cell is missing.
  bool GetHeightAt(float x, float y, D3DXVECTOR3* point);
  bool PlaceOnSurface(D3DXVECTOR3* point, float x, float y);
  NetNode* FindNodeNear(float x, float y);

  GeomObject* m_pSurfaceObject = nullptr;
  bool m_bReady = false;
  RegularNet m_Net;
};
