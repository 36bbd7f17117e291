// Whole-file decoding to 16-bit (or 8-bit) PCM for the filter graph.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Platform {
namespace Audio {

struct DecodedSound {
  WAVEFORMATEX format{};
  std::vector<BYTE> pcm;
};

// RIFF WAVE with PCM data; false for anything else.
bool DecodeWave(std::vector<BYTE>& bytes, DecodedSound& sound);
// Ogg Vorbis, 16-bit little-endian; false for anything else.
bool DecodeVorbis(const std::vector<BYTE>& bytes, DecodedSound& sound);

}  // namespace Audio
}  // namespace Platform
