// The rasteriser's persistent worker threads.
#pragma once

#include <functional>

namespace raster {

// Threads a large draw is split over: PLATFORM_RASTER_THREADS when set to a
// positive number, otherwise one per core.
int DefaultThreadCount();

// Calls work(task, worker) once for every task in 0..tasks-1 over up to
// `threads` threads (the calling thread is worker 0; the others are
// 1..threads-1) and returns when all have finished. Tasks are taken in
// order but may run in any order and at once. While another caller is
// running tasks, the calling thread runs all of its own tasks as worker 0.
void RunTasks(int threads, int tasks, const std::function<void(int task, int worker)>& work);

}  // namespace raster
