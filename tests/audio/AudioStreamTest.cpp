// Streaming back ends: the ring buffer, the Ogg stream with its decode and
// watcher threads, and the DirectShow track with its play thread. The mixer
// is stepped and the millisecond clock moved by hand, 10 ms at a time.
#include "AudioTestSupport.h"

#include <DirectShowObject.h>
#include <DirectSound.h>
#include <OggStream.h>
#include <platform/audio.h>
#include <platform/paths.h>
#include <platform/testing.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <TestSupport.h>

#include <cstdlib>
#include <functional>
#include <memory>

using AudioTest::LogText;
using testing::HasSubstr;

namespace {

class AudioStream : public testing::Test {
 protected:
  void SetUp() override {
    Platform::Audio::Reset();
    Platform::Audio::SetManualMixing(true);
    Platform::SetManualClock(true);
    m_Path = TestSupport::MakeScratchFolder("stream") + "/out.wav";
    setenv("PLATFORM_AUDIO_WAV", m_Path.c_str(), 1);
    ASSERT_EQ(AudioTest::StartDirectSound(), S_OK);
    AudioTest::ClearLog();
  }
  void TearDown() override {
    AudioTest::StopDirectSound();
    unsetenv("PLATFORM_AUDIO_WAV");
    Platform::ResetClocks();
    Platform::Audio::Reset();
  }

  // Moves sound and clock on by 10 ms, and gives the threads a moment.
  static void Tick() {
    Platform::AdvanceClock(10000);
    Platform::Audio::StepMixer(441);
    Sleep(1);
  }

  // Ticks until the condition holds; false when it never does in `ticks`.
  static bool TickUntil(const std::function<bool()>& condition, int ticks) {
    for (int i = 0; i < ticks; ++i) {
      if (condition()) return true;
      Tick();
    }
    return condition();
  }

  // Waits in real time, without moving sound or clock.
  static bool WaitUntil(const std::function<bool()>& condition) { return TestSupport::WaitUntil(condition); }

  static std::vector<int16_t> DecodeAll(const char* name) {
    COggSoundRead reader;
    EXPECT_EQ(reader.Open(0, name), S_OK);
    std::vector<int16_t> pcm(reader.GetSize() / 2);
    UINT got = 0;
    reader.Read(reader.GetSize(), reinterpret_cast<BYTE*>(pcm.data()), &got);
    return pcm;
  }

  // Index of the first sample of the output that is not silent.
  static size_t Onset(const std::vector<int16_t>& samples) {
    size_t i = 0;
    while (i < samples.size() && samples[i] == 0) ++i;
    return i & ~static_cast<size_t>(1);
  }

  std::string m_Path;
};

TEST_F(AudioStream, RingAccountingAndTheWrap) {
  DirectSoundStream stream;
  const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  ASSERT_TRUE(stream.Create(g_pDS, format));
  const DWORD ring = stream.GetRingSize();
  EXPECT_EQ(ring, 3u * 176400);
  EXPECT_EQ(stream.m_Desc.dwFlags, 0x10182u);
  EXPECT_EQ(stream.GetAvailableSize(), ring);  // W = P = 0

  std::vector<BYTE> data(ring + 4, 0x22);
  EXPECT_FALSE(stream.AddSoundData(data.data(), ring + 4));
  EXPECT_THAT(LogText(), HasSubstr("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n"));
  EXPECT_EQ(stream.GetAvailableSize(), ring);
  EXPECT_FALSE(stream.AddSoundData(nullptr, 4));
  EXPECT_FALSE(stream.AddSoundData(data.data(), 0));

  ASSERT_TRUE(stream.AddSoundData(data.data(), ring - 400));
  EXPECT_EQ(stream.GetAvailableSize(), 400u);
  ASSERT_TRUE(stream.Play());
  Platform::Audio::StepMixer(250);  // the play cursor moves 1000 bytes
  EXPECT_EQ(stream.GetAvailableSize(), 1400u);
  std::vector<BYTE> wrap(800, 0x33);
  ASSERT_TRUE(stream.AddSoundData(wrap.data(), 800));
  EXPECT_EQ(stream.m_dwWriteOffset, 400u);
  EXPECT_EQ(stream.m_dwBytesWritten, ring + 400);
  void *p1, *p2;
  DWORD n1, n2;
  ASSERT_EQ(stream.m_pSoundBuffer->Lock(ring - 404, 808, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(static_cast<BYTE*>(p1)[0], 0x22);
  EXPECT_EQ(static_cast<BYTE*>(p1)[4], 0x33);
  EXPECT_EQ(static_cast<BYTE*>(p2)[399], 0x33);
  EXPECT_EQ(static_cast<BYTE*>(p2)[400], 0x22);  // written before the wrap
  stream.m_pSoundBuffer->Unlock(p1, n1, p2, n2);
  EXPECT_TRUE(stream.Stop());
  EXPECT_EQ(stream.GetAvailableSize(), ring);
}

TEST_F(AudioStream, AMutedStreamKeepsAVolumeSetMeanwhile) {
  DirectSoundStream stream;
  ASSERT_TRUE(stream.Create(g_pDS, {WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0}));
  stream.SetVolume(50);
  stream.ToggleMute();
  EXPECT_EQ(stream.m_uSavedVolume, 50u);  // read back from the buffer
  EXPECT_EQ(stream.GetVolume(), 0u);
  stream.SetVolume(25);
  EXPECT_EQ(stream.GetVolume(), 0u);
  stream.ToggleMute();
  EXPECT_EQ(stream.GetVolume(), 25u);
}

TEST_F(AudioStream, AnOggTrackPlaysToItsEndThenSilenceAndStops) {
  COggStream track;
  ASSERT_TRUE(track.Init());
  ASSERT_TRUE(track.Open("short.ogg"));
  track.Play(false);
  EXPECT_TRUE(track.IsPlaying());
  // The whole track and its silence fit the ring: let the decoder queue it
  // all before the sound moves, so a slow machine cannot starve the ring.
  ASSERT_TRUE(WaitUntil([&] { return track.GetState() == 3; }));
  ASSERT_TRUE(TickUntil([&] { return !track.IsPlaying(); }, 300));
  EXPECT_EQ(track.GetState(), 1);
  EXPECT_FALSE(track.m_pStream->IsBufferPlaying());
  Platform::Audio::FlushOutput();

  const std::vector<int16_t> pcm = DecodeAll("short.ogg");
  const std::vector<int16_t> out = AudioTest::ReadWav(m_Path).samples;
  const size_t onset = Onset(out);
  ASSERT_GE(out.size(), onset + pcm.size() + 17640 / 2);
  for (size_t i = 0; i < pcm.size(); ++i) ASSERT_NEAR(out[onset + i], pcm[i], 2) << i;
  // The 0.1 s of silence follows, and nothing after the stop.
  for (size_t i = onset + pcm.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST_F(AudioStream, ALoopingOggTrackStartsOverWithoutAGap) {
  COggStream track;
  ASSERT_TRUE(track.Init());
  ASSERT_TRUE(track.Open("short.ogg"));
  track.Play(true);
  ASSERT_TRUE(WaitUntil([&] { return track.m_pStream->GetAvailableSize() <= 81920; }));  // ring full
  for (int i = 0; i < 160; ++i) Tick();  // 1.6 s: more than two rounds, less than the ring
  EXPECT_TRUE(track.IsPlaying());
  EXPECT_EQ(track.GetState(), 4);
  Platform::Audio::FlushOutput();

  const std::vector<int16_t> pcm = DecodeAll("short.ogg");
  const std::vector<int16_t> out = AudioTest::ReadWav(m_Path).samples;
  const size_t onset = Onset(out);
  ASSERT_GT(out.size(), onset + 2 * pcm.size() + 1000);
  for (size_t i = onset; i < out.size(); ++i) ASSERT_NEAR(out[i], pcm[(i - onset) % pcm.size()], 2) << i;
}

TEST_F(AudioStream, PlayingAgainRestartsFromTheStart) {
  COggStream track;
  ASSERT_TRUE(track.Init());
  ASSERT_TRUE(track.Open("long.ogg"));
  track.Play(false);
  for (int i = 0; i < 30; ++i) Tick();
  track.Play(false);
  EXPECT_EQ(track.GetState(), 2);
  DWORD play = 1;
  track.m_pStream->m_pSoundBuffer->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 0u);
  // Decoded again from the start: at most one ring ahead of the play cursor.
  EXPECT_LE(track.GetPosition(), 3.0);
}

TEST_F(AudioStream, AnUnderrunIsRefilledAndRestarted) {
  COggStream track;
  ASSERT_TRUE(track.Init());
  ASSERT_TRUE(track.Open("long.ogg"));  // longer than the ring
  track.Play(false);
  ASSERT_TRUE(WaitUntil([&] { return track.m_pStream->GetAvailableSize() <= 81920; }));
  // The clock runs far past what was written: the watcher stops the ring.
  const DWORD started = track.m_pStream->GetStartTime();
  Platform::AdvanceClock(5000000);
  ASSERT_TRUE(WaitUntil([&] { return track.m_pStream->GetStartTime() != started; }));
  EXPECT_TRUE(track.m_pStream->IsBufferPlaying());
  EXPECT_TRUE(track.IsPlaying());
  EXPECT_EQ(track.GetState(), 2);
}

TEST_F(AudioStream, TenFailedFillsLeaveTheTrackIdle) {
  COggStream track;
  ASSERT_TRUE(track.Init());
  ASSERT_TRUE(track.Open("long.ogg"));
  Platform::Audio::LoseBuffers(1000000);  // every fill fails from now on
  track.Play(false);
  ASSERT_TRUE(WaitUntil([] { return LogText().find("OggStream::Run NumFails >= 10\n") != std::string::npos; }))
      << LogText();
  ASSERT_TRUE(WaitUntil([&] { return !track.IsPlaying(); }));
  EXPECT_THAT(LogText(), HasSubstr("m_pSoundBuffer->Lock FAILED: 88780096\n"));
  track.SetVolume(30);  // still usable for volume and stop
  EXPECT_TRUE(track.Stop());
}

TEST_F(AudioStream, OpeningAMissingOggFileFails) {
  COggStream track;
  ASSERT_TRUE(track.Init());
  EXPECT_FALSE(track.Open("absent.ogg"));
  EXPECT_THAT(LogText(), HasSubstr("m_pOggStream->Open 0 absent.ogg FAILED: 80004005\n"));
}

class AudioStreamDirectShow : public AudioStream {
 protected:
  std::string WriteWave(const std::string& name, double seconds) {
    const std::string folder = TestSupport::MakeScratchFolder("music");
    TestSupport::WriteFile(folder + "/" + name, AudioTest::PcmWave(1, 44100, AudioTest::Sine(44100, 440, 0.5, seconds)));
    return Platform::WindowsPath(folder + "/" + name);
  }
  void SetUp() override {
    AudioStream::SetUp();
    CoInitialize(nullptr);
  }
  void TearDown() override {
    CoUninitialize();
    AudioStream::TearDown();
  }
};

TEST_F(AudioStreamDirectShow, ALoopedTrackRewindsAtTheEnd) {
  DirectShowObject track;
  ASSERT_TRUE(track.Init());
  ASSERT_TRUE(track.Open(WriteWave("loop.wav", 0.2).c_str()));
  EXPECT_NEAR(track.GetLength(), 0.2, 1e-6);
  track.Play(true);
  for (int i = 0; i < 25; ++i) Tick();  // past the end
  ASSERT_TRUE(WaitUntil([&] { return track.GetPosition() < 0.1; }));
  EXPECT_TRUE(track.IsPlaying());
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_GT(track.GetPosition(), 0.0);
}

TEST_F(AudioStreamDirectShow, AnUnloopedTrackStopsAndRewinds) {
  DirectShowObject track;
  ASSERT_TRUE(track.Init());
  ASSERT_TRUE(track.Open(WriteWave("once.wav", 0.2).c_str()));
  track.Play(false);
  for (int i = 0; i < 25; ++i) Tick();
  ASSERT_TRUE(WaitUntil([&] { return !track.IsPlaying(); }));
  EXPECT_EQ(track.GetPosition(), 0.0);
  track.Play(false);
  EXPECT_TRUE(track.IsPlaying());
}

TEST_F(AudioStreamDirectShow, VolumeMuteAndUnsupportedFiles) {
  DirectShowObject track;
  ASSERT_TRUE(track.Init());
  ASSERT_TRUE(track.Open(WriteWave("quiet.wav", 0.2).c_str()));
  EXPECT_TRUE(track.SetVolume(50));
  track.ToggleMute();
  EXPECT_EQ(track.m_uSavedVolume, 50u);
  EXPECT_TRUE(track.SetVolume(10));
  track.ToggleMute();
  LONG volume = 0;
  track.m_pBasicAudio->get_Volume(&volume);
  EXPECT_EQ(volume, -5000);

  const std::string folder = TestSupport::MakeScratchFolder("other");
  TestSupport::WriteFile(folder + "/song.mp3", "ID3 not a sound we decode");
  DirectShowObject other;
  ASSERT_TRUE(other.Init());
  EXPECT_FALSE(other.Open(Platform::WindowsPath(folder + "/song.mp3").c_str()));
  EXPECT_THAT(LogText(), HasSubstr("m_pGraphBuilder->RenderFile FAILED: 80040265\n"));
  EXPECT_FALSE(other.Open("C:\\nowhere\\gone.wav"));
  EXPECT_THAT(LogText(), HasSubstr("m_pGraphBuilder->RenderFile FAILED: 80070002\n"));
}

TEST_F(AudioStreamDirectShow, DestroyingPlayingTracksJoinsTheirThreads) {
  for (int round = 0; round < 3; ++round) {
    auto show = std::make_unique<DirectShowObject>();
    ASSERT_TRUE(show->Init());
    ASSERT_TRUE(show->Open(WriteWave("a.wav", 1.0).c_str()));
    show->Play(round == 1);
    auto ogg = std::make_unique<COggStream>();
    ASSERT_TRUE(ogg->Init());
    ASSERT_TRUE(ogg->Open("music01.ogg"));
    if (round > 0) ogg->Play(round == 2);
    Tick();
    show.reset();
    ogg.reset();
  }
  // Never played: the threads never started and still end.
  COggStream idle;
  DirectShowObject idleShow;
}

}  // namespace
