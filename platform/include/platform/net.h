// WinINet's testing view: counts of the handles it gave out, and the CA
// file that HTTPS requests trust besides the system's.
#pragma once

#include <cstddef>

namespace Platform {

// Names a PEM file of extra certificate authorities that every HTTPS
// request trusts besides the system store (the tests' own CA).
constexpr const char* kExtraCaFileVariable = "PLATFORM_EXTRA_CA_FILE";

struct InternetHandleCounts {
  unsigned internets = 0;    // InternetOpenA
  unsigned connections = 0;  // InternetConnectA
  unsigned requests = 0;     // HttpOpenRequestA
};

// Handles created by this process so far.
InternetHandleCounts InternetHandlesCreated();
// Handles not yet closed by InternetCloseHandle (or by closing a parent).
std::size_t InternetHandlesOpen();
// Waits until every status callback queued before the call has returned
// (returns at once on the callback thread itself).
void FlushInternetCallbacks();

}  // namespace Platform
