// Shared set-up of the outbound-message tests: the loopback HTTPS server as
// the collection host, with the tests' CA trusted.
#pragma once

#include "OutboundSettings.h"
#include "RegistryHelpers.h"
#include "TestHttpServer.h"
#include "TestSupport.h"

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

using TestSupport::WaitUntil;

using TestServers::ClosedPort;

}  // namespace OutboundTest
