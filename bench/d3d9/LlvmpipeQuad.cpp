// A full-screen textured, bilinear, alpha-blended quad through OSMesa.
#include "LlvmpipeQuad.h"

#include <GL/gl.h>
#include <GL/osmesa.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace llvmpipe {

namespace {

// Draws a textured quad in forked child processes and reports how long each frame took. Start
// forks a child, keeps the parent's two pipe ends in children and returns their index as the
// handle. DrawFrame sends one byte to that child and blocks until a FrameTime comes back from the
// loop in Serve. A child ends once all write ends of its request pipe are closed or a reply cannot
// be written.
struct Child {
  int request = -1, reply = -1;
};
std::vector<Child> children;

// Counts the processor time of all threads in the process, so with several rasteriser threads it
// can exceed the wall-clock time.
double ProcessSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The child: sets up the context, then draws a frame per request byte and
// answers with the seconds it took.
[[noreturn]] void Serve(int threads, int width, int height, int request, int reply) {
  if (threads == 1) {
    setenv("LP_NUM_THREADS", "0", 1);   // rasterise on the calling thread
  } else {
    unsetenv("LP_NUM_THREADS");
  }
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4, 0x40);
  OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
  if (!context || !OSMesaMakeCurrent(context, frame.data(), GL_UNSIGNED_BYTE, width, height)) {
    FrameTime failed;
    (void)!write(reply, &failed, sizeof failed);
    _exit(1);
  }
  const int texSize = 256;
  std::vector<uint32_t> texels(texSize * texSize);
  // The multiplication scatters the index into varied colours and the OR keeps alpha at 0x40 or
  // more: texel 1 becomes 0x9E3779B1, then 0xDE3779B1.
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = (static_cast<uint32_t>(i) * 2654435761u) | 0x40000000u;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texSize, texSize, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Passing height as the bottom and 0 as the top puts the origin at the top left, with one unit
  // per pixel.
  glOrtho(0, width, height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Completes the setup work now, so that it is not charged to the first timed frame.
  glFinish();
  char command;
  while (read(request, &command, 1) == 1) {
    auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessSeconds();
    glColor4ub(255, 255, 255, 0xC0);
    glBegin(GL_TRIANGLE_STRIP);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(0.0f, 0.0f);
    glTexCoord2f(1.7f, 0.0f);
    glVertex2f(static_cast<float>(width), 0.0f);
    glTexCoord2f(0.0f, 1.3f);
    glVertex2f(0.0f, static_cast<float>(height));
    glTexCoord2f(1.7f, 1.3f);
    glVertex2f(static_cast<float>(width), static_cast<float>(height));
    glEnd();
    // Waits for the drawing itself; without it the clock could stop while frames are still being
    // rasterised.
    glFinish();
    FrameTime time;
    time.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    time.cpuSeconds = ProcessSeconds() - cpuStart;
    if (write(reply, &time, sizeof time) != sizeof time) break;
  }
  OSMesaDestroyContext(context);
  // Leaves without running the exit handlers or flushing the stdio buffers inherited from the
  // parent.
  _exit(0);
}

}  // namespace

int Start(int threads, int width, int height) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0) return -1;
  if (pipe(fromChild) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // A child that kept its own write end open would never see the end of its request pipe. Serve
    // does not return, so the code below runs in the parent only.
    close(toChild[1]);
    close(fromChild[0]);
    Serve(threads, width, height, toChild[0], fromChild[1]);
  }
  close(toChild[0]);
  close(fromChild[1]);
  children.push_back({toChild[1], fromChild[0]});
  return static_cast<int>(children.size()) - 1;
}

// A handle out of range, such as the -1 of a failed Start, and a short write or read all give the
// default FrameTime with its negative times.
FrameTime DrawFrame(int handle) {
  FrameTime time;
  if (handle < 0 || handle >= static_cast<int>(children.size())) return time;
  const Child& child = children[static_cast<size_t>(handle)];
  char command = 'd';
  if (write(child.request, &command, 1) != 1) return FrameTime();
  if (read(child.reply, &time, sizeof time) != sizeof time) return FrameTime();
  return time;
}

}  // namespace llvmpipe
