// Reading effect texts: the preprocessor and the tokens of the effect's own
// syntax (parameters, sampler_state blocks, techniques and passes).
#pragma once

#include <d3dx9shader.h>

#include <string>
#include <vector>

namespace D3DXEffectText {

// Runs #define, #undef, #if/#ifdef/#ifndef/#elif/#else/#endif and #include
// (through `include`; without one an #include is an error) over `text` with
// the given macros (a list ending in a null name). Object-like macros are
// substituted. Lines keep their numbers; lines switched off and directives
// become empty. Errors are "(line,col): error ..." lines.
bool Preprocess(const std::string& text, const D3DXMACRO* defines, LPD3DXINCLUDE include, std::string& out,
                std::string& errors);

struct Token {
  enum Kind { Identifier, Number, String, Punctuation, End } kind = End;
  std::string text;
  size_t offset = 0;  // in the text
  size_t line = 1, column = 1;
};

// Identifiers, numbers, quoted strings and single punctuation characters;
// the list ends with an End token.
std::vector<Token> Tokenize(const std::string& text);

}  // namespace D3DXEffectText
