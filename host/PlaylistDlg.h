// The play-list dialog: the music files played when "Play my music" is on,
// stored as "PlayList" under the product key on OK.
#pragma once

#include <windows.h>

#include <string>

#include "Framework.h"
#include "Playlist.h"

class CPlaylistDlg : public CDialogImpl<CPlaylistDlg> {
 public:
  enum { IDD = 162 };

  explicit CPlaylistDlg(const std::string& productKeyName);

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;

  LRESULT OnInitDialog();
  void OnAdd();
  // Appends the file, or the entries of a ".m3u" play list.
  void AddFile(const std::string& path);
  void OnRemove();
  void OnOK();

 private:
  // Appends one row and its entry.
  void AddEntry(const std::string& path);
  std::string KeyPath() const;

  std::string m_ProductKeyName;
  HWND m_hList;
  Playlist m_Playlist;
};
