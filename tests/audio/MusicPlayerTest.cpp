// The music player: back-end choice, the BASS set-up against a provided
// library, the command sequences, fades on the virtual clock, and the
// volume range of the built-in track.
#include "AudioTestSupport.h"

#include <MusicPlayer.h>
#include <platform/audio.h>
#include <platform/paths.h>
#include <platform/testing.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <TestSupport.h>

#include <memory>
#include <set>
#include <string>

using AudioTest::LogText;
using testing::HasSubstr;
using testing::Not;

namespace {

// A BASS library provided under the name "bass.dll".
struct FakeBass {
  // Starts at a value that is not zero, so a later 0 shows that the volume was really written.
  DWORD volume = 7777;
  std::vector<std::string> plugins;
  // Bare file names without a folder; BassPluginLoad reports failure for these.
  std::set<std::string> failingPlugins;
  std::vector<std::pair<BOOL, QWORD>> streams;  // (from memory, length)
  std::vector<DWORD> played;
  bool initOk = true;
} g_Bass;

BOOL BassInit(int, DWORD, DWORD, HWND, const void*) { return g_Bass.initOk; }
BOOL BassFree() { return TRUE; }
// Accepts every option but keeps just the stream volume, which BassGetConfig then returns whatever
// option it is asked for.
BOOL BassSetConfig(DWORD option, DWORD value) {
  if (option == BASS_CONFIG_GVOL_STREAM) g_Bass.volume = value;
  return TRUE;
}
DWORD BassGetConfig(DWORD) { return g_Bass.volume; }
DWORD BassGetVersion() { return 0x2041100; }
// The handle is the number of streams so far, so the first is 1 and no stream gets 0, which BASS
// uses for failure.
DWORD BassStreamCreateFile(BOOL mem, const void*, QWORD, QWORD length, DWORD) {
  g_Bass.streams.push_back({mem, length});
  return static_cast<DWORD>(g_Bass.streams.size());
}
BOOL BassStreamFree(DWORD) { return TRUE; }
BOOL BassChannelPlay(DWORD handle, BOOL) {
  g_Bass.played.push_back(handle);
  return TRUE;
}
BOOL BassChannelStop(DWORD) { return TRUE; }
// A fixed code that the tests look for in the log as "error: 2".
int BassErrorGetCode() { return 2; }
DWORD BassChannelIsActive(DWORD) { return 0; }
DWORD BassChannelFlags(DWORD, DWORD flags, DWORD) { return flags; }
DWORD BassPluginLoad(const char* file, DWORD) {
  g_Bass.plugins.push_back(file);
  // Compares the bare file name, since the player passes a full path. Without a backslash, npos +
  // 1 wraps to 0 and the whole string is kept.
  const std::string name = std::string(file).substr(std::string(file).find_last_of('\\') + 1);
  return g_Bass.failingPlugins.count(name) ? 0 : 1;
}
QWORD BassChannelGetPosition(DWORD, DWORD) { return 0; }
// 176400 bytes are one second of 44100 Hz stereo at 16 bits, so every fake channel is 1 s long.
double BassChannelBytes2Seconds(DWORD, QWORD bytes) { return bytes / 176400.0; }
QWORD BassChannelGetLength(DWORD, DWORD) { return 176400; }

// The exports have different signatures, so each is cast through a plain function pointer to the
// one type the module table holds.
template <class F>
Platform::ModuleExport Export(const char* name, F function) {
  return {name, 0, reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function))};
}

// Without BASS_PluginLoad the library must still count as usable; it is the one export that can be
// left out here. Keep BASS_Free in second place, because a test removes it by position.
std::vector<Platform::ModuleExport> BassExports(bool withPluginLoad) {
  std::vector<Platform::ModuleExport> exports = {
      Export("BASS_Init", BassInit), Export("BASS_Free", BassFree), Export("BASS_SetConfig", BassSetConfig),
      Export("BASS_GetConfig", BassGetConfig), Export("BASS_GetVersion", BassGetVersion),
      Export("BASS_StreamCreateFile", BassStreamCreateFile), Export("BASS_StreamFree", BassStreamFree),
      Export("BASS_ChannelPlay", BassChannelPlay), Export("BASS_ChannelStop", BassChannelStop),
      Export("BASS_ErrorGetCode", BassErrorGetCode), Export("BASS_ChannelIsActive", BassChannelIsActive),
      Export("BASS_ChannelFlags", BassChannelFlags), Export("BASS_ChannelGetPosition", BassChannelGetPosition),
      Export("BASS_ChannelBytes2Seconds", BassChannelBytes2Seconds),
      Export("BASS_ChannelGetLength", BassChannelGetLength)};
  if (withPluginLoad) exports.push_back(Export("BASS_PluginLoad", BassPluginLoad));
  return exports;
}

// Each test gets a fresh mixer, DirectSound device and fake library, and creates the player
// itself, because the constructor already looks for bass.dll and logs the result. Whatever the
// player should find has to be registered before MakePlayer.
class MusicPlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    TimeMode = 1;  // fades run on the virtual clock
    Platform::Audio::Reset();
    Platform::Audio::SetManualMixing(true);
    ASSERT_EQ(AudioTest::StartDirectSound(), S_OK);
    g_Bass = FakeBass();
    // Emptied last, so that the log holds nothing from starting DirectSound.
    AudioTest::ClearLog();
  }
  void TearDown() override {
    // Order matters: the tracks hold sound buffers and may call into the fake library, so they go
    // before the player, the module and the DirectSound device.
    if (m_Player) ReleaseTracks();
    m_Player.reset();
    Platform::UnregisterModule("bass.dll");
    AudioTest::StopDirectSound();
    AudioTest::SetExtraResources({});
    Platform::Audio::Reset();
  }

  void MakePlayer() { m_Player = std::make_unique<CMusicPlayer>(); }

  // Three short wave tracks on sound objects.
  void AddThreeWaves() {
    // Each tone lasts 0.1 s, or 4410 samples, so that a few mixer steps play it to its end.
    AudioTest::SetExtraResources({{"T0.WAV", AudioTest::PcmWave(1, 44100, AudioTest::Sine(44100, 300, 0.5, 0.1))},
                                  {"T1.WAV", AudioTest::PcmWave(1, 44100, AudioTest::Sine(44100, 400, 0.5, 0.1))},
                                  {"T2.WAV", AudioTest::PcmWave(1, 44100, AudioTest::Sine(44100, 500, 0.5, 0.1))}});
    for (const char* name : {"t0.wav", "t1.wav", "t2.wav"}) ASSERT_TRUE(m_Player->AddTrack(name, 0));
  }

  LONG BufferVolume(int index) {
    // DirectSound volumes run from -10000 to 0, so a 1 that comes back means GetVolume did not
    // fill it in.
    LONG volume = 1;
    m_Player->m_Tracks[index]->m_pSoundObject->m_pDSBuffer->GetVolume(&volume);
    return volume;
  }

  // Emptying the list keeps a second call, such as the one in TearDown, from deleting the same
  // tracks again.
  void ReleaseTracks() {
    for (MusicTrack* track : m_Player->m_Tracks) {
      track->Release();
      delete track;
    }
    m_Player->m_Tracks.clear();
  }

  std::unique_ptr<CMusicPlayer> m_Player;
};

TEST_F(MusicPlayerTest, WithoutBassTracksUseTheirTypesBackEnds) {
  MakePlayer();
  EXPECT_THAT(LogText(), HasSubstr("Loading bass library FAILED!\n"));
  EXPECT_FALSE(m_Player->m_bBassUsable);
  const std::string folder = TestSupport::MakeScratchFolder("music");
  TestSupport::WriteFile(folder + "/song.wav", AudioTest::PcmWave(1, 22050, AudioTest::Sine(22050, 300, 0.5, 0.2)));
  AudioTest::SetExtraResources({{"JINGLE.WAV", AudioTest::PcmWave(1, 22050, AudioTest::Sine(22050, 300, 0.5, 0.2))}});
  // DirectShow is built on COM, so this has to come before the type 2 track is added, and the
  // tracks have to be released before CoUninitialize.
  CoInitialize(nullptr);
  // The second argument picks the back end when BASS is absent: 1 the Ogg stream, 2 DirectShow, 0
  // a sound object.
  ASSERT_TRUE(m_Player->AddTrack("music01.ogg", 1));
  ASSERT_TRUE(m_Player->AddTrack(Platform::WindowsPath(folder + "/song.wav").c_str(), 2));
  ASSERT_TRUE(m_Player->AddTrack("jingle.wav", 0));
  EXPECT_FALSE(m_Player->AddTrack("absent.ogg", 1));
  EXPECT_FALSE(m_Player->AddTrack("C:\\absent.mp3", 2));
  // The two failed AddTrack calls must not leave an entry behind.
  ASSERT_EQ(m_Player->m_Tracks.size(), 3u);
  EXPECT_NE(m_Player->m_Tracks[0]->m_pOggStream, nullptr);
  EXPECT_NE(m_Player->m_Tracks[1]->m_pDirectShowObject, nullptr);
  EXPECT_NE(m_Player->m_Tracks[2]->m_pSoundObject, nullptr);
  // Every track starts silent.
  EXPECT_EQ(m_Player->m_Tracks[0]->m_pOggStream->m_pStream->GetVolume(), 0u);
  LONG volume = 0;
  m_Player->m_Tracks[1]->m_pDirectShowObject->m_pBasicAudio->get_Volume(&volume);
  EXPECT_EQ(volume, DSBVOLUME_MIN);
  EXPECT_EQ(BufferVolume(2), DSBVOLUME_MIN);
  ReleaseTracks();
  CoUninitialize();
}

TEST_F(MusicPlayerTest, AProvidedBassLibraryTakesEveryTrack) {
  g_Bass.failingPlugins = {"bassmidi.dll"};
  Platform::RegisterModule("bass.dll", BassExports(true));
  MakePlayer();
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("Using bass library 2041100\n"));
  EXPECT_THAT(log, HasSubstr("Bass: FAILED to load bassmidi.dll with error: 2!\n"));
  EXPECT_THAT(log, Not(HasSubstr("basswma.dll with error")));
  // The failure of bassmidi.dll does not stop the loading: all four plug-ins are tried.
  ASSERT_EQ(g_Bass.plugins.size(), 4u);
  // Plug-ins only from the program's own folder, by full path.
  char module[MAX_PATH];
  GetModuleFileNameA(nullptr, module, MAX_PATH);
  std::string folder = module;
  // Keeps the trailing backslash, so that a file name can be appended directly.
  folder.resize(folder.find_last_of('\\') + 1);
  EXPECT_EQ(g_Bass.plugins[0], folder + "basswma.dll");
  EXPECT_EQ(g_Bass.plugins[3], folder + "bass_aac.dll");

  ASSERT_TRUE(m_Player->AddTrack("music01.ogg", 1));
  ASSERT_EQ(g_Bass.streams.size(), 1u);
  EXPECT_EQ(g_Bass.streams[0].first, TRUE);  // a memory stream over the resource
  EXPECT_EQ(g_Bass.streams[0].second, static_cast<QWORD>(SizeofResource(nullptr, FindResourceA(nullptr, "MUSIC01.OGG", RT_RCDATA))));
  EXPECT_EQ(g_Bass.volume, 0u);  // a new track silences the global volume
  // The file need not exist, because the fake opens any path. A type 2 track becomes a file stream
  // here, with no DirectShow object.
  ASSERT_TRUE(m_Player->AddTrack("C:\\Music\\song.mp3", 2));
  EXPECT_EQ(g_Bass.streams[1].first, FALSE);
  EXPECT_EQ(m_Player->m_Tracks[1]->m_pDirectShowObject, nullptr);
  m_Player->m_Tracks[0]->SetVolume(40);
  // BASS volumes run from 0 to 10000, so a percentage is multiplied by 100: 40 gives 4000.
  EXPECT_EQ(g_Bass.volume, 4000u);
  m_Player->m_Tracks[0]->ToggleMute();
  EXPECT_EQ(g_Bass.volume, 0u);
  m_Player->m_Tracks[1]->SetVolume(60);  // kept for the unmute of that track only
  // The BASS stream volume is one global setting, so track 1 raises it to 6000 although track 0 is
  // still muted.
  EXPECT_EQ(g_Bass.volume, 6000u);
  ReleaseTracks();
}

TEST_F(MusicPlayerTest, IncompleteOrPluginlessBassLibraries) {
  Platform::RegisterModule("bass.dll", BassExports(false));
  MakePlayer();
  EXPECT_TRUE(m_Player->m_bBassUsable);
  EXPECT_THAT(LogText(), HasSubstr("Bass: no BASS_PluginLoad function found!\n"));

  std::vector<Platform::ModuleExport> missing = BassExports(true);
  missing.erase(missing.begin() + 1);  // BASS_Free
  Platform::RegisterModule("bass.dll", missing);
  AudioTest::ClearLog();
  MakePlayer();
  EXPECT_FALSE(m_Player->m_bBassUsable);
  // BASS_GetVersion is still exported, so the message can name the version of the library it turns
  // down.
  EXPECT_THAT(LogText(), HasSubstr("Can't use bass library 2041100\n"));

  Platform::RegisterModule("bass.dll", BassExports(true));
  // All functions are present this time; it is BASS_Init itself that fails.
  g_Bass.initOk = false;
  AudioTest::ClearLog();
  MakePlayer();
  EXPECT_FALSE(m_Player->m_bBassUsable);
  EXPECT_THAT(LogText(), HasSubstr("Bass init FAILED with error: 2!\n"));
}

TEST_F(MusicPlayerTest, UnfadedSinglePlaysGoRoundFromSilenceAtTheHighVolume) {
  MakePlayer();
  AddThreeWaves();
  m_Player->m_uHighVolume = 80;
  m_Player->Play(false, false);
  std::vector<int> order;
  // A track lasts two mixer steps of 50 ms. The index is recorded when it changes, so the fourth
  // entry, 0 after 2, shows the wrap to the first track. The limit of 40 steps ends the loop if
  // the player gets stuck.
  for (int step = 0; step < 40 && order.size() < 4; ++step) {
    if (m_Player->m_iPlayingIndex >= 0 && (order.empty() || order.back() != m_Player->m_iPlayingIndex)) {
      order.push_back(m_Player->m_iPlayingIndex);
      EXPECT_EQ(BufferVolume(m_Player->m_iPlayingIndex), VolumeToDirectSound(80));
      EXPECT_EQ(m_Player->m_iState, 9);
    }
    Platform::Audio::StepMixer(2205);  // 50 ms
    // The mixer moves the sound first; Update then notices that a track has ended and takes the
    // next commands from the queue.
    m_Player->Update();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0}));
}

TEST_F(MusicPlayerTest, PlayWhileWaitingDropsTheOldSequenceAndRestarts) {
  MakePlayer();
  AddThreeWaves();
  m_Player->Play(false, false);
  // Half of the 0.1 s track has played, so the cursor is away from 0 and the check at the end can
  // tell a restart from a track that simply runs on.
  Platform::Audio::StepMixer(2205);
  m_Player->Update();
  ASSERT_EQ(m_Player->m_iState, 9);
  ASSERT_EQ(m_Player->m_Queue.size(), 2u);  // stop and next track still queued
  m_Player->Play(false, false);
  EXPECT_EQ(m_Player->m_iState, 9);
  EXPECT_TRUE(m_Player->m_Queue.size() == 2u);  // only the new sequence's rest
  // Play starts the current track over and does not move on to the next one.
  EXPECT_EQ(m_Player->m_iPlayingIndex, 0);
  // Set to 1 so that the 0 below has to come from the buffer.
  DWORD play = 1;
  m_Player->m_Tracks[0]->m_pSoundObject->m_pDSBuffer->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 0u);
}

TEST_F(MusicPlayerTest, StopActsOnlyWhileWaiting) {
  MakePlayer();
  ASSERT_TRUE(m_Player->AddTrack("long.ogg", 1));  // 8 s: the near-end wait lasts
  m_Player->Stop();  // state 0
  EXPECT_TRUE(m_Player->m_Queue.empty());
  m_Player->Play(true, true);  // 4, 2, 7 ...: fading in
  ASSERT_EQ(m_Player->m_iState, 7);
  const size_t queued = m_Player->m_Queue.size();
  // A fade is not a waiting state, so Stop changes neither the state nor the queue; the sequence
  // runs on as if it had not been called.
  m_Player->Stop();
  EXPECT_EQ(m_Player->m_iState, 7);
  EXPECT_EQ(m_Player->m_Queue.size(), queued);

  // Moves the clock by hand past the end of the fade, which lasts one second.
  GetGlobalTimer()->SetTime(static_cast<float>(GetGlobalTimer()->GetTime() + 1.5));
  m_Player->Update();  // the fade is over
  m_Player->Update();  // the next frame takes 5, then 10: waiting near the end
  ASSERT_EQ(m_Player->m_iState, 10);
  m_Player->Stop();
  // In state 10 the player is waiting, so this Stop takes effect at once and no index is left as
  // playing.
  EXPECT_EQ(m_Player->m_iPlayingIndex, -1);
  EXPECT_FALSE(m_Player->m_Tracks[0]->IsPlaying());
  ReleaseTracks();
}

TEST_F(MusicPlayerTest, HalfWayThroughTheFadeInTheVolumeIsHalf) {
  MakePlayer();
  ASSERT_TRUE(m_Player->AddTrack("long.ogg", 1));
  // The fade runs between these two volumes, so both are set before Play starts it.
  m_Player->m_uHighVolume = 100;
  m_Player->m_uLowVolume = 0;
  CTimer* clock = GetGlobalTimer();
  m_Player->Play(true, true);
  ASSERT_EQ(m_Player->m_iState, 7);
  DirectSoundStream* stream = m_Player->m_Tracks[0]->m_pOggStream->m_pStream;
  EXPECT_EQ(stream->GetVolume(), 0u);
  // Half of the one-second fade: 0 + (100 - 0) * 0.5 = 50.
  clock->SetTime(static_cast<float>(clock->GetTime() + 0.5));
  m_Player->Update();
  EXPECT_EQ(m_Player->m_Tracks[0]->m_uVolume, 50u);
  EXPECT_EQ(stream->GetVolume(), 50u);
  // The fade ends without its final volume; the 5 behind it sets it.
  clock->SetTime(static_cast<float>(clock->GetTime() + 0.6));
  m_Player->Update();
  EXPECT_EQ(m_Player->m_Tracks[0]->m_uVolume, 50u);
  EXPECT_EQ(m_Player->m_iState, 11);
  // The final volume takes one more Update: the first leaves state 7 for 11 with the volume still
  // at 50, and this one sets 100 and goes on to wait in state 10.
  m_Player->Update();
  EXPECT_EQ(m_Player->m_Tracks[0]->m_uVolume, 100u);
  EXPECT_EQ(m_Player->m_iState, 10);
  ReleaseTracks();
}

TEST_F(MusicPlayerTest, TheBuiltInRangePlaysTheHighVolumeAt35) {
  MakePlayer();
  ASSERT_TRUE(m_Player->AddTrack("music01.ogg", 1));
  m_Player->m_iCurrentIndex = 0;
  for (MusicTrack* track : m_Player->m_Tracks) {
    // The range belongs to the track, not to the player: it maps the player's high volume to 35
    // for this track, while the player's own setting stays as it is.
    track->m_uMinVolume = 0;
    track->m_uMaxVolume = 35;
  }
  m_Player->Play(false, false);
  EXPECT_TRUE(m_Player->m_Tracks[0]->IsPlaying());
  LONG volume = 0;
  m_Player->m_Tracks[0]->m_pOggStream->m_pStream->m_pSoundBuffer->GetVolume(&volume);
  // In hundredths of a decibel; the value agrees with 5000 * log10(0.35) = -2279.7, rounded.
  EXPECT_EQ(volume, -2280);
  m_Player->Stop();
  EXPECT_FALSE(m_Player->m_Tracks[0]->IsPlaying());
  ReleaseTracks();
}

TEST_F(MusicPlayerTest, WithoutTracksPlayDoesNothing) {
  MakePlayer();
  m_Player->Play(false, false);
  // The index stays at -1 and nothing is queued, so a later Update has no command that would reach
  // into the empty track list.
  EXPECT_EQ(m_Player->m_iCurrentIndex, -1);
  EXPECT_TRUE(m_Player->m_Queue.empty());
}

}  // namespace
