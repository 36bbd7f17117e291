// Modal dialog boxes on a headless machine. The RT_DIALOG resource is a text
// template ("Key=value" lines: Caption, Style, Size, Font and one Control
// line per control: id, class, style, x, y, cx, cy, text). DialogBoxParamA
// creates the dialog window and its controls, sends WM_INITDIALOG, then does
// what the machine's answer says (a click on a control, the close box or
// Escape), and returns what EndDialog gave; each dialog is journalled.
#include <windows.h>

#include <platform/dialog_testing.h>
#include <platform/user_testing.h>

#include "controls/Controls.h"
#include "user/MachineState.h"

#include <commctrl.h>

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace Platform {

// Runs a modal dialog from a text template with no user present. DialogBoxParamA parses the
// template, enters the window in a table of open dialogs and loops: waiting messages first, then
// one queued action, then the standing answer. The window procedure finds the program's DLGPROC in
// that table, and EndDialog only marks the entry, which the loop tests on its next turn. After
// each step the loop journals the controls, which ReadDialogSnapshots parses back. The table's
// lock is not recursive, so it must be released before window messages are sent or the program's
// procedure runs.
void AppendUiJournal(const std::vector<std::string>& fields);
void AppendDialogJournal(const std::vector<std::string>& fields);

namespace {

const char kDialogClass[] = "#32770";

// Each queued action has a ten-digit number as its key; the extra key "next" holds the number for
// the following one.
const char kActions[] = "Desktop/ui-actions";

// An entry lives from the creation of the dialog window until DialogBoxParamA has destroyed it.
// The result counts only once ended is set.
struct DialogState {
  DLGPROC proc = nullptr;
  bool ended = false;
  INT_PTR result = -1;
  std::vector<HWND> controls;  // in template order
};

struct Dialogs {
  std::mutex lock;
  std::map<HWND, DialogState> open;
};

// The table is allocated once and not deleted, so it stays usable while static objects are
// destroyed at exit.
Dialogs& OpenDialogs() {
  static Dialogs* dialogs = new Dialogs();
  return *dialogs;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Only a backslash followed by "n" is converted; other backslashes stay as they are. There is no
// escape for the backslash itself, so two of them before an "n" give one backslash and a line
// break.
std::string Unescape(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      plain += '\n';
      ++i;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// A style: numbers and the names of window, dialog, button and static styles
// joined by "|".
bool ParseStyle(const std::string& text, DWORD& style) {
  // Normal and extended styles share this table, so the parser does not check that a name suits
  // the key it stands under.
  static const std::map<std::string, DWORD> kNames = {
      {"WS_POPUP", WS_POPUP},         {"WS_CHILD", WS_CHILD},       {"WS_VISIBLE", WS_VISIBLE},
      {"WS_CAPTION", WS_CAPTION},     {"WS_SYSMENU", WS_SYSMENU},   {"WS_TABSTOP", WS_TABSTOP},
      {"WS_GROUP", WS_GROUP},         {"DS_SETFONT", DS_SETFONT},   {"DS_MODALFRAME", DS_MODALFRAME},
      {"DS_FIXEDSYS", DS_FIXEDSYS},   {"DS_CENTER", DS_CENTER},     {"BS_PUSHBUTTON", BS_PUSHBUTTON},
      {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON}, {"SS_LEFT", SS_LEFT},
      {"WS_BORDER", WS_BORDER},       {"WS_VSCROLL", WS_VSCROLL},   {"WS_DISABLED", WS_DISABLED},
      {"DS_3DLOOK", DS_3DLOOK},       {"DS_SHELLFONT", DS_SHELLFONT}, {"SS_RIGHT", SS_RIGHT},
      {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX}, {"BS_GROUPBOX", BS_GROUPBOX}, {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
      {"TBS_AUTOTICKS", TBS_AUTOTICKS}, {"TBS_TOP", TBS_TOP},      {"TBS_NOTICKS", TBS_NOTICKS},
      {"LVS_REPORT", LVS_REPORT},     {"LVS_SHOWSELALWAYS", LVS_SHOWSELALWAYS},
      {"LVS_NOSORTHEADER", LVS_NOSORTHEADER}, {"LVS_NOCOLUMNHEADER", LVS_NOCOLUMNHEADER},
      {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW}, {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME}};
  // Empty text is accepted and gives 0, whereas an unknown name or a blank part between two bars
  // fails the whole style.
  style = 0;
  std::istringstream parts(text);
  std::string part;
  while (std::getline(parts, part, '|')) {
    part = Trim(part);
    auto found = kNames.find(part);
    if (found != kNames.end()) {
      style |= found->second;
    } else if (!part.empty() && isdigit(static_cast<unsigned char>(part[0]))) {
      // Base 0 lets the prefix choose the notation: "0x80" is read as hexadecimal 128 and "128" as
      // decimal.
      style |= static_cast<DWORD>(std::stoul(part, nullptr, 0));
    } else {
      return false;
    }
  }
  return true;
}

// The first `count` comma-separated fields, the rest of the line after them.
std::vector<std::string> SplitFields(const std::string& text, size_t count, std::string& rest) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < count) {
    const size_t comma = text.find(',', start);
    // Too few commas leave fewer fields than asked for, so callers compare the size of the result
    // with their count.
    if (comma == std::string::npos) break;
    fields.push_back(Trim(text.substr(start, comma - start)));
    start = comma + 1;
  }
  // Splitting stops after the counted fields, so later commas survive. With a count of 1, "8, MS
  // Shell Dlg" gives the field "8" and the rest " MS Shell Dlg".
  rest = start <= text.size() ? text.substr(start) : std::string();
  return fields;
}

// Dialog units are quarters of a character's width and eighths of its height, here for a fixed 6
// by 13 pixel character whatever font the template names. Division rounds down: 50 units across
// give 75 pixels, and 14 units down give 182 / 8 = 22.
int ToPixelsX(int units) { return units * 6 / 4; }
int ToPixelsY(int units) { return units * 13 / 8; }

LRESULT CALLBACK DialogWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc = nullptr;
  {
    // The lock covers only the lookup, because the program's procedure may call EndDialog, which
    // takes the same lock.
    std::lock_guard<std::mutex> guard(OpenDialogs().lock);
    auto found = OpenDialogs().open.find(hWnd);
    // Messages sent while the window is still being created find no entry and go to the default
    // handling. Using find instead of the index operator avoids adding an empty entry for them.
    if (found != OpenDialogs().open.end()) proc = found->second.proc;
  }
  if (proc && proc(hWnd, message, wParam, lParam)) return TRUE;
  if (message == WM_CLOSE) return 0;  // a dialog closes only through EndDialog
  return DefWindowProcA(hWnd, message, wParam, lParam);
}

void RegisterDialogClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DialogWindowProc;
    windowClass.lpszClassName = kDialogClass;
    RegisterClassA(&windowClass);
  });
}

// The index operator would insert an entry for an unknown handle, so call this only while the
// dialog is in the table.
bool Ended(HWND dialog) {
  std::lock_guard<std::mutex> guard(OpenDialogs().lock);
  return OpenDialogs().open[dialog].ended;
}

// Sends the machine's answer: "command <id>", "close" or "escape".
void Answer(HWND dialog) {
  const std::string answer = MachineValue(kParameters, "DialogAnswer", "escape");
  if (answer.rfind("command ", 0) == 0) {
    // The 8 skipped characters are "command " with its blank, so "command 7" gives the id 7.
    const int id = std::stoi(answer.substr(8));
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  } else if (answer == "close") {
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  } else {
    // This is also the path for text that matches neither of the other two forms.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
}

void QueueAction(const std::string& action) {
  ChangeMachineRecord(kActions, [&](std::map<std::string, std::string>& queue) {
    // Taking an action leaves "next" alone, so a number is not reused while the record exists.
    const unsigned long next = queue.count("next") ? std::stoul(queue["next"]) : 0;
    char key[16];
    // The padding makes the map's text order equal to the numeric order: "0000000009" sorts before
    // "0000000010", while a plain "9" would sort after "10".
    snprintf(key, sizeof key, "%010lu", next);
    queue[key] = action;
    queue["next"] = std::to_string(next + 1);
  });
}

// Reads the window's current title, so a caption changed by the program shows up in the journal.
std::string Caption(HWND dialog) {
  char text[1024] = {};
  GetWindowTextA(dialog, text, sizeof text);
  return AnsiToUtf8(text);
}

void Snapshot(HWND dialog, const std::string& step) {
  std::vector<HWND> controls;
  {
    std::lock_guard<std::mutex> guard(OpenDialogs().lock);
    // The handles are copied so that the lock is free again before the controls are described and
    // WM_GETICON reaches the dialog's procedure.
    controls = OpenDialogs().open[dialog].controls;
  }
  std::string body;
  for (HWND control : controls) body += (body.empty() ? "" : "\n") + DescribeControl(control);
  const bool icon = SendMessageA(dialog, WM_GETICON, ICON_BIG, 0) != 0;
  // ReadDialogSnapshots picks these fields by position: caption 2, step 3, controls 4 and icon 5.
  // Any change of order has to be made in both places.
  AppendDialogJournal({"Controls", std::to_string(getpid()), Caption(dialog), step, body, icon ? "1" : "0"});
}

// Sends what the control would send for the action; false when refused.
bool Apply(HWND dialog, const std::string& action) {
  std::istringstream words(action);
  std::string verb;
  int id = 0;
  words >> verb;
  if (verb == "escape") {
    // Escape skips the enabled and visible test below and is sent even if the dialog has no
    // IDCANCEL control; the handle passed is then null.
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    return true;
  }
  if (verb == "close") {
    // If the program's procedure does not handle WM_CLOSE, DialogWindowProc swallows it and the
    // dialog stays open.
    SendMessageA(dialog, WM_CLOSE, 0, 0);
    return true;
  }
  if (verb == "enter") {
    // Enter presses the first default push button in template order, or IDOK when there is none.
    // It then goes on as a click, so a disabled or hidden button refuses it.
    id = IDOK;
    std::vector<HWND> controls;
    {
      std::lock_guard<std::mutex> guard(OpenDialogs().lock);
      controls = OpenDialogs().open[dialog].controls;
    }
    for (HWND control : controls) {
      char className[16] = {};
      GetClassNameA(control, className, sizeof className);
      // The low style bits hold one button type as a number, not as separate flags, so they are
      // masked and compared as a whole.
      if (std::string(className) == "Button" && (GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
        id = GetDlgCtrlID(control);
        break;
      }
    }
    verb = "click";
  } else {
    words >> id;
  }
  HWND control = GetDlgItem(dialog, id);
  // A user could not operate a missing, disabled or hidden control, so the action is refused and
  // the program hears nothing of it.
  if (!control || !IsWindowEnabled(control) || !IsWindowVisible(control)) return false;
  const LPARAM handle = reinterpret_cast<LPARAM>(control);
  if (verb == "click") {
    // The check changes before the program is told, so its WM_COMMAND handler already reads the
    // new state.
    if (IsAutoCheckBox(control)) ToggleCheck(control);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), handle);
  } else if (verb == "select") {
    int index = -1;
    words >> index;
    if (!SelectComboItem(control, index)) return false;
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), handle);
  } else if (verb == "slide") {
    int position = 0, code = TB_THUMBPOSITION;
    words >> position >> code;
    SetTrackbarPosition(control, position);
    // The position is read back so that the message carries what the control actually holds, not
    // what the script asked for.
    const LRESULT now = SendMessageA(control, TBM_GETPOS, 0, 0);
    SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(code, now), handle);
  } else if (verb == "rows") {
    std::string rows;
    words >> rows;
    if (!SelectListRows(control, rows)) return false;
  } else if (verb == "link") {
    NMHDR header = {control, static_cast<UINT_PTR>(id), NM_CLICK};
    SendMessageA(dialog, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&header));
  } else {
    return false;
  }
  return true;
}

}  // namespace

// The oldest queued action of the kind ("dialog" or "openfile"), or empty.
std::string TakeAction(const std::string& kind) {
  std::string action;
  ChangeMachineRecord(kActions, [&](std::map<std::string, std::string>& queue) {
    // The map runs in key order, so the first match is the oldest. Actions of the other kind stay
    // queued for their own caller.
    for (auto entry = queue.begin(); entry != queue.end(); ++entry) {
      if (entry->first == "next") continue;
      // The prefix also covers "openfile-cancel". Whatever lacks it counts as a dialog action.
      const bool openFile = entry->second.rfind("openfile", 0) == 0;
      if (openFile != (kind == "openfile")) continue;
      action = entry->second;
      queue.erase(entry);
      // Erasing invalidates the iterator, so the loop must not go on after it.
      return;
    }
  });
  return action;
}

namespace DialogTesting {

void QueueClick(int id) { QueueAction("click " + std::to_string(id)); }
void QueueSelect(int id, int index) { QueueAction("select " + std::to_string(id) + " " + std::to_string(index)); }
void QueueSlide(int id, int position, int scrollCode) {
  QueueAction("slide " + std::to_string(id) + " " + std::to_string(position) + " " + std::to_string(scrollCode));
}
void QueueSelectRows(int id, const std::vector<int>& rows) {
  std::string list;
  for (int row : rows) list += (list.empty() ? "" : ",") + std::to_string(row);
  // Reading with >> cannot deliver an empty word, so an empty selection travels as a lone comma.
  // Rows 0 and 2 of control 5 become "rows 5 0,2".
  QueueAction("rows " + std::to_string(id) + " " + (list.empty() ? "," : list));
}
void QueueLinkClick(int id) { QueueAction("link " + std::to_string(id)); }
void QueueEnter() { QueueAction("enter"); }
void QueueEscape() { QueueAction("escape"); }
void QueueClose() { QueueAction("close"); }
void QueueOpenFiles(const std::vector<std::string>& paths) {
  std::string list;
  // A separator stands before each path, which lets paths contain blanks and commas. An empty list
  // leaves plain "openfile", which GetOpenFileNameA treats as a cancel.
  for (const std::string& path : paths) list += "\x1F" + path;
  QueueAction("openfile" + list);
}
void QueueOpenFileCancel() { QueueAction("openfile-cancel"); }
// Removing the record also removes "next", so numbering starts again at 0.
void ClearQueuedActions() { std::remove(MachineStatePath(kActions).c_str()); }

// Returns the first control with the id. The pointer refers into this snapshot, so it is valid
// only while the snapshot lives and its list is unchanged.
const ControlSnapshot* DialogSnapshot::Find(int id) const {
  for (const ControlSnapshot& control : controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

std::vector<DialogSnapshot> ReadDialogSnapshots() {
  std::vector<DialogSnapshot> snapshots;
  for (const UiJournalEntry& entry : ReadDialogJournal()) {
    // Other kinds of journal entry and those too short for the fields read below are passed over.
    if (entry.kind != "Controls" || entry.fields.size() < 6) continue;
    DialogSnapshot snapshot;
    snapshot.processId = entry.processId;
    snapshot.caption = entry.fields[2];
    snapshot.step = entry.fields[3];
    snapshot.bigIcon = entry.fields[5] == "1";
    std::istringstream lines(entry.fields[4]);
    std::string line;
    while (std::getline(lines, line)) {
      // One line describes one control, with \x1F between its fields. The list is padded to 12
      // because getline yields no field for an empty tail. The numeric fields must really be
      // there, since std::stoi throws on an empty string.
      std::vector<std::string> f;
      std::istringstream parts(line);
      std::string part;
      while (std::getline(parts, part, '\x1F')) f.push_back(part);
      while (f.size() < 12) f.push_back("");
      ControlSnapshot control;
      control.id = std::stoi(f[0]);
      control.windowClass = f[1];
      control.text = f[2];
      control.enabled = f[3] == "1";
      control.visible = f[4] == "1";
      control.check = std::stoi(f[5]);
      control.rangeMin = std::stoi(f[6]);
      control.rangeMax = std::stoi(f[7]);
      control.position = std::stoi(f[8]);
      // Items are separated by \x1E, and within an item \x1D separates the text from its number.
      // The rows below use the same two marks.
      std::istringstream items(f[9]);
      while (std::getline(items, part, '\x1E')) {
        const size_t mark = part.find('\x1D');
        control.items.emplace_back(part.substr(0, mark), std::stoll(part.substr(mark + 1)));
      }
      control.selection = std::stoi(f[10]);
      std::istringstream rows(f[11]);
      while (std::getline(rows, part, '\x1E')) {
        const size_t mark = part.find('\x1D');
        control.rows.emplace_back(part.substr(0, mark), static_cast<unsigned>(std::stoul(part.substr(mark + 1))));
      }
      snapshot.controls.push_back(control);
    }
    snapshots.push_back(snapshot);
  }
  return snapshots;
}

// Unlike a queued action, this answer is not used up: it serves later dialogs too until another
// one is set.
void AnswerWithCommand(int id) { SetMachineValue(kParameters, "DialogAnswer", "command " + std::to_string(id)); }
void AnswerWithClose() { SetMachineValue(kParameters, "DialogAnswer", "close"); }
void AnswerWithEscape() { SetMachineValue(kParameters, "DialogAnswer", "escape"); }

bool ParseDialogTemplate(const std::string& text, DialogTemplate& result) {
  // Starting from defaults keeps values of an earlier parse out of a reused result.
  result = DialogTemplate();
  std::istringstream lines(text);
  std::string line;
  bool sized = false;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = Trim(line.substr(0, equals));
    // Only the first equals sign splits the line, so captions and control texts may contain more
    // of them.
    const std::string value = line.substr(equals + 1);
    std::string rest;
    if (key == "Caption") {
      result.caption = Unescape(Trim(value));
    } else if (key == "Style") {
      if (!ParseStyle(value, result.style)) return false;
    } else if (key == "ExStyle") {
      if (!ParseStyle(value, result.exStyle)) return false;
    } else if (key == "Size") {
      // The added comma closes the second field: "200,100," splits into "200" and "100", while
      // "200,100" would give only one field and be refused.
      const std::vector<std::string> size = SplitFields(value + ",", 2, rest);
      if (size.size() != 2) return false;
      result.cx = std::stoi(size[0]);
      result.cy = std::stoi(size[1]);
      sized = true;
    } else if (key == "Font") {
      const std::vector<std::string> font = SplitFields(value, 1, rest);
      if (font.size() != 1) return false;
      result.fontSize = std::stoi(font[0]);
      result.fontName = Trim(rest);
    } else if (key == "Control") {
      // The text comes after seven counted fields, so it may contain commas itself.
      const std::vector<std::string> fields = SplitFields(value, 7, rest);
      if (fields.size() != 7) return false;
      DialogControl control;
      control.id = std::stoi(fields[0]);
      control.windowClass = fields[1];
      if (!ParseStyle(fields[2], control.style)) return false;
      control.x = std::stoi(fields[3]);
      control.y = std::stoi(fields[4]);
      control.cx = std::stoi(fields[5]);
      control.cy = std::stoi(fields[6]);
      control.text = Unescape(Trim(rest));
      result.controls.push_back(control);
    } else {
      return false;
    }
  }
  // Size is the one key a template must have; without it the parse fails even if each line was
  // well formed.
  return sized;
}

}  // namespace DialogTesting
}  // namespace Platform

extern "C" {

// Blocks until the dialog has ended or nothing is left that could end it. The result is -1 for a
// bad template, a null procedure, a failed window or a dialog that was never ended.
INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
  using namespace Platform;
  HRSRC info = FindResourceA(reinterpret_cast<HMODULE>(hInstance), lpTemplateName, RT_DIALOG);
  const char* data = info ? static_cast<const char*>(LockResource(LoadResource(nullptr, info))) : nullptr;
  DialogTesting::DialogTemplate layout;
  // The text is bounded by the resource's size because resource data need not end in a zero.
  if (!data || !lpDialogFunc ||
      !DialogTesting::ParseDialogTemplate(std::string(data, SizeofResource(nullptr, info)), layout)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  RegisterDialogClass();
  RegisterControlClasses();
  // The template gives the inner size, so the frame on both sides and, for the height, the caption
  // bar are added. A width of 200 units gives 300 pixels plus two frames.
  const int width = ToPixelsX(layout.cx) + 2 * GetSystemMetrics(SM_CXDLGFRAME);
  const int height = ToPixelsY(layout.cy) + GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYDLGFRAME);
  int x = 0, y = 0;
  if (layout.style & DS_CENTER) {
    x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  }
  // WS_VISIBLE is held back so that the dialog stays hidden until the program has set it up in
  // WM_INITDIALOG.
  HWND dialog = CreateWindowExA(layout.exStyle, kDialogClass, layout.caption.c_str(), layout.style & ~WS_VISIBLE, x,
                                y, width, height, hWndParent, nullptr, hInstance, nullptr);
  if (!dialog) return -1;
  {
    std::lock_guard<std::mutex> guard(OpenDialogs().lock);
    // The procedure is entered before the controls are made, so messages they cause in the dialog
    // already reach the program.
    OpenDialogs().open[dialog].proc = lpDialogFunc;
  }
  std::string controls;
  std::vector<HWND> created;
  for (const DialogTesting::DialogControl& control : layout.controls) {
    created.push_back(CreateWindowExA(0, control.windowClass.c_str(), control.text.c_str(), control.style,
                                      ToPixelsX(control.x), ToPixelsY(control.y), ToPixelsX(control.cx),
                                      ToPixelsY(control.cy), dialog,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), hInstance, nullptr));
    // This list comes from the template and not from the live controls, so it shows their initial
    // texts.
    controls += (controls.empty() ? "" : "\n") + std::to_string(control.id) + " " + control.text;
  }
  {
    std::lock_guard<std::mutex> guard(OpenDialogs().lock);
    OpenDialogs().open[dialog].controls = created;
  }
  // A resource given by number is not a real string pointer and must not be read as one; its
  // number is journalled instead.
  const std::string templateName =
      IS_INTRESOURCE(lpTemplateName) ? std::to_string(reinterpret_cast<ULONG_PTR>(lpTemplateName)) : lpTemplateName;
  const std::string owner = std::to_string(reinterpret_cast<ULONG_PTR>(hWndParent));

  // The program may call EndDialog in here. The window is then not shown and the loop below does
  // not run, yet the opening and the "init" snapshot are still journalled.
  lpDialogFunc(dialog, WM_INITDIALOG, 0, dwInitParam);
  AppendDialogJournal({"DialogOpen", std::to_string(getpid()), Caption(dialog), templateName, owner});
  if (!Ended(dialog)) ShowWindow(dialog, SW_SHOWNORMAL);
  Snapshot(dialog, "init");

  // Messages first; at each idle point the next scripted action, then once
  // the machine's standing answer.
  bool answered = false;
  while (!Ended(dialog)) {
    MSG message;
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;  // the owner's loop ends after the dialog
      TranslateMessage(&message);
      DispatchMessageA(&message);
      continue;
    }
    // One action is taken per idle point, so messages posted in response to it are handled before
    // the next action runs.
    const std::string action = TakeAction("dialog");
    if (!action.empty()) {
      const bool done = Apply(dialog, action);
      // A refused action has already left the queue, so it is recorded here and not tried again.
      if (!done) AppendDialogJournal({"Action", std::to_string(getpid()), action, "refused", Caption(dialog)});
      Snapshot(dialog, action);
    } else if (!answered) {
      answered = true;
      Answer(dialog);
      Snapshot(dialog, "answer");
    } else {
      // With no messages, no actions and the answer used, waiting would never end, so the dialog
      // is given up with -1.
      break;
    }
  }

  INT_PTR result = -1;
  {
    std::lock_guard<std::mutex> guard(OpenDialogs().lock);
    const DialogState& state = OpenDialogs().open[dialog];
    if (state.ended) result = state.result;
  }
  AppendUiJournal({"Dialog", std::to_string(getpid()), layout.caption, controls, std::to_string(layout.style),
                   std::to_string(result), owner, templateName});
  // Destroying the window sends messages through DialogWindowProc, which takes the lock, so it is
  // not held here. The entry is erased afterwards so that the program's procedure still receives
  // them.
  DestroyWindow(dialog);
  std::lock_guard<std::mutex> guard(OpenDialogs().lock);
  OpenDialogs().open.erase(dialog);
  return result;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  if (!hDlg) return nullptr;
  HWND child = GetWindow(hDlg, GW_CHILD);
  HWND found = nullptr;
  // The first control in template order among those with the id.
  for (; child; child = GetWindow(child, GW_HWNDNEXT)) {
    // The walk does not stop at a match, so the last sibling with the id is the one returned.
    if (GetDlgCtrlID(child) == nIDDlgItem) found = child;
  }
  return found;
}

LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(GetDlgItem(hDlg, nIDDlgItem), Msg, wParam, lParam);
}

// Only marks the dialog as ended; DialogBoxParamA destroys the window once control is back in its
// loop. A second call before that replaces the result, and a handle without an entry fails.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
  std::lock_guard<std::mutex> guard(Platform::OpenDialogs().lock);
  auto found = Platform::OpenDialogs().open.find(hDlg);
  if (found == Platform::OpenDialogs().open.end()) {
    SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
    return FALSE;
  }
  found->second.ended = true;
  found->second.result = nResult;
  return TRUE;
}

}  // extern "C"

// The id is the value that CreateWindowExA received in its menu argument when the control was
// made.
extern "C" int WINAPI GetDlgCtrlID(HWND hWnd) { return static_cast<int>(GetWindowLongPtrA(hWnd, GWLP_ID)); }
