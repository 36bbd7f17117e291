/*
 * Decodes WAV and Ogg Vorbis images to mono samples and locates one sound within another by
 * normalised cross-correlation. Both decoders fill an Audio, averaging the channels; Find then
 * brings the sound to the recording's rate and thins both by the same factor. The correlation runs
 * block by block through an FFT, and prefix sums supply the energies that turn raw products into
 * scores. Local peaks above the threshold are finally thinned so that matches lie at least one
 * sound length apart.
 */
#include "SoundMatch.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

namespace SoundMatch {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Both sides are brought down to about this rate before correlating.
constexpr double kWorkRate = 11025.0;
// Seconds of a sound that must lie inside the recording for a match.
constexpr double kShortestOverlap = 4.0;
// Sampling rates a sound buffer can play at (DirectSound's frequency range);
// outside it resampling one side to the other could ask for any amount of
// memory.
constexpr double kLowestRate = 100.0;
constexpr double kHighestRate = 200000.0;

// Both bounds are included, and NaN fails the comparisons, so it is refused as well.
bool PlayableRate(double rate) { return rate >= kLowestRate && rate <= kHighestRate; }

// Reads little-endian bytes on any machine. The top byte is widened to unsigned first, since a
// value of 128 or more shifted by 24 would not fit a signed int. The caller makes sure that four
// bytes are there.
uint32_t Read32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A read position over bytes that it does not own. Reading and seeking keep the position within 0
// to the size, so the subtraction in MemoryRead cannot wrap.
struct Memory {
  const std::vector<unsigned char>* bytes;
  size_t at;
};

// Follows fread: it copies what is left at most and returns the count of whole items, so 0 tells
// the decoder that the end is reached.
size_t MemoryRead(void* out, size_t size, size_t count, void* source) {
  Memory& m = *static_cast<Memory*>(source);
  const size_t wanted = size * count;
  const size_t available = m.bytes->size() - m.at;
  const size_t n = std::min(wanted, available);
  if (n > 0) std::memcpy(out, m.bytes->data() + m.at, n);
  m.at += n;
  return size ? n / size : 0;
}

// Follows fseek: a target before the start or past the end returns -1 and leaves the position
// alone; the end itself is allowed.
int MemorySeek(void* source, ogg_int64_t offset, int whence) {
  Memory& m = *static_cast<Memory*>(source);
  ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<ogg_int64_t>(m.at)
                                                                 : static_cast<ogg_int64_t>(m.bytes->size());
  const ogg_int64_t to = base + offset;
  if (to < 0 || to > static_cast<ogg_int64_t>(m.bytes->size())) return -1;
  m.at = static_cast<size_t>(to);
  return 0;
}

long MemoryTell(void* source) { return static_cast<long>(static_cast<Memory*>(source)->at); }

using Complex = std::complex<double>;

// Transforms in place by the radix-2 method, so the length must be a power of two; Find picks its
// block size accordingly.
void Fft(std::vector<Complex>& a, bool inverse) {
  const size_t n = a.size();
  // Puts the elements into bit-reversed order. The index j counts with its bits mirrored: for n =
  // 8 it runs 4, 2, 6, 1, 5, 3, 7 while i runs from 1 to 7. Swapping only when i < j keeps a pair
  // from being swapped back.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Joins neighbouring transforms of half the length into one of the full length, doubling it each
  // round until it covers the array.
  for (size_t length = 2; length <= n; length <<= 1) {
    const double angle = 2.0 * kPi / static_cast<double>(length) * (inverse ? 1.0 : -1.0);
    const Complex step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += length) {
      Complex w(1.0);
      for (size_t k = 0; k < length / 2; ++k) {
        const Complex u = a[i + k], v = a[i + k + length / 2] * w;
        a[i + k] = u + v;
        a[i + k + length / 2] = u - v;
        w *= step;
      }
    }
  }
  // Dividing by n makes a forward and an inverse transform give back the original values.
  if (inverse)
    for (Complex& x : a) x /= static_cast<double>(n);
}

// Linear resampling to the rate, then box-filter decimation to about the
// working rate.
std::vector<double> Prepare(const Audio& audio, double rate, int factor) {
  std::vector<double> resampled;
  if (audio.rate == rate) {
    resampled.assign(audio.mono.begin(), audio.mono.end());
  } else {
    // The length scales with the rates. Going from 22050 to 44100 Hz doubles it, and output sample
    // 1 lies at 0.5, halfway between input samples 0 and 1.
    const size_t n = static_cast<size_t>(static_cast<double>(audio.mono.size()) * rate / audio.rate);
    resampled.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const double at = static_cast<double>(i) * audio.rate / rate;
      const size_t k = static_cast<size_t>(at);
      const double f = at - static_cast<double>(k);
      // Both neighbours are held at the last sample, since the upper one would otherwise run past
      // the end.
      const double a = audio.mono[std::min(k, audio.mono.size() - 1)];
      const double b = audio.mono[std::min(k + 1, audio.mono.size() - 1)];
      resampled[i] = a + (b - a) * f;
    }
  }
  // Up to factor - 1 samples at the end are dropped. Input shorter than one group gives an empty
  // result, which Find checks for.
  std::vector<double> out(resampled.size() / static_cast<size_t>(factor));
  for (size_t i = 0; i < out.size(); ++i) {
    double sum = 0.0;
    for (int k = 0; k < factor; ++k) sum += resampled[i * static_cast<size_t>(factor) + static_cast<size_t>(k)];
    out[i] = sum / factor;
  }
  return out;
}

}  // namespace

// Walks the chunks and returns at the first data chunk. The format chunk has to come before it,
// because the channels, bits and rate are still zero until then and the data chunk is refused.
bool DecodeWav(const std::vector<unsigned char>& bytes, Audio& out) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return false;
  int channels = 0, bits = 0;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const uint32_t size = Read32(&bytes[at + 4]);
    const size_t body = at + 8;
    // A size that claims more than the image holds is cut to what is there, so a truncated
    // recording still yields its samples.
    const size_t available = std::min<size_t>(size, bytes.size() - body);
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && available >= 16) {
      // Format tag 1 is plain PCM; other encodings are refused.
      if (Read16(&bytes[body]) != 1) return false;
      channels = Read16(&bytes[body + 2]);
      out.channels = channels;
      out.rate = Read32(&bytes[body + 4]);
      bits = Read16(&bytes[body + 14]);
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      if (channels <= 0 || bits != 16 || !PlayableRate(out.rate)) return false;
      // An incomplete frame at the end is dropped by the division.
      const size_t frames = available / (2 * static_cast<size_t>(channels));
      out.mono.resize(frames);
      for (size_t i = 0; i < frames; ++i) {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
          sum += static_cast<int16_t>(Read16(&bytes[body + (i * static_cast<size_t>(channels) + static_cast<size_t>(c)) * 2]));
        // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just below 1.
        out.mono[i] = static_cast<float>(sum / channels / 32768.0);
      }
      return true;
    }
    // Chunks are padded to an even length: a size of 5 moves the position by 8 + 6 = 14 bytes.
    at = body + size + (size & 1);
  }
  return false;
}

bool DecodeOgg(const std::vector<unsigned char>& bytes, Audio& out) {
  Memory memory{&bytes, 0};
  // There is no close callback, as the bytes stay with the caller.
  const ov_callbacks callbacks = {MemoryRead, MemorySeek, nullptr, MemoryTell};
  OggVorbis_File file;
  if (ov_open_callbacks(&memory, &file, nullptr, 0, callbacks) != 0) return false;
  const vorbis_info* info = ov_info(&file, -1);
  const long rate = info ? info->rate : 0;
  out.rate = static_cast<double>(rate);
  out.channels = info ? info->channels : 0;
  out.mono.clear();
  bool ok = out.channels > 0 && PlayableRate(out.rate);
  float** pcm;
  int section = 0;
  while (ok) {
    const long frames = ov_read_float(&file, &pcm, 4096, &section);
    // Zero is the regular end of the stream; a negative value reports an error or a gap in the
    // data and fails the whole decode.
    if (frames <= 0) {
      ok = frames == 0;
      break;
    }
    // A chained stream may change its channels or rate between sections.
    const vorbis_info* now = ov_info(&file, section);
    if (!now || now->channels != out.channels || now->rate != rate) {
      ok = false;
      break;
    }
    for (long i = 0; i < frames; ++i) {
      float sum = 0.0f;
      for (int c = 0; c < out.channels; ++c) sum += pcm[c][i];
      out.mono.push_back(sum / static_cast<float>(out.channels));
    }
  }
  ov_clear(&file);
  return ok;
}

// An image that starts with RIFF goes to the WAV decoder alone; its failure is final and Ogg is
// not tried.
bool Decode(const std::vector<unsigned char>& bytes, Audio& out) {
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "RIFF", 4) == 0) return DecodeWav(bytes, out);
  return DecodeOgg(bytes, out);
}

std::vector<Match> Find(const Audio& recording, const Audio& sound, double threshold) {
  if (recording.rate <= 0.0 || sound.rate <= 0.0 || sound.mono.empty()) return {};
  // Rounds down but never below 1: 44100 Hz gives 4 and a working rate of 11025, 48000 Hz also
  // gives 4 and 12000, and 8000 Hz stays as it is.
  const int factor = std::max(1, static_cast<int>(recording.rate / kWorkRate));
  const double rate = recording.rate / factor;
  const std::vector<double> x = Prepare(recording, recording.rate, factor);
  // Brought to the recording's own rate first, so that the same factor leaves both sides at one
  // working rate.
  std::vector<double> t = Prepare(sound, recording.rate, factor);
  const size_t m = t.size();
  if (m == 0 || x.empty()) return {};
  double mean = 0.0;
  for (double v : t) mean += v;
  mean /= static_cast<double>(m);
  double templateEnergy = 0.0;
  // With a mean of zero, a constant offset in a fully overlapped window adds nothing to the
  // products, so the recording need not be corrected there.
  for (double& v : t) {
    v -= mean;
    templateEnergy += v * v;
  }
  // A constant or silent sound has no shape to match, and its zero energy could not be divided by.
  if (templateEnergy <= 0.0) return {};

  // Prefix sums of the recording and of the sound's energy, for the energy
  // of each window (about its mean) and of the sound's overlapping part.
  std::vector<double> sum(x.size() + 1, 0.0), squares(x.size() + 1, 0.0), soundSquares(m + 1, 0.0);
  for (size_t i = 0; i < x.size(); ++i) {
    sum[i + 1] = sum[i] + x[i];
    squares[i + 1] = squares[i] + x[i] * x[i];
  }
  for (size_t i = 0; i < m; ++i) soundSquares[i + 1] = soundSquares[i] + t[i] * t[i];

  // A sound cut off by the recording's end still counts with enough of it
  // heard.
  const size_t shortest = std::min(m, static_cast<size_t>(kShortestOverlap * rate));
  if (x.size() < shortest) return {};
  const size_t lags = x.size() - shortest + 1;
  // The block is at least four times the sound's length, so that more than three quarters of each
  // transform yields new starts.
  size_t size = 1 << 15;
  while (size < 4 * m) size <<= 1;
  std::vector<Complex> kernel(size, 0.0);
  for (size_t i = 0; i < m; ++i) kernel[i] = t[i];
  Fft(kernel, false);
  std::vector<double> score(lags, 0.0);
  // The transform wraps around, so only starts whose whole sound fits the block are valid. With m
  // = 1000 and a block of 32768, these are the first 31769, and the next block begins right after
  // them.
  const size_t step = size - m + 1;
  std::vector<Complex> block(size);
  for (size_t start = 0; start < lags; start += step) {
    // Samples past the recording's end count as zero, so the missing part of a cut-off sound adds
    // nothing to the product.
    for (size_t i = 0; i < size; ++i) block[i] = start + i < x.size() ? x[start + i] : 0.0;
    Fft(block, false);
    // The conjugate makes this a correlation; a plain product would convolve, matching the sound
    // reversed in time.
    for (size_t i = 0; i < size; ++i) block[i] *= std::conj(kernel[i]);
    Fft(block, true);
    for (size_t k = 0; k < step && start + k < lags; ++k) {
      const size_t at = start + k;
      const size_t overlap = std::min(m, x.size() - at);
      const double s = sum[at + overlap] - sum[at];
      // The energy about the window's mean, from the sum of squares less the squared sum divided
      // by the count.
      const double energy = squares[at + overlap] - squares[at] - s * s / static_cast<double>(overlap);
      const double heard = soundSquares[overlap];
      // Nearly silent windows keep the score 0. Rounding in the prefix sums could leave their
      // energy at zero or below, which would spoil the root and the division.
      if (energy <= heard * 1e-9 || heard <= templateEnergy * 1e-6) continue;
      score[at] = block[k].real() / std::sqrt(energy * heard);
    }
  }

  std::vector<size_t> order;
  for (size_t i = 0; i < lags; ++i) {
    // Asymmetric on purpose of ties: on a run of equal scores only the last one can be a peak.
    const bool peak = (i == 0 || score[i] >= score[i - 1]) && (i + 1 == lags || score[i] > score[i + 1]);
    if (peak && score[i] >= threshold) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return score[a] > score[b]; });
  std::vector<size_t> taken;
  // Goes from the best score down and drops what lies too near a place already taken. With m = 100
  // and peaks at 500, 560 and 650 in falling score, 560 is dropped but 650 stays, as it is
  // measured against 500 alone.
  for (size_t candidate : order) {
    bool near = false;
    for (size_t at : taken)
      if ((candidate > at ? candidate - at : at - candidate) < m) near = true;
    if (!near) taken.push_back(candidate);
  }
  std::sort(taken.begin(), taken.end());
  std::vector<Match> matches;
  for (size_t at : taken) matches.push_back({static_cast<double>(at) / rate, score[at]});
  return matches;
}

}  // namespace SoundMatch
