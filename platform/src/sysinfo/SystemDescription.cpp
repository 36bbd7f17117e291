// The simulated Windows of the machine: version, edition, user rights,
// desktop composition and processor clocks, kept in the machine root
// ("Hardware\system") so every process sees what a test set.
#include <windows.h>
#include <dwmapi.h>

#include <platform/user_testing.h>

#include "shell/ShellInternal.h"
#include "user/MachineState.h"

#include <cstring>

namespace Platform {
namespace {

// Answers version, edition, processor clock and composition queries from one shared record. The
// queries read it afresh through GetSystemDescription, so a change made with SetSystemDescription
// shows in the next call. FillVersion and FillExtended serve both narrow and wide structures, and
// Verify evaluates condition masks laid out as VerSetConditionMask builds them.
// DwmEnableComposition reads, changes and writes the whole description before it notifies other
// processes.
const char kRecord[] = "Hardware/system";

DWORD Number(const std::map<std::string, std::string>& record, const char* key, DWORD fallback) {
  auto found = record.find(key);
  // An empty value counts as missing, so it is never passed to the number parser.
  return found == record.end() || found->second.empty() ? fallback : static_cast<DWORD>(std::stoul(found->second));
}

}  // namespace

SystemDescription GetSystemDescription() {
  const std::map<std::string, std::string> record = ReadMachineRecord(kRecord);
  // The default-constructed description supplies most fallbacks, so a record holding only some
  // keys still gives a full description.
  SystemDescription description;
  description.majorVersion = Number(record, "major", description.majorVersion);
  description.minorVersion = Number(record, "minor", description.minorVersion);
  description.buildNumber = Number(record, "build", description.buildNumber);
  description.productType = static_cast<BYTE>(Number(record, "productType", description.productType));
  description.edition = Number(record, "edition", description.edition);
  description.servicePackMajor = static_cast<WORD>(Number(record, "spMajor", description.servicePackMajor));
  description.servicePackMinor = static_cast<WORD>(Number(record, "spMinor", description.servicePackMinor));
  description.suiteMask = static_cast<WORD>(Number(record, "suite", description.suiteMask));
  auto csd = record.find("csd");
  // Unlike the numbers, an empty text that is present replaces the default.
  if (csd != record.end()) description.csdVersion = csd->second;
  description.serverR2 = Number(record, "serverR2", 0) != 0;
  // Administrator rights and composition count as on when the record lacks them, while serverR2
  // counts as off.
  description.administrator = Number(record, "administrator", 1) != 0;
  description.compositionEnabled = Number(record, "composition", 1) != 0;
  description.processorMaxMhz = Number(record, "maxMhz", description.processorMaxMhz);
  description.processorCurrentMhz = Number(record, "currentMhz", description.processorCurrentMhz);
  return description;
}

// Overwrites each of these keys, so a caller changing one field must start from
// GetSystemDescription, as DwmEnableComposition does.
void SetSystemDescription(const SystemDescription& d) {
  ChangeMachineRecord(kRecord, [&](std::map<std::string, std::string>& record) {
    record["major"] = std::to_string(d.majorVersion);
    record["minor"] = std::to_string(d.minorVersion);
    record["build"] = std::to_string(d.buildNumber);
    // A BYTE is promoted to int here, so it is stored as decimal digits and not as a character.
    record["productType"] = std::to_string(d.productType);
    record["edition"] = std::to_string(d.edition);
    record["spMajor"] = std::to_string(d.servicePackMajor);
    record["spMinor"] = std::to_string(d.servicePackMinor);
    record["suite"] = std::to_string(d.suiteMask);
    record["csd"] = d.csdVersion;
    record["serverR2"] = d.serverR2 ? "1" : "0";
    record["administrator"] = d.administrator ? "1" : "0";
    record["composition"] = d.compositionEnabled ? "1" : "0";
    record["maxMhz"] = std::to_string(d.processorMaxMhz);
    record["currentMhz"] = std::to_string(d.processorCurrentMhz);
  });
}

}  // namespace Platform

using Platform::GetSystemDescription;
using Platform::SystemDescription;

namespace {

template <class Record>
void FillVersion(Record* out, const SystemDescription& d) {
  out->dwMajorVersion = d.majorVersion;
  out->dwMinorVersion = d.minorVersion;
  out->dwBuildNumber = d.buildNumber;
  out->dwPlatformId = VER_PLATFORM_WIN32_NT;
  for (size_t i = 0; i < 128; ++i) {
    // Index 127 is always 0, so a long text is cut to 127 characters and stays terminated. The
    // unsigned cast stops bytes from 0x80 up being sign-extended in wide structures.
    out->szCSDVersion[i] = i < d.csdVersion.size() && i < 127 ? static_cast<unsigned char>(d.csdVersion[i]) : 0;
  }
}

// Writes beyond the basic structure, so callers must first check that the stated size is the
// extended one.
template <class Record>
void FillExtended(Record* out, const SystemDescription& d) {
  FillVersion(out, d);
  out->wServicePackMajor = d.servicePackMajor;
  out->wServicePackMinor = d.servicePackMinor;
  out->wSuiteMask = d.suiteMask;
  out->wProductType = d.productType;
  out->wReserved = 0;
}

bool Compare(DWORD actual, DWORD wanted, BYTE condition) {
  switch (condition) {
    case VER_EQUAL: return actual == wanted;
    case VER_GREATER: return actual > wanted;
    case VER_GREATER_EQUAL: return actual >= wanted;
    case VER_LESS: return actual < wanted;
    case VER_LESS_EQUAL: return actual <= wanted;
    // An unset condition (0) also ends here, so a type asked for without a condition fails.
    default: return false;
  }
}

BYTE ConditionOf(ULONGLONG mask, DWORD type) {
  for (int bit = 0; bit < 8; ++bit) {
    // Each type bit owns three bits of the mask. VER_SERVICEPACKMAJOR is 0x20, bit 5, so its
    // condition sits at bit 15. `type` must be a single flag, or no bit matches and 0 comes back.
    if (type == (1u << bit)) return static_cast<BYTE>((mask >> (bit * 3)) & 7);
  }
  return 0;
}

template <class Record>
BOOL Verify(const Record* wanted, DWORD typeMask, ULONGLONG conditions) {
  if (!wanted || typeMask == 0 || conditions == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SystemDescription d = GetSystemDescription();
  bool ok = true;
  // Major, minor and service pack compare as one ordered version when asked together.
  const DWORD versionBits = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR;
  if (typeMask & versionBits) {
    // Each part gets 16 bits, most significant first: 6.1 with service pack 1.0 becomes
    // 0x0006000100010000, so plain integer comparison orders versions.
    const ULONGLONG actual = static_cast<ULONGLONG>(d.majorVersion) << 48 | static_cast<ULONGLONG>(d.minorVersion) << 32 |
                             static_cast<ULONGLONG>(d.servicePackMajor) << 16 | d.servicePackMinor;
    ULONGLONG target = 0, have = 0;
    BYTE condition = 0;
    const DWORD parts[4] = {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR, VER_SERVICEPACKMINOR};
    const ULONGLONG values[4] = {wanted->dwMajorVersion, wanted->dwMinorVersion, wanted->wServicePackMajor,
                                 wanted->wServicePackMinor};
    for (int i = 0; i < 4; ++i) {
      const int shift = 48 - 16 * i;
      // Parts not asked for stay zero on both sides and cannot influence the result.
      if (typeMask & parts[i]) {
        target |= values[i] << shift;
        have |= actual & (0xFFFFull << shift);
        // The first requested part, in the order major, minor, service pack, sets the condition
        // for the whole version.
        if (!condition) condition = ConditionOf(conditions, parts[i]);
      }
    }
    // Compare takes 32-bit values, so the 64-bit ordering is first reduced to 2, 1 or 0 and
    // compared with 1. Version 10.0 against a wanted 6.1 gives 2, and VER_GREATER_EQUAL passes
    // although minor 0 is below 1.
    ok = ok && Compare(have > target ? 2 : have < target ? 0 : 1, 1, condition);
  }
  if (typeMask & VER_BUILDNUMBER) ok = ok && Compare(d.buildNumber, wanted->dwBuildNumber, ConditionOf(conditions, VER_BUILDNUMBER));
  if (typeMask & VER_PLATFORMID) ok = ok && Compare(VER_PLATFORM_WIN32_NT, wanted->dwPlatformId, ConditionOf(conditions, VER_PLATFORMID));
  if (typeMask & VER_PRODUCT_TYPE) ok = ok && Compare(d.productType, wanted->wProductType, ConditionOf(conditions, VER_PRODUCT_TYPE));
  if (typeMask & VER_SUITENAME) {
    const BYTE condition = ConditionOf(conditions, VER_SUITENAME);
    // VER_AND needs all wanted suites, and other conditions need at least one. With 0x0300 on the
    // machine and 0x0110 wanted, VER_AND fails but VER_OR passes through 0x0100.
    ok = ok && (condition == VER_AND ? (d.suiteMask & wanted->wSuiteMask) == wanted->wSuiteMask
                                     : (d.suiteMask & wanted->wSuiteMask) != 0);
  }
  if (!ok) {
    // This code lets a caller tell an unmet requirement from invalid arguments.
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

extern "C" {

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (!lpVersionInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SystemDescription d = GetSystemDescription();
  // The size set by the caller tells which structure the memory really holds; other sizes are
  // refused before anything is written.
  if (lpVersionInformation->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
    FillExtended(reinterpret_cast<LPOSVERSIONINFOEXA>(lpVersionInformation), d);
  } else if (lpVersionInformation->dwOSVersionInfoSize == sizeof(OSVERSIONINFOA)) {
    FillVersion(lpVersionInformation, d);
  } else {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetVersion(void) {
  const SystemDescription d = GetSystemDescription();
  // Major is the lowest byte, minor the next and the build the high word: 6.1.7601 gives
  // 0x1DB10106. The mask 0x7FFF keeps the top bit clear, as on NT systems.
  return (d.majorVersion & 0xFF) | (d.minorVersion & 0xFF) << 8 | (d.buildNumber & 0x7FFF) << 16;
}

// Works like GetVersionExA for wide structures, but reports errors in its status and leaves the
// last error alone.
NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation) {
  if (!lpVersionInformation) return STATUS_INVALID_PARAMETER;
  const SystemDescription d = GetSystemDescription();
  if (lpVersionInformation->dwOSVersionInfoSize == sizeof(RTL_OSVERSIONINFOEXW)) {
    FillExtended(reinterpret_cast<PRTL_OSVERSIONINFOEXW>(lpVersionInformation), d);
  } else if (lpVersionInformation->dwOSVersionInfoSize == sizeof(RTL_OSVERSIONINFOW)) {
    FillVersion(lpVersionInformation, d);
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
  for (int bit = 0; bit < 8; ++bit) {
    if (TypeMask & (1u << bit)) {
      // The old condition is cleared first, so setting a type again replaces it instead of mixing
      // bits. VER_MAJORVERSION (bit 1) with VER_GREATER_EQUAL (3) gives 3 << 3, or 0x18.
      ConditionMask &= ~(7ull << (bit * 3));
      ConditionMask |= static_cast<ULONGLONG>(Condition & 7) << (bit * 3);
    }
  }
  return ConditionMask;
}

BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask, ULONGLONG dwlConditionMask) {
  // Only numeric fields are compared, so the wide and narrow forms can share one template.
  return Verify(lpVersionInformation, dwTypeMask, dwlConditionMask);
}

BOOL WINAPI VerifyVersionInfoA(LPOSVERSIONINFOEXA lpVersionInformation, DWORD dwTypeMask, ULONGLONG dwlConditionMask) {
  return Verify(lpVersionInformation, dwTypeMask, dwlConditionMask);
}

BOOL WINAPI GetProductInfo(DWORD dwOSMajorVersion, DWORD, DWORD, DWORD, PDWORD pdwReturnedProductType) {
  if (!pdwReturnedProductType) return FALSE;
  if (dwOSMajorVersion < 6) {
    *pdwReturnedProductType = PRODUCT_UNDEFINED;
    return FALSE;
  }
  *pdwReturnedProductType = GetSystemDescription().edition;
  return TRUE;
}

NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID, ULONG, PVOID OutputBuffer,
                                       ULONG OutputBufferLength) {
  if (InformationLevel != ProcessorInformation) return STATUS_INVALID_PARAMETER;
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  // The buffer must hold one record per processor; a smaller one is refused without a partial
  // result.
  const ULONG needed = static_cast<ULONG>(info.dwNumberOfProcessors * sizeof(PROCESSOR_POWER_INFORMATION));
  if (!OutputBuffer || OutputBufferLength < needed) return STATUS_BUFFER_TOO_SMALL;
  const SystemDescription d = GetSystemDescription();
  auto* records = static_cast<PPROCESSOR_POWER_INFORMATION>(OutputBuffer);
  for (DWORD i = 0; i < info.dwNumberOfProcessors; ++i) {
    // Processors differ only in their number, and the maximum clock is also reported as the limit.
    records[i] = PROCESSOR_POWER_INFORMATION{i, d.processorMaxMhz, d.processorCurrentMhz, d.processorMaxMhz, 1, 0};
  }
  return STATUS_SUCCESS;
}

HRESULT WINAPI DwmIsCompositionEnabled(BOOL* pfEnabled) {
  if (!pfEnabled) return E_INVALIDARG;
  *pfEnabled = GetSystemDescription().compositionEnabled ? TRUE : FALSE;
  return S_OK;
}

HRESULT WINAPI DwmEnableComposition(UINT uCompositionAction) {
  if (uCompositionAction > DWM_EC_ENABLECOMPOSITION) return E_INVALIDARG;
  SystemDescription d = GetSystemDescription();
  const bool enabled = uCompositionAction == DWM_EC_ENABLECOMPOSITION;
  // Asking for the current state succeeds without a write or a broadcast.
  if (d.compositionEnabled == enabled) return S_OK;
  d.compositionEnabled = enabled;
  Platform::SetSystemDescription(d);
  // Sent after the write, so receivers that query the state see the new one. Passing false leaves
  // out this process's own windows, unlike SetCompositionEnabled.
  Platform::NotifyCompositionChanged(false);
  return S_OK;
}

}  // extern "C"
