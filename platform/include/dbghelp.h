// DbgHelp's minidump writer ("dbghelp.dll", a module of the platform reached
// by LoadLibraryA): a real minidump of this process with the thread list
// (the crashing thread's stack and registers), module list, exception and
// system-information streams.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fixed-width types are needed because these structures are written to disk byte for byte;
// unsigned long is 8 bytes on some 64-bit systems.
typedef uint32_t ULONG32;
typedef uint64_t ULONG64;

// Stored little-endian, the value becomes the bytes 4D 44 4D 50, which read as the text in file
// order.
#define MINIDUMP_SIGNATURE 0x504D444D  // "MDMP"
// This is 0xA793 and belongs in the low 16 bits of the header's Version; the high bits are
// specific to the writer.
#define MINIDUMP_VERSION 42899

// Bit flags that may be combined; in C++ the result of an OR must be cast back to this type.
typedef enum _MINIDUMP_TYPE {
  MiniDumpNormal = 0x00000000,
  MiniDumpWithDataSegs = 0x00000001,
  MiniDumpWithFullMemory = 0x00000002,
} MINIDUMP_TYPE;

// The numbers are fixed by the minidump format, so they must not be renumbered to close the gaps.
typedef enum _MINIDUMP_STREAM_TYPE {
  UnusedStream = 0,
  ThreadListStream = 3,
  ModuleListStream = 4,
  MemoryListStream = 5,
  ExceptionStream = 6,
  SystemInfoStream = 7,
} MINIDUMP_STREAM_TYPE;

#pragma pack(push, 4)
// Rva is a byte offset from the start of the dump file, not an address in the process.
typedef struct _MINIDUMP_LOCATION_DESCRIPTOR {
  ULONG32 DataSize;
  ULONG32 Rva;
} MINIDUMP_LOCATION_DESCRIPTOR;

// Pairs an address in the dumped process with the place in the file where its bytes were copied.
typedef struct _MINIDUMP_MEMORY_DESCRIPTOR {
  ULONG64 StartOfMemoryRange;
  MINIDUMP_LOCATION_DESCRIPTOR Memory;
} MINIDUMP_MEMORY_DESCRIPTOR;

// Sits at file offset 0. A reader goes from StreamDirectoryRva to NumberOfStreams consecutive
// directory entries of 12 bytes each, so four streams need 48 bytes.
typedef struct _MINIDUMP_HEADER {
  ULONG32 Signature;
  ULONG32 Version;
  ULONG32 NumberOfStreams;
  ULONG32 StreamDirectoryRva;
  ULONG32 CheckSum;
  ULONG32 TimeDateStamp;
  ULONG64 Flags;
} MINIDUMP_HEADER;

typedef struct _MINIDUMP_DIRECTORY {
  ULONG32 StreamType;
  MINIDUMP_LOCATION_DESCRIPTOR Location;
} MINIDUMP_DIRECTORY;

typedef struct _MINIDUMP_THREAD {
  ULONG32 ThreadId;
  ULONG32 SuspendCount;
  ULONG32 PriorityClass;
  ULONG32 Priority;
  ULONG64 Teb;
  MINIDUMP_MEMORY_DESCRIPTOR Stack;
  MINIDUMP_LOCATION_DESCRIPTOR ThreadContext;
} MINIDUMP_THREAD;

// The 4-byte packing matters here: Reserved0 falls at offset 92, which is not a multiple of 8.
// Natural alignment would pad it to 96 and grow the record from 108 to 112 bytes.
typedef struct _MINIDUMP_MODULE {
  ULONG64 BaseOfImage;
  ULONG32 SizeOfImage;
  ULONG32 CheckSum;
  ULONG32 TimeDateStamp;
  // Offset of a length-prefixed UTF-16 string, not of a char string.
  ULONG32 ModuleNameRva;
  BYTE VersionInfo[52];  // VS_FIXEDFILEINFO
  MINIDUMP_LOCATION_DESCRIPTOR CvRecord;
  MINIDUMP_LOCATION_DESCRIPTOR MiscRecord;
  ULONG64 Reserved0;
  ULONG64 Reserved1;
} MINIDUMP_MODULE;

// Pointers are widened to 64 bits so that the record has one layout for 32-bit and 64-bit
// processes.
typedef struct _MINIDUMP_EXCEPTION {
  ULONG32 ExceptionCode;
  ULONG32 ExceptionFlags;
  ULONG64 ExceptionRecord;
  ULONG64 ExceptionAddress;
  ULONG32 NumberParameters;
  ULONG32 __unusedAlignment;
  ULONG64 ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} MINIDUMP_EXCEPTION;

typedef struct _MINIDUMP_EXCEPTION_STREAM {
  ULONG32 ThreadId;
  ULONG32 __alignment;
  MINIDUMP_EXCEPTION ExceptionRecord;
  MINIDUMP_LOCATION_DESCRIPTOR ThreadContext;
} MINIDUMP_EXCEPTION_STREAM;

typedef struct _MINIDUMP_SYSTEM_INFO {
  USHORT ProcessorArchitecture;
  USHORT ProcessorLevel;
  USHORT ProcessorRevision;
  UCHAR NumberOfProcessors;
  UCHAR ProductType;
  ULONG32 MajorVersion;
  ULONG32 MinorVersion;
  ULONG32 BuildNumber;
  ULONG32 PlatformId;
  ULONG32 CSDVersionRva;
  USHORT SuiteMask;
  USHORT Reserved2;
  ULONG32 VendorId[3];
  ULONG32 VersionInformation;
  ULONG32 FeatureInformation;
  ULONG32 AMDExtendedCpuFeatures;
} MINIDUMP_SYSTEM_INFO;

// An argument of the call, not part of the file, yet it is packed too: with 8-byte pointers
// ExceptionPointers sits at offset 4 and the size is 16. Callers must build it with this packing.
// ClientPointers is FALSE when the pointers belong to the calling process.
typedef struct _MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;
} MINIDUMP_EXCEPTION_INFORMATION, *PMINIDUMP_EXCEPTION_INFORMATION;
#pragma pack(pop)

typedef struct _MINIDUMP_USER_STREAM_INFORMATION* PMINIDUMP_USER_STREAM_INFORMATION;
typedef struct _MINIDUMP_CALLBACK_INFORMATION* PMINIDUMP_CALLBACK_INFORMATION;

#ifdef __cplusplus
// A changed field or lost packing stops the build here instead of yielding dumps that debuggers
// misread.
static_assert(sizeof(MINIDUMP_HEADER) == 32, "MINIDUMP_HEADER size");
static_assert(sizeof(MINIDUMP_THREAD) == 48, "MINIDUMP_THREAD size");
static_assert(sizeof(MINIDUMP_MODULE) == 108, "MINIDUMP_MODULE size");
static_assert(sizeof(MINIDUMP_EXCEPTION_STREAM) == 168, "MINIDUMP_EXCEPTION_STREAM size");
static_assert(sizeof(MINIDUMP_SYSTEM_INFO) == 56, "MINIDUMP_SYSTEM_INFO size");
#endif

// Only the current process can be written; user streams and callbacks are
// not supported (FALSE with ERROR_NOT_SUPPORTED when given).
BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                              PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                              PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                              PMINIDUMP_CALLBACK_INFORMATION CallbackParam);
// For the address obtained from GetProcAddress. That cast is unchecked, so this type must be kept
// identical to the prototype above, calling convention included.
typedef BOOL(WINAPI* MINIDUMPWRITEDUMP)(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                                        PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                                        PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                                        PMINIDUMP_CALLBACK_INFORMATION CallbackParam);

#ifdef __cplusplus
}
#endif
