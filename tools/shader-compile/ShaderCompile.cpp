// shader-compile FILE ENTRY PROFILE: compiles an HLSL text the way the
// renderer does and prints the disassembly of the result.
#include <d3dx9disassemble.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: shader-compile FILE ENTRY PROFILE\n");
    return 2;
  }
  // Opened as binary so that the bytes reach the compiler unchanged.
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "shader-compile: cannot read %s\n", argv[1]);
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string source = text.str();
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  // No macros, include handler or flags are passed, so the text has to stand on its own.
  HRESULT hr = D3DXCompileShader(source.c_str(), (UINT)source.size(), nullptr, nullptr, argv[2], argv[3], 0, &shader,
                                 &errors, nullptr);
  if (FAILED(hr)) {
    // The error buffer can be null even when the call fails, hence the fixed message.
    std::fprintf(stderr, "%s", errors ? static_cast<const char*>(errors->GetBufferPointer()) : "compile failed\n");
    if (errors) errors->Release();
    return 1;
  }
  ID3DXBuffer* listing = nullptr;
  hr = D3DXDisassembleShader(static_cast<const DWORD*>(shader->GetBufferPointer()), FALSE, nullptr, &listing);
  // The compiled tokens are needed only until the listing has been made. Releasing them before the
  // result is tested covers both the failing and the succeeding path.
  shader->Release();
  if (FAILED(hr)) {
    std::fprintf(stderr, "shader-compile: the compiled tokens do not decode\n");
    return 1;
  }
  std::printf("%s", static_cast<const char*>(listing->GetBufferPointer()));
  listing->Release();
  return 0;
}
