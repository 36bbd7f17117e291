/*
 * Formats messages, stamps their lines with the time and stores them in memory and, once opened,
 * in a file. LogPrintf does the formatting under g_LogMutex and passes the result to the log's
 * Write, which for CLogFile either appends it or holds it back according to the line budget. The
 * mutex is not recursive: Write and AppendText run with it already held, so they must not call
 * LogPrintf, GetText or anything else that locks it.
 */
#include "Log.h"

#include <dxerr.h>

#include <mutex>

namespace {

const int kMessageLimit = 14997;
const char kBudgetWarning[] = "WARNING! Maximum lines count was reached. Logging was suspended.\n";

// One lock for the shared format buffer, every log's line-start flag and
// the writes, so lines of different threads never mix.
std::mutex g_LogMutex;
// Larger than kMessageLimit, so a terminator can be put at that index when a message is cut.
char g_FormatBuffer[15000];

void AppendPrefix(std::string& out, const SYSTEMTIME& stamp) {
  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "%02u:%02u:%02u:%04u - ", stamp.wHour, stamp.wMinute, stamp.wSecond,
                stamp.wMilliseconds);
  out += prefix;
}

}  // namespace

Startup::Global<CExternLog> ExternLog;
Startup::Global<CLogFile> MainLog;

bool CLog::Close() { return true; }

std::string CLog::GetText() { return std::string(); }

std::string CLog::GetFileName() { return m_strFileName; }

CLogFile::~CLogFile() {
  if (m_bFileOpen) std::fclose(m_pFile);
}

bool CLogFile::Write(const std::string& text) {
  if (m_nLineBudget != 0) {
    AppendText(text);
    // With a budget of 1 the message is still written, the warning follows, and later messages go
    // to the backlog.
    if (m_nLineBudget > 0 && --m_nLineBudget == 0) AppendText(kBudgetWarning);
  } else {
    // A full backlog loses its oldest message, so the latest ones survive.
    if (static_cast<int>(m_Backlog.size()) >= m_nBacklogCapacity) m_Backlog.pop_front();
    m_Backlog.push_back(text);
  }
  return true;
}

bool CLogFile::AppendText(const std::string& text) {
  m_strText += text;
  if (m_bFileOpen) {
    // The file is a text file: CR LF line ends.
    std::string lines;
    lines.reserve(text.size() + 16);
    for (char c : text) {
      if (c == '\n') lines += '\r';
      lines += c;
    }
    std::fwrite(lines.data(), 1, lines.size(), m_pFile);
    // Flushed after each message, so text does not linger in the C library's buffer if the program
    // dies.
    std::fflush(m_pFile);
  }
  return true;
}

bool CLogFile::Close() {
  std::lock_guard<std::mutex> lock(g_LogMutex);
  if (m_bFileOpen) std::fclose(m_pFile);
  m_pFile = nullptr;
  m_bFileOpen = false;
  return true;
}

std::string CLogFile::GetText() {
  std::lock_guard<std::mutex> lock(g_LogMutex);
  return m_strText;
}

void CLogFile::SetLineBudget(int budget) {
  std::lock_guard<std::mutex> lock(g_LogMutex);
  m_nLineBudget = budget;
  // Only -1 releases the held messages, oldest first and ahead of new ones; a positive budget
  // leaves them waiting.
  if (budget == -1) {
    for (const std::string& message : m_Backlog) AppendText(message);
    m_Backlog.clear();
  }
}

bool InsertTimePrefix(bool lineStart, const std::string& message, const SYSTEMTIME& stamp, std::string& out) {
  if (lineStart) AppendPrefix(out, stamp);
  size_t start = 0;
  // A break at the very end stops the loop; the prefix after it is left to the next message.
  // Starting a line, "a\nb\n" gets two prefixes and returns true.
  for (size_t brk = message.find('\n'); brk != std::string::npos && brk + 1 < message.size();
       brk = message.find('\n', start)) {
    out.append(message, start, brk + 1 - start);
    AppendPrefix(out, stamp);
    start = brk + 1;
  }
  out.append(message, start, std::string::npos);
  return !message.empty() && message.back() == '\n';
}

void LogPrintf(CLog* log, const char* format, ...) {
  std::lock_guard<std::mutex> lock(g_LogMutex);

  va_list args;
  va_start(args, format);
  int length = _vsnprintf(g_FormatBuffer, kMessageLimit, format, args);
  va_end(args);
  // _vsnprintf returns a negative value when the text does not fit and then writes no terminator,
  // so one is added and the cut text is logged.
  if (length < 0 || length > kMessageLimit) {
    g_FormatBuffer[kMessageLimit] = '\0';
    length = static_cast<int>(std::strlen(g_FormatBuffer));
  }

  SYSTEMTIME now;
  GetLocalTime(&now);

  std::string stamped;
  stamped.reserve(length + 64);
  // The flag lives in the log, so "Loading " followed by "done\n" makes one line with one stamp.
  log->m_bLineStart = InsertTimePrefix(log->m_bLineStart, std::string(g_FormatBuffer, length), now, stamped);
  log->Write(stamped);
}

bool LogFailedCall(HRESULT hr, const char* call) {
  if (SUCCEEDED(hr)) return false;
  LogPrintf(MainLog, "%s failed: %s\n", call, DXGetErrorStringA(hr));
  return true;
}

bool OpenLogFile(const char* path) {
  // Opened before anything is replaced, so on failure the log keeps its current file.
  FILE* file = fopen(path, "w+");
  if (!file) return false;

  std::lock_guard<std::mutex> lock(g_LogMutex);
  CLogFile* log = MainLog;
  if (log->m_bFileOpen) std::fclose(log->m_pFile);
  log->m_pFile = file;
  log->m_bFileOpen = true;

  std::string fullPath(65535, '\0');
  DWORD length = GetFullPathNameA(path, 65535, &fullPath[0], nullptr);
  // The call returns 0 on failure and the needed size when the buffer is too small; both fall back
  // to the path as given.
  if (length > 0 && length < 65535) {
    fullPath.resize(length);
    log->m_strFileName = fullPath;
  } else {
    log->m_strFileName = path;
  }
  return true;
}

std::string FormatString(const char* format, ...) {
  // A local buffer instead of the shared one, so no lock is needed here.
  char buffer[4096];
  std::memset(buffer, 0, sizeof(buffer));
  va_list args;
  va_start(args, format);
  int length = _vsnprintf(buffer, 4090, format, args);
  va_end(args);
  if (length < 1) return std::string();
  return std::string(buffer, length);
}
