// D3DX shader front ends. Assembly text of vs/ps 1.x to 3.0 is checked
// (version line, instruction and register names) and HLSL for its profile
// and entry function. The result is a token stream the device accepts: the
// version token, one comment token holding the source text, the end token.
#include "Image.h"

#include <d3dx9shader.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

struct Version {
  bool pixel = false;
  DWORD major = 0, minor = 0;
};

// "vs_2_0", "ps.1.4", "ps_2_a", ... (case-insensitive).
bool ParseVersion(std::string text, Version& v) {
  for (char& c : text) c = (char)std::tolower((unsigned char)c);
  if (text.size() != 6 || (text[2] != '_' && text[2] != '.') || text[4] != text[2]) return false;
  if (text.compare(0, 2, "vs") == 0) v.pixel = false;
  else if (text.compare(0, 2, "ps") == 0) v.pixel = true;
  else return false;
  char major = text[3], minor = text[5];
  if (major < '1' || major > '3') return false;
  v.major = major - '0';
  if (std::isdigit((unsigned char)minor)) v.minor = minor - '0';
  else if (v.major == 2 && (minor == 'a' || minor == 'x' || (v.pixel && minor == 'b') || (!v.pixel && minor == 's')))
    v.minor = 1;
  else return false;
  if (v.major == 1) return v.pixel ? v.minor >= 1 && v.minor <= 4 : v.minor == 1;
  return v.minor <= 1;
}

std::vector<DWORD> TokenBlob(const Version& v, const std::string& text) {
  std::vector<DWORD> tokens;
  tokens.push_back((v.pixel ? 0xFFFF0000u : 0xFFFE0000u) | (v.major << 8) | v.minor);
  std::string payload = "TEXT" + text;
  payload.resize((payload.size() + 1 + 3) / 4 * 4, '\0');  // NUL-terminated, whole DWORDs
  DWORD words = (DWORD)(payload.size() / 4);
  tokens.push_back(0xFFFEu | (words << 16));
  size_t at = tokens.size();
  tokens.resize(at + words);
  std::memcpy(&tokens[at], payload.data(), payload.size());
  tokens.push_back(0x0000FFFFu);
  return tokens;
}

HRESULT MakeBuffer(const void* bytes, size_t size, LPD3DXBUFFER* out) {
  if (!out) return D3D_OK;
  HRESULT hr = D3DXCreateBuffer((DWORD)size, out);
  if (SUCCEEDED(hr) && size) std::memcpy((*out)->GetBufferPointer(), bytes, size);
  return hr;
}

HRESULT Fail(const std::string& errors, LPD3DXBUFFER* ppErrorMsgs) {
  MakeBuffer(errors.c_str(), errors.size() + 1, ppErrorMsgs);
  return D3DXERR_INVALIDDATA;
}

// Blanks out // and ; comments and /* */ blocks, keeping line and column
// positions.
std::string StripComments(const std::string& text, bool semicolon) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 2, "/*") == 0) {
      size_t end = out.find("*/", i + 2);
      end = end == std::string::npos ? out.size() : end + 2;
      for (size_t j = i; j < end; ++j)
        if (out[j] != '\n') out[j] = ' ';
      i = end - 1;
    } else if (out.compare(i, 2, "//") == 0 || (semicolon && out[i] == ';')) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    }
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

const std::set<std::string> kCommon = {
    "abs", "add", "break", "breakp", "call", "callnz", "crs", "dcl", "def", "defb", "defi", "dp3", "dp4",
    "else", "endif", "endloop", "endrep", "exp", "frc", "if", "label", "log", "loop", "lrp", "m3x2", "m3x3",
    "m3x4", "m4x3", "m4x4", "mad", "max", "min", "mov", "mul", "nop", "nrm", "pow", "rcp", "rep", "ret", "rsq",
    "setp", "sincos", "sub", "texldl"};
const std::set<std::string> kVertexOnly = {"dst", "expp", "lit", "logp", "mova", "sge", "sgn", "slt"};
const std::set<std::string> kPixelOnly = {
    "bem", "cmp", "cnd", "dp2add", "dsx", "dsy", "phase", "tex", "texbem", "texbeml", "texcoord", "texcrd",
    "texdepth", "texdp3", "texdp3tex", "texkill", "texld", "texldb", "texldd", "texldp", "texm3x2depth",
    "texm3x2pad", "texm3x2tex", "texm3x3", "texm3x3pad", "texm3x3spec", "texm3x3tex", "texm3x3vspec",
    "texreg2ar", "texreg2gb", "texreg2rgb"};
const std::set<std::string> kInstructionModifiers = {"sat", "pp", "centroid", "x2", "x4", "x8", "d2", "d4", "d8"};
const std::set<std::string> kComparisons = {"gt", "lt", "ge", "le", "eq", "ne"};
const std::set<std::string> kDeclarations = {
    "position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent", "binormal", "tessfactor",
    "positiont", "color", "fog", "depth", "sample", "2d", "cube", "volume"};
const std::set<std::string> kSourceModifiers = {"bias", "bx2", "x2", "dz", "db", "dw", "da", "abs"};

bool IsInstruction(const std::string& name, const Version& v) {
  if (kCommon.count(name)) return true;
  return v.pixel ? kPixelOnly.count(name) > 0 : kVertexOnly.count(name) > 0;
}

// "mad_sat", "if_gt", "dcl_texcoord0", "texld_pp": the instruction and
// whether its suffixes are known.
bool CheckInstruction(const std::string& word, const Version& v, std::string& base) {
  size_t underscore = word.find('_');
  base = word.substr(0, underscore);
  if (!IsInstruction(base, v)) return false;
  while (underscore != std::string::npos) {
    size_t next = word.find('_', underscore + 1);
    std::string suffix = word.substr(underscore + 1, next == std::string::npos ? std::string::npos : next - underscore - 1);
    bool known = kInstructionModifiers.count(suffix) > 0;
    if ((base == "if" || base == "break" || base == "setp") && kComparisons.count(suffix)) known = true;
    if (base == "dcl") {
      std::string usage = suffix;
      while (!usage.empty() && std::isdigit((unsigned char)usage.back())) usage.pop_back();
      known = known || kDeclarations.count(usage) > 0 || suffix == "2d";
    }
    if (!known) return false;
    underscore = next;
  }
  return true;
}

// Register names of each shader kind: name and whether it takes a number.
bool IsRegister(const std::string& name, bool numbered, const Version& v) {
  static const std::set<std::string> numberedBoth = {"r", "v", "c", "b", "i", "s", "p"};
  static const std::set<std::string> numberedVertex = {"o", "od", "ot", "a"};
  static const std::set<std::string> numberedPixel = {"t", "oc"};
  static const std::set<std::string> plainVertex = {"opos", "ofog", "opts", "al"};
  static const std::set<std::string> plainPixel = {"odepth", "vface", "vpos", "al"};
  std::string n = Lower(name);
  if (numbered) return numberedBoth.count(n) || (v.pixel ? numberedPixel.count(n) : numberedVertex.count(n));
  if (n == "c" || n == "v" || n == "o") return true;  // relative: c[a0.x + 4]
  return v.pixel ? plainPixel.count(n) > 0 : plainVertex.count(n) > 0;
}

bool IsNumber(std::string s) {
  if (s == "true" || s == "false") return true;
  if (s.size() > 1 && s.back() == 'f') s.pop_back();
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0';
}

// One source or destination operand: [-][1-]reg[index][_mod...][.swizzle]
bool CheckOperand(std::string op, const Version& v) {
  if (op.compare(0, 1, "-") == 0) op.erase(0, 1);
  if (op.compare(0, 2, "1-") == 0) op.erase(0, 2);
  size_t i = 0;
  while (i < op.size() && std::isalpha((unsigned char)op[i])) ++i;
  std::string name = op.substr(0, i);
  size_t digits = i;
  while (i < op.size() && std::isdigit((unsigned char)op[i])) ++i;
  if (name.empty() || !IsRegister(name, i > digits, v)) return false;
  if (i < op.size() && op[i] == '[') {
    size_t close = op.find(']', i);
    if (close == std::string::npos) return false;
    i = close + 1;
  }
  while (i < op.size() && op[i] == '_') {
    size_t j = i + 1;
    while (j < op.size() && std::isalnum((unsigned char)op[j])) ++j;
    if (!kSourceModifiers.count(Lower(op.substr(i + 1, j - i - 1)))) return false;
    i = j;
  }
  if (i < op.size() && op[i] == '.') {
    size_t j = i + 1;
    while (j < op.size() && std::strchr("xyzwrgba", op[j])) ++j;
    if (j == i + 1 || j - i - 1 > 4) return false;
    i = j;
  }
  return i == op.size();
}

// Splits "a, b[x + 1], c" at the top-level commas, with each part's column.
std::vector<std::pair<std::string, size_t>> SplitOperands(const std::string& line, size_t start) {
  std::vector<std::pair<std::string, size_t>> out;
  int depth = 0;
  std::string current;
  size_t column = start;
  for (size_t i = start; i <= line.size(); ++i) {
    char c = i < line.size() ? line[i] : ',';
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (c == ',' && depth == 0) {
      size_t lead = current.find_first_not_of(" \t\r");
      size_t trail = current.find_last_not_of(" \t\r");
      out.emplace_back(lead == std::string::npos ? "" : current.substr(lead, trail - lead + 1),
                       column + (lead == std::string::npos ? 0 : lead));
      current.clear();
      column = i + 1;
    } else {
      current += c;
    }
  }
  return out;
}

std::string ErrorLine(size_t line, size_t column, const std::string& message) {
  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "(%zu,%zu): error ", line, column);
  return prefix + message + "\n";
}

HRESULT Assemble(const std::string& source, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs) {
  std::string text = StripComments(source, true);
  std::string errors;
  Version version;
  bool haveVersion = false;
  size_t lineNumber = 0, begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    ++lineNumber;
    begin = end + 1;
    size_t start = line.find_first_not_of(" \t\r+");
    if (start == std::string::npos || line[start] == '#') continue;
    if (line[start] == '(') {
      // A predicate, "(p0) mov ..." or "(!p0.x) ...".
      size_t close = line.find(')', start);
      std::string predicate = close == std::string::npos ? "" : line.substr(start + 1, close - start - 1);
      if (!predicate.empty() && predicate[0] == '!') predicate.erase(0, 1);
      if (close == std::string::npos || !CheckOperand(predicate, version) || Lower(predicate).compare(0, 2, "p0")) {
        errors += ErrorLine(lineNumber, start + 1, "X5202: invalid predicate");
        continue;
      }
      start = line.find_first_not_of(" \t\r", close + 1);
      if (start == std::string::npos) continue;
    }
    size_t wordEnd = line.find_first_of(" \t\r", start);
    std::string word = Lower(line.substr(start, wordEnd == std::string::npos ? std::string::npos : wordEnd - start));
    if (!haveVersion) {
      if (!ParseVersion(word, version)) {
        errors += ErrorLine(lineNumber, start + 1, "X5300: expected a shader version (vs_x_y or ps_x_y), found '" +
                                                       word + "'");
        break;
      }
      haveVersion = true;
      continue;
    }
    std::string base;
    if (!CheckInstruction(word, version, base)) {
      errors += ErrorLine(lineNumber, start + 1, "X5200: unknown instruction '" + word + "'");
      continue;
    }
    if (wordEnd == std::string::npos) continue;
    auto operands = SplitOperands(line, wordEnd);
    for (size_t k = 0; k < operands.size(); ++k) {
      const auto& op = operands[k];
      bool numeric = (base == "def" || base == "defi" || base == "defb") && k > 0;
      if (op.first.empty() && operands.size() == 1) break;  // no operands
      if (numeric ? !IsNumber(Lower(op.first)) : !CheckOperand(op.first, version))
        errors += ErrorLine(lineNumber, op.second + 1,
                            (numeric ? "X5400: invalid number '" : "X5201: invalid register '") + op.first + "'");
    }
  }
  if (!haveVersion && errors.empty()) errors = ErrorLine(1, 1, "X5300: missing shader version");
  if (!errors.empty()) return Fail(errors, ppErrorMsgs);
  std::vector<DWORD> tokens = TokenBlob(version, source);
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  return MakeBuffer(tokens.data(), tokens.size() * sizeof(DWORD), ppShader);
}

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

// A definition "<type> <entry>(" outside comments; a call has no type word
// before the name.
bool DefinesFunction(const std::string& text, const std::string& entry) {
  for (size_t at = text.find(entry); at != std::string::npos; at = text.find(entry, at + 1)) {
    if (at > 0 && IsIdentifierChar(text[at - 1])) continue;
    size_t after = at + entry.size();
    if (after < text.size() && IsIdentifierChar(text[after])) continue;
    size_t paren = text.find_first_not_of(" \t\r\n", after);
    if (paren == std::string::npos || text[paren] != '(') continue;
    size_t before = text.find_last_not_of(" \t\r\n", at == 0 ? 0 : at - 1);
    if (at == 0 || before == std::string::npos || !IsIdentifierChar(text[before])) continue;
    size_t wordStart = before;
    while (wordStart > 0 && IsIdentifierChar(text[wordStart - 1])) --wordStart;
    std::string type = text.substr(wordStart, before - wordStart + 1);
    if (type == "return" || type == "else") continue;
    return true;
  }
  return false;
}

}  // namespace

HRESULT WINAPI D3DXAssembleShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO*, LPD3DXINCLUDE, DWORD,
                                  LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs) {
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  if (!pSrcData) return D3DERR_INVALIDCALL;
  return Assemble(SourceText(pSrcData, SrcDataLen), ppShader, ppErrorMsgs);
}

HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                           DWORD Flags, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs) {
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
  if (!ParseVersion(pProfile, version) || std::strchr(pProfile, '.'))
    return Fail(ErrorLine(1, 1, std::string("X3505: '") + pProfile + "' is not a valid shader profile"),
                ppErrorMsgs);
  std::string text = StripComments(source, false);
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    depth += text[i] == '{' ? 1 : text[i] == '}' ? -1 : 0;
    if (depth < 0) {
      size_t line, column;
      Position(text, i, line, column);
      return Fail(ErrorLine(line, column, "X3000: syntax error: unexpected token '}'"), ppErrorMsgs);
    }
  }
  if (depth != 0) {
    size_t line, column;
    Position(text, text.size(), line, column);
    return Fail(ErrorLine(line, column, "X3000: syntax error: unexpected end of file"), ppErrorMsgs);
  }
  if (!DefinesFunction(text, pFunctionName))
    return Fail(ErrorLine(1, 1, std::string("X3501: '") + pFunctionName + "': entrypoint not found"), ppErrorMsgs);
  std::vector<DWORD> tokens = TokenBlob(version, source);
  return MakeBuffer(tokens.data(), tokens.size() * sizeof(DWORD), ppShader);
}
