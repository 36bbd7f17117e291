// Windows command lines: joining argv with the quoting the C runtime's
// parser undoes, and that parser.
#include <windows.h>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The end of the program name at the start of a command line: a quoted name
// ends at the next quote, another at the first blank; no escapes.
const char* SkipProgramName(const char* p) {
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p && !IsBlank(*p)) ++p;
  }
  return p;
}

std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < argument.size() && argument[i] == '\\') ++backslashes, ++i;
    if (i == argument.size()) {
      quoted.append(backslashes * 2, '\\');  // the closing quote stays a quote
      break;
    }
    if (argument[i] == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    quoted += argument[i];
  }
  return quoted + "\"";
}

}  // namespace

namespace Platform {

std::string BuildCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (i == 0) {
      line = argument.find_first_of(" \t") == std::string::npos && !argument.empty() ? argument
                                                                                      : "\"" + argument + "\"";
    } else {
      line += " " + QuoteArgument(argument);
    }
  }
  return line;
}

std::vector<std::string> SplitCommandLine(const char* commandLine) {
  std::vector<std::string> arguments;
  if (!commandLine) return arguments;
  const char* p = commandLine;
  const char* nameEnd = SkipProgramName(p);
  std::string name(p, nameEnd);
  if (!name.empty() && name.front() == '"') {
    name.erase(0, 1);
    if (!name.empty() && name.back() == '"') name.pop_back();
  }
  arguments.push_back(name);
  p = nameEnd;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    std::string argument;
    bool quoted = false;
    while (*p && (quoted || !IsBlank(*p))) {
      size_t backslashes = 0;
      while (*p == '\\') ++backslashes, ++p;
      if (*p == '"') {
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          argument += '"';
          ++p;
        } else if (quoted && p[1] == '"') {
          argument += '"';  // "" inside quotes is one quote
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        argument.append(backslashes, '\\');
        if (*p && (quoted || !IsBlank(*p))) argument += *p++;
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

const char* CommandLineArguments(const char* commandLine) {
  const char* p = SkipProgramName(commandLine);
  while (IsBlank(*p)) ++p;
  return p;
}

}  // namespace Platform
