// The process-wide text log and printf-style string formatting.
#pragma once

#include <windows.h>

#include <deque>
#include <string>
#include <type_traits>

#include "StartupGlobals.h"

class CLog {
 public:
  CLog() = default;

  virtual bool Write(const std::string& text) = 0;
  virtual bool Close();
  virtual std::string GetText();
  virtual std::string GetFileName();

  bool m_bLineStart = true;  // the next message begins a new line
  bool m_bFileOpen = false;
  std::string m_strFileName;

 protected:
  virtual ~CLog() = default;
};

class CLogFile : public CLog {
 public:
  CLogFile() = default;
  ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  bool Write(const std::string& text) override;
  bool Close() override;
  std::string GetText() override;
  virtual void SetLineBudget(int budget);

  bool AppendText(const std::string& text);

  FILE* m_pFile = nullptr;
  std::string m_strText;
  int m_nLineBudget = -1;  // -1 unlimited, n > 0 messages left, 0 held
  int m_nBacklogCapacity = 10;
  std::deque<std::string> m_Backlog;
};

class CExternLog : public CLogFile {
 public:
  explicit CExternLog(CLog* pLog = nullptr) : m_pLog(pLog) {}

  CLog* m_pLog;
};

extern Startup::Global<CExternLog> ExternLog;
extern Startup::Global<CLogFile> MainLog;

// Formats the message and hands it, each line stamped with the local time
// "hh:mm:ss:mmmm - ", to the log's Write. Safe to call from any thread.
void LogPrintf(CLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends `message` to `out` with the time prefix `stamp` at the start (when
// lineStart) and after every line break that is not the message's last
// character. Returns the new line-start flag: whether the message ends with
// a line break.
bool InsertTimePrefix(bool lineStart, const std::string& message, const SYSTEMTIME& stamp, std::string& out);

// For device and COM calls whose failure the caller survives: logs
// "<call> failed: <error name>" to the main log when hr is a failure.
// Returns whether it was.
bool LogFailedCall(HRESULT hr, const char* call);

// Opens the main log's file (emptied when it exists); text logged before
// stays only in memory.
bool OpenLogFile(const char* path);

// printf-style formatting into a string of up to 4,090 characters; a longer
// result, an empty one or a formatting error gives an empty string.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same with the format as a string object.
template <class S, class... Args, class = std::enable_if_t<std::is_same<S, std::string>::value>>
std::string FormatString(const S& format, Args... args) {
  return FormatString(format.c_str(), args...);
}
