// GetOpenFileNameA on a headless machine: the next scripted answer gives the
// chosen files (or a cancel); no answer is a cancel. Each call is journalled
// with its filter pairs, filter index, flags, buffer size and answer.
#include <commdlg.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace Platform {

void AppendUiJournal(const std::vector<std::string>& fields);
std::string TakeAction(const std::string& kind);

namespace {

thread_local DWORD g_extendedError = 0;

// The pairs as "description|pattern" lines.
std::string FilterText(const char* filter) {
  std::string text;
  for (const char* p = filter; p && *p;) {
    const std::string description = p;
    p += description.size() + 1;
    const std::string pattern = p;
    p += pattern.size() + 1;
    text += (text.empty() ? "" : "\n") + description + "|" + pattern;
  }
  return text;
}

// What the buffer receives: one full path, or the folder followed by the
// names, each ended by a zero, then a final zero.
std::string BufferFor(const std::vector<std::string>& paths, WORD& fileOffset) {
  if (paths.size() == 1) {
    const size_t slash = paths[0].rfind('\\');
    fileOffset = static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1);
    return paths[0] + std::string(1, '\0') + std::string(1, '\0');
  }
  const std::string folder = paths[0].substr(0, paths[0].rfind('\\'));
  std::string buffer = folder + std::string(1, '\0');
  fileOffset = static_cast<WORD>(buffer.size());
  for (const std::string& path : paths) buffer += path.substr(path.rfind('\\') + 1) + std::string(1, '\0');
  return buffer + std::string(1, '\0');
}

}  // namespace
}  // namespace Platform

extern "C" {

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA lpofn) {
  using namespace Platform;
  g_extendedError = 0;
  if (!lpofn) return FALSE;
  const std::string action = TakeAction("openfile");
  std::vector<std::string> paths;
  if (action.rfind("openfile\x1F", 0) == 0) {
    size_t start = std::string("openfile\x1F").size();
    for (;;) {
      const size_t mark = action.find('\x1F', start);
      paths.push_back(action.substr(start, mark == std::string::npos ? std::string::npos : mark - start));
      if (mark == std::string::npos) break;
      start = mark + 1;
    }
  }
  std::string answer = "cancel";
  BOOL result = FALSE;
  if (!paths.empty()) {
    WORD offset = 0;
    const std::string buffer = BufferFor(paths, offset);
    if (!lpofn->lpstrFile || buffer.size() > lpofn->nMaxFile) {
      g_extendedError = FNERR_BUFFERTOOSMALL;
      if (lpofn->lpstrFile && lpofn->nMaxFile >= 2) {
        // The size needed, in the first two bytes.
        lpofn->lpstrFile[0] = static_cast<char>(buffer.size() & 0xFF);
        lpofn->lpstrFile[1] = static_cast<char>((buffer.size() >> 8) & 0xFF);
      }
      answer = "too small";
    } else {
      buffer.copy(lpofn->lpstrFile, buffer.size());
      lpofn->nFileOffset = offset;
      const size_t dot = paths.back().rfind('.');
      lpofn->nFileExtension = paths.size() == 1 && dot != std::string::npos ? static_cast<WORD>(dot + 1) : 0;
      answer = "";
      for (const std::string& path : paths) answer += (answer.empty() ? "" : "\n") + path;
      result = TRUE;
    }
  }
  AppendUiJournal({"OpenFile", std::to_string(getpid()), FilterText(lpofn->lpstrFilter),
                   std::to_string(lpofn->nFilterIndex), std::to_string(lpofn->Flags), std::to_string(lpofn->nMaxFile),
                   answer});
  return result;
}

DWORD WINAPI CommDlgExtendedError(void) { return Platform::g_extendedError; }

}  // extern "C"
