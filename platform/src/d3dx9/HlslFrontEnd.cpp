// HLSL to SPIR-V: glslang's HLSL front end in its DirectX 9 mode, then the
// SPIR-V optimiser (inlining, constant folding, loop unrolling, dead code
// removal), so the back end sees one function of straight code and
// structured selections. Both run in a child process of their own: glslang
// reads through null nodes on some malformed texts.
#include "EffectText.h"
#include "FrontEndProcess.h"
#include "Hlsl.h"
#include "Shader.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/optimizer.hpp>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace D3DXShader {
namespace {

const EShMessages kMessages =
    (EShMessages)(EShMsgReadHlsl | EShMsgSpvRules | EShMsgHlslDX9Compatible | EShMsgHlslOffsets | EShMsgEnhanced);

bool Parse(glslang::TShader& shader, const std::string& source, const std::string& entry, EShLanguage stage) {
  const char* text = source.c_str();
  int length = (int)source.size();
  const char* name = "";
  shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
  shader.setEntryPoint(entry.c_str());
  shader.setSourceEntryPoint(entry.c_str());
  shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientOpenGL, 100);
  shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  shader.setEnvTargetHlslFunctionality1();
  shader.setAutoMapLocations(true);
  shader.setAutoMapBindings(true);
  return shader.parse(GetDefaultResources(), 110, false, kMessages);
}

// In the front end's child, which alone runs glslang.
void InitializeOnce() {
  static bool initialized = false;
  if (!initialized) glslang::InitializeProcess();
  initialized = true;
}

// glslang reports "ERROR: :LINE: 'token' : message" and, for syntax errors,
// "(LINE): error at column COL, ...". Each becomes a positioned X3000 line;
// the column is the token's on that line when the message names one.
std::string TranslateErrors(const std::string& log, const std::string& source) {
  std::vector<std::string> lines;
  std::istringstream text(source);
  for (std::string l; std::getline(text, l);) lines.push_back(l);
  std::string errors;
  size_t syntaxColumn = 0, syntaxLine = 0;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    if (l.size() > 1 && l[0] == '(') {
      size_t close = l.find("): error at column ");
      if (close != std::string::npos) {
        syntaxLine = std::strtoul(l.c_str() + 1, nullptr, 10);
        syntaxColumn = std::strtoul(l.c_str() + close + 19, nullptr, 10);
      }
    }
  }
  std::istringstream again(log);
  for (std::string l; std::getline(again, l);) {
    if (l.compare(0, 7, "ERROR: ") != 0) continue;
    size_t colon = l.find(':', 7);
    if (colon == std::string::npos) continue;
    char* end = nullptr;
    size_t line = std::strtoul(l.c_str() + colon + 1, &end, 10);
    if (!end || *end != ':' || line == 0) continue;
    std::string message = end + 1;
    while (!message.empty() && (message.front() == ' ')) message.erase(0, 1);
    while (!message.empty() && (message.back() == ' ' || message.back() == '\r')) message.pop_back();
    size_t column = 1;
    size_t q1 = message.find('\'');
    size_t q2 = q1 == std::string::npos ? q1 : message.find('\'', q1 + 1);
    // The named token on its line (the last one starting before the
    // column glslang gives, which lies just past it), else that column.
    size_t at = std::string::npos;
    if (q2 != std::string::npos && q2 > q1 + 1 && line <= lines.size()) {
      std::string token = message.substr(q1 + 1, q2 - q1 - 1);
      const std::string& l = lines[line - 1];
      for (size_t p = l.find(token); p != std::string::npos; p = l.find(token, p + 1)) {
        if (at != std::string::npos && line == syntaxLine && p + 1 >= syntaxColumn) break;
        at = p;
      }
    }
    if (at != std::string::npos) column = at + 1;
    else if (line == syntaxLine && syntaxColumn) column = syntaxColumn;
    errors += ErrorLine(line, column, "X3000: " + message);
  }
  if (errors.empty() && syntaxLine)
    errors = ErrorLine(syntaxLine, syntaxColumn ? syntaxColumn : 1, "X3000: syntax error: unexpected token");
  if (errors.empty()) errors = ErrorLine(1, 1, "X3000: the HLSL front end refused the text");
  return errors;
}

using D3DXEffectText::Token;

// Index of the opening '(' or '[' that `close` (")" or "]") closes, or npos.
size_t Opening(const std::vector<Token>& tokens, size_t close) {
  const std::string open = tokens[close].text == ")" ? "(" : "[";
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    if (tokens[i].kind != Token::Punctuation) continue;
    if (tokens[i].text == tokens[close].text) ++depth;
    else if (tokens[i].text == open && --depth == 0) return i;
  }
  return std::string::npos;
}

// First token of the l-value that ends at `last` (a name followed by members
// and indices, or such a chain in parentheses), or npos when none ends there.
size_t LvalueStart(const std::vector<Token>& tokens, size_t last) {
  for (size_t i = last;;) {
    const Token& t = tokens[i];
    if (t.kind == Token::Identifier) {
      if (i >= 2 && tokens[i - 1].text == ".") {
        i -= 2;
        continue;
      }
      return i;
    }
    if (t.text != "]" && t.text != ")") return std::string::npos;
    size_t open = Opening(tokens, i);
    if (open == std::string::npos || open == 0 || open + 1 >= i) return std::string::npos;
    if (t.text == "]") {
      i = open - 1;
      continue;
    }
    // A call or a constructor gives no l-value.
    if (tokens[open - 1].kind == Token::Identifier) return std::string::npos;
    return LvalueStart(tokens, i - 1) == open + 1 ? open : std::string::npos;
  }
}

// Whether `name` is declared somewhere: after a type or modifier, or after a
// comma of a declaration list.
bool Declared(const std::vector<Token>& tokens, const std::string& name) {
  static const char* const kNotTypes[] = {"return", "else", "do", "case"};
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (tokens[i].kind != Token::Identifier || tokens[i].text != name) continue;
    const Token& before = tokens[i - 1];
    if (before.text == ",") return true;
    if (before.kind != Token::Identifier) continue;
    bool type = true;
    for (const char* k : kNotTypes) type = type && before.text != k;
    if (type) return true;
  }
  return false;
}

// glslang's HLSL grammar yields no node for a postfix ++ or -- on what is no
// l-value ("0++", "(a + b)--", "f(x)++") or on an undeclared name, and then
// reads through it; such a text is refused before it gets there.
bool PostfixStepsOnLvalues(const std::vector<Token>& tokens, std::string& errors) {
  size_t lastPostfix = std::string::npos;  // the last postfix step's second token
  for (size_t i = 1; i + 1 < tokens.size(); ++i) {
    const Token& a = tokens[i];
    const Token& b = tokens[i + 1];
    if (a.kind != Token::Punctuation || a.text != b.text || (a.text != "+" && a.text != "-") ||
        b.offset != a.offset + 1)
      continue;
    ++i;
    const Token& before = tokens[i - 2];
    bool postfix = before.kind == Token::Identifier || before.kind == Token::Number || before.text == "]";
    if (before.text == ")") {
      // "if (c) ++x;" and the like: the step starts a statement.
      size_t open = Opening(tokens, i - 2);
      static const char* const kStatements[] = {"if", "for", "while", "switch"};
      postfix = true;
      if (open != std::string::npos && open > 0)
        for (const char* k : kStatements) postfix = postfix && tokens[open - 1].text != k;
    }
    if (!postfix && i - 2 != lastPostfix) continue;
    size_t start = i - 2 == lastPostfix ? std::string::npos : LvalueStart(tokens, i - 2);
    if (start != std::string::npos && tokens[start].kind == Token::Identifier && !Declared(tokens, tokens[start].text))
      start = std::string::npos;
    if (start == std::string::npos) {
      errors = ErrorLine(a.line, a.column, "X3000: '" + a.text + b.text + "' : l-value required");
      return false;
    }
    lastPostfix = i;
  }
  return true;
}

// glslang also reads through a missing name when a parameter of the entry
// function has none ("float4 main(float4 : COLOR0)"); such an entry is refused.
bool EntryParametersNamed(const std::vector<Token>& tokens, const std::string& entry, std::string& errors) {
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind != Token::Identifier || tokens[i].text != entry || tokens[i + 1].text != "(") continue;
    size_t names = 0, words = 0;
    bool named = true, inName = true;
    int depth = 0;
    size_t at = i + 2;
    for (; at < tokens.size() && tokens[at].kind != Token::End; ++at) {
      const Token& t = tokens[at];
      bool end = depth == 0 && (t.text == "," || t.text == ")");
      if (end) {
        if (words == 1 ? names != 1 || tokens[at - 1].text != "void" : words != 0 && names < 2) named = false;
        if (t.text == ")") break;
        names = words = 0;
        inName = true;
        continue;
      }
      ++words;
      if (t.text == "(" || t.text == "[" || t.text == "<") ++depth;
      else if ((t.text == ")" || t.text == "]" || t.text == ">") && depth > 0) --depth;
      else if (depth == 0 && (t.text == ":" || t.text == "=")) inName = false;
      if (inName && depth == 0 && t.kind == Token::Identifier) ++names;
    }
    // Only the definition counts, not a call or a declaration.
    if (at + 1 >= tokens.size() || (tokens[at + 1].text != "{" && tokens[at + 1].text != ":")) continue;
    if (!named) {
      errors = ErrorLine(tokens[i].line, tokens[i].column, "X3000: '" + entry + "' : a parameter has no name");
      return false;
    }
  }
  return true;
}

// glslang's HLSL grammar keeps an array size it never read when a '[' is not
// closed ("float4 main(float4 a[)") and then reads through it; every '[' has
// to be closed before what encloses it is.
bool IndicesClosed(const std::vector<Token>& tokens, std::string& errors) {
  std::vector<const Token*> open;
  for (const Token& t : tokens) {
    if (t.kind != Token::Punctuation && t.kind != Token::End) continue;
    if (t.text == "(" || t.text == "[" || t.text == "{") {
      open.push_back(&t);
      continue;
    }
    bool close = t.kind == Token::End || t.text == ")" || t.text == "]" || t.text == "}";
    if (!close) continue;
    while (!open.empty() && open.back()->text != "[" &&
           (t.kind == Token::End || open.back()->text != (t.text == ")" ? "(" : t.text == "]" ? "[" : "{")))
      open.pop_back();
    if (open.empty()) continue;
    if (open.back()->text == "[" && t.text != "]") {
      errors = ErrorLine(open.back()->line, open.back()->column, "X3000: '[' : no matching ']'");
      return false;
    }
    open.pop_back();
  }
  return true;
}

// The child's work. The request is the stage ('p' or 'v'), the entry's
// name, a NUL and the text; the answer 'S' and the module's words, 'L' and
// glslang's log, or 'O' and the optimiser's.
std::string FrontEnd(const std::string& request) {
  size_t nul = request.find('\0');
  if (request.empty() || nul == std::string::npos) return "L";
  InitializeOnce();
  const std::string source = request.substr(nul + 1), entry = request.substr(1, nul - 1);
  EShLanguage stage = request[0] == 'p' ? EShLangFragment : EShLangVertex;
  glslang::TShader shader(stage);
  if (!Parse(shader, source, entry, stage)) return std::string("L") + shader.getInfoLog();
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(kMessages) || !program.mapIO()) return std::string("L") + program.getInfoLog();
  std::vector<unsigned> raw;
  glslang::SpvOptions options;
  options.disableOptimizer = true;
  glslang::GlslangToSpv(*program.getIntermediate(stage), raw, &options);

  // Every loop is to be unrolled: the profiles' flow control is not used.
  for (size_t at = 5; at < raw.size() && (raw[at] >> 16);) {
    if ((raw[at] & 0xFFFF) == 246 /* OpLoopMerge */ && (raw[at] >> 16) >= 4) raw[at + 3] = 1; /* Unroll */
    at += raw[at] >> 16;
  }
  spvtools::Optimizer optimizer(SPV_ENV_UNIVERSAL_1_0);
  std::string optimizerLog;
  optimizer.SetMessageConsumer([&](spv_message_level_t level, const char*, const spv_position_t&, const char* m) {
    if (level <= SPV_MSG_ERROR) optimizerLog += std::string(m) + "\n";
  });
  optimizer.RegisterLegalizationPasses();
  optimizer.RegisterPass(spvtools::CreateLoopUnrollPass(true));
  optimizer.RegisterPerformancePasses();
  optimizer.RegisterPass(spvtools::CreateLoopUnrollPass(true));
  optimizer.RegisterPerformancePasses();
  spvtools::OptimizerOptions optimizerOptions;
  optimizerOptions.set_run_validator(false);
  std::vector<uint32_t> spirv;
  if (!optimizer.Run(raw.data(), raw.size(), &spirv, optimizerOptions)) return "O" + optimizerLog;
  return "S" + std::string(reinterpret_cast<const char*>(spirv.data()), spirv.size() * sizeof(uint32_t));
}

}  // namespace

bool HlslToSpirv(const std::string& source, const std::string& entry, bool pixel, std::vector<uint32_t>& spirv,
                 std::string& errors) {
  return HlslToSpirv(source, D3DXEffectText::Tokenize(StripComments(source, false)), entry, pixel, spirv, errors);
}

bool HlslToSpirv(const std::string& source, const std::vector<D3DXEffectText::Token>& tokens, const std::string& entry,
                 bool pixel, std::vector<uint32_t>& spirv, std::string& errors) {
  if (!PostfixStepsOnLvalues(tokens, errors) || !EntryParametersNamed(tokens, entry, errors) ||
      !IndicesClosed(tokens, errors))
    return false;
  std::string request = (pixel ? "p" : "v") + entry + '\0' + source;
  std::string answer;
  ChildEnd end = CallFrontEnd(FrontEnd, request, size_t(64) << 20, answer);
  if (end == ChildEnd::Finished && !answer.empty() && answer[0] == 'L') {
    errors = TranslateErrors(answer.substr(1), source);
    return false;
  }
  if (end == ChildEnd::Finished && !answer.empty() && answer[0] == 'O') {
    errors = ErrorLine(1, 1, "X3000: internal error: " + answer.substr(1));
    return false;
  }
  if (end == ChildEnd::Finished && !answer.empty() && answer[0] == 'S' && (answer.size() - 1) % 4 == 0) {
    spirv.resize((answer.size() - 1) / 4);
    if (!spirv.empty()) std::memcpy(spirv.data(), answer.data() + 1, answer.size() - 1);
    return true;
  }
  // The front end's own faults: the text may still be at fault, but no
  // position is known.
  const char* why = end == ChildEnd::TimedOut     ? "the HLSL front end did not finish in time"
                    : end == ChildEnd::NotStarted ? "the HLSL front end could not start"
                                                  : "the HLSL front end crashed";
  errors = ErrorLine(1, 1, std::string("X3000: internal compiler error: ") + why +
                               (end == ChildEnd::NotStarted ? " (" + answer + ")" : ""));
  return false;
}

}  // namespace D3DXShader
