/*
 * Reads the outbound settings from the registry, in the 64-bit view even from a 32-bit process,
 * and splits addresses into host and port.
 */
#include "OutboundSettings.h"

#include "RegistryHelpers.h"

#include <cstdlib>

std::string ReadOutboundSetting(const char* name) {
  std::string value;
  if (FAILED(ReadRegistryValue(HKEY_LOCAL_MACHINE, OUTBOUND_SETTINGS_KEY, name, value, true))) value.clear();
  return value;
}

void SplitHostAndPort(const std::string& text, unsigned short defaultPort, std::string& host, unsigned short& port) {
  host = text;
  port = defaultPort;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return;
  const std::string digits = text.substr(colon + 1);
  // An unusable port leaves the whole text as the host: "relay:99999" keeps its suffix and gets
  // defaultPort.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return;
  const unsigned long number = std::strtoul(digits.c_str(), nullptr, 10);
  if (number == 0 || number > 65535) return;
  host = text.substr(0, colon);
  port = static_cast<unsigned short>(number);
}
