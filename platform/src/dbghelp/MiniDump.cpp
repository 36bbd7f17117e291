// MiniDumpWriteDump of the current process: the "MDMP" header and stream
// directory, then the thread list (every thread; the calling thread, which is
// the crashing one, under its Windows id with its stack memory and register
// context, the others under their system ids), the module list from the process's
// file mappings, the exception stream and the system information.
#include <dbghelp.h>

#include <platform/paths.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace Platform {
namespace {

// The dump being built: the streams are appended after the header and the
// directory, each at its relative virtual address (its offset in the file).
class DumpWriter {
 public:
  // Returns the offset at which the bytes begin, which is the vector's size before the insert.
  // That offset is what the dump stores as an RVA, so callers keep the return value and never a
  // pointer, because a later append can move the buffer.
  ULONG32 Append(const void* data, size_t size) {
    const ULONG32 rva = static_cast<ULONG32>(bytes_.size());
    const BYTE* begin = static_cast<const BYTE*>(data);
    bytes_.insert(bytes_.end(), begin, begin + size);
    return rva;
  }
  // Raw memory of the process (a thread's stack): copied byte by byte past the
  // address sanitizer, which would take the stack's dead frames for faults.
  __attribute__((no_sanitize("address"), noinline)) ULONG32 AppendRaw(const void* data, size_t size) {
    // The offset is taken before the resize and the destination pointer after it, because growing
    // the vector may move its storage. The volatile source makes each byte a real single read, so
    // the loop is not turned into a memcpy call, which the sanitizer would intercept.
    const ULONG32 rva = static_cast<ULONG32>(bytes_.size());
    bytes_.resize(bytes_.size() + size);
    const volatile BYTE* from = static_cast<const volatile BYTE*>(data);
    BYTE* to = bytes_.data() + rva;
    for (size_t i = 0; i < size; ++i) to[i] = from[i];
    return rva;
  }
  // Writes the object's in-memory bytes as they are, padding included, so T has to be a plain
  // structure already laid out as the dump format wants it.
  template <class T>
  ULONG32 Append(const T& value) {
    return Append(&value, sizeof(T));
  }
  // A MINIDUMP_STRING: the length in bytes, then UTF-16 text and a zero.
  ULONG32 AppendString(const std::string& text) {
    // The length leaves out the closing zero: "abc" stores 6, then three 16-bit units and a zero
    // unit, 12 bytes in all. Each input byte becomes one unit, with no UTF-8 decoding.
    const ULONG32 rva = Append(static_cast<ULONG32>(text.size() * 2));
    for (unsigned char c : text) Append(static_cast<WORD>(c));
    Append(static_cast<WORD>(0));
    return rva;
  }
  // Overwrites bytes that were appended earlier and does not grow the buffer, so rva + sizeof(T)
  // must lie within what is already written. It serves values known only later, such as the
  // directory entries.
  template <class T>
  void Patch(ULONG32 rva, const T& value) {
    memcpy(&bytes_[rva], &value, sizeof(T));
  }
  const std::vector<BYTE>& Bytes() const { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

// One line of /proc/self/maps. The range is half open: start belongs to the mapping and end is the
// first address after it.
struct Mapping {
  ULONG64 start = 0;
  ULONG64 end = 0;
  std::string permissions;
  std::string path;
};

std::vector<Mapping> ReadMappings() {
  std::vector<Mapping> mappings;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, offset, device, inode;
    Mapping mapping;
    fields >> range >> mapping.permissions >> offset >> device >> inode;
    // Takes the rest of the line, so a path with spaces stays whole. An anonymous mapping has
    // nothing left to read and keeps an empty path, which the module list uses to skip it.
    std::getline(fields >> std::ws, mapping.path);
    const size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    // The addresses are hexadecimal without a prefix: "00400000-0040b000" gives start 0x400000 and
    // end 0x40b000.
    mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
    mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
    mappings.push_back(mapping);
  }
  return mappings;
}

std::vector<DWORD> ThreadIds() {
  std::vector<DWORD> ids;
  // If the directory cannot be opened the result is empty, and the thread list is then written
  // with a count of zero and no context.
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      // Skips "." and "..", on which std::stoul would throw; the other entries are named by the
      // decimal thread id.
      if (entry->d_name[0] != '.') ids.push_back(static_cast<DWORD>(std::stoul(entry->d_name)));
    }
    closedir(tasks);
  }
  return ids;
}

// Has to run on the crashing thread, since that thread is recognised by gettid(). The context and
// stack bytes are appended first and the thread array last, so that the count and the array stay
// contiguous. contextLocation is handed back for WriteException and stays as the caller set it
// when no thread matches.
void WriteThreadList(DumpWriter& dump, MINIDUMP_DIRECTORY& directory, DWORD crashingThread, const CONTEXT* context,
                     const std::vector<Mapping>& mappings, MINIDUMP_LOCATION_DESCRIPTOR& contextLocation) {
  const std::vector<DWORD> ids = ThreadIds();
  std::vector<MINIDUMP_THREAD> threads(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    memset(&threads[i], 0, sizeof(MINIDUMP_THREAD));
    threads[i].ThreadId = ids[i];
    // The other threads keep the zeroed record with just their id: no stack range and no context.
    if (ids[i] != static_cast<DWORD>(gettid())) continue;
    threads[i].ThreadId = crashingThread;
    // The crashing thread: its registers and its stack from the stack pointer
    // to the end of the stack's mapping.
    CONTEXT registers;
    if (context) {
      registers = *context;
    } else {
      memset(&registers, 0, sizeof(registers));
      // Without a supplied context the current frame address stands in for the stack pointer,
      // which is enough to find the stack's mapping below. The remaining registers stay zero.
      registers.Rsp = reinterpret_cast<ULONG64>(__builtin_frame_address(0));
      registers.ContextFlags = CONTEXT_CONTROL;
    }
    contextLocation.Rva = dump.Append(registers);
    contextLocation.DataSize = sizeof(CONTEXT);
    threads[i].ThreadContext = contextLocation;
    for (const Mapping& mapping : mappings) {
      // Mappings do not overlap, so at most one contains the stack pointer. If none does, the
      // thread's stack range stays zero.
      if (registers.Rsp < mapping.start || registers.Rsp >= mapping.end) continue;
      // The stack grows downwards, so the live part runs from Rsp up to the mapping's end. With
      // Rsp 0x7000 and an end of 0xB000 this copies 0x4000 bytes; a longer range is cut at 1 MiB.
      const ULONG64 size = std::min<ULONG64>(mapping.end - registers.Rsp, 1024 * 1024);
      threads[i].Stack.StartOfMemoryRange = registers.Rsp;
      threads[i].Stack.Memory.DataSize = static_cast<ULONG32>(size);
      threads[i].Stack.Memory.Rva = dump.AppendRaw(reinterpret_cast<const void*>(registers.Rsp), size);
    }
  }
  // From here on nothing else may be appended until the array is complete, because readers expect
  // the records directly after the count. Three threads give a DataSize of 4 + 3 *
  // sizeof(MINIDUMP_THREAD).
  const ULONG32 count = static_cast<ULONG32>(threads.size());
  directory.StreamType = ThreadListStream;
  directory.Location.Rva = dump.Append(count);
  for (const MINIDUMP_THREAD& thread : threads) dump.Append(thread);
  directory.Location.DataSize = static_cast<ULONG32>(sizeof(count) + threads.size() * sizeof(MINIDUMP_THREAD));
}

// Works in two passes: the first merges all mappings of a file into one address range, the second
// keeps the files with an executable mapping and writes their names. The records are collected in
// a vector because the name strings would otherwise land between them.
void WriteModuleList(DumpWriter& dump, MINIDUMP_DIRECTORY& directory, const std::vector<Mapping>& mappings) {
  // One module per mapped file that has executable code.
  std::map<std::string, std::pair<ULONG64, ULONG64>> ranges;
  // Keeps the order in which the files first appear in the mappings; iterating the map would sort
  // them by path.
  std::vector<std::string> order;
  for (const Mapping& mapping : mappings) {
    // Leaves out anonymous memory and the kernel's bracketed names such as [stack] and [vdso],
    // which are not files.
    if (mapping.path.empty() || mapping.path[0] != '/') continue;
    auto found = ranges.find(mapping.path);
    if (found == ranges.end()) {
      ranges[mapping.path] = {mapping.start, mapping.end};
      order.push_back(mapping.path);
    } else {
      // The range is widened over every mapping of the file, gaps included: 0x1000-0x3000 and
      // 0x5000-0x6000 give base 0x1000 and size 0x5000.
      found->second.first = std::min(found->second.first, mapping.start);
      found->second.second = std::max(found->second.second, mapping.end);
    }
  }
  std::vector<MINIDUMP_MODULE> modules;
  for (const std::string& path : order) {
    bool executable = false;
    for (const Mapping& mapping : mappings) {
      // Tests all mappings of the path, since a library's first mapping is often read-only and the
      // code follows in a later one.
      if (mapping.path == path && mapping.permissions.find('x') != std::string::npos) executable = true;
    }
    if (!executable) continue;
    MINIDUMP_MODULE module;
    memset(&module, 0, sizeof(module));
    module.BaseOfImage = ranges[path].first;
    module.SizeOfImage = static_cast<ULONG32>(ranges[path].second - ranges[path].first);
    module.ModuleNameRva = dump.AppendString(WindowsPath(path));
    modules.push_back(module);
  }
  const ULONG32 count = static_cast<ULONG32>(modules.size());
  directory.StreamType = ModuleListStream;
  directory.Location.Rva = dump.Append(count);
  for (const MINIDUMP_MODULE& module : modules) dump.Append(module);
  directory.Location.DataSize = static_cast<ULONG32>(sizeof(count) + modules.size() * sizeof(MINIDUMP_MODULE));
}

// Copies the record field by field, because the dump's version has its own layout with 64-bit
// addresses whatever the pointer size.
void WriteException(DumpWriter& dump, MINIDUMP_DIRECTORY& directory, DWORD threadId, const EXCEPTION_RECORD& record,
                    const MINIDUMP_LOCATION_DESCRIPTOR& context) {
  MINIDUMP_EXCEPTION_STREAM stream;
  memset(&stream, 0, sizeof(stream));
  stream.ThreadId = threadId;
  stream.ExceptionRecord.ExceptionCode = record.ExceptionCode;
  stream.ExceptionRecord.ExceptionFlags = record.ExceptionFlags;
  stream.ExceptionRecord.ExceptionAddress = reinterpret_cast<ULONG64>(record.ExceptionAddress);
  // The count is clamped to the size of the fixed parameter array, so the loop below stays inside
  // both arrays.
  stream.ExceptionRecord.NumberParameters = std::min<DWORD>(record.NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS);
  for (DWORD i = 0; i < stream.ExceptionRecord.NumberParameters; ++i) {
    stream.ExceptionRecord.ExceptionInformation[i] = record.ExceptionInformation[i];
  }
  // Points at the context bytes WriteThreadList already appended, so the registers are stored once
  // and shared by both streams.
  stream.ThreadContext = context;
  directory.StreamType = ExceptionStream;
  directory.Location.Rva = dump.Append(stream);
  directory.Location.DataSize = sizeof(stream);
}

void WriteSystemInfo(DumpWriter& dump, MINIDUMP_DIRECTORY& directory) {
  SYSTEM_INFO system;
  GetNativeSystemInfo(&system);
  OSVERSIONINFOA version;
  memset(&version, 0, sizeof(version));
  // GetVersionExA reads this size to tell which structure it was given, so it is set before the
  // call.
  version.dwOSVersionInfoSize = sizeof(version);
  GetVersionExA(&version);
  MINIDUMP_SYSTEM_INFO info;
  memset(&info, 0, sizeof(info));
  info.ProcessorArchitecture = system.wProcessorArchitecture;
  info.ProcessorLevel = system.wProcessorLevel;
  info.ProcessorRevision = system.wProcessorRevision;
  info.NumberOfProcessors = static_cast<UCHAR>(system.dwNumberOfProcessors);
  info.ProductType = 1;  // workstation
  info.MajorVersion = version.dwMajorVersion;
  info.MinorVersion = version.dwMinorVersion;
  info.BuildNumber = version.dwBuildNumber;
  info.PlatformId = version.dwPlatformId;
  const ULONG32 rva = dump.Append(info);
  // The string is appended before Patch runs, as it is an argument, so Patch looks up its address
  // after any move of the buffer. The string lies behind the structure and is not counted in
  // DataSize.
  dump.Patch(rva + offsetof(MINIDUMP_SYSTEM_INFO, CSDVersionRva), dump.AppendString(version.szCSDVersion));
  directory.StreamType = SystemInfoStream;
  directory.Location.Rva = rva;
  directory.Location.DataSize = sizeof(info);
}

}  // namespace
}  // namespace Platform

// Builds the whole dump in memory and writes it with one WriteFile call. The order is fixed:
// header, a blank directory, the streams, then the directory entries once their offsets are known.
// The exception stream comes after the thread list because it needs the context location found
// there.
extern "C" BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                                         PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                                         PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                                         PMINIDUMP_CALLBACK_INFORMATION CallbackParam) {
  using namespace Platform;
  if (UserStreamParam || CallbackParam) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Accepts the pseudo handle of the current process as well as a real handle, provided that
  // handle's process id is the given one.
  if (ProcessId != GetCurrentProcessId() || (hProcess != GetCurrentProcess() && GetProcessId(hProcess) != ProcessId)) {
    SetLastError(ERROR_NOT_SUPPORTED);  // only this process can be read
    return FALSE;
  }
  const EXCEPTION_POINTERS* pointers = ExceptionParam ? ExceptionParam->ExceptionPointers : nullptr;
  const DWORD crashingThread = ExceptionParam ? ExceptionParam->ThreadId : GetCurrentThreadId();

  DumpWriter dump;
  MINIDUMP_HEADER header;
  memset(&header, 0, sizeof(header));
  header.Signature = MINIDUMP_SIGNATURE;
  header.Version = MINIDUMP_VERSION;
  // The exception stream is the fourth and is present only with exception pointers. The count also
  // sizes the directory, so directory[3] exists exactly when it is filled.
  header.NumberOfStreams = pointers ? 4 : 3;
  header.StreamDirectoryRva = sizeof(MINIDUMP_HEADER);
  header.TimeDateStamp = static_cast<ULONG32>(time(nullptr));
  // The requested type is merely recorded here; it does not change which streams are collected.
  header.Flags = static_cast<ULONG64>(DumpType);
  dump.Append(header);
  std::vector<MINIDUMP_DIRECTORY> directory(header.NumberOfStreams);
  // Reserves the directory with zeroed entries right behind the header, where StreamDirectoryRva
  // points.
  const ULONG32 directoryRva = dump.Append(directory.data(), directory.size() * sizeof(MINIDUMP_DIRECTORY));

  const std::vector<Mapping> mappings = ReadMappings();
  MINIDUMP_LOCATION_DESCRIPTOR context = {0, 0};
  WriteThreadList(dump, directory[0], crashingThread, pointers ? pointers->ContextRecord : nullptr, mappings, context);
  WriteModuleList(dump, directory[1], mappings);
  WriteSystemInfo(dump, directory[2]);
  if (pointers) WriteException(dump, directory[3], crashingThread, *pointers->ExceptionRecord, context);
  // Fills the reserved entries in place: entry 2 goes to directoryRva + 2 *
  // sizeof(MINIDUMP_DIRECTORY).
  for (size_t i = 0; i < directory.size(); ++i) {
    dump.Patch(static_cast<ULONG32>(directoryRva + i * sizeof(MINIDUMP_DIRECTORY)), directory[i]);
  }

  const std::vector<BYTE>& bytes = dump.Bytes();
  DWORD written = 0;
  // A partial write counts as failure too, so TRUE means that every byte reached the file.
  return WriteFile(hFile, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}
