// Writes a 16-bit PCM WAV file:
//   soundgen tone <rate> <channels> <seconds> <hz> <amplitude 0..1> <out.wav>
//   soundgen silence <rate> <channels> <seconds> <out.wav>
//   soundgen piece <rate> <seconds> <out.wav>   (stereo: a short phrase of
//     notes, a different voice on each side)
//   soundgen bells <rate> first|second|third|hour|strike <out.wav>
//   soundgen gears <rate> <seconds> <out.wav>
//   soundgen noise <rate> <seconds> waterfall|river|wind|sea <out.wav>
//   soundgen music <rate> <seconds> <out.wav>   (stereo)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Synth.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// RIFF numbers are stored low byte first. The masks also give negative samples their two's
// complement bytes: -2 becomes FE FF.
void Put16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

// Clamps before scaling, so a sum above full level flattens instead of wrapping round to the other
// sign. The scale is the same both ways: 1.0 gives 32767 and -1.0 gives -32767.
int ToSample(double x) {
  x = std::fmax(-1.0, std::fmin(1.0, x));
  return static_cast<int>(std::lround(x * 32767.0));
}

// Builds the whole file in memory, then writes it in one go. The samples are interleaved, so their
// number already includes all channels.
bool WriteWav(const char* path, uint32_t rate, uint16_t channels, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own eight bytes: the header has 44 bytes, and 44 - 8 gives the
  // 36.
  Put32(out, 36 + dataBytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, channels);
  Put32(out, rate);
  // Bytes per second, then bytes per frame. Stereo at 44100 gives 176400 and 4.
  Put32(out, rate * channels * 2);
  Put16(out, channels * 2);
  Put16(out, 16);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, dataBytes);
  for (int16_t s : samples) Put16(out, s);
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  // fclose stands first so that the file is closed even after a short write. It can also fail
  // while writing out buffered data, and that counts as an error as well.
  return std::fclose(file) == 0 && ok;
}

int Usage() {
  std::fprintf(stderr,
               "usage: soundgen tone <rate> <channels> <seconds> <hz> <amplitude> <out.wav>\n"
               "       soundgen silence <rate> <channels> <seconds> <out.wav>\n"
               "       soundgen piece <rate> <seconds> <out.wav>\n"
               "       soundgen bells <rate> first|second|third|hour|strike <out.wav>\n"
               "       soundgen gears <rate> <seconds> <out.wav>\n"
               "       soundgen noise <rate> <seconds> waterfall|river|wind|sea <out.wav>\n"
               "       soundgen music <rate> <seconds> <out.wav>\n"
               "       soundgen engine|horn <rate> <seconds> <hz> <out.wav>\n"
               "       soundgen steam <rate> <seconds> <beats> chuff|wheels|idle <out.wav>\n");
  return 2;
}

}  // namespace

// Each branch demands its exact argument count and sets the rate, the channels, the output path
// and the samples; the last checks and the writing are shared. The exit code is 2 for bad
// arguments and 1 when the file cannot be written.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string kind = argv[1];
  std::vector<int16_t> samples;
  uint32_t rate;
  uint16_t channels;
  const char* out;
  if (kind == "tone" && argc == 8) {
    rate = static_cast<uint32_t>(std::atoi(argv[2]));
    channels = static_cast<uint16_t>(std::atoi(argv[3]));
    const size_t frames = static_cast<size_t>(std::atof(argv[4]) * rate);
    const double hz = std::atof(argv[5]), amplitude = std::atof(argv[6]);
    out = argv[7];
    // One value per channel for each frame, all equal, which gives the interleaved order that
    // WriteWav expects.
    for (size_t i = 0; i < frames; ++i)
      for (uint16_t c = 0; c < channels; ++c)
        samples.push_back(static_cast<int16_t>(ToSample(amplitude * std::sin(2 * kPi * hz * i / rate))));
  } else if (kind == "silence" && argc == 6) {
    rate = static_cast<uint32_t>(std::atoi(argv[2]));
    channels = static_cast<uint16_t>(std::atoi(argv[3]));
    // The frame count is cut to a whole number before it is multiplied by the channels, so no
    // frame is left incomplete.
    samples.assign(static_cast<size_t>(std::atof(argv[4]) * rate) * channels, 0);
    out = argv[5];
  } else if (kind == "piece" && argc == 5) {
    rate = static_cast<uint32_t>(std::atoi(argv[2]));
    channels = 2;
    const size_t frames = static_cast<size_t>(std::atof(argv[3]) * rate);
    out = argv[4];
    // A phrase of quarter-second notes; the right voice a fifth above,
    // each note with a short fade in and out.
    static const double kNotes[] = {261.63, 293.66, 329.63, 349.23, 392.00, 349.23, 329.63, 293.66};
    const size_t noteFrames = rate / 4;
    // At a rate of 44100 a note has 11025 frames. Frame 12000 is therefore in the second note,
    // 293.66 Hz, at t = 975 / 11025, about 0.09.
    for (size_t i = 0; i < frames; ++i) {
      const double hz = kNotes[(i / noteFrames) % 8];
      const double t = static_cast<double>(i % noteFrames) / noteFrames;
      // The factor 20 makes each fade last a twentieth of the note, 12.5 ms. The phase below runs
      // on frame numbers of the whole phrase and jumps when the pitch changes; the envelope is
      // near zero there, which hides the jump.
      const double envelope = std::fmin(1.0, std::fmin(t, 1.0 - t) * 20.0);
      const double phase = 2 * kPi * hz * i / rate;
      samples.push_back(static_cast<int16_t>(ToSample(0.4 * envelope * std::sin(phase))));
      samples.push_back(static_cast<int16_t>(ToSample(0.3 * envelope * std::sin(phase * 1.5))));
    }
  } else if (kind == "bells" && argc == 5) {
    rate = static_cast<uint32_t>(std::atoi(argv[2]));
    channels = 1;
    out = argv[4];
    // Synth divides by the rate, so a zero rate is refused before the call here and in the other
    // Synth branches, not only after the chain.
    if (rate == 0 || !Synth::Bells(rate, argv[3], samples)) return Usage();
  } else if (kind == "gears" && argc == 5) {
    rate = static_cast<uint32_t>(std::atoi(argv[2]));
    channels = 1;
    out = argv[4];
    if (rate == 0) return Usage();
    Synth::Gears(rate, std::atof(argv[3]), samples);
  } else if (kind == "noise" && argc == 6) {
    rate = static_cast<uint32_t>(std::atoi(argv[2]));
    channels = 1;
    out = argv[5];
    if (rate == 0 || !Synth::Noise(rate, std::atof(argv[3]), argv[4], samples)) return Usage();
  } else if ((kind == "engine" || kind == "horn") && argc == 6) {
    rate = static_cast<uint32_t>(std::atoi(argv[2]));
    channels = 1;
    out = argv[5];
    if (rate == 0) return Usage();
    (kind == "engine" ? Synth::Engine : Synth::Horn)(rate, std::atof(argv[3]), std::atof(argv[4]), samples);
  } else if (kind == "steam" && argc == 7) {
    rate = static_cast<uint32_t>(std::atoi(argv[2]));
    channels = 1;
    out = argv[6];
    if (rate == 0 || !Synth::Steam(rate, std::atof(argv[3]), std::atof(argv[4]), argv[5], samples)) return Usage();
  } else if (kind == "music" && argc == 5) {
    rate = static_cast<uint32_t>(std::atoi(argv[2]));
    channels = 2;
    out = argv[4];
    if (rate == 0) return Usage();
    Synth::Music(rate, std::atof(argv[3]), samples);
  } else {
    return Usage();
  }
  // Catches a zero rate from the branches that do not test it themselves; atoi also gives 0 for
  // text that is no number. In those branches a zero rate yields no frames, so their loops never
  // divide by it.
  if (rate == 0 || channels == 0 || channels > 2) return Usage();
  if (!WriteWav(out, rate, channels, samples)) {
    std::fprintf(stderr, "soundgen: cannot write %s\n", out);
    return 1;
  }
  return 0;
}
