#include "platform/workers.h"

#include <system_error>

namespace {
thread_local bool worker_thread = false;
}  // namespace

bool on_worker_thread() { return worker_thread; }

std::size_t Workers::start(std::size_t n, const std::function<void()>& body) {
  threads_.reserve(threads_.size() + n);
  start_without_signals([&] {
    for (std::size_t i = 0; i < n; ++i) {
      try {
        threads_.emplace_back([body] {
          worker_thread = true;
          body();
        });
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
  });
  return threads_.size();
}

void Workers::join() {
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}
