// Small machine-wide records in the machine root: "key=value" files, each
// read and changed under a file lock, shared by every process of the machine.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace Platform {

// The machine-wide system parameters: metrics, the screen saver and power
// settings, the answer of the next dialog.
const char kParameters[] = "Desktop/parameters";

// The machine-root file of a record (Linux path); `name` may hold folders
// ("Desktop/parameters").
std::string MachineStatePath(const std::string& name);

std::map<std::string, std::string> ReadMachineRecord(const std::string& name);
// Reads the record, lets `change` edit it and writes it back, all under the
// record's lock.
void ChangeMachineRecord(const std::string& name, const std::function<void(std::map<std::string, std::string>&)>& change);

std::string MachineValue(const std::string& name, const std::string& key, const std::string& fallback = "");
void SetMachineValue(const std::string& name, const std::string& key, const std::string& value);

// The whole of a machine-root file, read under its lock.
std::string ReadMachineFile(const std::string& name);
// Appends one line to a machine-root file under its lock.
void AppendMachineLine(const std::string& name, const std::string& line);

}  // namespace Platform
