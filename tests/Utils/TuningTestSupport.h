// Helpers of the tuning tests: loading lines and reading the log.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "Log.h"
#include "TuningControl.h"

namespace TuningTest {

// Empties the in-memory text of the main log.
inline void ClearLog() { MainLog->m_strText.clear(); }

// The main log's text since ClearLog, without the time stamps.
inline std::string LoggedText() {
  const std::string text = MainLog->GetText();
  std::string result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    result += line.size() >= 16 && line.compare(13, 3, " - ") == 0 ? line.substr(16) : line;
    start = end;
  }
  return result;
}

// Parses the lines and finishes the load as LoadControlFile does; false when
// a line stops it.
inline bool Load(TuningControl& tuning, const std::vector<std::string>& lines) {
  bool parsed = true;
  for (const std::string& line : lines) {
    if (!tuning.GetLoader().ParseLine(line)) {
      parsed = false;
      break;
    }
  }
  tuning.GetRoot().SetExpanded(true);
  tuning.SelectPath(tuning.GetLoader().m_Selection, -1);
  return parsed;
}

inline std::vector<std::string> Split(const std::string& name) {
  std::vector<std::string> parts;
  std::stringstream stream(name);
  for (std::string part; std::getline(stream, part, '.');) parts.push_back(part);
  return parts;
}

}  // namespace TuningTest
