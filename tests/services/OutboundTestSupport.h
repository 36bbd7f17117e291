// Shared set-up of the outbound-message tests: the loopback HTTPS server as
// the collection host, with the tests' CA trusted.
#pragma once

#include "OutboundSettings.h"
#include "RegistryHelpers.h"
#include "TestHttpServer.h"

#include <platform/net.h>

#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

namespace OutboundTest {

inline void SetSetting(const char* name, const std::string& value) {
  WriteRegistryValue(HKEY_LOCAL_MACHINE, OUTBOUND_SETTINGS_KEY, name, value, true);
}

inline void TrustTestCa() { setenv(Platform::kExtraCaFileVariable, TestServers::TestCaFile(), 1); }

template <class Predicate>
bool WaitUntil(Predicate predicate) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

}  // namespace OutboundTest
