// Shader bytecode for the tests, from libmojoshader's assembler (an
// encoder independent of ours).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace shader_reference {

// Assembles a shader text; an empty vector (and a test failure naming the
// errors) when it does not assemble.
std::vector<DWORD> Assemble(const std::string& text);

// A vertex stream element: D3DDECLUSAGE, usage index, float count and
// offset in floats.
struct Element {
  int usage, index, count, offset;
};

// A texture bound to a sampler: RGBA8 texels (bytes r, g, b, a), row by
// row from the top; six faces one after the other for a cube.
struct Texture {
  int sampler = 0;
  int width = 0, height = 0;
  bool cube = false;
  bool linear = false;
  bool clamp = false;
  std::vector<unsigned char> rgba;
};

// One triangle-list (or point-list) draw with a vertex and a pixel shader.
struct Draw {
  int width = 32, height = 32;
  // Points: drawn as squares (GL_POINT_SPRITE) of pointSize, or of the
  // vertex shader's size (gl_PointSize) when shaderPointSize; sprites
  // replaces the texture coordinates of units 0-7 across each point, from
  // (0, 0) at the top left.
  bool points = false;
  float pointSize = 1;
  bool shaderPointSize = false;
  bool sprites = false;
  std::vector<DWORD> vs, ps;
  std::vector<float> vertices;
  int stride = 0;   // floats per vertex
  std::vector<Element> elements;
  float vsConstants[256][4] = {};
  float psConstants[224][4] = {};
  int vsIntegers[16][4] = {};
  int psIntegers[16][4] = {};
  std::vector<Texture> textures;
  // ps_1_x bump environment of stage 0-1: 00, 01, 10, 11, scale, offset.
  float bump[2][6] = {{0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 1, 0}};
};

// The draw rendered by Mesa's software rasteriser (OSMesa) from the GLSL
// libmojoshader translates the bytecode to: RGBA8, rows from the top.
// Empty (and a test failure) when it cannot be rendered.
std::vector<unsigned char> Render(const Draw& draw);

}  // namespace shader_reference
