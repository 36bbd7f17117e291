// The machine description of the log, the adapter and caps dumps, format
// names and the Windows version name.
#include <intrin.h>
#include <powrprof.h>

#include <cstring>
#include <string>
#include <vector>

#include "D3DApp.h"
#include "Log.h"
#include "Timer.h"

#ifndef PROCESSOR_ARCHITECTURE_IA64
// Defined here when the headers leave it out, because GetWindowsProductName compares the processor
// architecture against it.
#define PROCESSOR_ARCHITECTURE_IA64 6
#endif

namespace {

// Logs the processor's name, feature flags and clock. CPUID is asked for its highest basic and
// extended leaf first, and those two limits decide which later leaves may be read. The clock comes
// from the power API, with CPUID as the fallback.
void LogProcessor() {
  int info[4] = {0, 0, 0, 0};
  __cpuid(info, 0);
  const int basicLeaves = info[0];
  char vendor[13] = {};
  // __cpuid stores EAX, EBX, ECX, EDX in that order, while the vendor text runs EBX, EDX, ECX;
  // hence the indexes 1, 3, 2. The thirteenth byte stays zero and ends the string.
  memcpy(vendor, &info[1], 4);
  memcpy(vendor + 4, &info[3], 4);
  memcpy(vendor + 8, &info[2], 4);
  const bool amd = strcmp(vendor, "AuthenticAMD") == 0;
  const bool intel = strcmp(vendor, "GenuineIntel") == 0;

  __cpuid(info, static_cast<int>(0x80000000));
  // Kept unsigned because extended leaf numbers start at 0x80000000, which would be negative as an
  // int and break the comparisons below.
  const unsigned extendedLeaves = static_cast<unsigned>(info[0]);
  if (extendedLeaves < 0x80000004) {
    LogPrintf(MainLog, "CPU: %s\n", vendor);
  } else {
    // The brand text is 48 bytes, 16 from each of the leaves 0x80000002 to 0x80000004, which is
    // why the test above asks for 0x80000004. The extra byte guarantees a terminator.
    char brand[49] = {};
    for (int i = 0; i < 3; ++i) {
      __cpuid(info, static_cast<int>(0x80000002 + i));
      memcpy(brand + i * 16, info, 16);
    }
    // Blanks at the end of the brand are cut so the vendor in brackets follows after a single
    // space. The length test keeps an all-blank brand from being indexed below zero.
    size_t length = strlen(brand);
    while (length > 0 && brand[length - 1] == ' ') brand[--length] = 0;
    LogPrintf(MainLog, "CPU: %s (%s)\n", brand, vendor);
  }

  if (basicLeaves > 0) {
    __cpuid(info, 1);
    // Leaf 1 reports features as single bits. For instance, an EDX of 0x06800001 has bits 0, 23,
    // 25 and 26 set and yields "FPU MMX SSE SSE2 ".
    const unsigned ecx = static_cast<unsigned>(info[2]), edx = static_cast<unsigned>(info[3]);
    std::string features;
    if (edx & (1u << 0)) features += "FPU ";
    if (edx & (1u << 23)) features += "MMX ";
    if (edx & (1u << 25)) features += "SSE ";
    if (edx & (1u << 26)) features += "SSE2 ";
    if (ecx & (1u << 0)) features += "SSE3 ";
    if (intel && (ecx & (1u << 9))) features += "SSSE3 ";
    if (intel && (ecx & (1u << 7))) features += "EST ";
    if (edx & (1u << 28)) features += "HTT ";
    // These bits belong to AMD's extended leaf, so both the vendor and the leaf limit are checked
    // first. The call overwrites info, which is harmless because ecx and edx were copied out
    // before.
    if (amd && extendedLeaves >= 0x80000001) {
      __cpuid(info, static_cast<int>(0x80000001));
      const unsigned extEdx = static_cast<unsigned>(info[3]);
      if (extEdx & (1u << 31)) features += "3DNow! ";
      if (extEdx & (1u << 30)) features += "Ex3DNow! ";
      if (extEdx & (1u << 22)) features += "MmxExt ";
    }
    if (!features.empty()) LogPrintf(MainLog, " features: %s\n", features.c_str());
  }

  SYSTEM_INFO system = {};
  GetSystemInfo(&system);
  const DWORD processors = system.dwNumberOfProcessors ? system.dwNumberOfProcessors : 1;
  // The power call fills one record per processor and fails if the buffer is too small, so the
  // vector is sized from the processor count, with at least one entry.
  std::vector<PROCESSOR_POWER_INFORMATION> power(processors);
  NTSTATUS status = CallNtPowerInformation(ProcessorInformation, nullptr, 0, power.data(),
                                           static_cast<ULONG>(power.size() * sizeof(PROCESSOR_POWER_INFORMATION)));
  // Zero is STATUS_SUCCESS. The call returns an NTSTATUS, so the failure branch logs that value
  // and not GetLastError.
  if (status == 0) {
    for (DWORD i = 0; i < processors; ++i) {
      LogPrintf(MainLog, " core %i frequency: current %u Mhz, maximum %u Mhz\n", static_cast<int>(i),
                static_cast<unsigned>(power[i].CurrentMhz), static_cast<unsigned>(power[i].MaxMhz));
    }
  } else {
    LogPrintf(MainLog, "CallNtPowerInformation call failed (error: %x).\n", static_cast<unsigned>(status));
    int mhz = -1;
    // Leaf 0x16 gives the base frequency in MHz in EAX. Processors whose highest basic leaf is
    // lower can't be asked, and the log then shows -1.
    if (basicLeaves >= 0x16) {
      __cpuid(info, 0x16);
      mhz = info[0];
    }
    LogPrintf(MainLog, "CPU ~ %i Mhz.\n", mhz);
  }
}

// Tests the caller's token for the built-in Administrators group. The null token handle means the
// current thread's or process's own token, and only an enabled membership counts, so an unelevated
// administrator under UAC gets false. A failure at either step also gives false.
bool IsAdministrator() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  BOOL member = FALSE;
  if (AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                               &admins)) {
    if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
    // AllocateAndInitializeSid hands over memory that must go back through FreeSid, whatever the
    // membership check returned.
    FreeSid(admins);
  }
  return member != FALSE;
}

// One row of an edition table: the product type that GetProductInfo reports and the text appended
// for it.
struct Edition {
  DWORD type;
  const char* name;
};

// Rows for major version 10. The same number can read differently by Windows generation: 48 is
// "Pro" here and "Professional" in kWindows6Editions, so the caller picks the table by major
// version.
const Edition kWindows10Editions[] = {
    {4, "Enterprise"},
    {27, "Enterprise N"},
    {48, "Pro"},
    {49, "Pro N"},
    {70, "Enterprise E"},
    {72, "Enterprise Evaluation "},
    {84, "Enterprise N Evaluation "},
    {98, "Home N"},
    {99, "Home China"},
    {100, "Home Single Language"},
    {101, "Home"},
    {121, "Education"},
    {122, "Education N"},
    {123, "IoT Core"},
    {125, "Enterprise 2015 LTSB "},
    {126, "Enterprise 2015 LTSB N"},
    {129, "Enterprise 2015 LTSB Evaluation"},
    {130, "nterprise 2015 LTSB N Evaluation"},
    {161, "Pro for Workstations"},
    {162, "Pro for Workstations N"},
};

// Rows for major version 6, Vista to 8.1 and the matching servers. Rows needn't be sorted, since
// FindEdition scans them in order.
const Edition kWindows6Editions[] = {
    {1, "Ultimate Edition"},
    {2, "Home Basic Edition"},
    {3, "Home Premium Edition"},
    {4, "Enterprise Edition"},
    {10, "Enterprise Edition"},
    {6, "Business Edition"},
    {7, "Standard Edition"},
    {8, "Datacenter Edition"},
    {9, "Small Business Server"},
    {11, "Starter Edition"},
    {12, "Datacenter Edition (core installation)"},
    {13, "Standard Edition (core installation)"},
    {14, "Enterprise Edition (core installation)"},
    {15, "Enterprise Edition for Itanium-based Systems"},
    {17, "Web Server Edition"},
    {18, "Cluster Server Edition"},
    {25, "Small Business Server Premium Edition"},
    {48, "Professional"},
};

// Returns the first row's text that matches, or an empty string, never null, so the result can go
// straight to Append, where an unknown type adds nothing. The array reference lets the compiler
// supply the table's length.
template <size_t N>
const char* FindEdition(const Edition (&table)[N], DWORD type) {
  for (const Edition& edition : table) {
    if (edition.type == type) return edition.name;
  }
  return "";
}

// Appends to a zero-terminated string in a buffer that must hold 256 bytes, cutting what doesn't
// fit. strncat writes its terminator beyond the given count: with 250 characters used, at most 5
// more are copied and the zero lands at index 255 at the latest.
void Append(char* buffer, const char* text) {
  const size_t used = strlen(buffer);
  if (used >= 255) return;
  strncat(buffer, text, 255 - used);
}

}  // namespace

// Builds the name piece by piece: product, edition, service pack, build and bitness. The buffer
// must hold 256 bytes, the limit Append works to. On false it holds an empty string, because both
// failure exits come before the first Append. A 64-bit workstation reporting 10.0, build 19045,
// product type 48 and no service pack gives "Microsoft Windows 10 Pro (build 19045), 64-bit".
bool GetWindowsProductName(char* buffer) {
  buffer[0] = 0;
  OSVERSIONINFOEXA version = {};
  // The size tells GetVersionExA that the extended structure was passed, which supplies the
  // product type and suite mask used below.
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) return false;
  SYSTEM_INFO system = {};
  typedef void(WINAPI * NativeSystemInfo)(LPSYSTEM_INFO);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  // Under WOW64, GetSystemInfo describes the emulated 32-bit processor, whereas
  // GetNativeSystemInfo describes the real one. It is looked up at run time so a system without
  // the export falls back to the plain call.
  auto native = kernel ? reinterpret_cast<NativeSystemInfo>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo"))) : nullptr;
  if (native) {
    native(&system);
  } else {
    GetSystemInfo(&system);
  }
  // Only the NT line from Windows 2000 (5.0) on is named.
  if (version.dwPlatformId != VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 5) return false;

  const bool workstation = version.wProductType == VER_NT_WORKSTATION;
  const WORD arch = system.wProcessorArchitecture;
  const WORD suite = version.wSuiteMask;
  Append(buffer, "Microsoft ");
  if (version.dwMajorVersion == 10) {
    if (version.dwMinorVersion == 0) {
      if (workstation) {
        // Windows 11 still reports version 10.0, so the build number separates the two: 19045
        // gives Windows 10 and 22000 gives Windows 11.
        Append(buffer, version.dwBuildNumber < 22000 ? "Windows 10 " : "Windows 11 ");
      } else {
        Append(buffer, "Windows Server 2016 ");
      }
    }
    // Zero has no row in the table, so a type that stays unset appends no edition.
    DWORD type = 0;
    GetProductInfo(version.dwMajorVersion, version.dwMinorVersion, 0, 0, &type);
    Append(buffer, FindEdition(kWindows10Editions, type));
  } else if (version.dwMajorVersion == 6) {
    static const char* const kWorkstation[] = {"Windows Vista ", "Windows 7 ", "Windows 8 ", "Windows 8.1 "};
    static const char* const kServer[] = {"Windows Server 2008 ", "Windows Server 2008 R2 ", "Windows Server 2008 R2 ",
                                          "Windows Server 2012 R2 "};
    // Both name arrays are indexed by minor version and have four entries, 0 to 3. The test keeps
    // a higher minor version from reading past them; the edition is still appended.
    if (version.dwMinorVersion <= 3) {
      Append(buffer, workstation ? kWorkstation[version.dwMinorVersion] : kServer[version.dwMinorVersion]);
    }
    DWORD type = 0;
    GetProductInfo(version.dwMajorVersion, version.dwMinorVersion, 0, 0, &type);
    Append(buffer, FindEdition(kWindows6Editions, type));
  } else if (version.dwMajorVersion == 5 && version.dwMinorVersion == 2) {
    // Version 5.2 covers several products, so the order matters: the special ones are tested
    // before the general "Windows Server 2003, ". XP x64 shares this number too and is recognised
    // as a workstation on AMD64.
    if (GetSystemMetrics(SM_SERVERR2)) {
      Append(buffer, "Windows Server 2003 R2, ");
    } else if (suite & VER_SUITE_STORAGE_SERVER) {
      Append(buffer, "Windows Storage Server 2003");
    } else if (suite & VER_SUITE_WH_SERVER) {
      Append(buffer, "Windows Home Server");
    } else if (workstation && arch == PROCESSOR_ARCHITECTURE_AMD64) {
      Append(buffer, "Windows XP Professional x64 Edition");
    } else {
      Append(buffer, "Windows Server 2003, ");
    }
    if (!workstation) {
      if (arch == PROCESSOR_ARCHITECTURE_IA64) {
        if (suite & VER_SUITE_DATACENTER) {
          Append(buffer, "Datacenter Edition for Itanium-based Systems");
        } else if (suite & VER_SUITE_ENTERPRISE) {
          Append(buffer, "Enterprise Edition for Itanium-based Systems");
        }
      } else if (arch == PROCESSOR_ARCHITECTURE_AMD64) {
        // Datacenter is tested before Enterprise, so a system with both suite bits set is named
        // Datacenter. The other suite chains in this function keep that order.
        Append(buffer, (suite & VER_SUITE_DATACENTER)   ? "Datacenter x64 Edition"
                       : (suite & VER_SUITE_ENTERPRISE) ? "Enterprise x64 Edition"
                                                        : "Standard x64 Edition");
      } else {
        Append(buffer, (suite & VER_SUITE_COMPUTE_SERVER) ? "Compute Cluster Edition"
                       : (suite & VER_SUITE_DATACENTER)   ? "Datacenter Edition"
                       : (suite & VER_SUITE_ENTERPRISE)   ? "Enterprise Edition"
                       : (suite & VER_SUITE_BLADE)        ? "Web Edition"
                                                          : "Standard Edition");
      }
    }
  } else if (version.dwMajorVersion == 5 && version.dwMinorVersion == 1) {
    Append(buffer, "Windows XP ");
    Append(buffer, (suite & VER_SUITE_PERSONAL) ? "Home Edition" : "Professional");
  } else if (version.dwMajorVersion == 5 && version.dwMinorVersion == 0) {
    Append(buffer, "Windows 2000 ");
    if (workstation) {
      Append(buffer, "Professional");
    } else {
      Append(buffer, (suite & VER_SUITE_DATACENTER)   ? "Datacenter Server"
                     : (suite & VER_SUITE_ENTERPRISE) ? "Advanced Server"
                                                      : "Server");
    }
  }
  // The service pack text is empty when none is installed; the test avoids a stray double space
  // before the build.
  if (version.szCSDVersion[0]) {
    Append(buffer, " ");
    Append(buffer, version.szCSDVersion);
  }
  Append(buffer, FormatString(" (build %d)", static_cast<int>(version.dwBuildNumber)).c_str());
  if (version.dwMajorVersion >= 6) {
    // Processor types other than these two get no suffix. Versions below 6 get none either, and
    // for some of them the edition text already names x64 or Itanium.
    if (arch == PROCESSOR_ARCHITECTURE_AMD64) {
      Append(buffer, ", 64-bit");
    } else if (arch == PROCESSOR_ARCHITECTURE_INTEL) {
      Append(buffer, ", 32-bit");
    }
  }
  return true;
}

// The local buffer matches the 256 bytes that Append assumes, and the result is copied into the
// returned string before the buffer goes out of scope.
std::string GetWindowsVersionName() {
  char buffer[256];
  if (!GetWindowsProductName(buffer)) return "Unsupported Windows version";
  return buffer;
}

void CD3DApplication::LogSystemInfo() {
  SYSTEMTIME now;
  GetLocalTimeVirtual(&now);
  LogPrintf(MainLog, "Local date/time: %02u.%02u.%02u %02u %02u:%02u:%02u\n", now.wDay, now.wMonth, now.wYear,
            now.wDayOfWeek, now.wHour, now.wMinute, now.wSecond);
  LogProcessor();
  LogPrintf(MainLog, "%s\n", GetWindowsVersionName().c_str());
  LogPrintf(MainLog, "User has administrative rights: %s\n", IsAdministrator() ? "yes" : "no");
  BOOL active = FALSE;
  // Each screen saver setting is logged only if its query succeeds, so a missing line means the
  // query failed. The timeout is in seconds.
  if (SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0)) {
    LogPrintf(MainLog, "Screensaver active: %s\n", active ? "yes" : "no");
  }
  int timeout = 0;
  if (SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0)) {
    LogPrintf(MainLog, "Screensaver timeout: %i\n", timeout);
  }
}

void CD3DApplication::LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& id) {
  LogPrintf(MainLog, "Adapter description: %s\n", id.Description);
  LogPrintf(MainLog, "Free video memory: %uMB\n", GetVideoMemory() / 1048576);
  LogPrintf(MainLog, "Chipset VendorId: %u(%x)\n", id.VendorId, id.VendorId);
  LogPrintf(MainLog, "Chipset DeviceId: %u(%x)\n", id.DeviceId, id.DeviceId);
  LogPrintf(MainLog, "Chipset SubSysId: %u(%x)\n", id.SubSysId, id.SubSysId);
  LogPrintf(MainLog, "Chipset Revision: %u(%x)\n", id.Revision, id.Revision);
  LogPrintf(MainLog, "Driver description: %s\n", id.Driver);
  LogPrintf(MainLog, "Driver WHQLLevel: %u\n", id.WHQLLevel);
  // The driver version packs four 16-bit numbers into two DWORDs. A high part of 0x0009000F and a
  // low part of 0x000B1234 log as product 9, version 15.11 and build 4660.
  const DWORD high = id.DriverVersion.HighPart, low = id.DriverVersion.LowPart;
  LogPrintf(MainLog, "Product ID: %u\n", HIWORD(high));
  LogPrintf(MainLog, "Version: %u.%u\n", LOWORD(high), HIWORD(low));
  LogPrintf(MainLog, "Build: %u\n", LOWORD(low));
}

// Writes one "name = value" line per field. The macros turn the field's name into the label with
// #field, so label and value can't drift apart, and they rely on the parameter being called c.
// They are undefined again at the end.
void CD3DApplication::LogDeviceCaps(const D3DCAPS9& c) {
#define CAPS_U(field) LogPrintf(MainLog, #field " = %u\n", static_cast<unsigned>(c.field))
#define CAPS_F(field) LogPrintf(MainLog, #field " = %f\n", static_cast<double>(c.field))
#define CAPS_I(field) LogPrintf(MainLog, #field " = %i\n", static_cast<int>(c.field))
// Shader versions carry the major number in the second byte and the minor in the lowest.
// 0xFFFE0300 is logged as 3.0; the masks drop the marker in the upper half.
#define CAPS_V(field) \
  LogPrintf(MainLog, #field " = %u.%u\n", (c.field >> 8) & 0xFFu, c.field & 0xFFu)
  CAPS_U(Caps);
  CAPS_U(Caps2);
  CAPS_U(Caps3);
  CAPS_U(CursorCaps);
  CAPS_U(DevCaps);
  CAPS_U(PrimitiveMiscCaps);
  CAPS_U(RasterCaps);
  CAPS_U(ZCmpCaps);
  CAPS_U(SrcBlendCaps);
  CAPS_U(DestBlendCaps);
  CAPS_U(AlphaCmpCaps);
  CAPS_U(ShadeCaps);
  CAPS_U(TextureCaps);
  CAPS_U(TextureFilterCaps);
  CAPS_U(CubeTextureFilterCaps);
  CAPS_U(VolumeTextureFilterCaps);
  CAPS_U(TextureAddressCaps);
  CAPS_U(VolumeTextureAddressCaps);
  CAPS_U(LineCaps);
  CAPS_U(MaxTextureWidth);
  CAPS_U(MaxTextureHeight);
  CAPS_U(MaxVolumeExtent);
  CAPS_U(MaxTextureRepeat);
  CAPS_U(MaxTextureAspectRatio);
  CAPS_U(MaxAnisotropy);
  CAPS_F(MaxVertexW);
  LogPrintf(MainLog, "GuardBand Left,Top,Right,Botton = %f,%f,%f,%f\n", c.GuardBandLeft, c.GuardBandTop,
            c.GuardBandRight, c.GuardBandBottom);
  CAPS_F(ExtentsAdjust);
  CAPS_U(StencilCaps);
  CAPS_U(FVFCaps);
  CAPS_U(TextureOpCaps);
  CAPS_U(MaxTextureBlendStages);
  CAPS_U(MaxSimultaneousTextures);
  CAPS_U(VertexProcessingCaps);
  CAPS_U(MaxActiveLights);
  CAPS_U(MaxUserClipPlanes);
  CAPS_U(MaxVertexBlendMatrices);
  CAPS_U(MaxVertexBlendMatrixIndex);
  CAPS_F(MaxPointSize);
  CAPS_U(MaxPrimitiveCount);
  CAPS_U(MaxVertexIndex);
  CAPS_U(MaxStreams);
  CAPS_U(MaxStreamStride);
  CAPS_V(VertexShaderVersion);
  CAPS_U(MaxVertexShaderConst);
  CAPS_V(PixelShaderVersion);
  CAPS_F(PixelShader1xMaxValue);
  CAPS_U(DevCaps2);
  CAPS_U(MasterAdapterOrdinal);
  CAPS_U(AdapterOrdinalInGroup);
  CAPS_U(NumberOfAdaptersInGroup);
  CAPS_U(DeclTypes);
  CAPS_U(NumSimultaneousRTs);
  CAPS_U(StretchRectFilterCaps);
  CAPS_U(VS20Caps.Caps);
  CAPS_I(VS20Caps.DynamicFlowControlDepth);
  CAPS_I(VS20Caps.NumTemps);
  CAPS_I(VS20Caps.StaticFlowControlDepth);
  CAPS_U(PS20Caps.Caps);
  CAPS_I(PS20Caps.DynamicFlowControlDepth);
  CAPS_I(PS20Caps.NumTemps);
  CAPS_I(PS20Caps.StaticFlowControlDepth);
  CAPS_I(PS20Caps.NumInstructionSlots);
  CAPS_U(VertexTextureFilterCaps);
  CAPS_U(MaxVShaderInstructionsExecuted);
  CAPS_U(MaxPShaderInstructionsExecuted);
  CAPS_U(MaxVertexShader30InstructionSlots);
  CAPS_U(MaxPixelShader30InstructionSlots);
#undef CAPS_U
#undef CAPS_F
#undef CAPS_I
#undef CAPS_V
}

// Returns the enumerator's own spelling as a string literal, which the caller must not free.
// Formats without a NAME row, such as D3DFMT_D32F_LOCKABLE, give "UNKNOWN FORMAT".
const char* D3DFormatToString(D3DFORMAT format) {
  switch (format) {
#define NAME(f) \
  case f:       \
    return #f;
    NAME(D3DFMT_UNKNOWN)
    NAME(D3DFMT_R8G8B8)
    NAME(D3DFMT_A8R8G8B8)
    NAME(D3DFMT_X8R8G8B8)
    NAME(D3DFMT_R5G6B5)
    NAME(D3DFMT_X1R5G5B5)
    NAME(D3DFMT_A1R5G5B5)
    NAME(D3DFMT_A4R4G4B4)
    NAME(D3DFMT_R3G3B2)
    NAME(D3DFMT_A8)
    NAME(D3DFMT_A8R3G3B2)
    NAME(D3DFMT_X4R4G4B4)
    NAME(D3DFMT_A8P8)
    NAME(D3DFMT_P8)
    NAME(D3DFMT_L8)
    NAME(D3DFMT_A8L8)
    NAME(D3DFMT_A4L4)
    NAME(D3DFMT_V8U8)
    NAME(D3DFMT_L6V5U5)
    NAME(D3DFMT_X8L8V8U8)
    NAME(D3DFMT_Q8W8V8U8)
    NAME(D3DFMT_V16U16)
    NAME(D3DFMT_D16_LOCKABLE)
    NAME(D3DFMT_D32)
    NAME(D3DFMT_D15S1)
    NAME(D3DFMT_D24S8)
    NAME(D3DFMT_D24X8)
    NAME(D3DFMT_D24X4S4)
    NAME(D3DFMT_D16)
    NAME(D3DFMT_L16)
    NAME(D3DFMT_D32_LOCKABLE)
    NAME(D3DFMT_S8_LOCKABLE)
    NAME(D3DFMT_VERTEXDATA)
    NAME(D3DFMT_INDEX16)
    NAME(D3DFMT_INDEX32)
    NAME(D3DFMT_Q16W16V16U16)
    NAME(D3DFMT_R16F)
    NAME(D3DFMT_G16R16F)
    NAME(D3DFMT_A16B16G16R16F)
    NAME(D3DFMT_R32F)
    NAME(D3DFMT_G32R32F)
    NAME(D3DFMT_A32B32G32R32F)
    NAME(D3DFMT_CxV8U8)
    NAME(D3DFMT_MULTI2_ARGB8)
    NAME(D3DFMT_DXT1)
    NAME(D3DFMT_DXT2)
    NAME(D3DFMT_DXT3)
    NAME(D3DFMT_DXT4)
    NAME(D3DFMT_DXT5)
    NAME(D3DFMT_UYVY)
    NAME(D3DFMT_YUY2)
#undef NAME
    default:
      return "UNKNOWN FORMAT";
  }
}

// Logs the listed texture formats that adapter 0's hardware device accepts with this usage and
// display format, and returns how many there were. Refused formats are passed over silently, so
// zero means none was accepted. m_pD3D must already exist.
int CD3DApplication::ListTextureFormats(DWORD usage, D3DFORMAT adapterFormat) {
  static const D3DFORMAT kFormats[] = {
      D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
      D3DFMT_A4R4G4B4, D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_A8P8,
      D3DFMT_P8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,     D3DFMT_L6V5U5,
      D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,   D3DFMT_UYVY,     D3DFMT_YUY2,     D3DFMT_DXT1,
      D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5};
  int count = 0;
  for (D3DFORMAT format : kFormats) {
    if (FAILED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, usage, D3DRTYPE_TEXTURE, format))) continue;
    LogPrintf(MainLog, "%s\n", D3DFormatToString(format));
    ++count;
  }
  return count;
}

int CD3DApplication::ListDepthFormats(D3DFORMAT adapterFormat) {
  static const D3DFORMAT kFormats[] = {D3DFMT_D16_LOCKABLE, D3DFMT_D32,   D3DFMT_D15S1,
                                       D3DFMT_D24S8,        D3DFMT_D16,   D3DFMT_D24X8,
                                       D3DFMT_D24X4S4,      D3DFMT_D32F_LOCKABLE, D3DFMT_D24FS8};
  // Runs parallel to kFormats: both arrays need the same order and length, because one index
  // serves both. The names are spelled out because D3DFormatToString has no row for the last two
  // formats.
  static const char* const kNames[] = {"D3DFMT_D16_LOCKABLE", "D3DFMT_D32",   "D3DFMT_D15S1",
                                       "D3DFMT_D24S8",        "D3DFMT_D16",   "D3DFMT_D24X8",
                                       "D3DFMT_D24X4S4",      "D3DFMT_D32F_LOCKABLE", "D3DFMT_D24FS8"};
  int count = 0;
  for (size_t i = 0; i < sizeof(kFormats) / sizeof(kFormats[0]); ++i) {
    // Depth formats are queried as surfaces with depth-stencil usage, unlike the texture query in
    // ListTextureFormats.
    if (FAILED(m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                         kFormats[i])))
      continue;
    LogPrintf(MainLog, "%s\n", kNames[i]);
    ++count;
  }
  return count;
}
