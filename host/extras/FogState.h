// Fixed-function fog values applied through the device-state manager, as
// pixel (table) fog or as vertex fog.
#pragma once

#include <d3d9.h>

struct FogState {
  D3DCOLOR color = 0;
  D3DFOGMODE mode = D3DFOG_NONE;
  bool rangeFog = false;
  float density = 0.0f;
  float start = 0.0f;
  float end = 0.0f;

  // Enables fog whatever the mode; rangeFog is not used.
  void ApplyTableFog() const;
  // Enables fog unless the mode is none; range fog is only switched on.
  void ApplyVertexFog() const;

private:
  void ApplyDistances() const;
};
