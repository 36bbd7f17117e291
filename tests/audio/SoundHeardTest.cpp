// End to end through the mixer's WAV output, mixed step by step so the
// file's content is exact.
#include "AudioTestSupport.h"

#include <SoundObject.h>
#include <platform/audio.h>

#include <gtest/gtest.h>

#include <TestSupport.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// Each test mixes into its own WAV file and then reads that file back. Mixing is manual, so time
// passes only in StepMixer calls and a position in the file is simply the number of frames stepped
// before it.
class SoundObjectHeard : public testing::Test {
 protected:
  // Manual mixing and the output path are both set before the device starts. If the start fails,
  // gtest skips the test body but still runs TearDown.
  void SetUp() override {
    Platform::Audio::Reset();
    Platform::Audio::SetManualMixing(true);
    m_Path = TestSupport::MakeScratchFolder("heard") + "/out.wav";
    setenv("PLATFORM_AUDIO_WAV", m_Path.c_str(), 1);
    ASSERT_EQ(AudioTest::StartDirectSound(), S_OK);
  }
  void TearDown() override {
    AudioTest::StopDirectSound();
    unsetenv("PLATFORM_AUDIO_WAV");
    AudioTest::SetExtraResources({});
    Platform::Audio::Reset();
  }

  // The tone has an amplitude of 0.5, and kind 0 makes Create use the wave reader. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<SoundObject> Tone(const char* name, double hz, double seconds, bool is3D) {
    AudioTest::SetExtraResources({{name, AudioTest::PcmWave(1, 44100, AudioTest::Sine(44100, hz, 0.5, seconds))}});
    auto sound = std::make_unique<SoundObject>();
    EXPECT_EQ(sound->Create(name, 0, is3D, false), S_OK);
    return sound;
  }

  // The left channel's RMS between two times, in seconds.
  static double Rms(const AudioTest::WavFile& wav, double from, double to) {
    // Samples are interleaved, so frame * channels is the left one, and dividing by 32768 scales
    // it to -1..1. The range must lie inside the file, since the index is not checked; an empty
    // range gives 0.
    double sum = 0.0;
    size_t n = 0;
    for (size_t frame = static_cast<size_t>(from * wav.rate); frame < static_cast<size_t>(to * wav.rate); ++frame) {
      const double s = wav.samples[frame * wav.channels] / 32768.0;
      sum += s * s;
      ++n;
    }
    return n ? std::sqrt(sum / n) : 0.0;
  }

  // Returns the frame index, not the sample index, or the largest size_t if the rest is silent.
  static size_t FirstSound(const AudioTest::WavFile& wav, double from) {
    for (size_t frame = static_cast<size_t>(from * wav.rate); frame * wav.channels < wav.samples.size(); ++frame)
      if (wav.samples[frame * wav.channels] != 0) return frame;
    return static_cast<size_t>(-1);
  }

  std::string m_Path;
};

// Timeline: silence to 0.5 s, the low tone from 0.5 to 0.9 s, the high tone from 1.0 to 2.0 s. The
// measuring windows keep clear of those edges.
TEST_F(SoundObjectHeard, TwoTonesStartOnTimeAtTheirVolumes) {
  auto low = Tone("A440.WAV", 440.0, 0.4, false);
  auto high = Tone("A880.WAV", 880.0, 1.0, false);
  low->SetVolume(100);
  high->SetVolume(50);
  Platform::Audio::StepMixer(22050);
  ASSERT_EQ(low->PlayBuffer(false), S_OK);
  Platform::Audio::StepMixer(22050);
  ASSERT_EQ(high->PlayBuffer(false), S_OK);
  Platform::Audio::StepMixer(44100);
  Platform::Audio::FlushOutput();

  const AudioTest::WavFile wav = AudioTest::ReadWav(m_Path);
  ASSERT_EQ(wav.rate, 44100u);
  ASSERT_EQ(wav.channels, 2);
  ASSERT_EQ(wav.samples.size(), 88200u * 2);
  const size_t first = FirstSound(wav, 0.0);
  // The low tone has ended by 0.95 s, so the next non-zero sample belongs to the high one.
  const size_t second = FirstSound(wav, 0.95);
  EXPECT_LE(std::labs(static_cast<long>(first) - 22050), static_cast<long>(Platform::Audio::kMixBlockFrames));
  EXPECT_LE(std::labs(static_cast<long>(second) - 44100), static_cast<long>(Platform::Audio::kMixBlockFrames));
  const double ratio = Rms(wav, 1.05, 1.45) / Rms(wav, 0.55, 0.85);
  // 50 percent is -1505 hundredths of a decibel, a factor of about 0.177, and may be off by 1 dB.
  EXPECT_NEAR(20.0 * std::log10(ratio), 20.0 * std::log10(std::pow(10.0, -1505.0 / 2000.0)), 1.0) << ratio;
  EXPECT_NEAR(Rms(wav, 0.55, 0.85), 0.5 / std::sqrt(2.0), 0.01);
}

TEST_F(SoundObjectHeard, ThreeDSoundHalvesAtTwiceItsMinimumDistance) {
  auto sound = Tone("BEEP.WAV", 660.0, 0.5, true);
  ASSERT_EQ(sound->SetObjectProperties(1.0f, 100.0f), S_OK);
  g_pDSListener->SetRolloffFactor(1.0f, DS3D_IMMEDIATE);
  sound->m_pDS3DBuffer->SetPosition(0.0f, 0.0f, 1.0f, DS3D_IMMEDIATE);
  // Looped, because the three steps last 0.6 s and the tone only 0.5 s.
  ASSERT_EQ(sound->PlayBuffer(true), S_OK);
  Platform::Audio::StepMixer(8820);
  sound->m_pDS3DBuffer->SetPosition(0.0f, 0.0f, 2.0f, DS3D_IMMEDIATE);
  Platform::Audio::StepMixer(8820);
  // Beside the listener on the right: the left side is quieter.
  sound->m_pDS3DBuffer->SetPosition(1.0f, 0.0f, 0.0f, DS3D_IMMEDIATE);
  Platform::Audio::StepMixer(8820);
  Platform::Audio::FlushOutput();

  const AudioTest::WavFile wav = AudioTest::ReadWav(m_Path);
  ASSERT_EQ(wav.samples.size(), 3u * 8820 * 2);
  // Each 0.2 s window holds 132 whole periods of 660 Hz, so the two RMS values compare directly.
  const double near = Rms(wav, 0.0, 0.2), far = Rms(wav, 0.2, 0.4);
  EXPECT_NEAR(far / near, 0.5, 0.01);
  double left = 0.0, right = 0.0;
  for (size_t frame = 2 * 8820; frame < 3 * 8820; ++frame) {
    left += std::abs(wav.samples[frame * 2]);
    right += std::abs(wav.samples[frame * 2 + 1]);
  }
  EXPECT_LT(left, right * 0.5);
}

TEST_F(SoundObjectHeard, TheOutputHeaderIsValidAtEveryFlush) {
  auto sound = Tone("HUM.WAV", 220.0, 0.2, false);
  sound->PlayBuffer(true);
  for (int i = 1; i <= 3; ++i) {
    Platform::Audio::StepMixer(1000);
    Platform::Audio::FlushOutput();
    EXPECT_EQ(AudioTest::ReadWav(m_Path).samples.size(), static_cast<size_t>(i) * 1000 * 2);
  }
}

TEST_F(SoundObjectHeard, RealTimeMixingRunsOnItsOwnThread) {
  Platform::Audio::SetManualMixing(false);
  auto sound = Tone("RUN.WAV", 330.0, 0.2, false);
  ASSERT_EQ(sound->PlayBuffer(true), S_OK);
  // The wait is bounded, so a mixer that never runs fails the check below instead of hanging the
  // test.
  for (int i = 0; i < 5000 && Platform::Audio::MixedFrames() < 4410; ++i) Sleep(1);
  EXPECT_GE(Platform::Audio::MixedFrames(), 4410u);
  ASSERT_TRUE(sound->IsPlaying());
  // The mixer thread stops with the device; the file keeps what was mixed.
  sound.reset();
  AudioTest::StopDirectSound();
  // Read after the stop, when the count can no longer grow. TearDown stops the device a second
  // time, which has to be harmless.
  const ULONGLONG mixed = Platform::Audio::MixedFrames();
  EXPECT_EQ(AudioTest::ReadWav(m_Path).samples.size(), mixed * 2);
}

}  // namespace
