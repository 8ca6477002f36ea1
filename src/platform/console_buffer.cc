#include "platform/console_buffer.h"

#include <cstring>

#include "platform/console.h"
#include "platform/interrupt.h"

namespace {

// A report is a few hundred bytes per file: one buffer of this size means
// one write per file or so, with no allocation; on a Windows console, text
// between two attribute changes goes out in one call (each console call is
// a round trip to the console).
char out_buffer[4096];
std::size_t out_used = 0;

}  // namespace

void console_put(const char* data, std::size_t n) {
  if (n > sizeof out_buffer - out_used) {
    console_flush();
    if (n >= sizeof out_buffer) {
      console_sink_write(data, n);
      return;
    }
  }
  std::memcpy(out_buffer + out_used, data, n);
  out_used += n;
}

void console_write(std::string_view text) {
  interrupt_poll();
  console_put(text.data(), text.size());
}

int console_read_key_echo() {
  console_flush();
  const int key = console_sink_read_key();
  if (key < 0) return -1;
  const char echo = static_cast<char>(key);
  console_put(&echo, 1);
  console_flush();
  return key;
}

void console_flush() {
  const std::size_t n = out_used;
  out_used = 0;
  console_sink_write(out_buffer, n);
}
