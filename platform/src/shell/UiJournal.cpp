// Message boxes, dialog boxes and shell execution on a headless machine: each
// call is a line of the UI journal in the machine root ("Desktop\ui-journal"), which
// tests read; a message box answers with the machine's set answer.
#include <windows.h>
#include <shellapi.h>

#include <platform/user_testing.h>

#include "user/MachineState.h"

#include <cstring>
#include <sstream>

#include <strings.h>

#include <unistd.h>

namespace Platform {
namespace {

// Writes UI calls as lines of escaped, tab-separated fields and parses them back into entries.
// MessageBoxA, ShellExecuteA and AppendUiJournal go through Journal to one file, while
// AppendDialogJournal uses a second file with the same format. ReadJournalFile serves both,
// splitting on raw tabs first and unescaping each field afterwards. Field positions are the
// contract between the writers and this reader.
const char kJournal[] = "Desktop/ui-journal";

std::string Escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    // The backslash is escaped too, so a real tab (written as backslash and t) stays distinct from
    // a text that already contains those two characters.
    if (c == '\\') escaped += "\\\\";
    else if (c == '\t') escaped += "\\t";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\r') escaped += "\\r";
    else escaped += c;
  }
  return escaped;
}

std::string Unescape(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end has nothing to combine with and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    const char next = text[++i];
    // Other characters after a backslash stand for themselves, which is how a doubled backslash
    // becomes a single one.
    plain += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return plain;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // Empty fields are kept, also at the end: "a\t" gives two. A ShellExecute line without
    // parameters thus still has its five fields.
    fields.push_back(Unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

void Journal(const std::vector<std::string>& fields) {
  std::string line;
  // The separator depends on the line being non-empty, so the first field, the kind, must not be
  // empty.
  for (const std::string& field : fields) line += (line.empty() ? "" : "\t") + Escape(field);
  AppendMachineLine(kJournal, line);
}

}  // namespace

void AppendUiJournal(const std::vector<std::string>& fields) { Journal(fields); }

// What modal dialogs show step by step: their openings, control snapshots
// and refused actions, apart from the journal of what was shown.
const char kDialogJournal[] = "Desktop/ui-dialogs";

void AppendDialogJournal(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : "\t") + Escape(field);
  AppendMachineLine(kDialogJournal, line);
}

std::vector<UiJournalEntry> ReadJournalFile(const char* name);

std::vector<UiJournalEntry> ReadUiJournal() { return ReadJournalFile(kJournal); }

std::vector<UiJournalEntry> ReadDialogJournal() { return ReadJournalFile(kDialogJournal); }

std::vector<UiJournalEntry> ReadJournalFile(const char* name) {
  std::vector<UiJournalEntry> entries;
  std::istringstream in(ReadMachineFile(name));
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = SplitTabs(line);
    // Shorter lines are skipped, which keeps indexes 0 to 4 valid in the branches below. A sixth
    // field is checked for separately.
    if (fields.size() < 5) continue;
    UiJournalEntry entry;
    entry.kind = fields[0];
    entry.processId = static_cast<DWORD>(std::stoul(fields[1]));
    entry.fields = fields;
    if (entry.kind == "MessageBox") {
      entry.caption = fields[2];
      entry.text = fields[3];
      entry.style = static_cast<UINT>(std::stoul(fields[4]));
      if (fields.size() >= 6) entry.owner = std::stoull(fields[5]);
    } else if (entry.kind == "Dialog" && fields.size() >= 6) {
      entry.caption = fields[2];
      entry.text = fields[3];
      entry.style = static_cast<UINT>(std::stoul(fields[4]));
      entry.result = std::stoll(fields[5]);
    } else if (fields.size() >= 5) {
      // Other kinds land here by position, so a "PwdChangePassword" entry has its key name in
      // `verb` and the window number in `file`.
      entry.verb = fields[2];
      entry.file = fields[3];
      entry.parameters = fields[4];
    }
    entries.push_back(entry);
  }
  return entries;
}

void ClearUiJournal() {
  // Removing a file that does not exist merely fails, and the result is ignored. The set message
  // box answer is kept.
  std::remove(MachineStatePath(kJournal).c_str());
  std::remove(MachineStatePath(kDialogJournal).c_str());
}

void SetMessageBoxAnswer(int answer) { SetMachineValue("Desktop/parameters", "MessageBoxAnswer", std::to_string(answer)); }

}  // namespace Platform

extern "C" {

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  Platform::Journal({"MessageBox", std::to_string(getpid()), lpCaption ? lpCaption : "Error", lpText ? lpText : "",
                     std::to_string(uType), std::to_string(reinterpret_cast<ULONG_PTR>(hWnd))});
  const std::string answer = Platform::MachineValue("Desktop/parameters", "MessageBoxAnswer");
  // Without a set answer the box acts as if OK was pressed, whatever buttons `uType` asks for.
  return answer.empty() ? IDOK : std::stoi(answer);
}

HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                               INT nShowCmd) {
  const std::string verb = lpOperation ? lpOperation : "";
  const std::string file = lpFile ? lpFile : "";
  const std::string parameters = lpParameters ? lpParameters : "";
  // Journaled before any check, so calls that fail below are recorded as well.
  Platform::Journal({"ShellExecute", std::to_string(getpid()), verb, file, parameters});
  // ShellExecute reports its outcome as a number in the handle: values above 32, such as 42, mean
  // success, and the SE_ERR codes lie below.
  auto result = [](ULONG_PTR code) { return reinterpret_cast<HINSTANCE>(code); };
  if (file.empty()) return result(SE_ERR_FNF);
  const size_t dot = file.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : file.substr(dot);
  const bool program = strcasecmp(extension.c_str(), ".exe") == 0 || strcasecmp(extension.c_str(), ".scr") == 0 ||
                       strcasecmp(extension.c_str(), ".com") == 0;
  if (!program || (!verb.empty() && strcasecmp(verb.c_str(), "open") != 0)) {
    // Documents and addresses open in programs this machine does not have.
    return result(42);
  }
  // The quotes keep a path with spaces together as the first argument. CreateProcessA needs a
  // writable command line, hence a string of its own.
  std::string line = "\"" + file + "\"";
  if (!parameters.empty()) line += " " + parameters;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(nShowCmd);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(file.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, lpDirectory, &startup, &process)) {
    return result(GetLastError() == ERROR_FILE_NOT_FOUND ? SE_ERR_FNF : SE_ERR_ACCESSDENIED);
  }
  // The caller gets no process handle, so both are closed here; the started program runs on.
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return result(42);
}

}  // extern "C"
