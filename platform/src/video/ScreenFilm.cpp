// The screen film: presented frames queued to a thread that feeds them, as
// raw BGRA, to an ffmpeg process through a pipe.
#include "video/ScreenFilm.h"

#include <platform/audio.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace Platform {
namespace Video {

namespace {

// Frames waiting for the encoder before Present waits for it.
constexpr size_t kQueuedFrames = 8;

struct QueuedFrame {
  std::shared_ptr<const std::vector<DWORD>> pixels;
  UINT width = 0, height = 0;
  UINT repeat = 1;
};

bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Runs a program found on PATH; its output goes where this process's goes.
// `input` (when not -1) becomes its standard input.
pid_t Spawn(const std::vector<std::string>& args, int input) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The sample rate of a WAV file written by the mixer, 0 when unreadable.
DWORD WavSampleRate(const std::string& path) {
  FILE* file = (std::fopen)(path.c_str(), "rb");  // Linux paths: not the Windows-path fopen
  if (!file) return 0;
  unsigned char header[44];
  const bool whole = std::fread(header, 1, sizeof(header), file) == sizeof(header);
  std::fclose(file);
  if (!whole || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) return 0;
  DWORD rate;
  std::memcpy(&rate, header + 24, 4);
  return rate;
}

class Film {
 public:
  Film(std::string path, UINT width, UINT height, UINT rate) : path_(std::move(path)), width_(width), height_(height) {
    rate_ = rate;
    webm_ = EndsWith(path_, ".webm");
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string fps = std::to_string(rate);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size, "-r", fps, "-i", "pipe:0"};
    AppendVideoCodec(args);
    args.push_back(path_);
    encoder_ = Spawn(args, ends[0]);
    close(ends[0]);
    if (encoder_ < 0) {
      close(ends[1]);
      return;
    }
    pipe_ = ends[1];
    thread_ = std::thread([this] { Encode(); });
  }

  UINT Rate() const { return rate_; }

  void Add(QueuedFrame frame) {
    std::unique_lock<std::mutex> hold(lock_);
    room_.wait(hold, [this] { return queue_.size() < kQueuedFrames || closing_; });
    if (closing_) return;
    queue_.push_back(std::move(frame));
    ready_.notify_one();
  }

  // Ends the input and waits for ffmpeg; true when the film was written.
  bool Close() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      closing_ = true;
    }
    ready_.notify_all();
    room_.notify_all();
    if (thread_.joinable()) thread_.join();
    return encoder_ >= 0 && Wait(encoder_);
  }

  // Remuxes the film with the WAV as its sound: the WAV's frame 0 plays at
  // `offsetSeconds` of the film (negative: its start is cut).
  void AddSound(const std::string& wav, double offsetSeconds) {
    const std::string temporary = path_ + ".sound" + (webm_ ? ".webm" : ".mp4");
    // Padded with silence so that the picture, not the sound, sets the length.
    std::string filter = "apad";
    if (offsetSeconds > 0) {
      filter = "adelay=" + std::to_string(static_cast<long>(offsetSeconds * 1000.0 + 0.5)) + ":all=1,apad";
    } else if (offsetSeconds < 0) {
      filter = "atrim=start=" + std::to_string(-offsetSeconds) + ",asetpts=PTS-STARTPTS,apad";
    }
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-i", path_, "-ignore_length", "1", "-i", wav,
                                     "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-af", filter,
                                     "-shortest"};
    if (webm_) {
      args.insert(args.end(), {"-c:a", "libopus", "-b:a", "128k", "-f", "webm"});
    } else {
      // A whole file now (the process has ended): its edit list hides the
      // encoder's priming, which a fragmented one would leave as a delay.
      args.insert(args.end(), {"-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart", "-f", "mp4"});
    }
    args.push_back(temporary);
    const pid_t pid = Spawn(args, -1);
    if (pid >= 0 && Wait(pid) && (std::rename)(temporary.c_str(), path_.c_str()) == 0) return;
    (std::remove)(temporary.c_str());
  }

 private:
  void AppendVideoCodec(std::vector<std::string>& args) const {
    const std::string gop = std::to_string(rate_);  // a key frame (and fragment) every second
    if (webm_) {
      args.insert(args.end(), {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1",
                               "-b:v", "0", "-crf", "32", "-g", gop, "-pix_fmt", "yuv420p", "-f", "webm"});
    } else {
      args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-g", gop, "-pix_fmt",
                               "yuv420p", "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-f", "mp4"});
    }
  }

  void Encode() {
    // A closed pipe (ffmpeg gone) fails the write instead of killing us.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::vector<DWORD> scaled;
    bool broken = false;
    for (;;) {
      QueuedFrame frame;
      {
        std::unique_lock<std::mutex> hold(lock_);
        ready_.wait(hold, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) break;
        frame = std::move(queue_.front());
        queue_.pop_front();
      }
      room_.notify_one();
      if (broken) continue;
      const DWORD* pixels = frame.pixels->data();
      if (frame.width != width_ || frame.height != height_) {
        // A frame of another size (after a reset) is scaled to the film's.
        scaled.resize(static_cast<size_t>(width_) * height_);
        for (UINT y = 0; y < height_; ++y) {
          const DWORD* row = pixels + static_cast<size_t>(y * frame.height / height_) * frame.width;
          for (UINT x = 0; x < width_; ++x) scaled[static_cast<size_t>(y) * width_ + x] = row[x * frame.width / width_];
        }
        pixels = scaled.data();
      }
      const size_t bytes = static_cast<size_t>(width_) * height_ * sizeof(DWORD);
      for (UINT i = 0; i < frame.repeat && !broken; ++i) broken = !WriteAll(pixels, bytes);
    }
    close(pipe_);
    pipe_ = -1;
  }

  bool WriteAll(const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
      const ssize_t n = write(pipe_, p, bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      bytes -= static_cast<size_t>(n);
    }
    return true;
  }

  std::string path_;
  UINT width_, height_;
  UINT rate_ = 25;
  bool webm_ = false;
  pid_t encoder_ = -1;
  int pipe_ = -1;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable ready_, room_;
  std::deque<QueuedFrame> queue_;
  bool closing_ = false;
};

struct Recorder {
  std::mutex lock;
  std::unique_ptr<Film> film;
  bool finished = false;
  bool fixedRate = false;
  DWORD startTime = 0;
  ULONGLONG framesOut = 0;
  // Where the sound's first frame falls: film frames out and mixer frames
  // mixed at the first present after mixing began.
  bool soundPlaced = false;
  ULONGLONG soundAtFrames = 0;
  ULONGLONG soundMixed = 0;
};

Recorder& Record() {
  static auto* recorder = new Recorder;  // outlives static destruction
  return *recorder;
}

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

bool ScreenFilmOn() { return Variable("PLATFORM_SCREEN_VIDEO") != nullptr; }

void AddScreenFrame(std::vector<DWORD> pixels, UINT width, UINT height, UINT refreshRate) {
  const char* path = Variable("PLATFORM_SCREEN_VIDEO");
  if (!path || width == 0 || height == 0) return;
  Recorder& r = Record();
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.finished) return;
  if (!r.film) {
    UINT rate = refreshRate ? refreshRate : 60;
    if (const char* fixed = Variable("PLATFORM_SCREEN_VIDEO_RATE")) {
      const long given = std::strtol(fixed, nullptr, 10);
      if (given > 0 && given <= 1000) {
        rate = static_cast<UINT>(given);
        r.fixedRate = true;
      }
    }
    r.film = std::make_unique<Film>(path, width, height, rate);
    r.startTime = timeGetTime();
    std::atexit(FinishScreenFilm);
  }
  // How many frames of the film this present fills.
  UINT repeat = 1;
  if (!r.fixedRate) {
    const ULONGLONG elapsed = static_cast<DWORD>(timeGetTime() - r.startTime);
    const ULONGLONG due = elapsed * r.film->Rate() / 1000 + 1;
    if (due <= r.framesOut) return;  // this frame's slot is taken: dropped
    repeat = static_cast<UINT>(due - r.framesOut);
  }
  if (!r.soundPlaced && Variable("PLATFORM_AUDIO_WAV")) {
    const ULONGLONG mixed = Audio::MixedFrames();
    if (mixed > 0) {
      r.soundPlaced = true;
      r.soundAtFrames = r.framesOut;
      r.soundMixed = mixed;
    }
  }
  r.framesOut += repeat;
  r.film->Add({std::make_shared<const std::vector<DWORD>>(std::move(pixels)), width, height, repeat});
}

void FinishScreenFilm() {
  Recorder& r = Record();
  std::unique_ptr<Film> film;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.finished || !r.film) return;
    r.finished = true;
    film = std::move(r.film);
  }
  if (!film->Close()) return;
  const char* wav = Variable("PLATFORM_AUDIO_WAV");
  if (!wav || !r.soundPlaced) return;
  Audio::FlushOutput();
  const DWORD sampleRate = WavSampleRate(wav);
  if (sampleRate == 0) return;
  const double offset = static_cast<double>(r.soundAtFrames) / film->Rate() -
                        static_cast<double>(r.soundMixed) / sampleRate;
  film->AddSound(wav, offset);
}

}  // namespace Video
}  // namespace Platform
