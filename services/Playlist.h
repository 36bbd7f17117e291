// The user's music play list and its text form: entries separated by LF,
// empty lines and lines starting with '#' ignored, relative entries taken
// from the folder of the play-list file.
#pragma once

#include <string>
#include <vector>

class Playlist {
 public:
  // Reads a play-list file (lines of at most 2022 characters) and adds its
  // usable entries; entries resolve against the file's folder.
  bool LoadFromFile(const char* path);
  void SaveToFile(const char* path);
  void Add(const std::string& path);
  void Remove(int index);
  int GetCount() const;
  std::string GetItem(int index) const;
  // Appends the entries of text whose files exist; true when the list is
  // not empty afterwards.
  bool FromText(const std::string& folder, const std::string& text);
  // Appends every entry followed by LF.
  void ToText(std::string& text) const;

 private:
  std::vector<std::string> m_Items;
};

// The renderer's form of Playlist::FromText on a plain list.
bool ReadPlaylist(std::vector<std::string>& list, const std::string& folder, const std::string& text);
