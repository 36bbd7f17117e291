// The notification area: icons of every process in a machine-wide record
// ("Desktop\tray"), balloons in a journal ("Desktop\tray-balloons").
#include <windows.h>
#include <shellapi.h>

#include <platform/shell_testing.h>

#include "shell/ShellInternal.h"
#include "user/MachineState.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include <unistd.h>

namespace Platform {
namespace {

// Keeps each tray icon as one entry of a shared record: the key holds order, window and id, the
// value the icon's state. Shell_NotifyIconA looks an entry up with FindKey, decodes it, merges the
// caller's flagged fields through Apply and writes it back inside one ChangeMachineRecord
// callback. Balloons are appended as lines after that callback. ReadTrayIcons and ReadTrayBalloons
// parse the same layouts, so writer and reader must change together.
const char kIcons[] = "Desktop/tray";
const char kBalloons[] = "Desktop/tray-balloons";

// Texts are kept on one line: control characters become spaces.
std::string OneLine(const char* text, size_t field) {
  // The length is bounded by the array size because a text that fills its array may have no
  // terminator.
  std::string line(text, strnlen(text, field));
  for (char& c : line) {
    // This covers tab and newline, which separate fields and lines in the stored form. The
    // unsigned cast keeps bytes from 0x80 up from counting as negative.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return line;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  // A trailing empty field is lost: "a\t" gives one field, not two. Readers therefore accept a
  // missing last text.
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

std::string Handle(HWND hwnd) { return std::to_string(reinterpret_cast<ULONG_PTR>(hwnd)); }

HWND HandleOf(const std::string& text) {
  return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::stoull(text.empty() ? "0" : text)));
}

// An icon's record value: process, flags, callback, icon, tip.
std::string Encode(const TrayIcon& icon) {
  return std::to_string(icon.processId) + "\t" + std::to_string(icon.flags) + "\t" +
         std::to_string(icon.callbackMessage) + "\t" + (icon.hasIcon ? "1" : "0") + "\t" + icon.tip;
}

bool Decode(const std::string& key, const std::string& value, TrayIcon& icon) {
  const std::vector<std::string> names = Fields(key);
  const std::vector<std::string> fields = Fields(value);
  // The "next" counter shares the record, but its key has a single field, so it is rejected here.
  // Four value fields suffice because an empty tip vanishes in splitting.
  if (names.size() < 3 || fields.size() < 4) return false;
  icon.hwnd = HandleOf(names[1]);
  icon.id = static_cast<UINT>(std::stoul(names[2]));
  icon.processId = static_cast<DWORD>(std::stoul(fields[0]));
  icon.flags = static_cast<UINT>(std::stoul(fields[1]));
  icon.callbackMessage = static_cast<UINT>(std::stoul(fields[2]));
  icon.hasIcon = fields[3] == "1";
  icon.tip = fields.size() > 4 ? fields[4] : std::string();
  return true;
}

// The record key of an icon: its order of adding, its window and id.
std::string FindKey(const std::map<std::string, std::string>& record, HWND hwnd, UINT id) {
  // The order prefix is unknown to the caller, so the keys are scanned and compared by window and
  // id alone.
  for (const auto& entry : record) {
    const std::vector<std::string> names = Fields(entry.first);
    if (names.size() == 3 && names[1] == Handle(hwnd) && names[2] == std::to_string(id)) return entry.first;
  }
  return std::string();
}

void Apply(const NOTIFYICONDATAA& data, TrayIcon& icon) {
  // Flags accumulate: an icon added with NIF_MESSAGE and NIF_ICON (3) and later modified with
  // NIF_TIP (4) ends at 7 and keeps its callback. NIF_INFO is left out, as balloons go to the
  // journal.
  icon.flags |= data.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP);
  if (data.uFlags & NIF_MESSAGE) icon.callbackMessage = data.uCallbackMessage;
  if (data.uFlags & NIF_ICON) icon.hasIcon = data.hIcon != nullptr;
  if (data.uFlags & NIF_TIP) icon.tip = OneLine(data.szTip, sizeof data.szTip);
}

void RecordBalloon(const NOTIFYICONDATAA& data) {
  AppendMachineLine(kBalloons, Handle(data.hWnd) + "\t" + std::to_string(data.uID) + "\t" +
                                   std::to_string(data.uTimeout) + "\t" + std::to_string(data.dwInfoFlags) + "\t" +
                                   OneLine(data.szInfoTitle, sizeof data.szInfoTitle) + "\t" +
                                   OneLine(data.szInfo, sizeof data.szInfo));
}

}  // namespace

std::vector<TrayIcon> ReadTrayIcons() {
  std::vector<TrayIcon> icons;
  // The map is sorted by key and keys begin with a zero-padded number, so icons come out in order
  // of adding.
  for (const auto& entry : ReadMachineRecord(kIcons)) {
    TrayIcon icon;
    if (Decode(entry.first, entry.second, icon)) icons.push_back(icon);
  }
  return icons;
}

std::vector<TrayBalloon> ReadTrayBalloons() {
  std::vector<TrayBalloon> balloons;
  std::istringstream in(ReadMachineFile(kBalloons));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields = Fields(line);
    if (fields.size() < 4) continue;
    // Restores title and text as empty strings when splitting dropped them, so the indexes below
    // exist.
    fields.resize(6);
    TrayBalloon balloon;
    balloon.hwnd = HandleOf(fields[0]);
    balloon.id = static_cast<UINT>(std::stoul(fields[1]));
    balloon.timeout = static_cast<UINT>(std::stoul(fields[2]));
    balloon.infoFlags = static_cast<DWORD>(std::stoul(fields[3]));
    balloon.title = fields[4];
    balloon.text = fields[5];
    balloons.push_back(balloon);
  }
  return balloons;
}

void RestartTaskbar() {
  // Clearing comes before the broadcast, because a program adding its icon again would be refused
  // while the old entry existed. The counter goes too, so numbering restarts at 0.
  ChangeMachineRecord(kIcons, [](std::map<std::string, std::string>& record) { record.clear(); });
  BroadcastToTopLevel(RegisterWindowMessageA("TaskbarCreated"), 0, 0, true);
}

}  // namespace Platform

extern "C" BOOL WINAPI Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData) {
  using namespace Platform;
  if (!lpData) return FALSE;
  const NOTIFYICONDATAA& data = *lpData;
  bool done = false;
  ChangeMachineRecord(kIcons, [&](std::map<std::string, std::string>& record) {
    const std::string key = FindKey(record, data.hWnd, data.uID);
    TrayIcon icon;
    if (!key.empty()) Decode(key, record[key], icon);
    switch (dwMessage) {
      case NIM_ADD: {
        // Adding a window and id pair that is already present leaves the entry as it is and the
        // call returns FALSE.
        if (!key.empty()) return;
        int next = 0;
        auto counter = record.find("next");
        if (counter != record.end()) next = std::stoi(counter->second);
        record["next"] = std::to_string(next + 1);
        char order[16];
        // With a counter of 7 the key starts with "00000007" and "next" becomes "8". The padding
        // makes text order equal numeric order.
        snprintf(order, sizeof order, "%08d", next);
        icon.processId = static_cast<DWORD>(getpid());
        Apply(data, icon);
        record[std::string(order) + "\t" + Handle(data.hWnd) + "\t" + std::to_string(data.uID)] = Encode(icon);
        done = true;
        return;
      }
      case NIM_MODIFY:
        if (key.empty()) return;
        Apply(data, icon);
        record[key] = Encode(icon);
        done = true;
        return;
      case NIM_DELETE:
        if (key.empty()) return;
        record.erase(key);
        done = true;
        return;
      case NIM_SETFOCUS:
      case NIM_SETVERSION:
        // These succeed only for an existing icon and change nothing in the record.
        done = !key.empty();
        return;
      default:
        return;
    }
  });
  if (done && (data.uFlags & NIF_INFO) && (dwMessage == NIM_ADD || dwMessage == NIM_MODIFY)) RecordBalloon(data);
  return done ? TRUE : FALSE;
}
