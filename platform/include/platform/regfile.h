// Registry-editor text files ("Windows Registry Editor Version 5.00"):
// exporting a key with its subkeys and importing such text into the
// machine's registry.
#pragma once

#include <string>

namespace Platform {

// The text of key (a full name such as "HKEY_LOCAL_MACHINE\Software\x";
// HKLM, HKCU, HKU, HKCC and HKCR are accepted) and every key below it.
// False with a message in error when the key cannot be opened.
bool ExportRegistryKey(const std::string& key, std::string& text, std::string& error);

// Applies the text: "[key]" creates a key, "[-key]" deletes it with its
// subkeys, "name"=data sets a value and "name"=- deletes it. False with a
// message naming the line at the first line that cannot be applied.
bool ImportRegistryText(const std::string& text, std::string& error);

}  // namespace Platform
