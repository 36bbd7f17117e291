// Helpers shared by the test suites.
#pragma once

#include <functional>
#include <string>

namespace TestSupport {
// The machine root made for this test process (PLATFORM_ROOT).
const std::string& MachineRoot();
// A fresh, empty folder below the machine root's scratch area (Linux path).
std::string MakeScratchFolder(const std::string& name);
// Writes bytes to a Linux path, creating folders as needed.
void WriteFile(const std::string& path, const std::string& bytes);
// Reads a whole file from a Linux path; empty when missing.
std::string ReadFile(const std::string& path);
// Polls the condition in real time until it holds or the time is up; the
// condition's last answer.
bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 20000);
}
