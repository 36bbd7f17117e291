// The front end's child process: fork without exec, requests and answers
// through a socket pair as a size and the bytes, answers read with a
// deadline and a cap.
#include "FrontEndProcess.h"

#include <platform/d3dx9_shader_testing.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace D3DXShader {
namespace {

using Platform::D3DXTesting::FrontEndFault;
using Clock = std::chrono::steady_clock;

const unsigned kDefaultCpuSeconds = 20;
const unsigned kDefaultWallMilliseconds = 60000;

struct RequestHeader {
  uint64_t size;
  uint32_t cpuSeconds;
  uint32_t alarmSeconds;
  int32_t fault;  // -1: none, else a FrontEndFault
  uint32_t unused;
};

// Guards the child and the test hooks; held through each request.
std::mutex g_Mutex;
pid_t g_ChildId = -1;
int g_Socket = -1;
pid_t g_Owner = -1;  // the process that started the child
FrontEndWork g_Work = nullptr;
FrontEndFault g_Fault;
unsigned g_FaultCount = 0;
unsigned g_CpuSeconds = kDefaultCpuSeconds;
unsigned g_WallMilliseconds = kDefaultWallMilliseconds;

// ---- In the child ----

// What the program set up for itself (crash handlers, the fuzzer's and the
// sanitizers' signal handlers, blocked signals, timers, open files) is put
// back to a plain process's.
void PrepareChild(int socket) {
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  prctl(PR_SET_NAME, "hlsl-front-end");
  prctl(PR_SET_DUMPABLE, 0);
  rlimit core = {0, 0};
  setrlimit(RLIMIT_CORE, &core);
  if (socket > 3) close_range(3, socket - 1, 0);
  close_range(socket + 1, ~0U, 0);
}

bool ReadAll(int fd, void* data, size_t size) {
  char* at = static_cast<char*>(data);
  while (size) {
    ssize_t n = read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size) {
    ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The processor-time limit counts over the child's life: each request gets
// `seconds` more than used so far (SIGXCPU ends the child past it).
void LimitProcessorTime(unsigned seconds) {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
  rlimit cpu;
  getrlimit(RLIMIT_CPU, &cpu);
  cpu.rlim_cur = used + seconds;
  if (cpu.rlim_max != RLIM_INFINITY) cpu.rlim_cur = std::min(cpu.rlim_cur, cpu.rlim_max);
  setrlimit(RLIMIT_CPU, &cpu);
}

[[noreturn]] void Serve(int socket, FrontEndWork work) {
  for (;;) {
    RequestHeader header;
    if (!ReadAll(socket, &header, sizeof(header))) _exit(0);
    std::string request(header.size, '\0');
    if (!ReadAll(socket, request.data(), request.size())) _exit(0);
    LimitProcessorTime(header.cpuSeconds);
    // Ends the child should the program be gone while it hangs.
    alarm(header.alarmSeconds);
    if (header.fault == static_cast<int32_t>(FrontEndFault::Crash)) raise(SIGSEGV);
    if (header.fault == static_cast<int32_t>(FrontEndFault::Block))
      for (;;) pause();
    if (header.fault == static_cast<int32_t>(FrontEndFault::Spin))
      for (volatile unsigned long spin = 0;; spin = spin + 1) {
      }
    std::string answer;
    try {
      answer = work(request);
    } catch (...) {
      _exit(2);
    }
    alarm(0);
    uint64_t size = answer.size();
    if (!WriteAll(socket, &size, sizeof(size)) || !WriteAll(socket, answer.data(), answer.size())) _exit(0);
  }
}

// ---- In the program ----

bool StartChild(FrontEndWork work, std::string& why) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    why = std::string("no socket: ") + std::strerror(errno);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    PrepareChild(fds[1]);
    Serve(fds[1], work);
  }
  int forkError = errno;
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    why = std::string("no child process: ") + std::strerror(forkError);
    return false;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  g_ChildId = pid;
  g_Socket = fds[0];
  g_Owner = getpid();
  g_Work = work;
  return true;
}

// Ends and reaps the child; its wait status.
int StopChild() {
  close(g_Socket);
  kill(g_ChildId, SIGKILL);
  int status = 0;
  while (waitpid(g_ChildId, &status, 0) < 0 && errno == EINTR) {
  }
  g_ChildId = -1;
  g_Socket = -1;
  return status;
}

// Waits until `fd` is ready for `events` or the deadline has passed.
bool Ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p = {fd, events, 0};
    int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 1000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool SendAll(int fd, const std::string& bytes, Clock::time_point deadline) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && Ready(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

ChildEnd ReceiveAnswer(int fd, Clock::time_point deadline, size_t maxBytes, std::string& answer) {
  std::string bytes;
  uint64_t size = 0;
  char buffer[65536];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!Ready(fd, POLLIN, deadline)) return Clock::now() >= deadline ? ChildEnd::TimedOut : ChildEnd::Crashed;
      continue;
    }
    if (n <= 0) return ChildEnd::Crashed;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() < sizeof(size)) continue;
    std::memcpy(&size, bytes.data(), sizeof(size));
    if (size > maxBytes || bytes.size() - sizeof(size) > size) return ChildEnd::Crashed;
    if (bytes.size() - sizeof(size) == size) break;
  }
  answer = bytes.substr(sizeof(size));
  return ChildEnd::Finished;
}

}  // namespace

ChildEnd CallFrontEnd(FrontEndWork work, const std::string& request, size_t maxBytes, std::string& answer) {
  answer.clear();
  std::lock_guard<std::mutex> lock(g_Mutex);
  RequestHeader header = {request.size(), g_CpuSeconds, g_WallMilliseconds / 1000 + 2, -1, 0};
  if (g_FaultCount) {
    --g_FaultCount;
    header.fault = static_cast<int32_t>(g_Fault);
  }
  std::string message(reinterpret_cast<const char*>(&header), sizeof(header));
  message += request;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g_WallMilliseconds);
  // A forked copy of the program leaves its parent's child alone.
  if (g_ChildId >= 0 && g_Owner != getpid()) {
    close(g_Socket);
    g_ChildId = -1;
    g_Socket = -1;
  }
  if (g_ChildId >= 0 && g_Work != work) StopChild();
  // A child found gone before it took the request (ended from outside while
  // it waited) is replaced once.
  for (int attempt = 0;; ++attempt) {
    if (g_ChildId < 0 && !StartChild(work, answer)) return ChildEnd::NotStarted;
    if (SendAll(g_Socket, message, deadline)) break;
    StopChild();
    if (Clock::now() >= deadline) return ChildEnd::TimedOut;
    if (attempt) return ChildEnd::Crashed;
  }
  ChildEnd end = ReceiveAnswer(g_Socket, deadline, maxBytes, answer);
  if (end == ChildEnd::Finished) return end;
  answer.clear();
  int status = StopChild();
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGALRM)) return ChildEnd::TimedOut;
  return end;
}

}  // namespace D3DXShader

namespace Platform {
namespace D3DXTesting {

void FailNextFrontEnd(FrontEndFault fault, UINT count) {
  std::lock_guard<std::mutex> lock(D3DXShader::g_Mutex);
  D3DXShader::g_Fault = fault;
  D3DXShader::g_FaultCount = count;
}

void SetFrontEndLimits(UINT cpuSeconds, UINT wallMilliseconds) {
  std::lock_guard<std::mutex> lock(D3DXShader::g_Mutex);
  D3DXShader::g_CpuSeconds = cpuSeconds ? cpuSeconds : D3DXShader::kDefaultCpuSeconds;
  D3DXShader::g_WallMilliseconds = wallMilliseconds ? wallMilliseconds : D3DXShader::kDefaultWallMilliseconds;
}

}  // namespace D3DXTesting
}  // namespace Platform
