// The screen film of a probe process, decoded with ffmpeg: frames, size,
// rate, a killed process's film and the sound's place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Starts a separate probe program whose frames have a known colour for each index, asks through
// environment variables for a film of them, and checks that film with ffmpeg and ffprobe. A test
// decodes only after the probe's output pipe has reached its end, because the film is unfinished
// before then. The decoded bytes are cut into frames, and the red value at a frame's centre tells
// which present it came from. Films and sound files live in a temporary folder made for each test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Must equal the size of the device the probe creates, since the raw decoded bytes are cut into
// frames by it.
constexpr int kWidth = 64, kHeight = 48;

struct Probe {
  std::string output;  // the probe's and its encoder's standard output
  // The raw wait status, to be read with WIFEXITED and its kin; it stays -1 when there was no
  // child to wait for.
  int status = -1;
};

// Runs the probe with the film (and optionally the WAV) asked for, and waits
// until it and the encoder it started have closed their output.
Probe RunProbe(const std::vector<std::string>& args, const std::string& film, const std::string& wav,
               bool fixedRate = true) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("PLATFORM_SCREEN_VIDEO=" + film);
  // At a fixed 25 frames a second each present is one film frame, whatever time it took, so 50
  // presents make 2 seconds.
  if (fixedRate) env.push_back("PLATFORM_SCREEN_VIDEO_RATE=25");
  if (!wav.empty()) env.push_back("PLATFORM_AUDIO_WAV=" + wav);
  // These hold bare pointers into the strings of env and all, so neither vector may change between
  // here and the spawn. Both lists must end in a null pointer.
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = SCREEN_FILM_PROBE;
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int ends[2];
  // Close-on-exec keeps the two original ends out of the child; the copy made on descriptor 1 does
  // not carry the flag and stays open there.
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  pid_t pid = -1;
  Probe probe;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or the read below would never see the end of the pipe.
  // That end comes when the last holder closes it, so a killed probe's encoder is still waited
  // for.
  close(ends[1]);
  char buffer[256];
  ssize_t n;
  while ((n = read(ends[0], buffer, sizeof(buffer))) > 0) probe.output.append(buffer, static_cast<size_t>(n));
  close(ends[0]);
  // Reaped only after the pipe is drained, so a child blocked on a full pipe cannot hang the test.
  // A pid of -1 would wait for any child, hence the check.
  if (pid > 0) waitpid(pid, &probe.status, 0);
  return probe;
}

// Collects a shell command's standard output, zero bytes included. The exit status is dropped, so
// a failing command shows only as missing or short output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The film's frames as RGB24 at the probe's size.
std::vector<std::string> DecodeFrames(const std::string& film) {
  // Passthrough keeps the stored frames as they are; ffmpeg would otherwise be free to repeat or
  // drop some, and the counts would mean nothing.
  const std::string raw =
      Output("ffmpeg -nostdin -v error -i '" + film + "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  const size_t size = static_cast<size_t>(kWidth) * kHeight * 3;
  std::vector<std::string> frames;
  // A frame is 64 * 48 * 3 = 9216 bytes; an incomplete rest is dropped, and empty output gives no
  // frames.
  for (size_t at = 0; at + size <= raw.size(); at += size) frames.push_back(raw.substr(at, size));
  return frames;
}

// The colour at the frame's centre is the probe's colour of frame i.
void ExpectProbeColour(const std::string& frame, int i) {
  const size_t centre = (static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2) * 3;
  // The casts matter where char is signed: a blue of 128 would otherwise read as -128.
  const int rgb[3] = {static_cast<unsigned char>(frame[centre]), static_cast<unsigned char>(frame[centre + 1]),
                      static_cast<unsigned char>(frame[centre + 2])};
  // Red grows by 5 a frame, so a tolerance of 4 absorbs coding loss yet rejects an exact
  // neighbour. The probe keeps only the low 8 bits, so this holds up to frame 51 (255).
  EXPECT_NEAR(rgb[0], i * 5, 4) << "frame " << i;
  EXPECT_NEAR(rgb[1], 64, 4) << "frame " << i;
  EXPECT_NEAR(rgb[2], 128, 4) << "frame " << i;
}

class ScreenFilm : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/screen-film-XXXXXX";
    // mkdtemp writes the final name into the array, which is why the pattern is not a pointer to a
    // literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Path(const char* name) const { return (folder_ / name).string(); }
  fs::path folder_;
};

TEST_F(ScreenFilm, FiftyFramesAtTwentyFiveMakeTwoSecondsInOrder) {
  const std::string film = Path("film.mp4");
  const Probe probe = RunProbe({"50"}, film, "");
  ASSERT_TRUE(WIFEXITED(probe.status) && WEXITSTATUS(probe.status) == 0);
  const std::vector<std::string> frames = DecodeFrames(film);
  ASSERT_EQ(frames.size(), 50u);
  for (int i = 0; i < 50; ++i) ExpectProbeColour(frames[static_cast<size_t>(i)], i);

  const std::string described = Output("ffprobe -v error -select_streams v:0 -show_entries "
                                    "stream=codec_name,width,height,r_frame_rate:format=duration -of "
                                    "default=noprint_wrappers=1 '" + film + "'");
  EXPECT_NE(described.find("codec_name=h264"), std::string::npos) << described;
  // The newline ends the match, so that a width of 640 would not pass as 64.
  EXPECT_NE(described.find("width=64\n"), std::string::npos) << described;
  EXPECT_NE(described.find("height=48\n"), std::string::npos) << described;
  EXPECT_NE(described.find("r_frame_rate=25/1"), std::string::npos) << described;
  const size_t at = described.find("duration=");
  ASSERT_NE(at, std::string::npos) << described;
  // The 9 skips the text "duration="; the tolerance is one frame at 25 a second.
  EXPECT_NEAR(std::atof(described.c_str() + at + 9), 2.0, 0.04) << described;
}

TEST_F(ScreenFilm, WebmNameGivesVp9) {
  const std::string film = Path("film.webm");
  const Probe probe = RunProbe({"30"}, film, "");
  ASSERT_TRUE(WIFEXITED(probe.status) && WEXITSTATUS(probe.status) == 0);
  const std::vector<std::string> frames = DecodeFrames(film);
  ASSERT_EQ(frames.size(), 30u);
  for (int i = 0; i < 30; ++i) ExpectProbeColour(frames[static_cast<size_t>(i)], i);
  const std::string described =
      Output("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 '" + film + "'");
  EXPECT_EQ(described, "vp9\n");
}

TEST_F(ScreenFilm, WithoutFixedRateFramesFollowTheClockAtTheRefreshRate) {
  // Presents every 50 ms on a 60 Hz screen: each present fills three frames.
  const std::string film = Path("film.mp4");
  const Probe probe = RunProbe({"20", "clock"}, film, "", false);
  ASSERT_TRUE(WIFEXITED(probe.status) && WEXITSTATUS(probe.status) == 0);
  const std::vector<std::string> frames = DecodeFrames(film);
  ASSERT_EQ(frames.size(), 58u);
  // The first present fills one frame and each of the other 19 fills three: 1 + 19 * 3 = 58. So j
  // = 0 gives colour 0, j = 1 to 3 give colour 1, and j = 57 gives colour 19.
  for (size_t j = 0; j < frames.size(); ++j) ExpectProbeColour(frames[j], static_cast<int>((j + 2) / 3));
  EXPECT_EQ(Output("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 '" + film +
                   "'"),
            "60/1\n");
}

TEST_F(ScreenFilm, KilledProcessLeavesPlayableFilm) {
  const std::string film = Path("film.mp4");
  const Probe probe = RunProbe({"75", "kill"}, film, "");
  ASSERT_TRUE(WIFSIGNALED(probe.status));
  EXPECT_EQ(probe.output, "presented\n");
  const std::vector<std::string> frames = DecodeFrames(film);
  // All 75 presents had returned before the kill, but up to 25 frames at the end may be lost with
  // the process.
  ASSERT_GE(frames.size(), 50u);
  for (int i = 0; i < 50; ++i) ExpectProbeColour(frames[static_cast<size_t>(i)], i);
}

TEST_F(ScreenFilm, ToneStartedAtFrameTwentyFiveIsHeardAtOneSecond) {
  const std::string film = Path("film.mp4");
  const Probe probe = RunProbe({"50", "tone"}, film, Path("sound.wav"));
  ASSERT_TRUE(WIFEXITED(probe.status) && WEXITSTATUS(probe.status) == 0);
  ASSERT_EQ(DecodeFrames(film).size(), 50u);
  const std::string pcm =
      Output("ffmpeg -nostdin -v error -i '" + film + "' -map 0:a -ac 1 -ar 8000 -f s16le - 2>/dev/null");
  ASSERT_GT(pcm.size(), 8000u * 2);
  const auto* samples = reinterpret_cast<const int16_t*>(pcm.data());
  // Starting from the sample count makes a silent film give about 2 seconds, which fails the check
  // below.
  size_t first = pcm.size() / 2;
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    // The threshold is a quarter of the tone's peak of 16000, so faint coding noise before the
    // tone is not taken for its start.
    if (samples[i] > 4000 || samples[i] < -4000) {
      first = i;
      break;
    }
  }
  EXPECT_NEAR(static_cast<double>(first) / 8000.0, 1.0, 0.04);
  // The sound lasts as long as the picture.
  EXPECT_NEAR(static_cast<double>(pcm.size() / 2) / 8000.0, 2.0, 0.05);
}

}  // namespace
