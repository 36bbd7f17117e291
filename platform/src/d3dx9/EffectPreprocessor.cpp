// The effect preprocessor and tokenizer.
#include "EffectText.h"

#include "Shader.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

namespace D3DXEffectText {
namespace {

// Turns effect source into plain text and then into tokens. Preprocess seeds the macro table from
// the caller's defines and runs the text line by line: directives change the macros or the stack
// of open #if branches, and other lines are macro-expanded into the output while their branch is
// on. #if expressions go to a small recursive-descent parser that reads the same macro table.
// Included text runs recursively through the same macros, output and error string, so its defines
// stay in force afterwards. Tokenize is a separate pass that knows nothing of directives or
// macros.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

using Macros = std::map<std::string, std::string>;

// Replaces every macro name in `line` by its value, again inside the value,
// never a name inside its own expansion.
std::string Expand(const std::string& line, const Macros& macros, std::set<std::string>& active) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    // Quoted text is copied untouched, so a macro name inside a string stays as it is. An unclosed
    // quote takes the rest of the line.
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      end = end == std::string::npos ? line.size() : end + 1;
      out += line.substr(i, end - i);
      i = end;
    } else if (IsIdentStart(line[i])) {
      size_t end = i;
      while (end < line.size() && IsIdentChar(line[end])) ++end;
      std::string name = line.substr(i, end - i);
      auto it = macros.find(name);
      if (it != macros.end() && !active.count(name)) {
        // The name is active only while its own value expands. With A defined as B and B as A, the
        // line "A" goes A, B, A and stops there; the erase lets a second A later in the line
        // expand again.
        active.insert(name);
        out += Expand(it->second, macros, active);
        active.erase(name);
      } else {
        out += name;
      }
      i = end;
    } else if (std::isdigit(static_cast<unsigned char>(line[i]))) {
      // A number is taken with its letters, so the f of 1.0f is never looked up as a macro.
      size_t end = i;
      while (end < line.size() && (IsIdentChar(line[end]) || line[end] == '.')) ++end;
      out += line.substr(i, end - i);
      i = end;
    } else {
      out += line[i++];
    }
  }
  return out;
}

// The integer expression of #if and #elif.
class Condition {
 public:
  // Both arguments are kept by reference and must outlive the object.
  Condition(const std::string& text, const Macros& macros) : text_(text), macros_(macros) {}

  // Succeeds only if the whole text was used: "1 2" stops after the 1 and fails. The value is
  // written even on failure, so check the result first.
  bool Evaluate(long& value) {
    value = Or();
    Skip();
    return ok_ && at_ == text_.size();
  }

 private:
  void Skip() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  bool Take(const char* op) {
    Skip();
    size_t n = std::char_traits<char>::length(op);
    if (text_.compare(at_, n, op) != 0) return false;
    // "<" is not the start of "<=", "!" not of "!=".
    if (n == 1 && at_ + 1 < text_.size() && text_[at_ + 1] == '=' && (*op == '<' || *op == '>' || *op == '!'))
      return false;
    at_ += n;
    return true;
  }
  std::string Word() {
    Skip();
    size_t begin = at_;
    while (at_ < text_.size() && IsIdentChar(text_[at_])) ++at_;
    return text_.substr(begin, at_ - begin);
  }
  long Or() {
    long v = And();
    while (Take("||")) v = (And() != 0) || v;
    return v;
  }
  long And() {
    long v = Compare();
    while (Take("&&")) v = (Compare() != 0) && v;
    return v;
  }
  // All six operators share one level and group left to right: 3 > 2 > 1 becomes 1 > 1, which is
  // 0.
  long Compare() {
    long v = Unary();
    for (;;) {
      if (Take("==")) v = v == Unary();
      else if (Take("!=")) v = v != Unary();
      else if (Take("<=")) v = v <= Unary();
      else if (Take(">=")) v = v >= Unary();
      else if (Take("<")) v = v < Unary();
      else if (Take(">")) v = v > Unary();
      else return v;
    }
  }
  long Unary() {
    if (Take("!")) return !Unary();
    if (Take("-")) return -Unary();
    return Primary();
  }
  long Primary() {
    Skip();
    if (Take("(")) {
      long v = Or();
      if (!Take(")")) ok_ = false;
      return v;
    }
    if (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      char* end = nullptr;
      // Base 0 lets the prefix choose: 0x10 is 16 and 010 is 8. Suffixes such as the uL of 16uL
      // are skipped below.
      long v = std::strtol(text_.c_str() + at_, &end, 0);
      at_ = end - text_.c_str();
      while (at_ < text_.size() && (text_[at_] == 'l' || text_[at_] == 'L' || text_[at_] == 'u' || text_[at_] == 'U'))
        ++at_;
      return v;
    }
    std::string word = Word();
    if (word.empty()) {
      ok_ = false;
      return 0;
    }
    // The name after defined is only looked up, never evaluated, which is why #if text must arrive
    // here unexpanded.
    if (word == "defined") {
      bool paren = Take("(");
      std::string name = Word();
      if (name.empty() || (paren && !Take(")"))) ok_ = false;
      return macros_.count(name) ? 1 : 0;
    }
    auto it = macros_.find(word);
    // A word that is no macro counts as 0.
    if (it == macros_.end()) return 0;
    // Stops macros that refer to themselves: with A defined as A, each lookup nests one deeper
    // until this makes the expression fail.
    if (depth_ > 16) {
      ok_ = false;
      return 0;
    }
    // The macro's value is evaluated as a complete expression, as if in parentheses. A macro with
    // an empty value therefore fails instead of counting as 0.
    Condition inner(it->second, macros_);
    inner.depth_ = depth_ + 1;
    long v = 0;
    if (!inner.Evaluate(v)) ok_ = false;
    return v;
  }

  const std::string& text_;
  const Macros& macros_;
  size_t at_ = 0;
  // Once false it stays false; parsing goes on, but Evaluate will report failure.
  bool ok_ = true;
  int depth_ = 0;
};

// State of one open #if. For #if 0, #elif 1, #else in active text, active goes false, true, false,
// and taken turns true at the #elif, which keeps the #else off.
struct Branch {
  bool outerActive;  // the enclosing lines are on
  bool active;       // this branch is on
  bool taken;        // some branch of this #if was on
  bool sawElse;
  size_t line;
};

class Preprocessor {
 public:
  Preprocessor(LPD3DXINCLUDE include, std::string& out, std::string& errors)
      : include_(include), out_(out), errors_(errors) {}

  // Shared by all nested runs; predefined names must be put in before Run.
  Macros macros;

  void Run(const std::string& source, int depth) {
    std::string text = D3DXShader::StripComments(source, false);
    size_t lineNumber = 0;
    // Local to this run, so an #if must be closed in the same text that opened it.
    std::vector<Branch> branches;
    for (size_t begin = 0; begin <= text.size();) {
      size_t end = text.find('\n', begin);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(begin, end - begin);
      ++lineNumber;
      // The last line has no newline after it, so none is written: "a\n" is read as "a" and an
      // empty last line, and comes out as "a\n".
      const bool last = end == text.size();
      begin = end + 1;
      const bool on = branches.empty() || branches.back().active;
      size_t first = line.find_first_not_of(" \t\r");
      if (first == std::string::npos || line[first] != '#') {
        if (on) out_ += Expand(line, macros, expanding_);
        if (!last) out_ += '\n';
        if (last) break;
        continue;
      }
      size_t nameBegin = line.find_first_not_of(" \t", first + 1);
      // For a lone '#' this is npos, which is past any line length, so the loop and the substr for
      // rest are both skipped.
      size_t nameEnd = nameBegin;
      while (nameEnd < line.size() && IsIdentChar(line[nameEnd])) ++nameEnd;
      std::string directive = nameBegin == std::string::npos ? "" : line.substr(nameBegin, nameEnd - nameBegin);
      std::string rest = nameEnd < line.size() ? line.substr(nameEnd) : "";
      while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
      const size_t column = first + 1;
      if (directive == "if" || directive == "ifdef" || directive == "ifndef") {
        bool value = false;
        if (on) value = Test(directive, rest, lineNumber, column);
        // Inside switched-off text an #if is still pushed, so that its #endif pops the right
        // entry; outerActive false keeps all its branches off.
        branches.push_back({on, on && value, on && value, false, lineNumber});
      } else if (directive == "elif") {
        if (branches.empty() || branches.back().sawElse) {
          Error(lineNumber, column, "X1014: unexpected #elif");
        } else {
          Branch& b = branches.back();
          // The expression is tested only if it can matter; after a taken branch, a malformed
          // #elif raises no error.
          bool value = b.outerActive && !b.taken && Test("if", rest, lineNumber, column);
          b.active = value;
          b.taken = b.taken || value;
        }
      } else if (directive == "else") {
        if (branches.empty() || branches.back().sawElse) {
          Error(lineNumber, column, "X1014: unexpected #else");
        } else {
          Branch& b = branches.back();
          b.active = b.outerActive && !b.taken;
          b.taken = true;
          b.sawElse = true;
        }
      } else if (directive == "endif") {
        if (branches.empty()) Error(lineNumber, column, "X1014: unexpected #endif");
        else branches.pop_back();
      } else if (!on) {
        // Switched-off lines hold no directives that matter.
      } else if (directive == "define") {
        Define(rest, lineNumber, column);
      } else if (directive == "undef") {
        macros.erase(Trim(rest));
      } else if (directive == "include") {
        Include(Trim(rest), lineNumber, column, depth);
      } else if (directive == "error") {
        // rest still has its leading blank, so "#error foo" reports "#error foo". Processing
        // continues after it.
        Error(lineNumber, column, "X1004: #error" + rest);
      } else if (directive != "pragma" && directive != "line") {
        Error(lineNumber, column, "X1004: unknown directive '#" + directive + "'");
      }
      // A directive leaves an empty line behind, which keeps later lines at their place in the
      // output.
      if (!last) out_ += '\n';
      if (last) break;
    }
    if (!branches.empty()) Error(branches.back().line, 1, "X1004: unterminated #if");
  }

 private:
  static std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
  }

  void Error(size_t line, size_t column, const std::string& message) {
    errors_ += D3DXShader::ErrorLine(line, column, message);
  }

  // A malformed expression is reported and counts as false, so a later #elif or #else can still be
  // chosen.
  bool Test(const std::string& directive, const std::string& rest, size_t line, size_t column) {
    std::string name = Trim(rest);
    if (directive == "ifdef") return macros.count(name) != 0;
    if (directive == "ifndef") return macros.count(name) == 0;
    long value = 0;
    Condition condition(name, macros);
    if (name.empty() || !condition.Evaluate(value)) {
      Error(line, column, "X1004: syntax error in #if expression");
      return false;
    }
    return value != 0;
  }

  void Define(const std::string& rest, size_t line, size_t column) {
    std::string text = Trim(rest);
    size_t end = 0;
    while (end < text.size() && IsIdentChar(text[end])) ++end;
    if (end == 0 || !IsIdentStart(text[0])) {
      Error(line, column, "X1004: #define without a name");
      return;
    }
    // Only a parenthesis directly after the name makes it function-like: "A(x)" is refused, while
    // "A (1)" defines A as "(1)".
    if (end < text.size() && text[end] == '(') {
      Error(line, column, "X1004: function-like macros are not supported");
      return;
    }
    macros[text.substr(0, end)] = Trim(text.substr(end));
  }

  // The depth limit ends files that include themselves. Errors inside included text carry that
  // text's own line numbers.
  void Include(const std::string& rest, size_t line, size_t column, int depth) {
    std::string name = rest;
    if (name.size() >= 2 && (name[0] == '"' || name[0] == '<')) name = name.substr(1, name.size() - 2);
    LPCVOID data = nullptr;
    UINT bytes = 0;
    if (!include_ || depth > 16 ||
        FAILED(include_->Open(rest[0] == '<' ? D3DXINC_SYSTEM : D3DXINC_LOCAL, name.c_str(), nullptr, &data,
                              &bytes))) {
      Error(line, column, "X1507: failed to open source file: '" + name + "'");
      return;
    }
    // Copied before Close, because the buffer belongs to the include handler and may be gone
    // afterwards.
    std::string text(static_cast<const char*>(data), bytes);
    include_->Close(data);
    // The included lines take the place of the directive's line.
    Run(text, depth + 1);
  }

  LPD3DXINCLUDE include_;
  std::string& out_;
  std::string& errors_;
  // Names being expanded at the moment; empty again after each line.
  std::set<std::string> expanding_;
};

}  // namespace

// The defines array may be null and ends at an entry with a null Name; a repeated name keeps its
// last definition. On a false return, out still holds whatever was produced.
bool Preprocess(const std::string& text, const D3DXMACRO* defines, LPD3DXINCLUDE include, std::string& out,
                std::string& errors) {
  out.clear();
  errors.clear();
  Preprocessor preprocessor(include, out, errors);
  for (const D3DXMACRO* d = defines; d && d->Name; ++d)
    preprocessor.macros[d->Name] = d->Definition ? d->Definition : "";
  preprocessor.Run(text, 0);
  return errors.empty();
}

std::vector<Token> Tokenize(const std::string& text) {
  std::vector<Token> tokens;
  size_t line = 1, lineStart = 0;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      lineStart = ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    Token token;
    token.offset = i;
    token.line = line;
    token.column = i - lineStart + 1;
    size_t end = i + 1;
    if (IsIdentStart(c)) {
      token.kind = Token::Identifier;
      while (end < text.size() && IsIdentChar(text[end])) ++end;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
      // A sign belongs to the number only after an exponent letter: 1e-3 is one token and 1-3 is
      // three. In 0x1E-3 the E is a digit, so the sign stands apart.
      token.kind = Token::Number;
      while (end < text.size() &&
             (IsIdentChar(text[end]) || text[end] == '.' ||
              ((text[end] == '-' || text[end] == '+') && (text[end - 1] == 'e' || text[end - 1] == 'E') &&
               text.compare(i, 2, "0x") != 0)))
        ++end;
    } else if (c == '"') {
      // The token text includes its quotes. An unclosed string ends before the newline, so line
      // counting stays right.
      token.kind = Token::String;
      while (end < text.size() && text[end] != '"' && text[end] != '\n') ++end;
      if (end < text.size() && text[end] == '"') ++end;
    } else {
      // One character per token: "<=" comes out as "<" and "=".
      token.kind = Token::Punctuation;
    }
    token.text = text.substr(i, end - i);
    tokens.push_back(token);
    i = end;
  }
  Token last;
  last.offset = text.size();
  last.line = line;
  last.column = text.size() - lineStart + 1;
  tokens.push_back(last);
  return tokens;
}

}  // namespace D3DXEffectText
