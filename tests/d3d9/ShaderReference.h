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

}  // namespace shader_reference
