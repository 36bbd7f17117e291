// Sound files as wav-find reads them (a WAV recording, an Ogg or WAV sound),
// each decoded image also matched both ways against a short tone.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "SoundMatch.h"

namespace {

const SoundMatch::Audio& Tone() {
  static const SoundMatch::Audio tone = [] {
    SoundMatch::Audio a;
    a.rate = 8000.0;
    a.channels = 1;
    for (int i = 0; i < 4000; ++i) a.mono.push_back(static_cast<float>(std::sin(i * 0.3)));
    return a;
  }();
  return tone;
}

}  // namespace

// Debian's libvorbisfile keeps a few bytes of a stream whose headers it
// refuses half-way; that is the library's, not the decoder's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  SoundMatch::Audio audio;
  if (!SoundMatch::Decode(bytes, audio)) return 0;
  SoundMatch::Find(audio, Tone(), 0.5);
  SoundMatch::Find(Tone(), audio, 0.5);
  return 0;
}
