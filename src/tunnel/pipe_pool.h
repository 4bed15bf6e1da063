// Pipes for splice(2) relaying, kept per worker so that a burst of
// connections does not pay pipe2(2) per read, and dropped beyond a small
// cap so that idle connections hold none. Single-threaded (its worker's).
#pragma once

#include <vector>

#include "tunnel/unique_fd.h"

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
  size_t capacity = 0;  // bytes it holds at most
  explicit operator bool() const { return static_cast<bool>(read_end); }
};

class PipePool {
 public:
  static constexpr size_t kMaxKept = 16;
  // Capacity asked for each new pipe (pages are used only while bytes sit
  // in it).
  static constexpr size_t kPipeSize = 256 * 1024;

  // A pipe from the pool or a new one; an empty Pipe (errno set) on failure.
  Pipe Take();
  // Returns an empty pipe to the pool, or closes it when the pool is full.
  void Give(Pipe pipe);
  size_t kept() const { return free_.size(); }

 private:
  std::vector<Pipe> free_;
};
