// D3DX shader front ends. Assembly text of vs/ps 1.x to 3.0 becomes Direct3D 9
// shader tokens (ShaderAssembler.cpp); HLSL is compiled by Hlsl*.cpp.
#include "Hlsl.h"
#include "Image.h"
#include "Shader.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using D3DXShader::ErrorLine;
using D3DXShader::Version;

// Turns shader source into Direct3D 9 token buffers, from assembly text or from HLSL. The file and
// resource entry points load bytes and hand them to the in-memory assembler call. The HLSL path
// checks the profile, finds the entry function, then goes through SPIR-V to tokens. Each stage
// that fails ends in an error text, which is returned in the optional message buffer.
HRESULT MakeBuffer(const void* bytes, size_t size, LPD3DXBUFFER* out) {
  // A caller that passes no output pointer has declined the data, which counts as success.
  if (!out) return D3D_OK;
  HRESULT hr = D3DXCreateBuffer((DWORD)size, out);
  if (SUCCEEDED(hr) && size) std::memcpy((*out)->GetBufferPointer(), bytes, size);
  return hr;
}

// The extra byte copies the terminating null, so the buffer reads as a C string. The outcome of
// MakeBuffer is ignored: the source is bad whether or not the message could be delivered.
HRESULT Fail(const std::string& errors, LPD3DXBUFFER* ppErrorMsgs) {
  MakeBuffer(errors.c_str(), errors.size() + 1, ppErrorMsgs);
  return D3DXERR_INVALIDDATA;
}

// The length is an upper limit: text ends at the first null character, so a count that includes
// the terminator does no harm.
std::string SourceText(LPCSTR data, UINT length) {
  if (!data) return std::string();
  std::string s(data, length);
  size_t nul = s.find('\0');
  return nul == std::string::npos ? s : s.substr(0, nul);
}

// Line and column of a position in a text.
void Position(const std::string& text, size_t at, size_t& line, size_t& column) {
  line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < at && i < text.size(); ++i)
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  column = at - lineStart + 1;
}

bool IsIdentifierChar(char c) { return std::isalnum((unsigned char)c) || c == '_'; }

// Where a definition "<type> <entry>(" starts outside comments (npos: none);
// a call has no type word before the name.
size_t FunctionDefinition(const std::string& text, const std::string& entry) {
  for (size_t at = text.find(entry); at != std::string::npos; at = text.find(entry, at + 1)) {
    // A match inside a longer name, such as main in domain, is passed over; the check after the
    // name does the same for its end.
    if (at > 0 && IsIdentifierChar(text[at - 1])) continue;
    size_t after = at + entry.size();
    if (after < text.size() && IsIdentifierChar(text[after])) continue;
    size_t paren = text.find_first_not_of(" \t\r\n", after);
    if (paren == std::string::npos || text[paren] != '(') continue;
    // The guard for at == 0 keeps the unsigned subtraction from wrapping round.
    size_t before = text.find_last_not_of(" \t\r\n", at == 0 ? 0 : at - 1);
    if (at == 0 || before == std::string::npos || !IsIdentifierChar(text[before])) continue;
    size_t wordStart = before;
    while (wordStart > 0 && IsIdentifierChar(text[wordStart - 1])) --wordStart;
    std::string type = text.substr(wordStart, before - wordStart + 1);
    // Both words can stand before a call, where they would otherwise pass for a return type.
    if (type == "return" || type == "else") continue;
    return at;
  }
  return std::string::npos;
}

// Where the first loop statement starts (npos: none): a loop the profile
// cannot run is reported there.
size_t FirstLoop(const std::string& text) {
  size_t first = std::string::npos;
  for (const char* word : {"for", "while", "do"}) {
    size_t n = std::strlen(word);
    // Stopping at first lets each later word replace the result only with an earlier position, so
    // the order of the words does not matter.
    for (size_t at = text.find(word); at != std::string::npos && at < first; at = text.find(word, at + 1)) {
      bool alone = (at == 0 || !IsIdentifierChar(text[at - 1])) &&
                   (at + n >= text.size() || !IsIdentifierChar(text[at + n]));
      if (alone) {
        first = at;
        break;
      }
    }
  }
  return first;
}

}  // namespace

HRESULT WINAPI D3DXAssembleShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO*, LPD3DXINCLUDE, DWORD,
                                  LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs) {
  // Outputs are cleared before anything can fail, so a caller never sees a stale pointer after an
  // error.
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  if (!pSrcData) return D3DERR_INVALIDCALL;
  std::vector<DWORD> tokens;
  std::string errors;
  if (!D3DXShader::AssembleText(SourceText(pSrcData, SrcDataLen), tokens, errors)) return Fail(errors, ppErrorMsgs);
  return MakeBuffer(tokens.data(), tokens.size() * sizeof(DWORD), ppShader);
}

HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                           DWORD Flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs) {
  // Cleared here as well, because a failed load returns before D3DXAssembleShader is reached.
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  std::vector<BYTE> bytes;
  if (!D3DXImage::LoadFile(pSrcFile, bytes)) return D3DXERR_INVALIDDATA;
  return D3DXAssembleShader(reinterpret_cast<LPCSTR>(bytes.data()), (UINT)bytes.size(), pDefines, pInclude, Flags,
                            ppShader, ppErrorMsgs);
}

HRESULT WINAPI D3DXAssembleShaderFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, const D3DXMACRO* pDefines,
                                               LPD3DXINCLUDE pInclude, DWORD Flags, LPD3DXBUFFER* ppShader,
                                               LPD3DXBUFFER* ppErrorMsgs) {
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  std::vector<BYTE> bytes;
  if (!pSrcResource || !D3DXImage::LoadResource(hSrcModule, pSrcResource, bytes)) return D3DXERR_INVALIDDATA;
  return D3DXAssembleShader(reinterpret_cast<LPCSTR>(bytes.data()), (UINT)bytes.size(), pDefines, pInclude, Flags,
                            ppShader, ppErrorMsgs);
}

HRESULT WINAPI D3DXCompileShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO*, LPD3DXINCLUDE,
                                 LPCSTR pFunctionName, LPCSTR pProfile, DWORD, LPD3DXBUFFER* ppShader,
                                 LPD3DXBUFFER* ppErrorMsgs, LPD3DXCONSTANTTABLE* ppConstantTable) {
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  if (ppConstantTable) *ppConstantTable = nullptr;
  if (!pSrcData || !pFunctionName || !pProfile) return D3DERR_INVALIDCALL;
  std::string source = SourceText(pSrcData, SrcDataLen);
  Version version;
  // A compiler profile is written like vs_2_0, so a name with a dot is refused even if it parses,
  // and so is version 1.0.
  if (!D3DXShader::ParseVersion(pProfile, version) || std::strchr(pProfile, '.') ||
      (version.major == 1 && version.minor == 0))
    return Fail(ErrorLine(1, 1, std::string("X3505: '") + pProfile + "' is not a valid shader profile"),
                ppErrorMsgs);
  // The entry and loop searches run on this stripped text, so a name in a comment cannot match.
  // Their offsets belong to it, and Position must be given the same text.
  std::string text = D3DXShader::StripComments(source, false);
  size_t entryAt = FunctionDefinition(text, pFunctionName);
  if (entryAt == std::string::npos)
    return Fail(ErrorLine(1, 1, std::string("X3501: '") + pFunctionName + "': entrypoint not found"), ppErrorMsgs);
  std::vector<D3DXEffectText::Token> tokens = D3DXEffectText::Tokenize(text);
  std::vector<uint32_t> spirv;
  std::string errors;
  if (!D3DXShader::HlslToSpirv(source, tokens, pFunctionName, version.pixel, spirv, errors))
    return Fail(errors, ppErrorMsgs);
  D3DXShader::IntegerConstants integers;
  // Has to come before SpirvToTokens, which takes the placed constants as input.
  if (!D3DXShader::PlaceIntegerConstants(tokens, version, integers, errors)) return Fail(errors, ppErrorMsgs);
  std::vector<DWORD> code;
  std::string message;
  if (!D3DXShader::SpirvToTokens(spirv, version, integers, code, message)) {
    // The back end knows no positions: its faults are the entry function's,
    // a loop it cannot keep is the first loop's.
    size_t line, column, loop = FirstLoop(text);
    // Only an X3511 message points at a loop, and only if one was found; other messages point at
    // the entry function's name.
    Position(text, message.compare(0, 5, "X3511") == 0 && loop != std::string::npos ? loop : entryAt, line, column);
    return Fail(ErrorLine(line, column, message), ppErrorMsgs);
  }
  return MakeBuffer(code.data(), code.size() * sizeof(DWORD), ppShader);
}
