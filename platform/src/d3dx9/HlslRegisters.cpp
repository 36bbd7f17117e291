// Where the global bool and int constants of an HLSL text live: in the
// profiles with static flow control, the constant bool registers (b#) and
// the constant integer registers (i#), at the register(bN) or register(iN)
// of their declaration, the others after them in declaration order.
#include "EffectText.h"
#include "Hlsl.h"
#include "Shader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace D3DXShader {
namespace {

using D3DXEffectText::Token;

struct Declared {
  std::string name;
  bool isBool = false;
  int count = 1;
  const Token* at = nullptr;  // the name
  const Token* reg = nullptr; // the register ("b2"), null when none is given
};

bool IsModifier(const std::string& t) {
  static const char* const kModifiers[] = {"uniform", "const",     "extern",       "shared", "static",
                                           "volatile", "row_major", "column_major", "snorm",  "unorm"};
  for (const char* m : kModifiers)
    if (t == m) return true;
  return false;
}

// The register token of "register ( [profile ,] xN )" starting at `at`
// (null when the annotation names the other stage or no such register).
const Token* RegisterOf(const std::vector<Token>& tokens, size_t at, size_t end, bool pixel) {
  if (at + 3 >= end || tokens[at + 1].text != "(") return nullptr;
  size_t reg = at + 2;
  if (tokens[reg + 1].text == ",") {
    const std::string& profile = tokens[reg].text;
    if (profile.size() < 2 || std::tolower((unsigned char)profile[0]) != (pixel ? 'p' : 'v')) return nullptr;
    reg += 2;
  }
  if (reg >= end || tokens[reg].kind != Token::Identifier || tokens[reg].text.size() < 2) return nullptr;
  for (size_t c = 1; c < tokens[reg].text.size(); ++c)
    if (!std::isdigit((unsigned char)tokens[reg].text[c])) return nullptr;
  return &tokens[reg];
}

char FileOf(const Token& reg) { return (char)std::tolower((unsigned char)reg.text[0]); }
int IndexOf(const Token& reg) { return std::atoi(reg.text.c_str() + 1); }

}  // namespace

bool PlaceIntegerConstants(const std::vector<Token>& tokens, const Version& version, IntegerConstants& placed,
                           std::string& errors) {
  placed.clear();
  const bool registers = HasIntegerRegisters(version);
  const std::string profile = std::string(version.pixel ? "ps_" : "vs_") + std::to_string(version.major) + "_" +
                              (version.minor == 1 ? "x" : std::to_string(version.minor));
  auto fail = [&](const Token& t, const std::string& message) {
    errors = ErrorLine(t.line, t.column, "X3000: " + message);
    return false;
  };
  std::vector<Declared> found;
  for (size_t i = 0; i < tokens.size() && tokens[i].kind != Token::End;) {
    // One statement at file scope, up to its ';'; a function, structure or
    // buffer (a '{' before any '=') is skipped whole.
    size_t start = i, end = i;
    int depth = 0;
    bool assigned = false, block = false;
    for (; end < tokens.size() && tokens[end].kind != Token::End; ++end) {
      if (tokens[end].kind != Token::Punctuation) continue;
      const std::string& t = tokens[end].text;
      if (t == "=" && depth == 0) assigned = true;
      if (t == "{" && depth == 0 && !assigned) {
        block = true;
        break;
      }
      if (t == "(" || t == "[" || t == "{") ++depth;
      else if ((t == ")" || t == "]" || t == "}") && depth > 0) --depth;
      else if (t == ";" && depth == 0) break;
    }
    if (block) {
      for (int braces = 0; end < tokens.size() && tokens[end].kind != Token::End; ++end) {
        if (tokens[end].text == "{") ++braces;
        else if (tokens[end].text == "}" && --braces == 0) break;
      }
      i = end + 1;
      continue;
    }
    i = end + 1;
    size_t k = start;
    // Static variables and constants (const) are the shader's own.
    bool own = false;
    while (k < end && tokens[k].kind == Token::Identifier && IsModifier(tokens[k].text)) {
      own = own || tokens[k].text == "static" || tokens[k].text == "const";
      ++k;
    }
    if (k >= end || own) continue;
    const std::string& type = tokens[k].text;
    bool integer = type == "bool" || type == "int" || type == "uint";
    if (!integer) {
      // Only bool and int constants take b and i registers.
      for (size_t r = k; r < end; ++r) {
        if (tokens[r].text != "register") continue;
        const Token* reg = RegisterOf(tokens, r, end, version.pixel);
        if (reg && (FileOf(*reg) == 'b' || FileOf(*reg) == 'i'))
          return fail(*reg, "'" + reg->text + "': only bool and int constants take b and i registers");
      }
      continue;
    }
    // Declarators: name [N] (: annotation)* (= initializer)?, ...
    for (++k; k < end;) {
      if (tokens[k].kind != Token::Identifier) break;
      Declared d;
      d.name = tokens[k].text;
      d.isBool = type == "bool";
      d.at = &tokens[k++];
      if (k < end && tokens[k].text == "(") break;  // a function's declaration
      if (k < end && tokens[k].text == "[") {
        if (k + 2 >= end || tokens[k + 1].kind != Token::Number || tokens[k + 2].text != "]" ||
            (k + 3 < end && tokens[k + 3].text == "["))
          return fail(*d.at, "'" + d.name + "': a bool or int constant array needs one literal size");
        d.count = std::max(1, std::atoi(tokens[k + 1].text.c_str()));
        k += 3;
      }
      while (k < end && tokens[k].text == ":") {
        if (++k < end && tokens[k].text == "register") {
          const Token* reg = RegisterOf(tokens, k, end, version.pixel);
          if (reg && FileOf(*reg) != 'c') d.reg = reg;
          while (k < end && tokens[k].text != ")") ++k;
        }
        ++k;  // a semantic, or the register's ')'
      }
      int nested = 0;
      for (; k < end && (nested > 0 || tokens[k].text != ","); ++k) {
        if (tokens[k].text == "(" || tokens[k].text == "{" || tokens[k].text == "[") ++nested;
        else if (tokens[k].text == ")" || tokens[k].text == "}" || tokens[k].text == "]") --nested;
      }
      ++k;
      const Token* explicitReg = d.reg;
      if (explicitReg) {
        char file = FileOf(*explicitReg);
        if (!registers)
          return fail(*explicitReg, "bool and int constant registers (b#, i#) are not available in " + profile +
                                        "; '" + d.name + "' needs a float register (register(cN))");
        if (file != (d.isBool ? 'b' : 'i'))
          return fail(*explicitReg, "'" + d.name + "': a bool takes a b register, an int an i register");
        if (IndexOf(*explicitReg) + d.count > 16)
          return fail(*explicitReg, "'" + d.name + "' does not fit in the " + std::string(1, file) + " registers (" +
                                        std::string(1, file) + "0-" + std::string(1, file) + "15)");
      }
      // A float register (register(cN)) keeps the constant among the floats.
      bool inFloats = !explicitReg && [&] {
        for (size_t r = d.at - &tokens[0]; r < k && r < end; ++r)
          if (tokens[r].text == "register" && RegisterOf(tokens, r, end, version.pixel)) return true;
        return false;
      }();
      if (registers && !inFloats) found.push_back(d);
    }
  }
  // Explicit registers first, then the rest in declaration order.
  bool used[2][16] = {};
  auto take = [&](const Declared& d, int index) {
    for (int r = index; r < index + d.count; ++r) used[d.isBool ? 0 : 1][r] = true;
    IntegerConstant c;
    c.isBool = d.isBool;
    c.index = index;
    c.count = d.count;
    placed[d.name] = c;
  };
  for (const Declared& d : found) {
    if (!d.reg) continue;
    int index = IndexOf(*d.reg);
    for (int r = index; r < index + d.count; ++r)
      if (used[d.isBool ? 0 : 1][r]) return fail(*d.reg, "'" + d.name + "' overlaps another constant's register");
    take(d, index);
  }
  for (const Declared& d : found) {
    if (d.reg) continue;
    int index = 0;
    for (; index + d.count <= 16; ++index) {
      bool free = true;
      for (int r = index; r < index + d.count; ++r) free = free && !used[d.isBool ? 0 : 1][r];
      if (free) break;
    }
    if (index + d.count > 16)
      return fail(*d.at, "'" + d.name + "': no room left in the " + (d.isBool ? "bool" : "int") +
                             " constant registers (16)");
    take(d, index);
  }
  return true;
}

}  // namespace D3DXShader
