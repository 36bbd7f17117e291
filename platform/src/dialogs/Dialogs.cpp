// Modal dialog boxes on a headless machine. The RT_DIALOG resource is a text
// template ("Key=value" lines: Caption, Style, Size, Font and one Control
// line per control: id, class, style, x, y, cx, cy, text). DialogBoxParamA
// creates the dialog window and its controls, sends WM_INITDIALOG, then does
// what the machine's answer says (a click on a control, the close box or
// Escape), and returns what EndDialog gave; each dialog is journalled.
#include <windows.h>

#include <platform/dialog_testing.h>

#include "user/MachineState.h"

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace Platform {

void AppendUiJournal(const std::vector<std::string>& fields);

namespace {

const char kParameters[] = "Desktop/parameters";
const char kDialogClass[] = "#32770";

struct DialogState {
  DLGPROC proc = nullptr;
  bool ended = false;
  INT_PTR result = -1;
};

struct Dialogs {
  std::mutex lock;
  std::map<HWND, DialogState> open;
};

Dialogs& OpenDialogs() {
  static Dialogs* dialogs = new Dialogs();
  return *dialogs;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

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
  static const std::map<std::string, DWORD> kNames = {
      {"WS_POPUP", WS_POPUP},         {"WS_CHILD", WS_CHILD},       {"WS_VISIBLE", WS_VISIBLE},
      {"WS_CAPTION", WS_CAPTION},     {"WS_SYSMENU", WS_SYSMENU},   {"WS_TABSTOP", WS_TABSTOP},
      {"WS_GROUP", WS_GROUP},         {"DS_SETFONT", DS_SETFONT},   {"DS_MODALFRAME", DS_MODALFRAME},
      {"DS_FIXEDSYS", DS_FIXEDSYS},   {"DS_CENTER", DS_CENTER},     {"BS_PUSHBUTTON", BS_PUSHBUTTON},
      {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON}, {"SS_LEFT", SS_LEFT}};
  style = 0;
  std::istringstream parts(text);
  std::string part;
  while (std::getline(parts, part, '|')) {
    part = Trim(part);
    auto found = kNames.find(part);
    if (found != kNames.end()) {
      style |= found->second;
    } else if (!part.empty() && isdigit(static_cast<unsigned char>(part[0]))) {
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
    if (comma == std::string::npos) break;
    fields.push_back(Trim(text.substr(start, comma - start)));
    start = comma + 1;
  }
  rest = start <= text.size() ? text.substr(start) : std::string();
  return fields;
}

int ToPixelsX(int units) { return units * 6 / 4; }
int ToPixelsY(int units) { return units * 13 / 8; }

LRESULT CALLBACK DialogWindowProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> guard(OpenDialogs().lock);
    auto found = OpenDialogs().open.find(hWnd);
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

bool Ended(HWND dialog) {
  std::lock_guard<std::mutex> guard(OpenDialogs().lock);
  return OpenDialogs().open[dialog].ended;
}

// Sends the machine's answer: "command <id>", "close" or "escape".
void Answer(HWND dialog) {
  const std::string answer = MachineValue(kParameters, "DialogAnswer", "escape");
  if (answer.rfind("command ", 0) == 0) {
    const int id = std::stoi(answer.substr(8));
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  } else if (answer == "close") {
    SendMessageA(dialog, WM_CLOSE, 0, 0);
  } else {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
}

}  // namespace

namespace DialogTesting {

void AnswerWithCommand(int id) { SetMachineValue(kParameters, "DialogAnswer", "command " + std::to_string(id)); }
void AnswerWithClose() { SetMachineValue(kParameters, "DialogAnswer", "close"); }
void AnswerWithEscape() { SetMachineValue(kParameters, "DialogAnswer", "escape"); }

bool ParseDialogTemplate(const std::string& text, DialogTemplate& result) {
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
    const std::string value = line.substr(equals + 1);
    std::string rest;
    if (key == "Caption") {
      result.caption = Unescape(Trim(value));
    } else if (key == "Style") {
      if (!ParseStyle(value, result.style)) return false;
    } else if (key == "Size") {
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
  return sized;
}

}  // namespace DialogTesting
}  // namespace Platform

extern "C" {

INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
  using namespace Platform;
  HRSRC info = FindResourceA(reinterpret_cast<HMODULE>(hInstance), lpTemplateName, RT_DIALOG);
  const char* data = info ? static_cast<const char*>(LockResource(LoadResource(nullptr, info))) : nullptr;
  DialogTesting::DialogTemplate layout;
  if (!data || !lpDialogFunc ||
      !DialogTesting::ParseDialogTemplate(std::string(data, SizeofResource(nullptr, info)), layout)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }
  RegisterDialogClass();
  const int width = ToPixelsX(layout.cx) + 2 * GetSystemMetrics(SM_CXDLGFRAME);
  const int height = ToPixelsY(layout.cy) + GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYDLGFRAME);
  int x = 0, y = 0;
  if (layout.style & DS_CENTER) {
    x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  }
  HWND dialog = CreateWindowExA(0, kDialogClass, layout.caption.c_str(), layout.style & ~WS_VISIBLE, x, y, width,
                                height, hWndParent, nullptr, hInstance, nullptr);
  if (!dialog) return -1;
  {
    std::lock_guard<std::mutex> guard(OpenDialogs().lock);
    OpenDialogs().open[dialog].proc = lpDialogFunc;
  }
  std::string controls;
  for (const DialogTesting::DialogControl& control : layout.controls) {
    CreateWindowExA(0, control.windowClass.c_str(), control.text.c_str(), control.style, ToPixelsX(control.x),
                    ToPixelsY(control.y), ToPixelsX(control.cx), ToPixelsY(control.cy), dialog,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), hInstance, nullptr);
    controls += (controls.empty() ? "" : "\n") + std::to_string(control.id) + " " + control.text;
  }

  lpDialogFunc(dialog, WM_INITDIALOG, 0, dwInitParam);
  if (!Ended(dialog)) {
    ShowWindow(dialog, SW_SHOWNORMAL);
    Answer(dialog);
  }
  MSG message;
  while (!Ended(dialog) && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }

  INT_PTR result = -1;
  {
    std::lock_guard<std::mutex> guard(OpenDialogs().lock);
    const DialogState& state = OpenDialogs().open[dialog];
    if (state.ended) result = state.result;
  }
  AppendUiJournal({"Dialog", std::to_string(getpid()), layout.caption, controls, std::to_string(layout.style),
                   std::to_string(result)});
  DestroyWindow(dialog);
  std::lock_guard<std::mutex> guard(OpenDialogs().lock);
  OpenDialogs().open.erase(dialog);
  return result;
}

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
