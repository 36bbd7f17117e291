// Effect descriptions (XML).
#include <Engine/Effect.h>
#include <Engine/EffectDescriptionReader.h>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The returned pointer is not needed: the call creates the device on first use and resets its
  // state cache.
  Fuzz::Device();
  Effect effect;
  EffectDescriptionReader reader;
  reader.Parse(reinterpret_cast<const char*>(data), size, &effect);
  return 0;
}
