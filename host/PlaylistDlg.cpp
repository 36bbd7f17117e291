// The play-list dialog: one list row per entry, files added through the
// open-file dialog, rows removed, the list stored on OK.
#include "PlaylistDlg.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstring>
#include <vector>

#include "LanguageTable.h"
#include "Log.h"
#include "RegistryHelpers.h"

CPlaylistDlg::CPlaylistDlg(const std::string& productKeyName) : m_ProductKeyName(productKeyName), m_hList(nullptr) {}

std::string CPlaylistDlg::KeyPath() const { return "Software\\Vantorel\\" + m_ProductKeyName; }

// Only IDOK leads to OnOK, which writes the list; IDCANCEL and WM_CLOSE end the dialog and drop
// the changes. Commands not named here return FALSE, which leaves them to the dialog manager.
BOOL CPlaylistDlg::ProcessWindowMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM, LRESULT& lResult, DWORD) {
  lResult = 0;
  const WORD id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  switch (uMsg) {
    case WM_INITDIALOG: lResult = OnInitDialog(); return TRUE;
    case WM_COMMAND:
      if (id == 1054 && code == BN_CLICKED) OnAdd();
      else if (id == 1055 && code == BN_CLICKED) OnRemove();
      else if (id == IDCANCEL && code == BN_CLICKED) EndDialog(0);
      else if (id == IDOK && code == BN_CLICKED) OnOK();
      else return FALSE;
      return TRUE;
    case WM_CLOSE: EndDialog(0); return TRUE;
  }
  return FALSE;
}

LRESULT CPlaylistDlg::OnInitDialog() {
  m_hList = GetDlgItem(1053);
  // The header is hidden; the blanks only make the column wide.
  std::string heading = "FileName" + std::string(98, ' ');
  LVCOLUMNA column = {};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
  column.fmt = LVCFMT_LEFT;
  column.pszText = &heading[0];
  // LVM_GETSTRINGWIDTHA measures the text alone, so 15 pixels are added as room around it.
  column.cx = static_cast<int>(SendMessageA(m_hList, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(heading.c_str()))) + 15;
  SendMessageA(m_hList, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));

  std::string stored;
  ReadRegistryValue(HKEY_LOCAL_MACHINE, KeyPath().c_str(), "PlayList", stored, true);
  // The stored text is parsed into a temporary list and passed on through AddEntry, so that the
  // rows and m_Playlist are filled together.
  Playlist entries;
  entries.FromText("", stored);
  for (int i = 0; i < entries.GetCount(); ++i) AddEntry(entries.GetItem(i));

  g_LanguageTable->SelectTextBlock("Screensaver Settings Dialog");
  g_LanguageTable->TranslateDialog(m_hWnd);
  return TRUE;
}

// Keeps row i and entry i of m_Playlist the same file, which OnRemove relies on. The count is read
// before Add, so it is the index just past the last row.
void CPlaylistDlg::AddEntry(const std::string& path) {
  LVITEMA item = {};
  item.mask = LVIF_TEXT;
  item.iItem = m_Playlist.GetCount();
  item.pszText = const_cast<char*>(path.c_str());
  SendMessageA(m_hList, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  m_Playlist.Add(path);
}

void CPlaylistDlg::OnAdd() {
  struct FilterPair {
    std::string description;
    const char* pattern;
  };
  const FilterPair pairs[] = {
      {g_LanguageTable->Translate("All supported files") +
           " (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)",
       "*.m3u;*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid"},
      {g_LanguageTable->Translate("Playlist Files") + " (*.m3u,*.pls)", "*.m3u;*.pls"},
      {"MP3 (*.mp3)", "*.mp3"},
      {"Windows Media Audio (*.wma)", "*.wma"},
      {"Advanced Audio Coding (*.aac)", "*.aac"},
      {"Ogg Vorbis (*.ogg)", "*.ogg"},
      {"Advanced Audio Coding (*.m4a)", "*.m4a"},
      {"FLAC (*.flac)", "*.flac"},
      {"Windows Audio File (*.wav)", "*.wav"},
      {"MIDI File (*.mid)", "*.mid"}};
  // The filter is a run of zero-terminated strings, description then pattern, closed by an extra
  // zero. The buffer starts as zeros, so no terminator is written: a part of 5 characters at
  // offset 12 puts the next at 18.
  std::vector<char> filter(1024, '\0');
  size_t at = 0;
  for (const FilterPair& pair : pairs) {
    for (const std::string& part : {pair.description, std::string(pair.pattern)}) {
      // Cut so that the list keeps its two final zeros.
      const size_t count = std::min(part.size(), filter.size() >= at + 2 ? filter.size() - at - 2 : 0);
      std::memcpy(filter.data() + at, part.data(), count);
      at = std::min(at + count + 1, filter.size() - 1);
    }
  }

  // With several files chosen, the folder and all the names share this one buffer, hence its size.
  // nMaxFile is one less, which leaves the last byte zero.
  std::vector<char> files(65536, '\0');
  std::vector<char> title(261, '\0');
  OPENFILENAMEA dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = m_hWnd;
  dialog.lpstrFilter = filter.data();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = files.data();
  dialog.nMaxFile = 65535;
  dialog.lpstrFileTitle = title.data();
  dialog.nMaxFileTitle = 261;
  dialog.lpstrDefExt = "*.*";
  dialog.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  if (!GetOpenFileNameA(&dialog)) {
    CommDlgExtendedError();
    return;
  }
  // A single choice is one full path: for "C:\Music\a.mp3" nFileOffset is 9 and the character
  // before it is a backslash. For several, a zero stands there instead, ending the folder, and the
  // bare names follow it.
  if (dialog.nFileOffset == 0 || files[dialog.nFileOffset - 1] != '\0') {
    AddFile(files.data());
    return;
  }
  std::string folder = files.data();
  // A drive root such as "C:\" already ends in a backslash; other folders come without one.
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  // Each step jumps over a name and its zero; the empty string after the last name ends the loop.
  for (const char* name = files.data() + dialog.nFileOffset; *name; name += std::strlen(name) + 1) {
    AddFile(folder + name);
  }
}

// A play list is taken apart at once: its entries become rows of their own, and the ".m3u" path
// itself is not kept. The length test comes first because size() - 3 would wrap for a shorter path
// and make compare throw.
void CPlaylistDlg::AddFile(const std::string& path) {
  if (path.size() >= 3 && path.compare(path.size() - 3, 3, "m3u") == 0) {
    Playlist entries;
    entries.LoadFromFile(path.c_str());
    for (int i = 0; i < entries.GetCount(); ++i) AddEntry(entries.GetItem(i));
    return;
  }
  AddEntry(path);
}

void CPlaylistDlg::OnRemove() {
  if (SendMessageA(m_hList, LVM_GETSELECTEDCOUNT, 0, 0) == 0) return;
  // i moves on only past a row that stays, since a deletion shifts the next row into place i. With
  // A and B of A, B, C selected, both are deleted at 0, then C is kept and i becomes 1. The count
  // is read anew each time because it shrinks.
  for (int i = 0; i < SendMessageA(m_hList, LVM_GETITEMCOUNT, 0, 0);) {
    if (SendMessageA(m_hList, LVM_GETITEMSTATE, static_cast<WPARAM>(i), 0xFFFF) & LVIS_SELECTED) {
      SendMessageA(m_hList, LVM_DELETEITEM, static_cast<WPARAM>(i), 0);
      m_Playlist.Remove(i);
    } else {
      ++i;
    }
  }
}

// The text comes from m_Playlist and not from the list control, so a change to the rows must also
// be made there to be stored.
void CPlaylistDlg::OnOK() {
  std::string text;
  m_Playlist.ToText(text);
  if (FAILED(WriteRegistryValue(HKEY_LOCAL_MACHINE, KeyPath().c_str(), "PlayList", text, true))) {
    // Nothing is shown; the failure is kept in the log.
    LogPrintf(MainLog, "Error: Failed to store \"PlayList\" (error %lu).\n", static_cast<unsigned long>(GetLastError()));
  }
  EndDialog(0);
}
