// The town heard end to end: a testing-mode run of the renderer with paced
// audio writes a WAV in which the quarter chime sits where the clock says.
#include <gtest/gtest.h>
#include <platform/display.h>
#include <platform/paths.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PackWriter.h"
#include "RendererProcess.h"
#include "SoundMatch.h"
#include "TestSupport.h"

namespace {

using namespace RendererProcess;

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void SetSettingText(const char* name, const std::string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
  RegCloseKey(key);
}

TEST(TownSoundsE2E, QuarterChimeIsHeardWhereTheClockSaysIt) {
  // A town of the clock's sound marker and one camera a few units from it,
  // looking at it; the other packs empty.
  PrepareDataFolder();
  const std::string data = Platform::NativePath("C:\\Calvorda");
  ScenePack::Scene town, cameras;
  D3DXMATRIX at;
  D3DXMatrixTranslation(&at, 0.0f, 0.0f, 10.0f);
  PackWriter::AddNode(town, "Dummy_sound_clock_01", "", {{0, at}});
  ScenePack::Camera* camera = PackWriter::AddCamera(cameras, "Camera_01_01", 1.0f, 4.0f / 3.0f, 0.5f, 1000.0f);
  D3DXMATRIX pose;
  D3DXMatrixIdentity(&pose);
  pose._11 = 0.0f, pose._12 = 1.0f, pose._13 = 0.0f;
  pose._21 = 0.0f, pose._22 = 0.0f, pose._23 = 1.0f;
  pose._31 = 1.0f, pose._32 = 0.0f, pose._33 = 0.0f;  // looking along -x
  pose._41 = 4.0f, pose._42 = 0.0f, pose._43 = 10.0f;
  PackWriter::SetObject(camera->mutable_object(), "Camera_01_01", "", {{0, pose}});
  std::ofstream(data + "/calvorda.sss", std::ios::binary) << PackWriter::Write(town);
  std::ofstream(data + "/Cameras.SSS", std::ios::binary) << PackWriter::Write(cameras);
  // The sound is what is tested: each of the many frames is drawn cheaper on
  // a 640 x 480 desktop and without garland lights (this town has none to
  // make them from).
  std::ofstream(data + "/Garlands.bin", std::ios::binary).close();
  Platform::DisplayDescription display = Platform::DefaultDisplayDescription();
  display.adapters[0].desktopMode.width = 640;
  display.adapters[0].desktopMode.height = 480;
  Platform::SetDisplayDescription(display);
  SetSettingText("DisableMusic", "2: 1");
  SetSettingText("DisableSound", "2: 0");
  // The chimes are what is listened for: the lowest quality keeps the
  // snowfall, drawn at every one of the 14 500 frames, thin.
  SetSettingText("GraphicsQuality", "2: 0");

  const std::string work = TestSupport::MakeScratchFolder("heard");
  const std::string wav = work + "/town.wav";
  setenv("PLATFORM_AUDIO_WAV", wav.c_str(), 1);
  setenv("PLATFORM_AUDIO_PACE", "40", 1);
  Process renderer;
  const bool started = Start(renderer, RENDERER_PATH, "/TESTINGMODE=1,580,5", Platform::WindowsPath(work));
  unsetenv("PLATFORM_AUDIO_WAV");
  unsetenv("PLATFORM_AUDIO_PACE");
  ASSERT_TRUE(started);
  ASSERT_EQ(renderer.Wait(1200000), 0u);

  SoundMatch::Audio recording;
  ASSERT_TRUE(SoundMatch::DecodeWav(ReadBytes(wav), recording));
  const double length = static_cast<double>(recording.mono.size()) / recording.rate;
  ASSERT_GT(length, 580.0);
  for (const char* name : {"first_quarter.ogg", "second_quarter_f.ogg", "third_quarter_f.ogg", "hour_f.ogg",
                           "timebell_v2_f.ogg"}) {
    SoundMatch::Audio sound;
    ASSERT_TRUE(SoundMatch::Decode(ReadBytes(std::string(SOUND_DIR) + "/" + name), sound)) << name;
    const std::vector<SoundMatch::Match> matches = SoundMatch::Find(recording, sound, 0.5);
    if (std::string(name) != "third_quarter_f.ogg") {
      EXPECT_TRUE(matches.empty()) << name << " heard at " << matches.front().seconds;
      continue;
    }
    ASSERT_EQ(matches.size(), 1u);
    // 01:45:00 comes after 575 s of virtual time: 125 frames and the
    // screenshot's two extra presents before the end.
    const double beforeEnd = length - matches[0].seconds;
    EXPECT_GE(beforeEnd, 5.0);
    EXPECT_LE(beforeEnd, 5.2);
  }
  // The gears of the tower tick from the first seconds on.
  SoundMatch::Audio gears;
  ASSERT_TRUE(SoundMatch::Decode(ReadBytes(std::string(SOUND_DIR) + "/clocktowergears_mono.ogg"), gears));
  SoundMatch::Audio opening = recording;
  opening.mono.resize(static_cast<size_t>(20.0 * recording.rate));
  EXPECT_FALSE(SoundMatch::Find(opening, gears, 0.5).empty());
}

}  // namespace
