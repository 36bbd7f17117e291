// Mixing: resampling, volume, pan and 3D attenuation of every playing
// buffer, summed into the primary format and written to the output.
#include "Mixer.h"

#include <platform/audio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace Platform {
namespace Audio {

namespace {

// The WAV output: PCM appended to a file, its header rewritten at each flush.
class WavOutput {
 public:
  ~WavOutput() { Close(); }

  // Counts as open even without a path or when the file cannot be created, so mixing still
  // advances and keeps a format while Write discards the data.
  void Open(const WAVEFORMATEX& format) {
    Close();
    opened_ = true;
    const char* path = std::getenv("PLATFORM_AUDIO_WAV");
    format_ = format;
    dataBytes_ = 0;
    if (!path || !*path) return;
    file_ = (std::fopen)(path, "wb");  // a Linux path, so not the Windows-path fopen
    if (file_) WriteHeader();
  }

  bool IsOpen() const { return opened_; }
  const WAVEFORMATEX& Format() const { return format_; }

  void Write(const void* data, size_t bytes) {
    if (!file_) return;
    std::fwrite(data, 1, bytes, file_);
    dataBytes_ += static_cast<DWORD>(bytes);
  }

  // Brings the sizes in the header up to date, so the file is a complete WAV up to this moment.
  void Flush() {
    if (!file_) return;
    WriteHeader();
    std::fflush(file_);
  }

  void Close() {
    if (file_) {
      Flush();
      std::fclose(file_);
      file_ = nullptr;
    }
    opened_ = false;
  }

 private:
  void WriteHeader() {
    auto put32 = [](BYTE* p, DWORD v) { std::memcpy(p, &v, 4); };
    BYTE header[44];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36, so 1000 data bytes give 1036.
    put32(header + 4, 36 + dataBytes_);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    // The first 16 bytes of WAVEFORMATEX match the PCM format chunk; cbSize is left out.
    std::memcpy(header + 20, &format_, 16);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, dataBytes_);
    const long end = std::ftell(file_);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof(header), file_);
    // Returns to the append position. At the first call the file is empty and end is 0, so writing
    // continues at 44, behind the header.
    std::fseek(file_, end < 44 ? 44 : end, SEEK_SET);
  }

  FILE* file_ = nullptr;
  bool opened_ = false;
  WAVEFORMATEX format_{};
  DWORD dataBytes_ = 0;
};

// State of the mixing itself, used under the mixer lock; stop is atomic. The accumulator and block
// are kept between calls to reuse their memory.
struct Runtime {
  WavOutput output;
  ULONGLONG mixedFrames = 0;
  bool manual = false;
  ULONGLONG pacedMilliseconds = 0;  // audio time handed out by presents
  DWORD pacedPresents = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::condition_variable wake;
  std::vector<float> accumulator;
  std::vector<BYTE> block;
};

Runtime& Run() {
  static auto* runtime = new Runtime;  // outlives static destruction
  return *runtime;
}

float Gain(LONG hundredthsOfDecibel) {
  if (hundredthsOfDecibel <= DSBVOLUME_MIN) return 0.0f;
  // Dividing by 2000 combines 100 units a decibel with 20 decibels a factor of ten: -600 gives
  // 10^-0.3, about 0.5.
  return std::pow(10.0f, static_cast<float>(hundredthsOfDecibel) / 2000.0f);
}

struct Vec {
  float x, y, z;
};
Vec Sub(const D3DVECTOR& a, const D3DVECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Length(const Vec& a) { return std::sqrt(Dot(a, a)); }

// Left and right gains of a voice from its volume, pan and 3D placement.
void VoiceGains(const MixerState& state, const Voice& voice, float& left, float& right) {
  const float gain = Gain(voice.volume) * Gain(state.primaryVolume);
  left = right = gain;
  if (!(voice.flags & DSBCAPS_CTRL3D)) {
    // Pan only weakens the opposite side: a pan of 1000 leaves the right alone and scales the left
    // by about 0.32.
    if (voice.pan > 0) left *= Gain(-voice.pan);
    if (voice.pan < 0) right *= Gain(voice.pan);
    return;
  }
  const DS3DBUFFER& p = voice.params;
  // With 3D processing disabled only the volumes apply, and pan is not consulted.
  if (p.dwMode == DS3DMODE_DISABLE) return;
  const DS3DLISTENER& l = state.listener;
  Vec offset = p.dwMode == DS3DMODE_HEADRELATIVE ? Vec{p.vPosition.x, p.vPosition.y, p.vPosition.z}
                                                 : Sub(p.vPosition, l.vPosition);
  const float distance = Length(offset);
  // Inverse-distance roll-off beyond the minimum distance, constant past the
  // maximum distance.
  const float minimum = std::max(p.flMinDistance, DS3D_MINDISTANCEFACTOR);
  // The upper limit is never below the minimum, so a maximum set too small cannot raise the gain
  // above 1.
  const float clamped = std::min(distance, std::max(p.flMaxDistance, minimum));
  float attenuation = 1.0f;
  // With a minimum of 1 and a roll-off of 1, a distance of 4 gives 1 / (1 + 3) = 0.25.
  if (clamped > minimum) attenuation = minimum / (minimum + l.flRolloffFactor * (clamped - minimum));
  // Tests the unclamped distance, since the clamped one never shows that the maximum was passed.
  if ((voice.flags & DSBCAPS_MUTE3DATMAXDISTANCE) && distance > p.flMaxDistance) attenuation = 0.0f;
  left *= attenuation;
  right *= attenuation;
  // A sound exactly at the listener has no direction, and the divisions below need a distance
  // above zero.
  if (distance <= 0.0f) return;
  // Pan by the side of the listener the sound is on (left-handed axes: the
  // right-hand direction is top x front).
  float sideways;
  if (p.dwMode == DS3DMODE_HEADRELATIVE) {
    sideways = offset.x / distance;
  } else {
    Vec front{l.vOrientFront.x, l.vOrientFront.y, l.vOrientFront.z};
    Vec top{l.vOrientTop.x, l.vOrientTop.y, l.vOrientTop.z};
    // With the default orientation, top (0,1,0) x front (0,0,1) is (1,0,0), so positive x is on
    // the right.
    Vec rightAxis = Cross(top, front);
    const float axisLength = Length(rightAxis);
    // The cosine of the angle to the right-hand axis, from -1 to 1. Parallel front and top vectors
    // give no axis, and the sound stays centred.
    sideways = axisLength > 0.0f ? Dot(offset, rightAxis) / (axisLength * distance) : 0.0f;
  }
  // A sound fully to the right keeps 0.3 of its left gain; the far ear is never silenced by
  // direction alone.
  if (sideways > 0.0f) left *= 1.0f - 0.7f * sideways;
  if (sideways < 0.0f) right *= 1.0f + 0.7f * sideways;
}

// Gives one sample as a float from -1 to just below 1. Unsigned 8-bit data is centred on 128, and
// mono data answers for both channels.
float Sample(const Voice& voice, DWORD frame, int channel) {
  const WAVEFORMATEX& f = voice.format;
  const BYTE* p = voice.memory.data() + static_cast<size_t>(frame) * f.nBlockAlign;
  const int c = f.nChannels == 1 ? 0 : channel;
  if (f.wBitsPerSample == 8) return (static_cast<float>(p[c]) - 128.0f) / 128.0f;
  int16_t value;
  std::memcpy(&value, p + 2 * c, 2);
  return static_cast<float>(value) / 32768.0f;
}

// Adds a voice to the accumulator rather than overwriting it, so voices can be mixed in turn.
// Position is a fractional source frame, and each output sample is interpolated between two
// neighbours.
void MixVoice(const MixerState& state, Voice& voice, float* out, DWORD frames, DWORD outRate, int outChannels) {
  const DWORD count = voice.Frames();
  if (count == 0) {
    voice.playing = false;
    return;
  }
  float left, right;
  VoiceGains(state, voice, left, right);
  // Source frames per output frame: 22050 Hz into 44100 Hz steps by 0.5, so every second output
  // sample falls halfway between two frames.
  const double step = static_cast<double>(voice.frequency) / outRate;
  for (DWORD i = 0; i < frames && voice.playing; ++i) {
    const DWORD index = static_cast<DWORD>(voice.position);
    const float t = static_cast<float>(voice.position - index);
    DWORD next = index + 1;
    // Past the last frame a loop blends into its first frame, while a one-shot repeats its last
    // one.
    if (next >= count) next = voice.looping ? 0 : index;
    for (int c = 0; c < 2; ++c) {
      const float a = Sample(voice, index, c), b = Sample(voice, next, c);
      const float s = (a + (b - a) * t) * (c == 0 ? left : right);
      if (outChannels == 2) out[i * 2 + c] += s;
      else if (c == 0) out[i] += s * 0.5f;
      else out[i] += s * 0.5f;
    }
    voice.position += step;
    if (voice.position >= count) {
      if (voice.looping) {
        // Keeps the overshoot so that the loop does not drift: with 100 frames, 100.5 continues at
        // 0.5.
        voice.position = std::fmod(voice.position, static_cast<double>(count));
      } else {
        voice.playing = false;
        voice.position = 0.0;
      }
    }
  }
}

// Mixes in real time. The number of blocks due comes from the time since the start, so late or
// early wake-ups do not add up to drift.
void MixThread() {
  Runtime& run = Run();
  auto start = std::chrono::steady_clock::now();
  ULONGLONG done = 0;
  auto lastFlush = start;
  std::unique_lock<std::mutex> lock(Mixer().lock);
  while (!run.stop) {
    // The wait releases the mixer lock, which is otherwise held throughout; this is when other
    // threads can change voices.
    run.wake.wait_for(lock, std::chrono::milliseconds(10));
    if (run.stop || run.manual) break;
    const auto now = std::chrono::steady_clock::now();
    const DWORD rate = Mixer().primaryFormat.nSamplesPerSec;
    const ULONGLONG due =
        static_cast<ULONGLONG>(std::chrono::duration<double>(now - start).count() * rate) / kMixBlockFrames;
    // After a stall, skip ahead instead of mixing a burst.
    if (due > done + 50) done = due - 1;
    for (; done < due; ++done) MixLocked(kMixBlockFrames);
    if (now - lastFlush > std::chrono::milliseconds(500)) {
      run.output.Flush();
      lastFlush = now;
    }
  }
}

// Needs the lock held and returns with it held, but gives it up in between, so mixer state may
// change during the call.
void StopThread(std::unique_lock<std::mutex>& lock) {
  Runtime& run = Run();
  if (!run.thread.joinable()) return;
  run.stop = true;
  run.wake.notify_all();
  // The thread must take the lock again to leave its wait, so joining with it held would deadlock.
  lock.unlock();
  run.thread.join();
  lock.lock();
  // Cleared so that a thread started later does not end at once.
  run.stop = false;
}

// Milliseconds of audio mixed at each device present, from
// PLATFORM_AUDIO_PACE; 0 (real-time mixing) when unset or not a number from
// 1 to 10000.
DWORD PaceMilliseconds() {
  const char* text = std::getenv("PLATFORM_AUDIO_PACE");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  // The whole text must be a number, so "20ms" counts as unset.
  if (*end != '\0' || value == 0 || value > 10000) return 0;
  return static_cast<DWORD>(value);
}

}  // namespace

// Created at first use with 44100 Hz 16-bit stereo, and never freed, so it stays usable during
// static destruction.
MixerState& Mixer() {
  static auto* state = [] {
    auto* s = new MixerState;
    s->primaryFormat = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    s->listener = DefaultListener();
    return s;
  }();
  return *state;
}

DS3DBUFFER Default3DBuffer() {
  DS3DBUFFER p{};
  p.dwSize = sizeof(DS3DBUFFER);
  p.dwInsideConeAngle = DS3D_DEFAULTCONEANGLE;
  p.dwOutsideConeAngle = DS3D_DEFAULTCONEANGLE;
  p.vConeOrientation = {0.0f, 0.0f, 1.0f};
  p.lConeOutsideVolume = DS3D_DEFAULTCONEOUTSIDEVOLUME;
  p.flMinDistance = DS3D_DEFAULTMINDISTANCE;
  p.flMaxDistance = DS3D_DEFAULTMAXDISTANCE;
  p.dwMode = DS3DMODE_NORMAL;
  return p;
}

DS3DLISTENER DefaultListener() {
  DS3DLISTENER l{};
  l.dwSize = sizeof(DS3DLISTENER);
  l.vOrientFront = {0.0f, 0.0f, 1.0f};
  l.vOrientTop = {0.0f, 1.0f, 0.0f};
  l.flDistanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
  l.flRolloffFactor = DS3D_DEFAULTROLLOFFFACTOR;
  l.flDopplerFactor = DS3D_DEFAULTDOPPLERFACTOR;
  return l;
}

// Starts the real-time thread unless one exists or something else drives the mixing: StepMixer in
// manual mode, or OnDevicePresent when a pace is set.
void EnsureMixing() {
  Runtime& run = Run();
  if (run.manual || run.thread.joinable() || PaceMilliseconds() > 0) return;
  run.thread = std::thread(MixThread);
}

// Only the last device stops the thread and closes the output; the next mix then opens it again
// with the primary format of that time.
void DeviceReleased() {
  std::unique_lock<std::mutex> lock(Mixer().lock);
  if (--Mixer().devices > 0) return;
  StopThread(lock);
  Run().output.Close();
}

// The one place where audio is produced, for the thread, StepMixer and OnDevicePresent alike. The
// caller holds the mixer lock.
void MixLocked(DWORD frames) {
  MixerState& state = Mixer();
  Runtime& run = Run();
  if (!run.output.IsOpen()) {
    run.output.Open(state.primaryFormat);
    // The frame count belongs to the current output and restarts with it.
    run.mixedFrames = 0;
  }
  // The output keeps the format it opened with.
  const WAVEFORMATEX& format = run.output.Format();
  const int channels = format.nChannels;
  run.accumulator.assign(static_cast<size_t>(frames) * channels, 0.0f);
  for (Voice* voice : state.voices) {
    if (voice->playing && !voice->lost)
      MixVoice(state, *voice, run.accumulator.data(), frames, format.nSamplesPerSec, channels);
  }
  run.block.resize(static_cast<size_t>(frames) * format.nBlockAlign);
  for (size_t i = 0; i < run.accumulator.size(); ++i) {
    // Voices are summed without limit and clipped only here: two at 0.8 make 1.6, which is written
    // as full scale.
    const float s = std::clamp(run.accumulator[i], -1.0f, 1.0f);
    if (format.wBitsPerSample == 8) {
      // Silence is 128, and the extremes become 1 and 255.
      run.block[i] = static_cast<BYTE>(std::lround(s * 127.0f) + 128);
    } else {
      const int16_t v = static_cast<int16_t>(std::lround(s * 32767.0f));
      std::memcpy(&run.block[i * 2], &v, 2);
    }
  }
  run.output.Write(run.block.data(), run.block.size());
  run.mixedFrames += frames;
}

// Applies held-back listener and voice settings together. The caller holds the lock, so no block
// is mixed with only some of them changed.
void CommitDeferredLocked() {
  MixerState& state = Mixer();
  if (state.listenerPending) state.listener = state.pendingListener;
  state.listenerPending = false;
  for (Voice* voice : state.voices) {
    if (voice->hasPending) voice->params = voice->pending;
    voice->hasPending = false;
  }
}

void SetDevicePresent(bool present) {
  std::lock_guard<std::mutex> guard(Mixer().lock);
  Mixer().devicePresent = present;
}

void SetPrimaryVolumeControlRefused(bool refused) {
  std::lock_guard<std::mutex> guard(Mixer().lock);
  Mixer().primaryVolumeRefused = refused;
}

void SetSpeakerConfig(DWORD config, bool fails) {
  std::lock_guard<std::mutex> guard(Mixer().lock);
  Mixer().speakerConfig = config;
  Mixer().speakerConfigFails = fails;
}

void SetManualMixing(bool manual) {
  std::unique_lock<std::mutex> lock(Mixer().lock);
  // Set before the thread is stopped, because StopThread gives up the lock and EnsureMixing must
  // not start another meanwhile. Switching it off starts no thread here.
  Run().manual = manual;
  if (manual) StopThread(lock);
}

void StepMixer(DWORD frames) {
  std::lock_guard<std::mutex> guard(Mixer().lock);
  MixLocked(frames);
}

void OnDevicePresent() {
  const DWORD pace = PaceMilliseconds();
  if (pace == 0) return;
  std::lock_guard<std::mutex> guard(Mixer().lock);
  if (Mixer().devices == 0) return;
  Runtime& run = Run();
  const DWORD rate = run.output.IsOpen() ? run.output.Format().nSamplesPerSec : Mixer().primaryFormat.nSamplesPerSec;
  // A new output starts its paced time from zero.
  if (!run.output.IsOpen()) run.pacedMilliseconds = 0;
  // Whole frames of the time handed out so far, so no fraction is lost.
  const ULONGLONG before = run.pacedMilliseconds * rate / 1000;
  run.pacedMilliseconds += pace;
  // At 44100 Hz and 16 ms a present, the totals are 705 and then 1411, so the presents mix 705 and
  // 706 frames.
  const ULONGLONG after = run.pacedMilliseconds * rate / 1000;
  MixLocked(static_cast<DWORD>(after - before));
  if (++run.pacedPresents % 25 == 0) run.output.Flush();
}

ULONGLONG MixedFrames() {
  std::lock_guard<std::mutex> guard(Mixer().lock);
  return Run().mixedFrames;
}

void FlushOutput() {
  std::lock_guard<std::mutex> guard(Mixer().lock);
  Run().output.Flush();
}

// The next mix opens the output anew, which truncates a file at the same path.
void CloseOutput() {
  std::lock_guard<std::mutex> guard(Mixer().lock);
  Run().output.Close();
}

// Marks each voice lost, stops it and wipes its memory. MixLocked skips a voice for as long as it
// stays lost.
void LoseBuffers(int restoreFailures) {
  std::lock_guard<std::mutex> guard(Mixer().lock);
  Mixer().restoreFailures = restoreFailures;
  for (Voice* voice : Mixer().voices) {
    voice->lost = true;
    voice->playing = false;
    std::fill(voice->memory.begin(), voice->memory.end(), 0);
  }
}

// Restores the test settings and ends mixing; voices, listener, primary format and device count
// stay as they are.
void Reset() {
  std::unique_lock<std::mutex> lock(Mixer().lock);
  MixerState& state = Mixer();
  state.devicePresent = true;
  state.primaryVolumeRefused = false;
  state.speakerConfig = DSSPEAKER_STEREO;
  state.speakerConfigFails = false;
  state.restoreFailures = 0;
  Run().manual = false;
  StopThread(lock);
  Run().output.Close();
}

}  // namespace Audio
}  // namespace Platform
