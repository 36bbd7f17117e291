// Texts of the object inspector: a mesh's vertex layout, colours, matrices.
#pragma once

#include <d3dx9math.h>

#include <string>

class Mesh;

// "S: " and the elements of the mesh's vertex format, then its extra streams.
std::string GetVertexFormatText(Mesh* mesh);
// "%.2f %.2f %.2f %.2f".
std::string FormatColour(float red, float green, float blue, float alpha);
// Four log lines, one per matrix row.
void LogMatrix(const D3DXMATRIX& matrix);
