// Sound objects on the software mixer: creation, volume law, mute, 3D
// parameters, buffer loss and the device start-up.
#include "AudioTestSupport.h"

#include <SoundObject.h>
#include <platform/audio.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using AudioTest::LogText;
using testing::HasSubstr;
using testing::Not;

// The scene graph's object, as far as a sound follows it.
class Object {
 public:
  D3DVECTOR position{0.0f, 0.0f, 0.0f};
  // Counts the lookups, which shows how many sounds an update reached.
  int reads = 0;
};

// Stands outside the unnamed namespace because the sound code has to link to it.
D3DVECTOR GetAttachedObjectPosition(Object* object) {
  ++object->reads;
  return object->position;
}

namespace {

// Runs every test on a freshly started device with manual mixing, so play positions move only when
// a test steps the mixer.
class SoundObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    Platform::Audio::Reset();
    Platform::Audio::SetManualMixing(true);
    ASSERT_EQ(AudioTest::StartDirectSound(), S_OK);
    // Drops the start-up messages, so a log check sees only what the test itself caused.
    AudioTest::ClearLog();
  }
  void TearDown() override {
    // Sounds held by a test body are already destroyed here, so the device outlives them.
    AudioTest::StopDirectSound();
    AudioTest::SetExtraResources({});
    Platform::Audio::Reset();
  }

  // A wave sound of the given samples, made as a resource and created.
  std::unique_ptr<SoundObject> MakeWave(const char* name, const std::vector<int16_t>& samples, bool is3D = true,
                                        DWORD rate = 22050) {
    // With the default rate the wave is 16-bit mono at 22050 Hz, which is 44100 bytes per second;
    // the byte positions in the tests below follow from that.
    AudioTest::SetExtraResources({{name, AudioTest::PcmWave(1, rate, samples)}});
    auto sound = std::make_unique<SoundObject>();
    EXPECT_EQ(sound->Create(name, 0, is3D, false), S_OK);
    return sound;
  }

  // Locks from offset 0 over the whole size, so the region cannot wrap and the second pointer is
  // not needed. The samples are copied out before Unlock, after which the pointer must not be
  // used. Works for 16-bit sounds only.
  std::vector<int16_t> BufferSamples(SoundObject& sound) {
    void* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(sound.m_pDSBuffer->Lock(0, sound.m_dwSize, &p, &n, nullptr, nullptr, 0), DS_OK);
    std::vector<int16_t> samples(static_cast<int16_t*>(p), static_cast<int16_t*>(p) + n / 2);
    sound.m_pDSBuffer->Unlock(p, n, nullptr, 0);
    return samples;
  }

  LONG BufferVolume(SoundObject& sound) {
    // DirectSound volumes run from -10000 to 0, so 1 can never pass for a real reading.
    LONG volume = 1;
    EXPECT_EQ(sound.m_pDSBuffer->GetVolume(&volume), DS_OK);
    return volume;
  }
};

// The values fit 5000 * log10(percent / 100), rounded: 35 percent gives -2279.7, so -2280. Zero
// has no logarithm and takes the floor of -10000.
TEST(SoundObjectVolumeLaw, PercentsAndHundredthsOfADecibel) {
  const std::pair<UINT, LONG> toDirectSound[] = {{100, 0},     {50, -1505}, {25, -3010}, {35, -2280},
                                                 {10, -5000},  {1, -10000}, {0, -10000}};
  for (const auto& c : toDirectSound) EXPECT_EQ(VolumeToDirectSound(c.first), c.second) << c.first;
  // The way back is not exact at the bottom: 1 and 0 percent both become -10000, which converts to
  // 0.
  const std::pair<LONG, UINT> toPercent[] = {{-1505, 50}, {-10000, 0}, {0, 100}, {-3010, 25}, {-5000, 10}};
  for (const auto& c : toPercent) EXPECT_EQ(DirectSoundToVolume(c.first), c.second) << c.first;
}

TEST_F(SoundObjectTest, CreatesAStaticBufferOfTheWholeSound) {
  auto sound = std::make_unique<SoundObject>();
  ASSERT_EQ(sound->Create("mono22050.ogg", 1, true, true), S_OK);
  COggSoundRead reader;
  ASSERT_EQ(reader.Open(0, "mono22050.ogg"), S_OK);
  EXPECT_EQ(sound->m_dwSize, reader.GetSize());
  // m_dwSize is in bytes; 22050 mono frames of 2 bytes make 44100 bytes per second.
  EXPECT_FLOAT_EQ(sound->m_fDuration, static_cast<float>(reader.GetSize()) / 44100.0f);
  EXPECT_EQ(sound->m_dwFrequency, 22050u);
  EXPECT_EQ(sound->m_Name, "mono22050.ogg");
  EXPECT_NE(sound->m_pDS3DBuffer, nullptr);
  EXPECT_EQ(sound->m_Params3D.dwMode, static_cast<DWORD>(DS3DMODE_NORMAL));
  // A second reader decodes the same resource on its own, as the reference for what the buffer
  // must hold.
  std::vector<BYTE> pcm(reader.GetSize());
  UINT got = 0;
  reader.Read(reader.GetSize(), pcm.data(), &got);
  std::vector<int16_t> expected(reinterpret_cast<int16_t*>(pcm.data()), reinterpret_cast<int16_t*>(pcm.data()) + got / 2);
  EXPECT_EQ(BufferSamples(*sound), expected);
}

TEST_F(SoundObjectTest, WithoutADeviceNothingIsCreated) {
  // SetUp has already started a device, so it is stopped first and the new start then finds none.
  AudioTest::StopDirectSound();
  Platform::Audio::SetDevicePresent(false);
  EXPECT_EQ(AudioTest::StartDirectSound(), DSERR_NODRIVER);
  EXPECT_THAT(LogText(), HasSubstr("  InitDirectSound error: DirectSoundCreate8 returned DSERR_NODRIVER\n"));
  SoundObject sound;
  EXPECT_EQ(sound.Create("mono44100.ogg", 1, true, false), E_FAIL);
  EXPECT_THAT(LogText(), HasSubstr("  SoundObject error: No DirectSound interface\n"));
  // A sound whose Create failed stays usable as an object: its calls return a failure or a neutral
  // value instead of touching a buffer.
  EXPECT_EQ(sound.PlayBuffer(false), E_FAIL);
  EXPECT_EQ(sound.Stop(), E_FAIL);
  EXPECT_EQ(sound.SetVolume(50), E_FAIL);
  EXPECT_EQ(sound.GetVolume(), 0u);
  EXPECT_FALSE(sound.IsPlaying());
}

TEST_F(SoundObjectTest, DeviceStartUpLogsCapabilitiesAndComesUpWithoutPrimaryVolume) {
  AudioTest::StopDirectSound();
  // Has to be set before the restart, since the primary buffer is created during start-up.
  Platform::Audio::SetPrimaryVolumeControlRefused(true);
  ASSERT_EQ(AudioTest::StartDirectSound(), S_OK);
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr(" Sound device: "));
  EXPECT_THAT(log, HasSubstr(" Sound device parameters:\n"));
  EXPECT_THAT(log, HasSubstr("  supports sample rates from 100 Hz to 200000 Hz\n"));
  // The refusal is logged but not fatal: the primary buffer and the listener must still exist
  // afterwards.
  EXPECT_THAT(log, HasSubstr("  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned "));
  EXPECT_NE(g_pDSBPrimary, nullptr);
  EXPECT_NE(g_pDSListener, nullptr);
  EXPECT_FLOAT_EQ(g_DSListenerParams.flRolloffFactor, 1.0f);
  WAVEFORMATEX format;
  g_pDSBPrimary->GetFormat(&format, sizeof(format), nullptr);
  EXPECT_EQ(format.nSamplesPerSec, 44100u);
  EXPECT_EQ(format.nChannels, 2);
}

TEST_F(SoundObjectTest, SpeakerConfigurationTexts) {
  // The low byte holds the speaker type and the geometry sits above it. An unknown geometry such
  // as 42 keeps the stereo sentence and drops the arc; an unknown type gives the fallback text.
  const std::pair<DWORD, const char*> cases[] = {
      {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE),
       "The audio is played through stereo speakers.\nThe speakers are directed over an arc of 20 degrees."},
      {DSSPEAKER_COMBINED(DSSPEAKER_STEREO, 42), "The audio is played through stereo speakers.\n"},
      {DSSPEAKER_HEADPHONE, "The audio is played through headphones."},
      {DSSPEAKER_7POINT1,
       "The audio is played through a speaker arrangement of seven surround speakers with a subwoofer."},
      {8, "unknown speaker config"},
      {9, "unknown speaker config"},
  };
  for (const auto& c : cases) {
    Platform::Audio::SetSpeakerConfig(c.first);
    EXPECT_EQ(GetSoundDeviceSpeakerConfig(), c.second);
  }
  // Stereo is a known type, so the fallback text here can only come from the failing query.
  Platform::Audio::SetSpeakerConfig(DSSPEAKER_STEREO, true);
  EXPECT_EQ(GetSoundDeviceSpeakerConfig(), "unknown speaker config");
  EXPECT_THAT(LogText(), HasSubstr("  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned "));
}

// PlayBuffer(false) on a sound that is already looping rewinds it but does not end the loop.
TEST_F(SoundObjectTest, PlayingALoopedSoundAgainRestartsItLooped) {
  auto sound = MakeWave("LOOP.WAV", AudioTest::Sine(22050, 500, 0.5, 0.5));
  ASSERT_EQ(sound->PlayBuffer(true), S_OK);
  // 4410 mixer frames are 0.1 s of a 0.5 s sound, so the position is past 0 but short of the end.
  Platform::Audio::StepMixer(4410);
  DWORD play = 0;
  sound->m_pDSBuffer->GetCurrentPosition(&play, nullptr);
  EXPECT_GT(play, 0u);
  ASSERT_EQ(sound->PlayBuffer(false), S_OK);
  // Nothing is mixed between the restart and this query, so the position must be exactly 0.
  sound->m_pDSBuffer->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 0u);
  DWORD status = 0;
  sound->m_pDSBuffer->GetStatus(&status);
  EXPECT_EQ(status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING), static_cast<DWORD>(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
  // Past its end it plays on.
  Platform::Audio::StepMixer(44100);
  EXPECT_TRUE(sound->IsPlaying());
  EXPECT_EQ(sound->Stop(), S_OK);
  EXPECT_FALSE(sound->IsPlaying());
}

// The sound lasts 0.1 s, or 4410 mixer frames: still playing after 4000, finished after 5000.
TEST_F(SoundObjectTest, AOneShotSoundStopsAtItsEnd) {
  auto sound = MakeWave("ONCE.WAV", AudioTest::Sine(22050, 500, 0.5, 0.1));
  ASSERT_EQ(sound->PlayBuffer(false), S_OK);
  Platform::Audio::StepMixer(4000);
  EXPECT_TRUE(sound->IsPlaying());
  Platform::Audio::StepMixer(1000);
  EXPECT_FALSE(sound->IsPlaying());
}

TEST_F(SoundObjectTest, PlayPositionMustLieBeforeTheEnd) {
  auto sound = MakeWave("POS.WAV", AudioTest::Sine(22050, 500, 0.5, 0.5));
  // The end itself is refused; valid positions run from 0 up to, but not including, the duration.
  EXPECT_EQ(sound->SetPlayPosition(sound->m_fDuration), E_FAIL);
  EXPECT_EQ(sound->SetPlayPosition(0.25f), S_OK);
  DWORD play = 0;
  sound->m_pDSBuffer->GetCurrentPosition(&play, nullptr);
  // 0.5 s is 22050 bytes. Half of that, 11025, falls inside a frame, so the position becomes
  // 11024.
  EXPECT_EQ(play, (sound->m_dwSize / 2) & ~1u);  // aligned to the 2-byte frame
  EXPECT_EQ(sound->SetPlayPosition(0.0f), S_OK);
  sound->m_pDSBuffer->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 0u);
}

// m_uVolume keeps the percentage asked for, while the buffer gets the value mapped into the range.
// With 0 to 35, 50 percent gives 17.5, cut to 17.
TEST_F(SoundObjectTest, VolumeRangeMapsPercentsIntoIt) {
  auto sound = MakeWave("RANGE.WAV", AudioTest::Sine(22050, 500, 0.5, 0.1));
  sound->m_uMinVolume = 0;
  sound->m_uMaxVolume = 35;
  const std::pair<UINT, UINT> cases[] = {{100, 35}, {50, 17}, {0, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(sound->SetVolume(c.first), S_OK);
    EXPECT_EQ(sound->m_uVolume, c.first);
    EXPECT_EQ(BufferVolume(*sound), VolumeToDirectSound(c.second)) << c.first;
  }
  sound->m_uMaxVolume = 100;
  sound->SetVolume(1);
  // 1 percent reaches the buffer as -10000, which reads back as 0 percent.
  EXPECT_EQ(sound->GetVolume(), 0u);
}

TEST_F(SoundObjectTest, MutingTwiceRestoresEveryVolumeAndAppliesVolumesSetMeanwhile) {
  auto a = MakeWave("A.WAV", AudioTest::Sine(22050, 500, 0.5, 0.1));
  auto b = MakeWave("B.WAV", AudioTest::Sine(22050, 700, 0.5, 0.1));
  SoundObject unloaded;  // no buffer: muted and unmuted all the same
  a->SetVolume(50);
  b->SetVolume(25);
  // The result counts every live sound object, with or without a buffer, so an object left over
  // from elsewhere would change it.
  EXPECT_EQ(ToggleMuteAllSounds(), 3);
  EXPECT_EQ(BufferVolume(*a), DSBVOLUME_MIN);
  EXPECT_EQ(BufferVolume(*b), DSBVOLUME_MIN);
  EXPECT_EQ(a->SetVolume(10), E_FAIL);  // refused while muted, kept for later
  EXPECT_EQ(BufferVolume(*a), DSBVOLUME_MIN);
  EXPECT_EQ(ToggleMuteAllSounds(), 3);
  // The 10 percent set while muted wins over the earlier 50, although that SetVolume call returned
  // a failure.
  EXPECT_EQ(BufferVolume(*a), -5000);
  EXPECT_EQ(BufferVolume(*b), -3010);
  EXPECT_FALSE(unloaded.m_bMuted);
}

TEST_F(SoundObjectTest, ThreeDPropertiesKeepAMinimumDistanceAboveZero) {
  auto sound = MakeWave("3D.WAV", AudioTest::Sine(22050, 500, 0.5, 0.1));
  sound->m_pDS3DBuffer->SetPosition(1.0f, 2.0f, 3.0f, DS3D_IMMEDIATE);
  // DirectSound needs a minimum distance above zero, so 0 is replaced by the smallest float step
  // above 1, about 1.19e-7.
  ASSERT_EQ(sound->SetObjectProperties(0.0f, 50.0f), S_OK);
  DS3DBUFFER params{};
  // GetAllParameters requires dwSize to be filled in by the caller.
  params.dwSize = sizeof(params);
  sound->m_pDS3DBuffer->GetAllParameters(&params);
  EXPECT_EQ(params.flMinDistance, 1.1920929e-7f);
  EXPECT_EQ(params.flMaxDistance, 50.0f);
  EXPECT_EQ(params.vPosition.z, 3.0f);  // taken from the buffer first

  auto flat = MakeWave("FLAT.WAV", AudioTest::Sine(22050, 500, 0.5, 0.1), false);
  EXPECT_EQ(flat->m_pDS3DBuffer, nullptr);
  EXPECT_EQ(flat->SetObjectProperties(1.0f, 10.0f), E_FAIL);
}

TEST_F(SoundObjectTest, UpdatesFollowTheAttachedObjectAndNeverReachADestroyedSound) {
  // Declared before the sounds, so it outlives those that point to it.
  Object object;
  object.position = {4.0f, 5.0f, 6.0f};
  auto kept = MakeWave("KEPT.WAV", AudioTest::Sine(22050, 500, 0.5, 0.1));
  kept->m_pObject = &object;
  {
    auto gone = MakeWave("GONE.WAV", AudioTest::Sine(22050, 500, 0.5, 0.1));
    gone->m_pObject = &object;
  }
  auto flat = MakeWave("FLAT.WAV", AudioTest::Sine(22050, 500, 0.5, 0.1), false);
  flat->m_pObject = &object;
  UpdateAllSounds();
  // One read for each live sound with an object. A third read would mean the destroyed sound was
  // still on the update list.
  EXPECT_EQ(object.reads, 2);  // the kept sound and the flat one, not the destroyed one
  D3DVECTOR position{};
  kept->m_pDS3DBuffer->GetPosition(&position);
  EXPECT_EQ(position.y, 5.0f);
  // A sound without a 3D buffer still records the position in its own field.
  EXPECT_EQ(flat->m_vPosition.x, 4.0f);
}

TEST_F(SoundObjectTest, ALostBufferIsRefilledWithTheSamePcm) {
  auto sound = MakeWave("LOST.WAV", AudioTest::Sine(22050, 500, 0.5, 0.3));
  const std::vector<int16_t> before = BufferSamples(*sound);
  // A loss that PlayBuffer can get over: it must restore the buffer, fill it again and then play.
  // The next test uses a loss that outlasts its attempts.
  Platform::Audio::LoseBuffers(3);
  ASSERT_EQ(sound->PlayBuffer(false), S_OK);
  EXPECT_TRUE(sound->IsPlaying());
  EXPECT_EQ(BufferSamples(*sound), before);
}

TEST_F(SoundObjectTest, ARestoreThatNeverSucceedsEndsWithTheFailure) {
  auto sound = MakeWave("LOST.WAV", AudioTest::Sine(22050, 500, 0.5, 0.1));
  Platform::Audio::LoseBuffers(1000);
  // PlayBuffer gives up after a limited number of attempts and passes on the buffer-lost code.
  EXPECT_EQ(sound->PlayBuffer(false), DSERR_BUFFERLOST);
  EXPECT_FALSE(sound->IsPlaying());
}

// A reader that announces more than it delivers, or fails part way.
class ShortReader : public CSoundRead {
 public:
  ShortReader(DWORD announced, DWORD delivered, bool fails) : m_Announced(announced), m_Left(delivered), m_bFails(fails) {}
  HRESULT Open(UINT, const char*) override { return S_OK; }
  HRESULT Reset() override { return S_OK; }
  // Hands out what is left, up to the size asked for, as 0x11 bytes, so every delivered sample
  // reads 0x1111. With m_bFails set, the read that uses up the data still delivers its bytes but
  // returns E_FAIL.
  HRESULT Read(UINT size, BYTE* destination, UINT* bytesRead) override {
    *bytesRead = std::min<UINT>(size, m_Left);
    std::memset(destination, 0x11, *bytesRead);
    m_Left -= *bytesRead;
    return (m_bFails && m_Left == 0) ? E_FAIL : S_OK;
  }
  HRESULT Close() override { return S_OK; }
  DWORD GetSize() override { return m_Announced; }
  // The same format as the waves from MakeWave, so the reader can replace theirs.
  void GetFormat(WAVEFORMATEX* format) override { *format = {WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0}; }
  DWORD Remaining() override { return 0; }

 private:
  // m_Left falls with each Read, and Reset does not bring it back.
  DWORD m_Announced, m_Left;
  bool m_bFails;
};

// The buffer takes 300000 bytes but the reader delivers 120000, in reads of 100000 and 20000. That
// is 60000 samples, so index 59999 is the last one filled.
TEST_F(SoundObjectTest, AReaderThatStopsShortLeavesTheRestSilent) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    // The buffer starts out filled with 1000, so zeros in the rest show that it was silenced and
    // not just left alone.
    auto sound = MakeWave("SHORT.WAV", std::vector<int16_t>(150000, 1000));
    AudioTest::ClearLog();
    // The sound's reader is swapped by hand: the old one is deleted here and the new one is left
    // to the sound.
    delete sound->m_pReader;
    sound->m_pReader = new ShortReader(sound->m_dwSize, 120000, fails);
    sound->FillBuffer();
    const std::vector<int16_t> samples = BufferSamples(*sound);
    EXPECT_EQ(samples[0], 0x1111);
    EXPECT_EQ(samples[59999], 0x1111);
    EXPECT_EQ(samples[60000], 0);
    EXPECT_EQ(samples.back(), 0);
    EXPECT_THAT(LogText(), HasSubstr("SHORT.WAV"));
  }
}

TEST_F(SoundObjectTest, CreateSucceedsWhenTheWaveEndsEarly) {
  // The data chunk claims more bytes than the file holds: the wave reader
  // fails at the end of the memory and the buffer stays silent.
  std::vector<int16_t> samples(1000, 2000);
  std::string wave = AudioTest::PcmWave(1, 22050, samples);
  const DWORD claimed = 6000;
  // Byte 40 is the size field of the data chunk, after 12 bytes of RIFF header, 24 of format chunk
  // and the 4-byte chunk name. The file really holds 2000 bytes of samples.
  std::memcpy(&wave[40], &claimed, 4);
  AudioTest::SetExtraResources({{"CUT.WAV", wave}});
  SoundObject sound;
  ASSERT_EQ(sound.Create("cut.wav", 0, false, false), S_OK);
  // The buffer is sized by the claim, not by the bytes present.
  EXPECT_EQ(sound.m_dwSize, claimed);
  const std::vector<int16_t> buffer = BufferSamples(sound);
  // Even the 1000 samples that do exist are not kept, since the read that hits the end fails as a
  // whole.
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), static_cast<long>(buffer.size()));
  EXPECT_THAT(LogText(), HasSubstr("  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n"));
  EXPECT_THAT(LogText(), HasSubstr("cut.wav"));
  EXPECT_EQ(sound.SetVolume(80), S_OK);
}

class CountingHandler : public SoundObject::CLoadingProgressHandler {
 public:
  // Both arguments are expected to be 0, so the callback tells that a chunk was read, not how far
  // loading has come.
  void OnLoadingProgress(int current, int total) override {
    ++calls;
    EXPECT_EQ(current, 0);
    EXPECT_EQ(total, 0);
  }
  int calls = 0;
};

TEST_F(SoundObjectTest, LoadingReportsProgressAfterEveryChunk) {
  CountingHandler handler;
  // Set before the sound is made, because the reads happen inside Create, and cleared before the
  // handler goes out of scope.
  g_pSoundLoadingProgressHandler = &handler;
  auto sound = MakeWave("LONG.WAV", std::vector<int16_t>(125000, 5));  // 250000 bytes: 3 reads
  g_pSoundLoadingProgressHandler = nullptr;
  EXPECT_EQ(handler.calls, 3);
}

TEST_F(SoundObjectTest, UnknownKindsAndMissingSoundsKeepNoBuffer) {
  SoundObject sound;
  // Kind 0 is a wave and 1 an Ogg sound; 2 is refused although the resource exists. The same
  // object can then try Create again.
  EXPECT_EQ(sound.Create("mono44100.ogg", 2, true, false), E_FAIL);
  EXPECT_EQ(sound.m_pDSBuffer, nullptr);
  EXPECT_EQ(sound.Create("missing.ogg", 1, true, false), E_FAIL);
  EXPECT_EQ(sound.PlayBuffer(true), E_FAIL);
}

}  // namespace
