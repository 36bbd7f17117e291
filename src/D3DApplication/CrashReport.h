// The crash report: the minidump written by the unhandled-exception filter,
// the report dialog and the mail with the log and the dump.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Published by the application at the start of Create: the product's key name
// (a copy of the screen-saver name) and the report-sent callback.
void PublishCrashReportProduct(const std::string& screensaverName, void (*reportSent)());
const std::string& GetCrashReportProductName();

// The unhandled-exception filter: writes "minidump.dmp" into the temporary
// folder and calls the crash callback (which does not return).
LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS* exceptionPointers);
// Shows dialog 199 and mails the files when the user agrees; ends the
// process with exit code 1.
[[noreturn]] void ShowCrashReportDialog(const std::vector<std::string>& attachments);
INT_PTR CALLBACK CrashReportDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The name a file is sent under: its file name, ".log" becoming ".txt".
std::string CrashReportAttachmentName(const std::string& path);
// The temporary folder ending in "\" (".\" when it is not known).
std::string CrashReportTempFolder();
// Today as "ddMMyy".
std::string CrashReportToday();
