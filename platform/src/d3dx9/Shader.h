// Shared pieces of the D3DX shader front ends: versions, comment stripping,
// positioned error lines and the assembler.
#pragma once

#include <d3dx9shader.h>

#include <string>
#include <vector>

namespace D3DXShader {

struct Version {
  bool pixel = false;
  DWORD major = 0, minor = 0;  // "_x", "_a" and "_b" profiles are 2.1
  DWORD Token() const { return (pixel ? 0xFFFF0000u : 0xFFFE0000u) | (major << 8) | minor; }
  int Number() const { return (int)(major * 10 + minor); }  // 11, 14, 20, 21, 30
};

// "vs_2_0", "ps.1.4", "ps_2_a", ... (case-insensitive). Versions 1.0 parse as
// 1.0; callers decide whether they take them.
bool ParseVersion(std::string text, Version& v);

// Blanks out // and ; comments and /* */ blocks, keeping line and column
// positions.
std::string StripComments(const std::string& text, bool semicolon);

// "(line,col): error <message>\n"
std::string ErrorLine(size_t line, size_t column, const std::string& message);

// Assembles vs/ps 1.x to 3.0 text into Direct3D 9 shader tokens. On failure
// `errors` holds one positioned line per fault and `tokens` is empty.
bool AssembleText(const std::string& source, std::vector<DWORD>& tokens, std::string& errors);

}  // namespace D3DXShader
