// CoCreateGuid, CoInitializeSecurity and CoSetProxyBlanket.
#include <objbase.h>

#include <atomic>
#include <random>

// Builds random GUIDs and answers the security calls without applying any settings. CoCreateGuid
// spreads two 64-bit random numbers over the fields and then forces the version and variant bits.
extern "C" HRESULT WINAPI CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  // One generator per thread, seeded on its first call, so no lock is needed.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  const uint64_t high = generator();
  const uint64_t low = generator();
  pguid->Data1 = static_cast<DWORD>(high >> 32);
  pguid->Data2 = static_cast<WORD>(high >> 16);
  pguid->Data3 = static_cast<WORD>((high & 0x0FFF) | 0x4000);  // version 4
  for (int i = 0; i < 8; ++i) pguid->Data4[i] = static_cast<BYTE>(low >> (8 * (7 - i)));
  pguid->Data4[0] = static_cast<BYTE>((pguid->Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return S_OK;
}

// Every object is in-process: the security settings are accepted as they are.
extern "C" HRESULT WINAPI CoSetProxyBlanket(IUnknown* pProxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD,
                                            RPC_AUTH_IDENTITY_HANDLE, DWORD) {
  return pProxy ? S_OK : E_INVALIDARG;
}

extern "C" HRESULT WINAPI CoInitializeSecurity(void*, LONG, SOLE_AUTHENTICATION_SERVICE*, void*, DWORD, DWORD, void*,
                                               DWORD, void*) {
  static std::atomic<bool> initialized{false};
  // The exchange lets exactly one call in the process succeed, even when threads race.
  return initialized.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}
