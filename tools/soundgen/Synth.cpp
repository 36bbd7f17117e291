/*
 * Builds bells, machine and nature noises, music, and engine and horn notes from sine waves and
 * filtered pseudo-random noise. Each public function fills a buffer of doubles at whatever level
 * its formulas give, and Finish scales it to a chosen peak, so the factors inside one function set
 * only the balance between its parts. Gears, Steam and Noise render some extra samples and pass
 * them through Loop before Finish. Functions that take a name return false for an unknown one and
 * leave the output untouched. The result is mono except for Music, which interleaves left and
 * right. The rate is a divisor throughout and must not be zero.
 */
#include "Synth.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace Synth {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A fixed-seed generator, so every build makes the same sounds.
class Random {
 public:
  // A state of zero would stay zero through every shift and xor, so a zero seed is replaced by 1.
  explicit Random(uint64_t seed) : m_State(seed ? seed : 1) {}
  double Next() {  // -1 .. 1
    m_State ^= m_State << 13;
    m_State ^= m_State >> 7;
    m_State ^= m_State << 17;
    // The top 53 bits divided by 2^52 give 0 up to just under 2. Subtracting 1 centres the range,
    // and 1 itself is never reached.
    return static_cast<double>(m_State >> 11) / static_cast<double>(1ull << 52) - 1.0;
  }

 private:
  uint64_t m_State;
};

// The state carries over from one sample to the next, so each filter stage needs an object of its
// own, fed once per sample in order.
struct OnePole {
  double state = 0.0;
  double LowPass(double x, double hz, double rate) {
    // The share of the way to the new input covered in one sample. For 90 Hz at a rate of 44100 it
    // is about 0.0127; a higher cutoff brings it closer to 1, where the input passes almost
    // unchanged.
    const double a = 1.0 - std::exp(-2.0 * kPi * hz / rate);
    state += a * (x - state);
    return state;
  }
};

// Scales to the peak and converts.
void Finish(const std::vector<double>& in, double peak, std::vector<int16_t>& out) {
  // The tiny floor keeps a silent buffer from dividing by zero; it comes out as zeros.
  double highest = 1e-9;
  for (double x : in) highest = std::max(highest, std::fabs(x));
  out.clear();
  out.reserve(in.size());
  // The loudest sample lands on the peak: 0.7 gives 22937. A peak above 1 would not fit into 16
  // bits.
  for (double x : in) out.push_back(static_cast<int16_t>(std::lround(x / highest * peak * 32767.0)));
}

// Folds the `fade` samples past `length` onto the start with an equal-power
// cross-fade, so the result loops seamlessly.
std::vector<double> Loop(const std::vector<double>& in, size_t length, size_t fade) {
  // The input must hold length + fade samples, and the fade must not be longer than the length.
  std::vector<double> out(in.begin(), in.begin() + static_cast<long>(length));
  for (size_t i = 0; i < fade; ++i) {
    const double a = static_cast<double>(i) / static_cast<double>(fade);
    // At i = 0 the output is in[length], the sample that follows the last one kept, so the jump
    // back to the start is continuous. By the end of the fade the original start has taken over.
    // The squared weights add up to 1, which holds the loudness of noise steady.
    out[i] = in[i] * std::sqrt(a) + in[length + i] * std::sqrt(1.0 - a);
  }
  return out;
}

// One bell stroke: inharmonic partials, each with its own decay, and a short
// strike noise.
void AddBell(std::vector<double>& buffer, double rate, double start, double prime, double amplitude,
             double decayScale, Random& random) {
  struct Partial {
    double ratio, level, decay;
  };
  // The ratios are multiples of the prime pitch. The decay is the time in seconds, before
  // decayScale, in which a partial falls to 1/e.
  static const Partial kPartials[] = {{0.5, 0.2, 2.5},  {1.0, 1.0, 2.0},  {1.19, 0.55, 1.6}, {1.51, 0.35, 1.3},
                                      {2.0, 0.7, 1.6},   {2.66, 0.3, 1.1}, {3.01, 0.22, 0.8}, {4.17, 0.12, 0.5}};
  const size_t first = static_cast<size_t>(start * rate);
  const size_t length = static_cast<size_t>(5.0 * decayScale * rate);
  // A stroke that would run past the end of the buffer is cut there, so callers fade out the end
  // themselves.
  for (size_t i = 0; i < length && first + i < buffer.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    // A ramp of 3 ms keeps the onset from clicking.
    const double attack = std::min(1.0, t / 0.003);
    double sum = 0.0;
    for (const Partial& p : kPartials)
      sum += p.level * std::exp(-t / (p.decay * decayScale)) * std::sin(2.0 * kPi * prime * p.ratio * t);
    if (t < 0.01) sum += 0.3 * (1.0 - t / 0.01) * random.Next();
    // Added to what is there, so that earlier strokes ring on under later ones.
    buffer[first + i] += amplitude * attack * sum;
  }
}

}  // namespace

bool Bells(uint32_t rate, const std::string& phrase, std::vector<int16_t>& out) {
  // Four bell pitches and ten rows over them; each phrase has rows of its own
  // and ends on a bell of its own.
  static const double kPitches[4] = {415.30, 369.99, 329.63, 246.94};
  static const int kRows[10][4] = {{2, 0, 1, 3}, {1, 3, 0, 2}, {3, 1, 2, 0}, {0, 2, 3, 1}, {2, 3, 1, 0},
                                   {1, 0, 3, 2}, {3, 2, 0, 1}, {0, 3, 1, 2}, {2, 1, 3, 0}, {3, 0, 2, 1}};
  // Each phrase keeps its own pace and key too, so no phrase lines up with a
  // part of another.
  int firstRow, rows;
  double noteGap, tuning;
  // The row ranges do not overlap: row 0, rows 1 to 2, 3 to 5 and 6 to 9 use up the ten rows. A
  // changed count must keep firstRow + rows within the table.
  if (phrase == "first") {
    firstRow = 0, rows = 1, noteGap = 0.55, tuning = 1.0;
  } else if (phrase == "second") {
    firstRow = 1, rows = 2, noteGap = 0.69, tuning = 1.0595;
  } else if (phrase == "third") {
    firstRow = 3, rows = 3, noteGap = 0.83, tuning = 1.1225;
  } else if (phrase == "hour") {
    firstRow = 6, rows = 4, noteGap = 0.97, tuning = 0.9439;
  } else if (phrase == "strike") {
    firstRow = 0, rows = 0, noteGap = 0.0, tuning = 1.0;
  } else {
    return false;
  }
  // The seed differs for each phrase, for example 6 * 16 + 4 = 100 is added for the hour, so the
  // strike noises differ as well.
  Random random(0x5EED0000u + static_cast<uint64_t>(firstRow * 16 + rows));
  const double rowGap = 0.5, tail = 2.0;
  // No rows means a single low stroke. It would ring for 5.0 * 1.4 = 7 seconds, but the buffer
  // ends at 4.5, hence the fade over the last 0.3 seconds.
  if (rows == 0) {
    std::vector<double> buffer(static_cast<size_t>(4.5 * rate), 0.0);
    AddBell(buffer, rate, 0.0, 98.0, 1.0, 1.4, random);
    for (size_t i = 0; i < buffer.size(); ++i)  // a soft end
      buffer[i] *= std::min(1.0, static_cast<double>(buffer.size() - i) / (0.3 * rate));
    Finish(buffer, 0.85, out);
    return true;
  }
  // One row at a gap of 0.55 takes 4 * 0.55 + 0.5 + 2.0 = 4.7 seconds. The tail lets the last bell
  // ring before the closing fade of half a second.
  const double length = rows * (4 * noteGap + rowGap) + tail;
  std::vector<double> buffer(static_cast<size_t>(length * rate), 0.0);
  double t = 0.0;
  for (int r = 0; r < rows; ++r) {
    for (int n = 0; n < 4; ++n) {
      const bool accent = n == 0;
      AddBell(buffer, rate, t, tuning * kPitches[kRows[firstRow + r][n]], accent ? 1.0 : 0.8, 0.8, random);
      t += noteGap;
    }
    t += rowGap;
  }
  for (size_t i = 0; i < buffer.size(); ++i)
    buffer[i] *= std::min(1.0, static_cast<double>(buffer.size() - i) / (0.5 * rate));
  Finish(buffer, 0.85, out);
  return true;
}

void Gears(uint32_t rate, double seconds, std::vector<int16_t>& out) {
  // Rounded to whole seconds, at least one, so that the 55 Hz hum and the ticks complete their
  // cycles within the loop: 2.4 becomes 2.
  const size_t length = static_cast<size_t>(std::max(1.0, std::round(seconds)) * rate);
  const size_t fade = rate / 20;
  std::vector<double> buffer(length + fade, 0.0);
  Random random(0x6EA55u);
  OnePole rumble, rumble2;
  for (size_t i = 0; i < buffer.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    // Two passes fall off more steeply above 90 Hz than one. They also take away most of the
    // level, which the factor 6.0 below makes up for.
    const double low = rumble2.LowPass(rumble.LowPass(random.Next(), 90.0, rate), 90.0, rate);
    buffer[i] = 6.0 * low + 0.05 * std::sin(2.0 * kPi * 55.0 * t);
  }
  // A tick and a tock each second, clear of the loop's seam.
  const size_t half = rate / 2;
  // The first tick starts at 0.1 seconds, after the 0.05 seconds that Loop blends, and the last
  // starts at least a quarter second before the end. In a loop of one second that leaves two
  // clicks, at 0.1 and 0.6.
  for (size_t start = rate / 10, n = 0; start + half / 2 < length; start += half, ++n) {
    const double hz = n % 2 ? 1650.0 : 2300.0;
    for (size_t i = 0; i < rate / 25; ++i) {
      const double t = static_cast<double>(i) / rate;
      const double env = std::exp(-t / 0.006);
      buffer[start + i] += 0.5 * env * (std::sin(2.0 * kPi * hz * t) + 0.4 * random.Next());
    }
  }
  Finish(Loop(buffer, length, fade), 0.6, out);
}

bool Steam(uint32_t rate, double seconds, double beats, const std::string& kind, std::vector<int16_t>& out) {
  // The name is checked before anything is built, so the last branch in the loop below can only be
  // the wheels.
  if (kind != "chuff" && kind != "wheels" && kind != "idle") return false;
  const size_t length = static_cast<size_t>(std::max(1.0, std::round(seconds)) * rate);
  const size_t fade = rate / 20;
  std::vector<double> buffer(length + fade, 0.0);
  Random random(std::hash<std::string>()(kind) | 1u);
  OnePole low, high;
  // The beats are counted per second; zero or less falls back to one beat a second.
  const double period = beats > 0.0 ? 1.0 / beats : 1.0;
  for (size_t i = 0; i < buffer.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double noise = random.Next();
    if (kind == "idle") {
      // A steady hiss with a slow breathing swell.
      const double band = noise - low.LowPass(noise, 1800.0, rate);
      buffer[i] = 0.35 * band * (0.8 + 0.2 * std::sin(2.0 * kPi * t / seconds));
      continue;
    }
    // The beats fall between the loop's seams.
    const double phase = std::fmod(t + 0.5 * period, period) / period;
    if (kind == "chuff") {
      // A burst of exhaust at each beat, dying away before the next.
      const double env = (1.0 - std::exp(-phase * period / 0.008)) * std::exp(-phase * 6.0);
      buffer[i] = 1.2 * env * high.LowPass(noise, 900.0, rate);
    } else {
      // Two clicks at each rail joint, a rumble between them.
      const double click = std::exp(-phase * period / 0.01) + std::exp(-std::fabs(phase - 0.18) * period / 0.01);
      buffer[i] = 0.6 * click * noise + 3.0 * low.LowPass(noise, 120.0, rate);
    }
  }
  Finish(Loop(buffer, length, fade), 0.6, out);
  return true;
}

bool Noise(uint32_t rate, double seconds, const std::string& kind, std::vector<int16_t>& out) {
  const size_t length = static_cast<size_t>(seconds * rate);
  const size_t fade = rate / 2;
  std::vector<double> buffer(length + fade, 0.0);
  Random random(std::hash<std::string>()(kind) | 1u);
  OnePole a, b, c;
  // Slow modulations repeat with the loop's length.
  auto cycle = [&](size_t i, double times) { return std::sin(2.0 * kPi * times * static_cast<double>(i) / length); };
  // Each kind sets its own peak, which fixes how loud the finished sounds are against one another.
  double peak;
  if (kind == "waterfall") {
    for (size_t i = 0; i < buffer.size(); ++i) {
      const double x = random.Next();
      // The difference of two low-passes of the same noise keeps the band between about 150 and
      // 7000 Hz.
      const double body = a.LowPass(x, 7000.0, rate) - b.LowPass(x, 150.0, rate);
      buffer[i] = body * (1.0 + 0.08 * cycle(i, 7.0) + 0.05 * cycle(i, 19.0));
    }
    peak = 0.7;
  } else if (kind == "river") {
    for (size_t i = 0; i < buffer.size(); ++i) {
      const double x = random.Next();
      const double body = a.LowPass(b.LowPass(x, 1400.0, rate), 2500.0, rate);
      buffer[i] = body * (1.0 + 0.35 * cycle(i, 2.0) + 0.2 * cycle(i, 5.0) + 0.1 * cycle(i, 11.0));
    }
    peak = 0.45;
  } else if (kind == "wind") {
    // Noise through a resonant filter whose centre wanders.
    double low = 0.0, band = 0.0;
    for (size_t i = 0; i < buffer.size(); ++i) {
      // The centre stays within 380 - 250 = 130 and 380 + 250 = 630 Hz, and returns to its
      // starting value after one loop.
      const double centre = 380.0 + 160.0 * cycle(i, 1.0) + 90.0 * cycle(i, 3.0);
      const double f = 2.0 * std::sin(kPi * centre / rate);
      const double x = random.Next();
      // The order matters: low uses the band value of the previous sample, high uses the new low,
      // and band is updated last. The 0.25 is the damping; a smaller value would make the filter
      // ring more sharply.
      low += f * band;
      const double high = x - low - 0.25 * band;
      band += f * high;
      buffer[i] = band * (1.0 + 0.4 * cycle(i, 2.0) + 0.15 * cycle(i, 7.0));
    }
    peak = 0.5;
  } else if (kind == "sea") {
    // Two waves per loop: a swell that brightens, breaks and drains away.
    for (size_t i = 0; i < buffer.size(); ++i) {
      // In a loop of 10 seconds each wave lasts 5. The remainder by length makes the extra samples
      // repeat the start of the first wave, which is what Loop blends them with.
      const double phase = std::fmod(2.0 * static_cast<double>(i % length) / length, 1.0);
      // The swell rises as a square, 0.25 at phase 0.275 and 1 at 0.55, then decays to about 0.07
      // by the end of the wave.
      const double swell = phase < 0.55 ? std::pow(phase / 0.55, 2.0) : std::exp(-(phase - 0.55) * 6.0);
      const double x = random.Next();
      // The cutoff moves with the swell from 300 to 3800 Hz, so a wave gets brighter as well as
      // louder.
      const double bright = a.LowPass(x, 300.0 + 3500.0 * swell, rate);
      const double under = b.LowPass(c.LowPass(x, 200.0, rate), 200.0, rate);
      buffer[i] = bright * (0.15 + swell) + 4.0 * under;
    }
    peak = 0.6;
  } else {
    return false;
  }
  Finish(Loop(buffer, length, fade), peak, out);
  return true;
}

void Music(uint32_t rate, double seconds, std::vector<int16_t>& out) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<double> left(frames, 0.0), right(frames, 0.0);
  Random random(0x3A51Cu);
  // Chords as semitones above A 220 Hz; two seconds each.
  static const int kChords[8][3] = {{3, 7, 10}, {0, 3, 7}, {-4, 0, 3}, {-2, 2, 5},
                                    {3, 7, 10}, {5, 8, 12}, {-4, 0, 3}, {-2, 2, 7}};
  // The steps of the natural minor scale in semitones.
  static const int kScale[7] = {0, 2, 3, 5, 7, 8, 10};
  const double chordLength = 2.0;
  // Twelve semitones double the frequency: 0 gives 220 Hz and 12 gives 440.
  auto hz = [](double semitones) { return 220.0 * std::pow(2.0, semitones / 12.0); };
  const size_t chordFrames = static_cast<size_t>(chordLength * rate);
  // Pads and bass.
  for (size_t i = 0; i < frames; ++i) {
    // Eight chords of two seconds each, so the sequence repeats after 16 seconds.
    const size_t chord = (i / chordFrames) % 8;
    const double t = static_cast<double>(i) / rate;
    const double local = static_cast<double>(i % chordFrames) / rate;
    // Each chord fades in and out over 0.3 seconds and is near silent where the pitches change,
    // which prevents a click there.
    const double env = std::min(1.0, local / 0.3) * std::min(1.0, (chordLength - local) / 0.3);
    double pad = 0.0;
    for (int n = 0; n < 3; ++n) {
      const double f = hz(kChords[chord][n]);
      pad += std::sin(2.0 * kPi * f * t) + 0.3 * std::sin(2.0 * kPi * 2.0 * f * t + 0.5 * n);
    }
    // The bass plays the first note of the chord two octaves lower: 3 - 24 = -21 semitones is
    // about 65.4 Hz.
    const double bass = std::sin(2.0 * kPi * hz(kChords[chord][0] - 24) * t);
    left[i] += 0.09 * env * pad + 0.25 * env * bass;
    right[i] += 0.07 * env * pad + 0.22 * env * bass;
  }
  // A melody of plucked notes walking the scale, a quarter second apart at
  // most, panned from side to side.
  int degree = 7;
  // The melody starts after two seconds and no note begins in the last three, so a piece of five
  // seconds or less has none.
  for (double start = 2.0; start < seconds - 3.0;) {
    // Moves by at most two scale steps and stays within degrees 0 to 13, which are two octaves.
    // Degree 9, for example, is step 2 of the second octave: 3 + 12 + 12 = 27 semitones, about
    // 1046.5 Hz.
    degree = std::max(0, std::min(13, degree + static_cast<int>(std::lround(random.Next() * 2.0))));
    const double f = hz(kScale[degree % 7] + 12 * (degree / 7) + 12);
    const double length = 0.9;
    // The pan swings between 0.15 and 0.85, so neither side falls silent.
    const double pan = 0.5 + 0.35 * std::sin(start * 0.4);
    const size_t first = static_cast<size_t>(start * rate);
    for (size_t i = 0; i < static_cast<size_t>(length * rate) && first + i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      const double v = std::min(1.0, t / 0.005) * std::exp(-t / 0.25) *
                       (std::sin(2.0 * kPi * f * t) + 0.25 * std::sin(4.0 * kPi * f * t));
      left[first + i] += 0.22 * (1.0 - pan) * v;
      right[first + i] += 0.22 * pan * v;
    }
    // Next is evenly spread over -1 to 1, so about a third of the gaps are half a second and the
    // others a quarter. A note lasts 0.9 seconds and overlaps those that follow.
    start += random.Next() > 0.3 ? 0.5 : 0.25;
  }
  std::vector<double> mixed(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The whole piece fades in over one second and out over the last two.
    const double fade = std::min(1.0, std::min(t / 1.0, (seconds - t) / 2.0));
    mixed[2 * i] = left[i] * fade;
    mixed[2 * i + 1] = right[i] * fade;
  }
  // Both channels are scaled together, which preserves the balance between left and right.
  Finish(mixed, 0.7, out);
}

void Engine(uint32_t rate, double seconds, double hz, std::vector<int16_t>& out) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  // Seeded from the pitch, so the roughness differs between pitches but repeats for the same one.
  Random random(static_cast<uint64_t>(hz * 1000.0));
  OnePole rough;
  std::vector<double> buffer;
  buffer.reserve(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double sum = 0.0;
    // Harmonics weaken with their number and even ones are reduced further: the second has 1 / 3.2
    // = 0.31, slightly less than the third with 0.33.
    for (int h = 1; h <= 8; ++h) sum += std::sin(2.0 * kPi * hz * h * t) / (h * (h % 2 ? 1.0 : 1.6));
    const double grit = rough.LowPass(random.Next(), hz * 4.0, rate);
    // The noise changes the loudness of the tone and is not added to it, so it is heard as
    // unevenness, not as hiss.
    buffer.push_back(sum * (1.0 + 0.3 * grit));
  }
  Finish(buffer, 0.7, out);
}

void Horn(uint32_t rate, double seconds, double hz, std::vector<int16_t>& out) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<double> buffer;
  buffer.reserve(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // Rises over 20 ms and falls over the last 50 ms, so the note neither starts nor stops with a
    // click.
    const double envelope = std::min(1.0, t / 0.02) * std::min(1.0, (seconds - t) / 0.05);
    double sum = 0.0;
    // Two reeds sound together, the second about a major third higher: 300 Hz is joined by 378.
    for (double pitch : {hz, hz * 1.26}) {
      double reed = 0.0;
      for (int h = 1; h <= 6; ++h) reed += std::sin(2.0 * kPi * pitch * h * t) / h;
      sum += reed;
    }
    buffer.push_back(envelope * sum);
  }
  Finish(buffer, 0.8, out);
}

}  // namespace Synth
