// Tuning files, line by line as the program loads its own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "TuningControl.h"

// Feeds lines to the loader until one is refused, then expands the tree and selects the loaded
// selection path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* end = text + size;
  TuningControl tuning;
  for (const char* start = text; start < end;) {
    const char* newline = std::find(start, end, '\n');
    if (!tuning.GetLoader().ParseLine(std::string(start, newline))) break;
    // Without a last newline, find returns end, and newline + 1 would point beyond it.
    start = newline == end ? end : newline + 1;
  }
  tuning.GetRoot().SetExpanded(true);
  tuning.SelectPath(tuning.GetLoader().m_Selection, -1);
  return 0;
}
