// Popup menus on a headless machine: a menu is its list of items; showing it
// writes the items to the machine's menu journal ("Desktop\menus") and the
// choice is the one a test set, when it names an enabled item.
#include <windows.h>

#include <platform/shell_testing.h>

#include "user/MachineState.h"

#include <map>
#include <mutex>
#include <sstream>

namespace Platform {
namespace {

// Journal shared by all processes of the machine: TrackPopupMenu appends to it and ReadShownMenus
// reads it back. Encode and Decode must agree on its line format.
const char kMenus[] = "Desktop/menus";

struct Menus {
  std::mutex lock;
  // Menus live in this process only. Calls may come from different threads, so every access holds
  // the lock.
  std::map<HMENU, std::vector<MenuItem>> items;
  // Next handle value. It only counts up, so a destroyed menu's handle is not given to a later
  // menu.
  ULONG_PTR next = 0x2000;
};

Menus& AllMenus() {
  static Menus menus;
  return menus;
}

// One line per menu: items separated by '\t', each "flags,id,text".
std::string Encode(const std::vector<MenuItem>& items) {
  std::string line;
  for (const MenuItem& item : items) {
    std::string text = item.text;
    // A tab separates items and a newline ends the menu's line, so control characters in a text
    // would break Decode: "Open\tCtrl+O" is stored as "Open Ctrl+O".
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    if (!line.empty()) line += '\t';
    line += std::to_string(item.flags) + "," + std::to_string(item.id) + "," + text;
  }
  return line;
}

// Splits at the first two commas only, so the text may hold commas itself: "0,5,Save, all" gives
// flags 0, id 5 and text "Save, all". Fields with fewer than two commas are skipped.
std::vector<MenuItem> Decode(const std::string& line) {
  std::vector<MenuItem> items;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) {
    const size_t first = field.find(','), second = field.find(',', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    MenuItem item;
    item.flags = static_cast<UINT>(std::stoul(field.substr(0, first)));
    item.id = static_cast<UINT_PTR>(std::stoull(field.substr(first + 1, second - first - 1)));
    item.text = field.substr(second + 1);
    items.push_back(item);
  }
  return items;
}

}  // namespace

std::vector<std::vector<MenuItem>> ReadShownMenus() {
  std::vector<std::vector<MenuItem>> menus;
  std::istringstream in(ReadMachineFile(kMenus));
  std::string line;
  while (std::getline(in, line)) menus.push_back(Decode(line));
  return menus;
}

// The choice stays in force for later menus too, until it is set again; 0 means that nothing is
// chosen.
void SetMenuChoice(UINT command) {
  SetMachineValue("Desktop/parameters", "MenuChoice", std::to_string(command));
}

}  // namespace Platform

extern "C" {

HMENU WINAPI CreatePopupMenu(void) {
  Platform::Menus& menus = Platform::AllMenus();
  std::lock_guard<std::mutex> guard(menus.lock);
  HMENU menu = reinterpret_cast<HMENU>(menus.next++);
  // Creates the empty item list; without this entry AppendMenuA would reject the new handle.
  menus.items[menu];
  return menu;
}

BOOL WINAPI AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem) {
  Platform::Menus& menus = Platform::AllMenus();
  std::lock_guard<std::mutex> guard(menus.lock);
  auto found = menus.items.find(hMenu);
  if (found == menus.items.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Platform::MenuItem item;
  item.flags = uFlags;
  item.id = uIDNewItem;
  if (!(uFlags & MF_SEPARATOR) && lpNewItem) item.text = lpNewItem;
  found->second.push_back(item);
  return TRUE;
}

BOOL WINAPI TrackPopupMenu(HMENU hMenu, UINT uFlags, int, int, int, HWND hWnd, const RECT*) {
  std::vector<Platform::MenuItem> items;
  {
    Platform::Menus& menus = Platform::AllMenus();
    std::lock_guard<std::mutex> guard(menus.lock);
    auto found = menus.items.find(hMenu);
    if (found == menus.items.end() || !IsWindow(hWnd)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Works on a copy, so the lock is not held during the file access and the posting below.
    items = found->second;
  }
  Platform::AppendMachineLine(Platform::kMenus, Platform::Encode(items));
  const UINT wanted =
      static_cast<UINT>(std::stoul(Platform::MachineValue("Desktop/parameters", "MenuChoice", "0")));
  UINT chosen = 0;
  // Only an item that can be clicked counts: with 5 wanted, a greyed item with id 5 leaves chosen
  // at 0.
  for (const Platform::MenuItem& item : items) {
    const bool selectable = !(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_POPUP));
    if (wanted != 0 && selectable && item.id == wanted) chosen = wanted;
  }
  // With TPM_RETURNCMD the caller gets the id itself and no WM_COMMAND is posted.
  if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen && !(uFlags & TPM_NONOTIFY)) PostMessageA(hWnd, WM_COMMAND, chosen, 0);
  return chosen != 0;
}

BOOL WINAPI DestroyMenu(HMENU hMenu) {
  Platform::Menus& menus = Platform::AllMenus();
  std::lock_guard<std::mutex> guard(menus.lock);
  if (!menus.items.erase(hMenu)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

int WINAPI GetMenuItemCount(HMENU hMenu) {
  Platform::Menus& menus = Platform::AllMenus();
  std::lock_guard<std::mutex> guard(menus.lock);
  auto found = menus.items.find(hMenu);
  return found == menus.items.end() ? -1 : static_cast<int>(found->second.size());
}

}  // extern "C"
