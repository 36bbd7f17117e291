// A small pool of threads started on first use and kept for the process.
#include "RasterThreads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace raster {

namespace {

const int kMaxThreads = 64;

class Pool {
 public:
  // Runs a job on `threads` threads; false when another job is running.
  bool TryRun(int threads, int tasks, const std::function<void(int, int)>& work) {
    std::unique_lock<std::mutex> running(runMutex_, std::try_to_lock);
    if (!running.owns_lock()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (static_cast<int>(threads_.size()) < threads - 1) {
        int worker = static_cast<int>(threads_.size()) + 1;
        threads_.emplace_back([this, worker] { Loop(worker); });
        threads_.back().detach();
      }
      work_ = &work;
      tasks_ = tasks;
      next_.store(0);
      helpers_ = threads - 1;
      busy_ = helpers_;
      ++generation_;
    }
    wake_.notify_all();
    Work(0);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    work_ = nullptr;
    return true;
  }

 private:
  void Work(int worker) {
    for (int task = next_.fetch_add(1); task < tasks_; task = next_.fetch_add(1)) (*work_)(task, worker);
  }

  void Loop(int worker) {
    unsigned seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (worker > helpers_) continue;   // not asked this time
      lock.unlock();
      Work(worker);
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex runMutex_;   // one job at a time
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(int, int)>* work_ = nullptr;
  int tasks_ = 0;
  std::atomic<int> next_{0};
  int helpers_ = 0;
  int busy_ = 0;
  unsigned generation_ = 0;
};

// Never destroyed: its threads wait for work until the process ends. A
// child process made by fork has none of the threads (and maybe a locked
// mutex), so it starts a pool of its own.
std::atomic<Pool*> g_pool{nullptr};

void ForgetPoolInChild() { g_pool.store(nullptr); }

Pool& ThePool() {
  Pool* pool = g_pool.load();
  if (pool) return *pool;
  static const bool registered = pthread_atfork(nullptr, nullptr, ForgetPoolInChild) == 0;
  (void)registered;
  Pool* fresh = new Pool;
  if (g_pool.compare_exchange_strong(pool, fresh)) return *fresh;
  delete fresh;   // another thread was first
  return *pool;
}

}  // namespace

int DefaultThreadCount() {
  static const int count = [] {
    if (const char* value = std::getenv("PLATFORM_RASTER_THREADS")) {
      char* end = nullptr;
      long n = std::strtol(value, &end, 10);
      if (end != value && *end == '\0' && n > 0) return static_cast<int>(std::min<long>(n, kMaxThreads));
    }
    unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp<unsigned>(cores, 1, kMaxThreads));
  }();
  return count;
}

void RunTasks(int threads, int tasks, const std::function<void(int, int)>& work) {
  threads = std::clamp(std::min(threads, tasks), 1, kMaxThreads);
  if (threads > 1 && ThePool().TryRun(threads, tasks, work)) return;
  for (int task = 0; task < tasks; ++task) work(task, 0);
}

}  // namespace raster
