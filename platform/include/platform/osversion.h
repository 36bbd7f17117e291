// The simulated machine's operating system: version, edition, processor
// power records, the user's token groups and the desktop composition state.
// Tests change the description through platform/system_testing.h.
#pragma once

#include <platform/wintypes.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VER_PLATFORM_WIN32_NT 2
// These are values of wProductType, not flags: VER_NT_SERVER (3) contains the bit of
// VER_NT_WORKSTATION (1), so test them with ==.
#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003
// Suites are single bits that combine in wSuiteMask, so Enterprise with Datacenter is 0x0082. The
// highest, 0x8000, still fits that WORD.
#define VER_SUITE_SMALLBUSINESS 0x00000001
#define VER_SUITE_ENTERPRISE 0x00000002
#define VER_SUITE_DATACENTER 0x00000080
#define VER_SUITE_PERSONAL 0x00000200
#define VER_SUITE_BLADE 0x00000400
#define VER_SUITE_STORAGE_SERVER 0x00002000
#define VER_SUITE_COMPUTE_SERVER 0x00004000
#define VER_SUITE_WH_SERVER 0x00008000

// The caller sets dwOSVersionInfoSize before the call, since that field alone tells GetVersionExA
// how much it may write: 148 bytes for this record (five DWORDs and 128 characters).
typedef struct _OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

// Repeats the fields of OSVERSIONINFOA in the same order before adding its own, so that its
// address can be cast to LPOSVERSIONINFOA for GetVersionExA. Keep the two in step.
typedef struct _OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW, RTL_OSVERSIONINFOEXW, *PRTL_OSVERSIONINFOEXW;

typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;

// 20 + 128 + 8 = 156 and 20 + 256 + 8 = 284. The second sum holds only while WCHAR is two bytes; a
// four-byte wide character would make it 540 and break the size that callers put in the first
// field.
static_assert(sizeof(OSVERSIONINFOEXA) == 156 && sizeof(OSVERSIONINFOEXW) == 284, "version records");

typedef OSVERSIONINFOA OSVERSIONINFO;
typedef OSVERSIONINFOEXA OSVERSIONINFOEX;
typedef LPOSVERSIONINFOA LPOSVERSIONINFO;

// GetVersionExA fills an OSVERSIONINFOA or, by its size field, an
// OSVERSIONINFOEXA; any other size fails with ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
// Packs the version into one DWORD with the major number in the lowest byte and the minor in the
// next, so 6.1 ends in 0x0106. Split the bytes before comparing, as the whole number does not sort
// by version.
DWORD WINAPI GetVersion(void);
#define GetVersionEx GetVersionExA

// ntdll's RtlGetVersion (reached through GetProcAddress on "ntdll.dll").
typedef LONG NTSTATUS;
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
// Takes the short wide record; OSVERSIONINFOEXW starts with the same fields, so a caller wanting
// the longer one casts its pointer and sets the size to 284.
NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);

// Comparison codes for VerSetConditionMask, one per field. VER_AND and VER_OR are for
// VER_SUITENAME, where a set of bits is tested rather than a number.
#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5
#define VER_AND 6
#define VER_OR 7
// One bit per field, joined with | to form dwTypeMask: major and minor together are 0x3. No bit
// stands for szCSDVersion, so that string cannot take part in a check.
#define VER_MINORVERSION 0x0000001
#define VER_MAJORVERSION 0x0000002
#define VER_BUILDNUMBER 0x0000004
#define VER_PLATFORMID 0x0000008
#define VER_SERVICEPACKMINOR 0x0000010
#define VER_SERVICEPACKMAJOR 0x0000020
#define VER_SUITENAME 0x0000040
#define VER_PRODUCT_TYPE 0x0000080
#define ERROR_OLD_WIN_VERSION 1150L

// Returns the extended mask and leaves the argument alone, so begin with 0 and feed each result
// into the next call, once for each field to be compared.
ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition);
// Assigns to mask and expands it twice, so pass a plain variable.
#define VER_SET_CONDITION(mask, type, cond) ((mask) = VerSetConditionMask((mask), (type), (cond)))
// FALSE with ERROR_OLD_WIN_VERSION when the machine does not satisfy it.
BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask,
                               ULONGLONG dwlConditionMask);
BOOL WINAPI VerifyVersionInfoA(LPOSVERSIONINFOEXA lpVersionInformation, DWORD dwTypeMask,
                               ULONGLONG dwlConditionMask);

// Edition codes, not flags: PRODUCT_BUSINESS (6) is not PRODUCT_HOME_BASIC (2) with
// PRODUCT_ENTERPRISE (4). Compare them with ==.
#define PRODUCT_UNDEFINED 0x00000000
#define PRODUCT_ULTIMATE 0x00000001
#define PRODUCT_HOME_BASIC 0x00000002
#define PRODUCT_HOME_PREMIUM 0x00000003
#define PRODUCT_ENTERPRISE 0x00000004
#define PRODUCT_BUSINESS 0x00000006
#define PRODUCT_STANDARD_SERVER 0x00000007
#define PRODUCT_DATACENTER_SERVER 0x00000008
#define PRODUCT_ENTERPRISE_SERVER 0x0000000A
#define PRODUCT_STARTER 0x0000000B
#define PRODUCT_ENTERPRISE_N 0x0000001B
#define PRODUCT_PROFESSIONAL 0x00000030
#define PRODUCT_PROFESSIONAL_N 0x00000031
#define PRODUCT_ENTERPRISE_EVALUATION 0x00000048
#define PRODUCT_CORE_N 0x00000062
#define PRODUCT_CORE_COUNTRYSPECIFIC 0x00000063
#define PRODUCT_CORE_SINGLELANGUAGE 0x00000064
#define PRODUCT_CORE 0x00000065
#define PRODUCT_EDUCATION 0x00000079
#define PRODUCT_EDUCATION_N 0x0000007A
#define PRODUCT_PRO_WORKSTATION 0x000000A1
// Gives the machine's edition (PRODUCT_PROFESSIONAL unless a test sets
// another) for any version from 6.0 on; FALSE below 6.0.
BOOL WINAPI GetProductInfo(DWORD dwOSMajorVersion, DWORD dwOSMinorVersion, DWORD dwSpMajorVersion,
                           DWORD dwSpMinorVersion, PDWORD pdwReturnedProductType);

// Power information (powrprof): one record per logical processor.
typedef enum _POWER_INFORMATION_LEVEL {
  SystemPowerPolicyAc = 0,
  SystemPowerCapabilities = 4,
  SystemBatteryState = 5,
  ProcessorInformation = 11,
  SystemPowerInformation = 12,
} POWER_INFORMATION_LEVEL;

// Six ULONGs, 24 bytes a record, so the output buffer for eight logical processors needs 192
// bytes.
typedef struct _PROCESSOR_POWER_INFORMATION {
  ULONG Number;
  ULONG MaxMhz;
  ULONG CurrentMhz;
  ULONG MhzLimit;
  ULONG MaxIdleState;
  ULONG CurrentIdleState;
} PROCESSOR_POWER_INFORMATION, *PPROCESSOR_POWER_INFORMATION;

// The cast makes the code a negative 32-bit value, equal to what a function returning NTSTATUS
// yields. Where long has 64 bits the bare literal would stay positive and never match.
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
// Returns a status, not a BOOL: zero is success, so compare with STATUS_SUCCESS.
NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer,
                                       ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);

// Security identifiers and token membership.
typedef struct _SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;
// An untyped pointer, so the compiler accepts any address where a SID is expected.
typedef PVOID PSID;
// The outer braces are for the structure and the inner ones for its array, which makes this usable
// only as an initializer.
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_WORLD_SID_AUTHORITY {{0, 0, 0, 0, 0, 1}}
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020L
#define SECURITY_LOCAL_SYSTEM_RID 0x00000012L
// Follows SECURITY_BUILTIN_DOMAIN_RID as second sub-authority: 0x20 and 0x220 under the NT
// authority give S-1-5-32-544, the Administrators group.
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220L
#define DOMAIN_ALIAS_RID_USERS 0x00000221L

// All eight sub-authorities must be passed, but only the first nSubAuthorityCount count; callers
// fill the rest with 0. Release the result with FreeSid.
BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                                     DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                                     DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                                     DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid);
PVOID WINAPI FreeSid(PSID pSid);
// Compares the SIDs' contents, which comparing two PSID pointers would not do.
BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2);
// TokenHandle null: the calling thread's token. Members: the Users group,
// Everyone, and Administrators when the machine's user is an administrator.
BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember);

#ifdef __cplusplus
}
#endif
