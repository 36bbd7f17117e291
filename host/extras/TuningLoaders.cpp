// The tuning tree's host-only loaders and link removal.
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Log.h"
#include "Storage.h"
#include "StringsFile.h"
#include "TuningControl.h"

namespace {

// Erasing returns the next iterator, which keeps the walk valid. regex_match needs the whole key
// to fit, so the pattern "ab" leaves the key "abc" in place.
template <class Links>
void EraseMatching(Links& links, const std::regex& pattern) {
  for (auto link = links.begin(); link != links.end();)
    link = std::regex_match(link->first, pattern) ? links.erase(link) : std::next(link);
}

}  // namespace

// The three loaders end here even after a failed parse, so the selection held by the loader is
// applied either way.
void TuningControl::FinishLoad() {
  m_Root.SetExpanded(true);
  SelectPath(m_Loader.m_Selection, -1);
}

// The file on disk wins over the resource. After a refused line the rest is still read but no
// longer parsed, and the result stays true when neither source is found.
bool TuningControl::LoadFileOrResource(const char* fileName, int resourceId, int mode) {
  bool result = true;
  FILE* file = fopen(GetProgramFolderPath(fileName).c_str(), "rb");
  if (file) {
    char line[1024];
    while (fgets(line, sizeof line, file))
      if (result) result = m_Loader.ParseLine(line, mode);
    fclose(file);
  } else if (HRSRC info = FindResourceA(NULL, MAKEINTRESOURCEA(resourceId), "CONTROLFILE")) {
    HGLOBAL resource = LoadResource(NULL, info);
    const char* data = static_cast<const char*>(LockResource(resource));
    if (data) {
      // Resource data need not end in a zero byte, so the string is built with its explicit size.
      std::istringstream stream(std::string(data, SizeofResource(NULL, info)));
      char line[1023];
      stream.getline(line, sizeof line);
      while (stream.good()) {
        if (result) result = m_Loader.ParseLine(line, mode);
        stream.getline(line, sizeof line);
      }
    }
    FreeResource(resource);
  }
  FinishLoad();
  return result;
}

bool TuningControl::LoadFile(const char* fileName, int mode) {
  bool result = false;
  FILE* file = fopen(GetProgramFolderPath(fileName).c_str(), "rb");
  if (!file) {
    LogPrintf(MainLog, "ERROR: File '%s' not found\n", fileName);
  } else {
    result = true;
    int number = 0;
    char line[1024];
    while (!feof(file)) {
      ++number;
      // feof turns true only after a read has hit the end, so the last read may bring no line and
      // is skipped. Unlike the other two loaders, this one goes on after a refused line, logging
      // each with its number.
      if (!fgets(line, sizeof line, file)) continue;
      if (!m_Loader.ParseLine(line, mode)) {
        LogPrintf(MainLog, "ошибка описания параметра в строке %i '%s'\n", number, line);
        result = false;
      }
    }
    fclose(file);
  }
  FinishLoad();
  return result;
}

bool TuningControl::LoadStringsFile(const char* fileName, int mode) {
  std::vector<std::string> lines;
  ReadStringsFile(fileName, lines);
  bool result = true;
  for (const std::string& line : lines) {
    result = m_Loader.ParseLine(line, mode);
    // Stops at the first refused line; an empty list counts as success.
    if (!result) break;
  }
  FinishLoad();
  return result;
}

void TuningControl::RemoveLinks(const std::string& pattern) {
  std::regex expression;
  // A pattern that does not compile returns before the first erase, leaving all four link sets as
  // they were.
  try {
    expression.assign(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    return;
  }
  EraseMatching(m_Links1, expression);
  EraseMatching(m_Links2, expression);
  EraseMatching(m_Links3, expression);
  EraseMatching(m_Links4, expression);
}
