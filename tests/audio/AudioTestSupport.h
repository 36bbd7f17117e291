// Shared pieces of the audio tests: wave files as bytes, extra resources,
// the log, the DirectSound device and the mixer's WAV output.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace AudioTest {

// A RIFF file: "RIFF", size, form type, then the chunks as given.
std::string Riff(const std::string& formType, const std::vector<std::string>& chunks);
// One chunk: id, size, data and the pad byte of an odd size.
std::string Chunk(const std::string& id, const std::string& data);
// The 16 bytes of a PCMWAVEFORMAT.
std::string PcmFormat(WORD tag, WORD channels, DWORD rate, WORD bits);
// A PCM wave of 16-bit samples.
std::string PcmWave(WORD channels, DWORD rate, const std::vector<int16_t>& samples);
// Mono sine samples.
std::vector<int16_t> Sine(DWORD rate, double hz, double amplitude, double seconds);

// Makes the named bytes findable as RT_RCDATA resources (names upper case),
// besides the test executable's own resources.
void SetExtraResources(const std::vector<std::pair<std::string, std::string>>& resources);

// The main log's text so far, and emptying it.
std::string LogText();
void ClearLog();

// InitDirectSound on a fresh mixer, and the release of its three objects.
HRESULT StartDirectSound();
void StopDirectSound();

// A mono 16-bit WAV file's samples (channels interleaved) and format.
struct WavFile {
  WORD channels = 0;
  DWORD rate = 0;
  std::vector<int16_t> samples;
};
WavFile ReadWav(const std::string& nativePath);

}  // namespace AudioTest
