#include "tunnel/pipe_pool.h"

#include <fcntl.h>
#include <unistd.h>

Pipe PipePool::Take() {
  if (!free_.empty()) {
    Pipe pipe = std::move(free_.back());
    free_.pop_back();
    return pipe;
  }
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return {};
  // A larger pipe moves more per splice and wakes both ends less often; a
  // refusal (the user's pipe-page allowance is spent) leaves the default.
  ::fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(kPipeSize));
  const int capacity = ::fcntl(fds[0], F_GETPIPE_SZ);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1]), capacity > 0 ? static_cast<size_t>(capacity) : 4096};
}

void PipePool::Give(Pipe pipe) {
  if (pipe && free_.size() < kMaxKept) free_.push_back(std::move(pipe));
}
