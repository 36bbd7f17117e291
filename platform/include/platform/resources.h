// The table of embedded resources that the build links into each executable.
#pragma once

#include <platform/wintypes.h>

// One embedded resource. A type or name is either an integer id (the string
// pointer is null) or an upper-case string.
struct PlatformResourceEntry {
  UINT typeId;
  const char* typeName;
  UINT nameId;
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
};

// Defined by the generated resource object of an executable; absent (null)
// in programs without resources. Ends with an entry whose begin is null.
extern "C" const PlatformResourceEntry calvorda_resource_table[] __attribute__((weak));

namespace Platform {
// Replaces the executable's table (tests that carry resources of their own
// or none); null restores the linked table.
void SetResourceTable(const PlatformResourceEntry* table);
}
