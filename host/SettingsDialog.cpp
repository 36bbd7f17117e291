// The settings dialog's window: its message map, the controls and what each
// of them changes in the settings tree.
#include "SettingsDlg.h"

#include <commctrl.h>
#include <shellapi.h>

#include "AnalyticsClient.h"
#include "LanguageTable.h"
#include "Log.h"
#include "PlaylistDlg.h"
#include "RegistryHelpers.h"
#include "RendererLaunch.h"

namespace {

// Runs the settings dialog on a working copy of the settings. OnInitDialog loads the tree, fills
// the controls from it and greys out those that do not apply; after that each handler writes its
// control's state back into the tree and refreshes dependent labels. The tree reaches the registry
// only through OnOK, so closing the dialog another way drops the edits. The startup box is the
// exception, as it writes its Run value at the click.
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRunValue[] = "VantorelAnimatedWallpaper";

void SetCheck(HWND button, bool checked) {
  SendMessageA(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// The range goes first because a trackbar clamps a new position to its current range. MAKELPARAM
// holds the minimum in the low word and the maximum in the high word.
void SetTrackbar(HWND trackbar, int maximum, int position) {
  SendMessageA(trackbar, TBM_SETRANGE, TRUE, MAKELPARAM(0, maximum));
  SendMessageA(trackbar, TBM_SETPOS, TRUE, position);
}

}  // namespace

bool CSettingsDlg::IsChecked(HWND button) { return SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void CSettingsDlg::SetLabel(HWND label, const std::string& text) { SetWindowTextA(label, text.c_str()); }

BOOL CSettingsDlg::ProcessWindowMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, DWORD) {
  lResult = 0;
  // For WM_COMMAND from a control, the low word is the control's identifier and the high word its
  // notification code.
  const WORD id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  switch (uMsg) {
    case WM_DESTROY:
      if (m_hIcon) DestroyIcon(m_hIcon);
      m_hIcon = nullptr;
      PostQuitMessage(0);
      return TRUE;
    case WM_CLOSE: EndDialog(0); return TRUE;
    case WM_INITDIALOG: lResult = OnInitDialog(); return TRUE;
    case WM_COMMAND:
      // The Esc key arrives as IDCANCEL with a zero high word, which equals BN_CLICKED, so it
      // closes the dialog as well.
      if (id == IDCANCEL && code == BN_CLICKED) EndDialog(0);
      else if (id == IDOK && code == BN_CLICKED) OnOK();
      else if (id == 1023 && code == BN_CLICKED) OnExitOnMouseMove();
      else if (id == 1001 && code == CBN_SELENDOK) OnModeSelEndOk();
      else if (id == 6 && code == BN_CLICKED) OnVisitWebsite();
      else if (id == 1002 && code == CBN_SELENDOK) OnMonitor();
      else if (id == 1013 && code == BN_CLICKED) OnShowBlackScreens();
      else if (id == 1069 && code == BN_CLICKED) OnPlayMyMusic();
      else if (id == 4 && code == BN_CLICKED) OnEditPlaylist();
      else if (id == 1072 && code == BN_CLICKED) OnRunAtStartup();
      else if (id == 1073 && code == BN_CLICKED) OnHighQuality();
      else if (id == 1064 && code == CBN_SELENDOK) OnLanguage();
      else if (id == 1022 && code == BN_CLICKED) OnSounds();
      else if (id == 1032 && code == BN_CLICKED) OnMusic();
      else return FALSE;
      return TRUE;
    case WM_HSCROLL: OnHScroll(reinterpret_cast<HWND>(lParam)); return TRUE;
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header && header->idFrom == 1063 && header->code == NM_CLICK) {
        OnVisitWebsite();
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

// The language is read straight from the registry, so the texts can be translated before
// LoadSettings has filled the tree. The controls can be set only after both the handles and the
// tree are ready.
LRESULT CSettingsDlg::OnInitDialog() {
  const std::string language = GetLanguageSetting();
  g_LanguageTable->SelectLanguage(language.c_str());
  g_LanguageTable->SelectTextBlock("Screensaver Settings Dialog");
  g_LanguageTable->TranslateDialog(m_hWnd);

  HWND* const handles[] = {&m_hMonitor,         &m_hShowBlackScreens, &m_hMode,           &m_hUseDesktopRes,
                           &m_hSounds,          &m_hSoundsVolume,     &m_hSoundsVolumeLabel, &m_hMusic,
                           &m_hMusicVolume,     &m_hMusicVolumeLabel, &m_hExitOnMouseMove, &m_hRunAtStartup,
                           &m_hPlayMyMusic,     &m_hEditPlaylist,     &m_hHighQuality,    &m_hAntialiasing,
                           &m_hAntialiasingLabel, &m_hCameraSpeed,    &m_hCameraSpeedLabel, &m_hLanguage};
  // Paired by position with the handles above: m_hMode is third and so gets 1001. The loop's
  // length comes from this array, so a control must be added to or removed from both lists at the
  // same place.
  const int ids[] = {1002, 1013, 1001, 1012, 1022, 1047, 1046, 1032, 1044, 1045,
                     1023, 1072, 1069, 4,    1073, 1066, 1065, 1068, 1067, 1064};
  for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) *handles[i] = GetDlgItem(ids[i]);

  LoadSettings();
  // Enumerates the displays even when analytics is off. The result is ignored, so a failed
  // enumeration does not keep the dialog from opening.
  SendSettingsAnalytics();

  // The stored flag is the reverse of the box: 0 shows as ticked, 1 as clear.
  SetCheck(m_hExitOnMouseMove, GetInt("DisableOnMouseActivate") == 0);

  SetTrackbar(m_hCameraSpeed, 4, GetInt("CameraSpeed"));
  FormatCameraSpeedLabel();

  // Must be set before the OnHighQuality call below, which writes this value into the tree when
  // the box is ticked; the constructor's 0 would otherwise replace the stored level.
  m_SavedAntialiasingLevel = GetInt("AntialisingLevel");
  SetTrackbar(m_hAntialiasing, 3, GetInt("AntialisingLevel"));
  FormatAntialiasingLabel();

  SetCheck(m_hMusic, GetInt("DisableMusic") == 0);
  SetTrackbar(m_hMusicVolume, 100, GetInt("MusicVolumePercentage"));
  SetCheck(m_hSounds, GetInt("DisableSound") == 0);
  SetTrackbar(m_hSoundsVolume, 100, GetInt("SoundsVolumePercentage"));

  SendMessageA(m_hPlayMyMusic, BM_SETCHECK, static_cast<WPARAM>(GetInt("UsePlaylist")), 0);
  if (GetInt("UsePlaylist") == 0) EnableWindow(m_hEditPlaylist, FALSE);
  if (GetInt("DisableSound") != 0) {
    EnableWindow(m_hSoundsVolume, FALSE);
    EnableWindow(m_hSoundsVolumeLabel, FALSE);
  }
  // With music off the playlist controls are disabled too, whatever "UsePlaylist" says.
  if (GetInt("DisableMusic") != 0) {
    for (HWND control : {m_hMusicVolume, m_hMusicVolumeLabel, m_hPlayMyMusic, m_hEditPlaylist}) {
      EnableWindow(control, FALSE);
    }
  }
  FormatVolumeLabel(true);
  FormatVolumeLabel(false);

  // An empty command (no installation folder) never counts as set.
  const std::string command = GetRunAtStartupCommand();
  std::string stored;
  ReadRegistryValue(HKEY_CURRENT_USER, kRunKey, kRunValue, stored, true);
  // Ticked only on an exact match, so an entry that points to another folder shows as clear.
  SetCheck(m_hRunAtStartup, !command.empty() && command == stored);

  // Only the value 4 counts as high quality.
  SetCheck(m_hHighQuality, GetInt("GraphicsQuality") == 4);

  FillMonitorCombo();
  SelectMonitorMode();

  SendMessageA(m_hLanguage, CB_RESETCONTENT, 0, 0);
  // Sent as UTF-16 through SendMessageW, so the Cyrillic name does not depend on the ANSI code
  // page. The order must match kTags in OnLanguage and the indexes chosen below.
  const char16_t* const languages[] = {u"English", u"Deutsch", u"Francais", u"\u0420\u0443\u0441\u0441\u043a\u0438\u0439"};
  for (const char16_t* name : languages) SendMessageW(m_hLanguage, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  int selected = 0;
  if (language == "de") selected = 1;
  else if (language == "fr") selected = 2;
  else if (language == "ru") selected = 3;
  SendMessageA(m_hLanguage, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);

  // Untranslated, this gives "Calvorda 3D Screensaver 1.0 Settings"; a translation has to keep
  // both %s in this order.
  const std::string caption =
      FormatString(g_LanguageTable->Translate("%s %s Settings"), "Calvorda 3D Screensaver", "1.0");
  SetWindowTextA(m_hWnd, caption.c_str());

  // Called as if the box had been clicked, to bring the antialiasing slider, label and tree value
  // in line with it. With the box clear this already sets the level in the tree to 0.
  OnHighQuality();

  ShowWindow(m_hWnd, SW_SHOWNORMAL);
  m_hIcon = LoadIconA(_Module.GetResourceInstance(), MAKEINTRESOURCEA(100));
  SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
  return TRUE;
}

void CSettingsDlg::OnExitOnMouseMove() { SetInt("DisableOnMouseActivate", IsChecked(m_hExitOnMouseMove) ? 0 : 1); }

void CSettingsDlg::OnMusic() {
  const bool on = IsChecked(m_hMusic);
  SetInt("DisableMusic", on ? 0 : 1);
  for (HWND control : {m_hMusicVolume, m_hMusicVolumeLabel, m_hPlayMyMusic}) EnableWindow(control, on);
  // Needs both conditions: switching music on leaves the button disabled while "UsePlaylist" is 0.
  EnableWindow(m_hEditPlaylist, on && GetInt("UsePlaylist") != 0);
}

void CSettingsDlg::OnSounds() {
  const bool on = IsChecked(m_hSounds);
  SetInt("DisableSound", on ? 0 : 1);
  EnableWindow(m_hSoundsVolume, on);
  EnableWindow(m_hSoundsVolumeLabel, on);
}

void CSettingsDlg::OnPlayMyMusic() {
  SetInt("UsePlaylist", static_cast<int>(SendMessageA(m_hPlayMyMusic, BM_GETCHECK, 0, 0)));
  EnableWindow(m_hEditPlaylist, GetInt("UsePlaylist") != 0);
}

// Switches antialiasing along with the quality and remembers the level in between. From level 2,
// clearing the box keeps 2 in m_SavedAntialiasingLevel and puts 0 in the tree; ticking it again
// brings 2 back. TBM_SETPOS sends no WM_HSCROLL, so the tree and the label are updated here by
// hand.
void CSettingsDlg::OnHighQuality() {
  if (IsChecked(m_hHighQuality)) {
    SetInt("GraphicsQuality", 4);
    SetInt("AntialisingLevel", m_SavedAntialiasingLevel);
    SendMessageA(m_hAntialiasing, TBM_SETPOS, TRUE, m_SavedAntialiasingLevel);
    FormatAntialiasingLabel();
    EnableWindow(m_hAntialiasing, TRUE);
    EnableWindow(m_hAntialiasingLabel, TRUE);
  } else {
    SetInt("GraphicsQuality", 0);
    // Has to be read before the next line overwrites it with 0.
    m_SavedAntialiasingLevel = GetInt("AntialisingLevel");
    SetInt("AntialisingLevel", 0);
    SendMessageA(m_hAntialiasing, TBM_SETPOS, TRUE, 0);
    FormatAntialiasingLabel();
    EnableWindow(m_hAntialiasing, FALSE);
    EnableWindow(m_hAntialiasingLabel, FALSE);
  }
}

void CSettingsDlg::OnEditPlaylist() {
  CPlaylistDlg playlist("Calvorda 3D Screensaver");
  playlist.DoModal(GetActiveWindow());
}

// Changes only the tree. GetLanguageSetting reads the registry, so the choice shows there only
// after a save, and the open dialog keeps its texts.
void CSettingsDlg::OnLanguage() {
  static const char* const kTags[] = {"en", "de", "fr", "ru"};
  const LRESULT selection = SendMessageA(m_hLanguage, CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives -1 when nothing is selected; the tree then stays as it was.
  if (selection >= 0 && selection < 4) m_Settings.GetOrCreate("Language") = NodeValue(std::string(kTags[selection]));
}

// The save comes before the message, because the renderer answers it by reading the stored
// settings again.
void CSettingsDlg::OnOK() {
  SaveSettings();
  NotifyRenderer();
  EndDialog(0);
}

// Asks the trackbar for its position, since WM_HSCROLL carries one only for thumb movements. The
// handle is null when the message comes from a window's own scroll bar.
void CSettingsDlg::OnHScroll(HWND trackbar) {
  if (!trackbar) return;
  const int position = static_cast<int>(SendMessageA(trackbar, TBM_GETPOS, 0, 0));
  if (trackbar == m_hSoundsVolume) {
    SetInt("SoundsVolumePercentage", position);
    FormatVolumeLabel(false);
  } else if (trackbar == m_hMusicVolume) {
    SetInt("MusicVolumePercentage", position);
    FormatVolumeLabel(true);
  } else if (trackbar == m_hCameraSpeed) {
    SetInt("CameraSpeed", position);
    FormatCameraSpeedLabel();
  } else if (trackbar == m_hAntialiasing) {
    SetInt("AntialisingLevel", position);
    FormatAntialiasingLabel();
  }
}

// Reads the tree, not the slider, so the value must be stored first. 0 shows the translated "Off",
// 50 shows "50%".
void CSettingsDlg::FormatVolumeLabel(bool music) {
  const int volume = GetInt(music ? "MusicVolumePercentage" : "SoundsVolumePercentage");
  char text[128];
  if (volume < 1) {
    snprintf(text, sizeof text, "%s", g_LanguageTable->Translate("Off").c_str());
  } else {
    snprintf(text, sizeof text, "%.01i%%", volume);
  }
  SetLabel(music ? m_hMusicVolumeLabel : m_hSoundsVolumeLabel, text);
}

// The slider position 0 to 4 is the index: the default 2 gives "1x", which is also the text for a
// stored value out of range.
void CSettingsDlg::FormatCameraSpeedLabel() {
  static const char* const kSpeeds[] = {"0.5x", "0.75x", "1x", "1.5x", "2x"};
  const int speed = GetInt("CameraSpeed");
  SetLabel(m_hCameraSpeedLabel, speed >= 0 && speed <= 4 ? kSpeeds[speed] : "1x");
}

// Levels count from 1, hence the shift by one: 1 is "2x", 2 is "4x" and 3 is "8x". Other values
// show "Off".
void CSettingsDlg::FormatAntialiasingLabel() {
  static const char* const kLevels[] = {"2x", "4x", "8x"};
  const int level = GetInt("AntialisingLevel");
  SetLabel(m_hAntialiasingLabel, level >= 1 && level <= 3 ? kLevels[level - 1] : g_LanguageTable->Translate("Off"));
}

std::string CSettingsDlg::GetRunAtStartupCommand() {
  std::string folder;
  ReadRegistryValue(HKEY_LOCAL_MACHINE, HOST_PRODUCT_KEY, "AppPath", folder, true);
  if (folder.empty()) ReadRegistryValue(HKEY_LOCAL_MACHINE, HOST_UNINSTALL_KEY, "InstallLocation", folder, true);
  if (folder.empty()) return std::string();
  // The folder C:\Saver gives "C:\Saver\Calvorda 3D Screensaver.exe" /w with the quotes included,
  // as the path contains spaces. OnInitDialog compares this text exactly, so a change of format
  // makes existing entries show as clear.
  return "\"" + folder + "\\" RENDERER_FILE_NAME "\" /w";
}

// Takes effect at the click, and Cancel does not undo it. The command is empty when the box is
// clear or no installation folder is known.
void CSettingsDlg::OnRunAtStartup() {
  const std::string command = IsChecked(m_hRunAtStartup) ? GetRunAtStartupCommand() : std::string();
  WriteRegistryValue(HKEY_CURRENT_USER, kRunKey, kRunValue, command, true);
}

void CSettingsDlg::OnVisitWebsite() {
  // The client is empty when no page view was prepared, for instance with analytics off.
  if (HostAnalyticsClient()) HostAnalyticsClient()->SendEvent("VisitWebsiteClicked");
  // Taken from the language table, not from the combo box, where another language may already be
  // picked.
  const std::string tag = g_LanguageTable->GetLanguageTag();
  std::string address = CALVORDA_WEBSITE;
  if (tag == "de") address = CALVORDA_WEBSITE_DE;
  else if (tag == "fr") address = CALVORDA_WEBSITE_FR;
  else if (tag == "ru") address = CALVORDA_WEBSITE_RU;
  // Starts the query with "?", so the configured addresses must not contain a query of their own.
  address += "?source=calvorda&url=settings_more";
  ShellExecuteA(nullptr, nullptr, address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
