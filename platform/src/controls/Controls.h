// The dialog controls' state, shared by their window procedures, the modal
// loop's scripted actions and the UI journal's snapshots.
#pragma once

#include <windows.h>

#include <string>

namespace Platform {

// Registers "Button", "ComboBox", "msctls_trackbar32", "SysLink" and
// "SysListView32" (once).
void RegisterControlClasses();

// Text in UTF-8 of an ANSI (code page) text and of a UTF-16 text.
std::string AnsiToUtf8(const std::string& text);
std::string WideToUtf8(const WCHAR* text);

// One journal description of the control (fields separated by 0x1F); empty
// for a window that is no control of ours besides its common fields.
std::string DescribeControl(HWND control);

// Forgets a destroyed control's state.
void ForgetControl(HWND control);

// Scripted use of a control; false when it has no such item or row.
bool SelectComboItem(HWND combo, int index);
bool SetTrackbarPosition(HWND trackbar, int position);
bool SelectListRows(HWND list, const std::string& rows);  // "1,2"
bool IsAutoCheckBox(HWND button);
void ToggleCheck(HWND button);

}  // namespace Platform
