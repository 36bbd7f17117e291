// Headless controls with real state: buttons (push, default push, automatic
// check box, group box), drop-down-list combo boxes, trackbars, the link
// control and report list views. Each control's state lives here, keyed by
// its window; its text is the window's text.
#include "controls/Controls.h"

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace Platform {
namespace {

// Keeps what headless controls remember in one locked table keyed by window handle, and serves it
// through window procedures that answer the usual control messages. The procedures reach the table
// through WithState, which creates an entry on first use, and drop it when the window is
// destroyed. The scripted helpers send the same messages instead of touching the table, so they
// meet the same range checks as other callers. DescribeControl reads the table directly and
// flattens an entry to text.
struct ComboItem {
  std::string text;  // UTF-8
  LPARAM data = 0;
};

struct ListRow {
  std::string text;  // ANSI
  UINT state = 0;
};

// One struct serves every kind of control, each using only its own fields. The defaults are also
// what DescribeControl reports for a window without an entry: unchecked, range 0 to 100, position
// 0, nothing selected.
struct ControlState {
  int check = BST_UNCHECKED;
  int rangeMin = 0, rangeMax = 100, position = 0;
  std::vector<ComboItem> items;
  int selection = CB_ERR;
  std::vector<std::string> columns;
  std::vector<ListRow> rows;
};

struct ControlTable {
  std::mutex lock;
  std::map<HWND, ControlState> states;
};

// The table is allocated once and not deleted, so a window destroyed while the process's static
// objects are being torn down still finds it.
ControlTable& Controls() {
  static ControlTable* table = new ControlTable;
  return *table;
}

// Runs f on the window's entry with the lock held, adding a default entry if there is none. The
// mutex is not recursive, so f must not send a message or call a function that comes back to the
// table.
template <class F>
LRESULT WithState(HWND hwnd, F f) {
  std::lock_guard<std::mutex> guard(Controls().lock);
  return f(Controls().states[hwnd]);
}

// The characters of a text of either width, up to its terminating zero.
int AddComboItem(HWND hwnd, const std::string& utf8) {
  // The result is the new item's index: the third item added returns 2. CB_ADDSTRING from
  // SendMessageA and from SendMessageW both end here, with the text already in UTF-8.
  return static_cast<int>(WithState(hwnd, [&](ControlState& s) {
    s.items.push_back(ComboItem{utf8, 0});
    return static_cast<LRESULT>(s.items.size() - 1);
  }));
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case BM_GETCHECK: return WithState(hwnd, [](ControlState& s) { return static_cast<LRESULT>(s.check); });
    case BM_SETCHECK:
      return WithState(hwnd, [&](ControlState& s) {
        s.check = static_cast<int>(wParam);
        return static_cast<LRESULT>(0);
      });
    case BM_CLICK:
      // The check changes before the parent is told, so a BN_CLICKED handler that asks for
      // BM_GETCHECK gets the new value. No lock is held here, since ToggleCheck sends messages
      // back to this procedure.
      if (IsAutoCheckBox(hwnd)) ToggleCheck(hwnd);
      SendMessageA(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                   reinterpret_cast<LPARAM>(hwnd));
      return 0;
    case WM_NCDESTROY: ForgetControl(hwnd); break;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK ComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case CB_ADDSTRING:
      return AddComboItem(hwnd, lParam ? AnsiToUtf8(reinterpret_cast<const char*>(lParam)) : std::string());
    case CB_RESETCONTENT:
      return WithState(hwnd, [](ControlState& s) {
        s.items.clear();
        // The selection is an index into the items, so it has to go with them.
        s.selection = CB_ERR;
        return static_cast<LRESULT>(CB_OKAY);
      });
    case CB_GETCOUNT: return WithState(hwnd, [](ControlState& s) { return static_cast<LRESULT>(s.items.size()); });
    case CB_GETCURSEL: return WithState(hwnd, [](ControlState& s) { return static_cast<LRESULT>(s.selection); });
    case CB_SETCURSEL:
      return WithState(hwnd, [&](ControlState& s) {
        const int index = static_cast<int>(wParam);
        // An index outside the items clears the selection: with three items, both 3 and -1 store
        // and return CB_ERR.
        s.selection = index >= 0 && index < static_cast<int>(s.items.size()) ? index : CB_ERR;
        return static_cast<LRESULT>(s.selection);
      });
    case CB_GETITEMDATA:
      return WithState(hwnd, [&](ControlState& s) {
        // WPARAM is unsigned, so an index of -1 becomes a huge number and fails this one
        // comparison.
        return wParam < s.items.size() ? s.items[wParam].data : static_cast<LRESULT>(CB_ERR);
      });
    case CB_SETITEMDATA:
      return WithState(hwnd, [&](ControlState& s) {
        if (wParam >= s.items.size()) return static_cast<LRESULT>(CB_ERR);
        s.items[wParam].data = lParam;
        return static_cast<LRESULT>(CB_OKAY);
      });
    case WM_NCDESTROY: ForgetControl(hwnd); break;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TBM_GETPOS: return WithState(hwnd, [](ControlState& s) { return static_cast<LRESULT>(s.position); });
    case TBM_GETRANGEMIN: return WithState(hwnd, [](ControlState& s) { return static_cast<LRESULT>(s.rangeMin); });
    case TBM_GETRANGEMAX: return WithState(hwnd, [](ControlState& s) { return static_cast<LRESULT>(s.rangeMax); });
    case TBM_SETRANGE:
      return WithState(hwnd, [&](ControlState& s) {
        // LOWORD and HIWORD are unsigned; the cast to short restores negative limits, so 0xFFF6
        // becomes -10.
        s.rangeMin = static_cast<short>(LOWORD(lParam));
        s.rangeMax = static_cast<short>(HIWORD(lParam));
        // Keeps the position inside the new range: a position of 80 becomes 50 when the range
        // shrinks to 0 to 50.
        s.position = std::min(std::max(s.position, s.rangeMin), s.rangeMax);
        return static_cast<LRESULT>(0);
      });
    case TBM_SETPOS:
      return WithState(hwnd, [&](ControlState& s) {
        // Out-of-range positions stop at the nearest limit, so 120 in the default range is stored
        // as 100.
        s.position = std::min(std::max(static_cast<int>(lParam), s.rangeMin), s.rangeMax);
        return static_cast<LRESULT>(0);
      });
    case WM_NCDESTROY: ForgetControl(hwnd); break;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK ListViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case LVM_INSERTCOLUMNA: {
      const LVCOLUMNA* column = reinterpret_cast<const LVCOLUMNA*>(lParam);
      if (!column) return -1;
      return WithState(hwnd, [&](ControlState& s) {
        // An index past the end appends: 9 with two columns inserts at 2, and 2 is returned.
        const size_t at = std::min(static_cast<size_t>(wParam), s.columns.size());
        s.columns.insert(s.columns.begin() + static_cast<long>(at),
                         (column->mask & LVCF_TEXT) && column->pszText ? column->pszText : "");
        return static_cast<LRESULT>(at);
      });
    }
    case LVM_GETSTRINGWIDTHA:
      // A fixed width of 6 pixels per character.
      return lParam ? static_cast<LRESULT>(6 * std::string(reinterpret_cast<const char*>(lParam)).size()) : 0;
    case LVM_INSERTITEMA: {
      const LVITEMA* item = reinterpret_cast<const LVITEMA*>(lParam);
      if (!item) return -1;
      return WithState(hwnd, [&](ControlState& s) {
        // A negative index inserts at the front and one past the end appends, so callers must use
        // the returned index rather than the one they asked for.
        const size_t at = item->iItem < 0 ? 0 : std::min(static_cast<size_t>(item->iItem), s.rows.size());
        ListRow row;
        if ((item->mask & LVIF_TEXT) && item->pszText) row.text = item->pszText;
        // Only the bits named in stateMask are taken over; the new row's other bits stay 0.
        if (item->mask & LVIF_STATE) row.state = item->state & item->stateMask;
        s.rows.insert(s.rows.begin() + static_cast<long>(at), row);
        return static_cast<LRESULT>(at);
      });
    }
    case LVM_DELETEITEM:
      return WithState(hwnd, [&](ControlState& s) {
        if (wParam >= s.rows.size()) return static_cast<LRESULT>(FALSE);
        s.rows.erase(s.rows.begin() + static_cast<long>(wParam));
        return static_cast<LRESULT>(TRUE);
      });
    case LVM_GETITEMCOUNT: return WithState(hwnd, [](ControlState& s) { return static_cast<LRESULT>(s.rows.size()); });
    case LVM_GETSELECTEDCOUNT:
      return WithState(hwnd, [](ControlState& s) {
        LRESULT count = 0;
        for (const ListRow& row : s.rows) count += (row.state & LVIS_SELECTED) ? 1 : 0;
        return count;
      });
    case LVM_GETITEMSTATE:
      return WithState(hwnd, [&](ControlState& s) {
        return wParam < s.rows.size() ? static_cast<LRESULT>(s.rows[wParam].state & static_cast<UINT>(lParam)) : 0;
      });
    case LVM_SETITEMSTATE: {
      const LVITEMA* item = reinterpret_cast<const LVITEMA*>(lParam);
      if (!item) return FALSE;
      return WithState(hwnd, [&](ControlState& s) {
        // Row -1 is every row.
        const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
        // Row -1 passes this test even when the list is empty, and the call then returns TRUE
        // without changing anything.
        if (index >= static_cast<int>(s.rows.size())) return static_cast<LRESULT>(FALSE);
        for (size_t i = 0; i < s.rows.size(); ++i) {
          if (index >= 0 && static_cast<int>(i) != index) continue;
          // Bits outside stateMask survive: a state of 3 with mask 2 and new state 0 becomes 1.
          s.rows[i].state = (s.rows[i].state & ~item->stateMask) | (item->state & item->stateMask);
        }
        return static_cast<LRESULT>(TRUE);
      });
    }
    case LVM_GETITEMTEXTA: {
      LVITEMA* item = reinterpret_cast<LVITEMA*>(lParam);
      // A cchTextMax of 0 or less must stop here, because the subtraction below would otherwise
      // turn into a huge unsigned count.
      if (!item || !item->pszText || item->cchTextMax <= 0) return 0;
      return WithState(hwnd, [&](ControlState& s) {
        const std::string text = wParam < s.rows.size() ? s.rows[wParam].text : std::string();
        // One place is kept for the terminator, which std::string::copy does not write. Ten
        // characters with a cchTextMax of 4 copy three and return 3; a missing row gives an empty
        // string and 0.
        const size_t count = std::min(text.size(), static_cast<size_t>(item->cchTextMax - 1));
        text.copy(item->pszText, count);
        item->pszText[count] = '\0';
        return static_cast<LRESULT>(count);
      });
    }
    case WM_NCDESTROY: ForgetControl(hwnd); break;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Stores nothing in the table, so unlike the other procedures it has no entry to forget on
// destruction.
LRESULT CALLBACK LinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

std::string Flag(bool value) { return value ? "1" : "0"; }

}  // namespace

// May be called repeatedly and from several threads: std::call_once makes later callers wait until
// the first has registered all the classes.
void RegisterControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::pair<const char*, WNDPROC> classes[] = {{"Button", ButtonProc},
                                                       {"ComboBox", ComboProc},
                                                       {TRACKBAR_CLASSA, TrackbarProc},
                                                       {WC_LINK, LinkProc},
                                                       {WC_LISTVIEWA, ListViewProc}};
    for (const auto& entry : classes) {
      WNDCLASSA windowClass = {};
      windowClass.lpfnWndProc = entry.second;
      windowClass.lpszClassName = entry.first;
      RegisterClassA(&windowClass);
    }
  });
}

std::string AnsiToUtf8(const std::string& text) {
  if (text.empty()) return text;
  const int count = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // The explicit length leaves the terminator out of count, so the extra zero-initialised element
  // supplies the one WideToUtf8 relies on.
  std::vector<WCHAR> wide(static_cast<size_t>(count) + 1);
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), count);
  return WideToUtf8(wide.data());
}

std::string WideToUtf8(const WCHAR* text) {
  if (!text || !*text) return std::string();
  // A length of -1 makes the count include the terminator: "ab" gives 3, and the trailing zero is
  // removed below.
  const int count = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], count, nullptr, nullptr);
  if (!utf8.empty() && utf8.back() == '\0') utf8.pop_back();
  return utf8;
}

// Writes the fields in a fixed order, separated by 0x1F. Within the item and row fields, 0x1E
// separates entries and 0x1D separates a text from its number, so items A and B with data 5 and 7
// become A, 0x1D, 5, 0x1E, B, 0x1D, 7. The window is queried before the lock is taken, because a
// query that led back to a procedure here would block on the table.
std::string DescribeControl(HWND control) {
  char className[64] = {};
  GetClassNameA(control, className, sizeof className);
  char text[1024] = {};
  GetWindowTextA(control, text, sizeof text);
  const char sep = '\x1F';
  std::ostringstream out;
  out << GetDlgCtrlID(control) << sep << className << sep << AnsiToUtf8(text) << sep
      << Flag(IsWindowEnabled(control) != FALSE) << sep << Flag(IsWindowVisible(control) != FALSE) << sep;
  std::lock_guard<std::mutex> guard(Controls().lock);
  // Uses find rather than the subscript operator, so describing a window does not add an entry for
  // it.
  auto found = Controls().states.find(control);
  const ControlState state = found == Controls().states.end() ? ControlState() : found->second;
  out << state.check << sep << state.rangeMin << sep << state.rangeMax << sep << state.position << sep;
  for (size_t i = 0; i < state.items.size(); ++i) {
    out << (i ? "\x1E" : "") << state.items[i].text << '\x1D' << state.items[i].data;
  }
  out << sep << state.selection << sep;
  for (size_t i = 0; i < state.rows.size(); ++i) {
    out << (i ? "\x1E" : "") << AnsiToUtf8(state.rows[i].text) << '\x1D' << state.rows[i].state;
  }
  return out.str();
}

// Takes the lock itself, so it must not be called from inside WithState. A window without an entry
// is simply ignored.
void ForgetControl(HWND control) {
  std::lock_guard<std::mutex> guard(Controls().lock);
  Controls().states.erase(control);
}

bool SelectComboItem(HWND combo, int index) {
  // For index -1 the message returns CB_ERR, which equals -1; the second test is what makes that a
  // failure.
  return SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0) == index && index >= 0;
}

bool SetTrackbarPosition(HWND trackbar, int position) {
  // The trackbar clamps the position, so an out-of-range request still moves it, to the nearest
  // limit.
  SendMessageA(trackbar, TBM_SETPOS, TRUE, position);
  return true;
}

bool SelectListRows(HWND list, const std::string& rows) {
  // Deselects every row first, so the given rows replace the old selection instead of adding to
  // it.
  LVITEMA none = {};
  none.stateMask = LVIS_SELECTED;
  SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  std::istringstream parts(rows);
  std::string part;
  bool all = true;
  while (std::getline(parts, part, ',')) {
    if (part.empty()) continue;
    LVITEMA selected = {};
    selected.state = LVIS_SELECTED;
    selected.stateMask = LVIS_SELECTED;
    // The message stands before "&& all" so that it is still sent after an earlier row failed. In
    // a three-row list, "1,7" selects row 1 and returns false.
    all = SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(std::stoi(part)),
                       reinterpret_cast<LPARAM>(&selected)) && all;
  }
  return all;
}

bool IsAutoCheckBox(HWND button) {
  char className[16] = {};
  GetClassNameA(button, className, sizeof className);
  // Button types are numbers within the BS_TYPEMASK bits, not separate flags, so the masked value
  // is compared as a whole.
  return std::string(className) == "Button" && (GetWindowLongA(button, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX;
}

void ToggleCheck(HWND button) {
  const LRESULT check = SendMessageA(button, BM_GETCHECK, 0, 0);
  // Any state other than BST_CHECKED, the indeterminate one included, becomes checked.
  SendMessageA(button, BM_SETCHECK, check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
}

}  // namespace Platform

// Only CB_ADDSTRING is treated by width: its text is converted from UTF-16 and added directly,
// since ComboProc would read the pointer as ANSI text. Windows of other classes get 0 for it.
// Other messages go on to SendMessageA unchanged, so any text they carry is not converted.
extern "C" LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Msg == CB_ADDSTRING) {
    char className[16] = {};
    GetClassNameA(hWnd, className, sizeof className);
    if (std::string(className) != "ComboBox") return 0;
    return Platform::AddComboItem(hWnd, Platform::WideToUtf8(reinterpret_cast<const WCHAR*>(lParam)));
  }
  return SendMessageA(hWnd, Msg, wParam, lParam);
}
