// The screen saver's command line: the program name, then a switch ('/' or
// '-') with a letter, for some letters followed by a window handle.
#include "HostEntry.h"

#include <cctype>
#include <climits>

namespace {

// The decimal number starting at text, as a signed 32-bit integer; digits
// past its range keep the last value that fitted.
int ReadNumber(const char* text) {
  long long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    const long long next = value * 10 + (*text - '0');
    if (next > INT_MAX) break;
    value = next;
  }
  return static_cast<int>(value);
}

}  // namespace

void ParseCommandLine(const char* commandLine, HostMode& mode, int& parent) {
  mode = Settings;
  parent = 0;
  const char* p = commandLine ? commandLine : "";

  // The program name, quoted or up to the first blank.
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ') ++p;
    if (*p) ++p;
  }
  if (!*p) return;

  while (*p && *p != '/' && *p != '-') ++p;
  if (!*p) return;
  ++p;

  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  switch (letter) {
    case 'c': mode = Settings; break;
    case 'p': mode = Preview; break;
    case 't': mode = Exit; break;
    case 'a': mode = ChangePassword; break;
    default: mode = Run; break;
  }
  if (letter != 'a' && letter != 'c' && letter != 'p') return;

  ++p;
  while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
  if (*p) parent = ReadNumber(p);
}
