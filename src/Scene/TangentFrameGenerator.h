// Tangent frames of an indexed triangle mesh: per-vertex tangent and binormal
// from the texture coordinates, with vertices split where the triangles
// around them disagree.
#pragma once

#include <cstdint>
#include <vector>

// The record passed to and returned by the generator (60 bytes).
struct TangentGeneratorVertex {
  float position[3];
  float normal[3];
  float s, t;
  float tangent[3];
  float binormal[3];
  // 1.0 where a binormal was found, 0.0 where the texture coordinates give none.
  float w;
};
static_assert(sizeof(TangentGeneratorVertex) == 60, "generator vertex is 60 bytes");

// Fixed parameters: triangles around a position share a frame while their
// normals, tangents and binormals are within 90 degrees (crease cosines 0),
// contributions are weighted by triangle area, normals are kept as given,
// vertices at one position are treated as one (existing splits are not
// respected), texture coordinates are not unwrapped.
class TangentFrameGenerator {
 public:
  // In: vertices with position, normal, s and t; indices three per triangle.
  // Out: the vertex list split where needed, with unit tangents and
  // binormals and w; the same triangles in the same order, indexing the new
  // list; remap[i] = the input vertex that new vertex i copies. The input
  // vertices keep their places (remap begins 0 .. k-1), split copies follow.
  // Indices at or beyond the vertex count are refused (false, nothing out).
  static bool Generate(std::vector<TangentGeneratorVertex>& vertices, std::vector<uint32_t>& indices,
                       std::vector<uint32_t>& remap);
};
