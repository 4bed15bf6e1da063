#include "tunnel/engine.h"

std::atomic<int> activeTunnels{0};

size_t UsableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw ? hw : 1;
}

Worker::Worker() : context_(1), scratch_(new char[kScratchSize]) {
  TcpSocket socket(context_.get_executor());
  Timer timer(context_.get_executor());
}

namespace {

// A handler that throws (Asio reports a few resource failures so) loses its
// own connection only; the loop goes on for all the others.
void RunLoop(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

WorkerPool::WorkerPool(size_t count) {
  if (count == 0) count = UsableCpuCount();
  for (size_t i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>());
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Start() {
  for (auto& w : workers_) {
    guards_.push_back(asio::make_work_guard(w->context()));
    threads_.emplace_back([ctx = &w->context()] { RunLoop(*ctx); });
  }
}

void WorkerPool::Stop() {
  guards_.clear();
  for (auto& w : workers_) w->context().stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

Worker& WorkerPool::Pick() {
  const size_t n = workers_.size();
  const size_t start = next_.fetch_add(1, std::memory_order_relaxed) % n;
  Worker* best = workers_[start].get();
  int best_live = best->live.load(std::memory_order_relaxed);
  for (size_t k = 1; k < n; ++k) {
    Worker* w = workers_[(start + k) % n].get();
    int live = w->live.load(std::memory_order_relaxed);
    if (live < best_live) {
      best = w;
      best_live = live;
    }
  }
  return *best;
}
