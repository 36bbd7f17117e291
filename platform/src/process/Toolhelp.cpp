// Process snapshots from /proc.
#include <tlhelp32.h>

#include <platform/handles.h>

#include "process/ProcessTable.h"

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Lists the running processes once, when the snapshot is made, and then hands the entries out one
// at a time. The position is kept in the snapshot object, so users of one handle share it;
// Process32First sets it back and Process32Next goes on from it.
class SnapshotObject : public Platform::KernelObject {
 public:
  std::vector<PROCESSENTRY32> entries;
  size_t next = 0;
};

BOOL NextEntry(HANDLE hSnapshot, LPPROCESSENTRY32 lppe, bool first) {
  auto snapshot = Platform::GetHandleObjectAs<SnapshotObject>(hSnapshot);
  // The caller must set dwSize beforehand. With a valid snapshot, a null lppe also reports
  // ERROR_BAD_LENGTH.
  if (!snapshot || !lppe || lppe->dwSize < sizeof(PROCESSENTRY32)) {
    SetLastError(snapshot ? ERROR_BAD_LENGTH : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (first) snapshot->next = 0;
  if (snapshot->next >= snapshot->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *lppe = snapshot->entries[snapshot->next++];
  return TRUE;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
  if (!(dwFlags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<SnapshotObject>();
  std::error_code error;
  // If /proc cannot be opened, the loop does not run and the snapshot is empty.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only names made of digits are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const DWORD pid = static_cast<DWORD>(std::stoul(name));
    const Platform::ProcStatus status = Platform::ReadProcStatus(pid);
    // A process may end between the listing and this read.
    if (!status.exists || status.state == 'Z' || status.state == 'X') continue;
    PROCESSENTRY32 record{};
    record.dwSize = sizeof record;
    record.th32ProcessID = pid;
    record.cntThreads = status.threads;
    record.th32ParentProcessID = status.parentId;
    record.pcPriClassBase = 8;
    const std::string exe = Platform::ProcessExeFileName(pid);
    // The record starts zeroed, so a name cut at MAX_PATH - 1 still ends in a zero.
    std::strncpy(record.szExeFile, exe.c_str(), MAX_PATH - 1);
    snapshot->entries.push_back(record);
  }
  return Platform::AddHandle(snapshot);
}

BOOL WINAPI Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return NextEntry(hSnapshot, lppe, true); }
BOOL WINAPI Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return NextEntry(hSnapshot, lppe, false); }

}  // extern "C"
