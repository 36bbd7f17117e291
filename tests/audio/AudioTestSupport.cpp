/*
 * Builds RIFF wave files in memory, makes bytes findable as resources, starts and releases
 * DirectSound, and reads back a WAV file. A wave is nested strings: PcmFormat fills the "fmt "
 * chunk, Chunk adds id and size, and Riff wraps the chunks. SetExtraResources keeps its table in
 * static storage and rebuilds it on every call, so a later call replaces the extras of an earlier
 * one.
 */
#include "AudioTestSupport.h"

#include <DirectSound.h>
#include <Log.h>
#include <platform/audio.h>
#include <platform/resources.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>

namespace AudioTest {

namespace {

std::string Le32(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Le16(WORD v) { return std::string(reinterpret_cast<const char*>(&v), 2); }

}  // namespace

std::string Chunk(const std::string& id, const std::string& data) {
  std::string chunk = id + Le32(static_cast<DWORD>(data.size())) + data;
  // The pad byte is not counted in the size field: 3 bytes of data give a size of 3 but a chunk of
  // 12 bytes.
  if (data.size() & 1) chunk += '\0';
  return chunk;
}

std::string Riff(const std::string& formType, const std::vector<std::string>& chunks) {
  std::string body = formType;
  for (const std::string& chunk : chunks) body += chunk;
  return "RIFF" + Le32(static_cast<DWORD>(body.size())) + body;
}

std::string PcmFormat(WORD tag, WORD channels, DWORD rate, WORD bits) {
  // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 Hz a byte rate of 176400.
  const WORD align = static_cast<WORD>(channels * bits / 8);
  return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}

std::string PcmWave(WORD channels, DWORD rate, const std::vector<int16_t>& samples) {
  std::string data(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  return Riff("WAVE", {Chunk("fmt ", PcmFormat(1, channels, rate, 16)), Chunk("data", data)});
}

std::vector<int16_t> Sine(DWORD rate, double hz, double amplitude, double seconds) {
  std::vector<int16_t> samples(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * i / rate)));
  return samples;
}

void SetExtraResources(const std::vector<std::pair<std::string, std::string>>& resources) {
  // Kept for the life of the process: resources are never unloaded.
  static std::list<std::string> names, bytes;
  static std::vector<PlatformResourceEntry> table;
  // Starts again from the executable's own entries, so an empty list takes all extras out of the
  // table.
  table.clear();
  if (calvorda_resource_table)
    for (const PlatformResourceEntry* e = calvorda_resource_table; e->begin; ++e) table.push_back(*e);
  for (const auto& resource : resources) {
    std::string name = resource.first;
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    names.push_back(name);
    bytes.push_back(resource.second);
    // Pointers into the list elements stay valid as more are added, which a vector of strings
    // would not guarantee.
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.back().data());
    table.push_back({10, nullptr, 0, names.back().c_str(), begin, begin + bytes.back().size()});
  }
  // The entry with a null begin ends the table, as in the loop above.
  table.push_back({0, nullptr, 0, nullptr, nullptr, nullptr});
  Platform::SetResourceTable(table.data());
}

std::string LogText() { return MainLog->GetText(); }

void ClearLog() { MainLog->m_strText.clear(); }

HRESULT StartDirectSound() { return InitDirectSound(nullptr); }

void StopDirectSound() {
  if (g_pDSBPrimary) g_pDSBPrimary->Release();
  if (g_pDSListener) g_pDSListener->Release();
  if (g_pDS) g_pDS->Release();
  // Cleared so that a second stop releases nothing twice.
  g_pDSBPrimary = nullptr;
  g_pDSListener = nullptr;
  g_pDS = nullptr;
}

WavFile ReadWav(const std::string& nativePath) {
  WavFile wav;
  std::ifstream in(nativePath, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Assumes the plain 44-byte header, with the data size at offset 40. A file that is absent,
  // shorter or not RIFF gives zero channels and no samples.
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return wav;
  std::memcpy(&wav.channels, bytes.data() + 22, 2);
  std::memcpy(&wav.rate, bytes.data() + 24, 4);
  DWORD dataBytes = 0;
  std::memcpy(&dataBytes, bytes.data() + 40, 4);
  // A size field larger than the file is cut to the bytes present.
  dataBytes = std::min<DWORD>(dataBytes, static_cast<DWORD>(bytes.size() - 44));
  wav.samples.resize(dataBytes / 2);
  std::memcpy(wav.samples.data(), bytes.data() + 44, wav.samples.size() * 2);
  return wav;
}

}  // namespace AudioTest
