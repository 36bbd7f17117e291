// The play list.
#include "Playlist.h"

#include <windows.h>

namespace {

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool ReadPlaylist(std::vector<std::string>& list, const std::string& folder, const std::string& text) {
  size_t start = 0;
  // An end at text.size() sets start one past it and ends the loop: "a\nb" gives pieces ending at
  // 1 and 3, then start is 4.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece[0] == '#') continue;
    // The folder is put directly before the entry, so it must end in a backslash. An entry with a
    // full path normally fails this test and is taken by the next one.
    if (FileExists(folder + piece)) {
      list.push_back(folder + piece);
    } else if (FileExists(piece)) {
      list.push_back(piece);
    }
  }
  // Entries that were in the list before the call count too.
  return !list.empty();
}

bool Playlist::FromText(const std::string& folder, const std::string& text) {
  return ReadPlaylist(m_Items, folder, text);
}

void Playlist::ToText(std::string& text) const {
  for (const std::string& item : m_Items) text += item + "\n";
}

bool Playlist::LoadFromFile(const char* path) {
  const std::string fullPath = path;
  const size_t slash = fullPath.rfind('\\');
  const std::string folder = slash == std::string::npos ? std::string() : fullPath.substr(0, slash + 1);

  std::string text;
  // A file that cannot be opened leaves text empty, so nothing is added.
  if (FILE* file = fopen(path, "r")) {
    // Room for 2022 characters, the LF and the terminating zero.
    char line[2024];
    while (std::fgets(line, sizeof line, file)) {
      std::string piece = line;
      if (!piece.empty() && piece.back() == '\n') {
        piece.pop_back();
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();  // text mode reads CR LF as LF
      } else if (!std::feof(file)) {
        break;  // longer than 2022 characters: this line and the rest are dropped
      }
      if (piece.size() > 2022) break;
      text += piece + "\n";
    }
    std::fclose(file);
  }
  return FromText(folder, text);
}

void Playlist::SaveToFile(const char* path) {
  // Text mode writes each LF as CR LF, which LoadFromFile's text mode turns back.
  FILE* file = fopen(path, "w");
  if (!file) return;
  std::string text;
  ToText(text);
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

void Playlist::Add(const std::string& path) { m_Items.push_back(path); }

// The index must lie from 0 to GetCount() - 1; it is not checked here or in GetItem.
void Playlist::Remove(int index) { m_Items.erase(m_Items.begin() + index); }

int Playlist::GetCount() const { return static_cast<int>(m_Items.size()); }

std::string Playlist::GetItem(int index) const { return m_Items[index]; }
