// Threads that check files beside the program's own, for --jobs. A worker
// only reads: on its thread the platform's safe points (the interrupt key's
// poll, the hook before a wait) do nothing, so that the question, the
// console and every output stay on the program's own thread.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// The processors this process may run on, at least 1.
unsigned processors_available();

// True on a thread started by Workers.
bool on_worker_thread();

// Runs `start`, which starts threads, so that they take no signal: every
// signal the program handles comes to its own thread (the one whose masks
// hold the signals around a results write or a cut). Per system.
void start_without_signals(const std::function<void()>& start);

class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // Waits for every worker: `body` must have been told to return.
  ~Workers() { join(); }

  // Starts up to `n` more threads, each running `body` once. A thread the
  // system refuses (a process or memory limit) is one fewer, never a
  // failure. Returns how many run now.
  std::size_t start(std::size_t n, const std::function<void()>& body);
  std::size_t count() const { return threads_.size(); }
  void join();

 private:
  std::vector<std::thread> threads_;
};
