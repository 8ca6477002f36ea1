#include "gif/payload_scan_parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "platform/interrupt.h"
#include "platform/workers.h"

namespace {

// A piece is read with the first bytes of the next one, so that a marker
// that begins near its end is found whole: more than any marker is long.
constexpr std::size_t piece_size = 64 * 1024;
constexpr std::size_t overlap = 16;

constexpr std::uint64_t none_found = ~std::uint64_t{0};

struct SharedScan {
  FileHandle file;
  std::uint64_t from, to, pieces;
  std::atomic<std::uint64_t> next_piece{0};
  std::atomic<std::uint64_t> read{0};
  std::atomic<bool> failed{false};
  // Per kind, the earliest offset any piece found it at.
  std::array<std::atomic<std::uint64_t>, payload_kinds> first;
};

// Up to n bytes at `offset`, fewer only where the file ends; -1 when a read
// fails.
std::int64_t read_at(FileHandle f, std::uint8_t* buf, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    const std::int64_t r = file_read_at(f, buf + got, n - got, offset + got);
    if (r < 0) return -1;
    if (r == 0) break;  // the file is shorter now: what is there is scanned
    got += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(got);
}

void keep_earliest(std::atomic<std::uint64_t>& first, std::uint64_t offset) {
  std::uint64_t was = first.load(std::memory_order_relaxed);
  while (offset < was && !first.compare_exchange_weak(was, offset, std::memory_order_relaxed)) {
  }
}

// Takes pieces in turn until none is left. A place in a piece's overlap is
// found by the next piece too, at the same offset.
void scan_pieces(SharedScan& shared, bool own_thread) {
  std::unique_ptr<std::uint8_t[]> buf;
  try {
    buf.reset(new std::uint8_t[piece_size + overlap]);
  } catch (const std::bad_alloc&) {
    // A worker short of memory takes no piece: the others scan them all.
    if (own_thread) throw;
    return;
  }
  for (;;) {
    // The program's own thread answers the interrupt key between pieces.
    if (own_thread) interrupt_poll();
    const std::uint64_t i = shared.next_piece.fetch_add(1, std::memory_order_relaxed);
    if (i >= shared.pieces || shared.failed.load(std::memory_order_relaxed)) return;
    const std::uint64_t at = shared.from + i * piece_size;
    const std::uint64_t end = std::min(shared.to, at + piece_size);
    const std::size_t want = static_cast<std::size_t>(std::min(shared.to, end + overlap) - at);
    const std::int64_t read = read_at(shared.file, buf.get(), want, at);
    if (read < 0) {
      shared.failed.store(true, std::memory_order_relaxed);
      return;
    }
    const std::size_t got = static_cast<std::size_t>(read);
    shared.read.fetch_add(got, std::memory_order_relaxed);
    PayloadScan piece;
    piece.begin(true);
    piece.feed(buf.get(), got, at);
    piece.end();
    for (std::size_t k = 0; k < piece.count(); ++k) {
      const PayloadPlace& p = piece.place(k);
      keep_earliest(shared.first[std::size_t(p.kind)], p.offset);
    }
  }
}

}  // namespace

bool scan_side_by_side(FileHandle file, std::uint64_t from, std::uint64_t to, unsigned threads,
                       PayloadScan& scan, std::uint64_t& bytes_read) {
  // The places left pending before `from` are looked at with the bytes
  // that follow them, as one feed would.
  std::uint8_t head[overlap];
  const std::size_t head_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(overlap, to - from));
  const std::int64_t head_read = read_at(file, head, head_size, from);
  if (head_read < 0) return false;
  const std::size_t got = static_cast<std::size_t>(head_read);
  scan.end_before(head, got);

  SharedScan shared;
  shared.file = file;
  shared.from = from;
  shared.to = to;
  shared.pieces = (to - from + piece_size - 1) / piece_size;
  for (auto& f : shared.first) f.store(none_found, std::memory_order_relaxed);
  {
    Workers workers;
    const std::uint64_t helpers = std::min<std::uint64_t>(threads - 1, shared.pieces / 4);
    if (helpers > 0)
      workers.start(static_cast<std::size_t>(helpers), [&] { scan_pieces(shared, false); });
    scan_pieces(shared, true);
  }
  bytes_read += got + shared.read.load();
  if (shared.failed.load()) return false;

  // In file order, as one feed finds them.
  std::vector<PayloadPlace> places;
  for (std::size_t k = 0; k < payload_kinds; ++k)
    if (const std::uint64_t at = shared.first[k].load(); at != none_found)
      places.push_back({PayloadKind(k), at});
  std::sort(places.begin(), places.end(),
            [](const PayloadPlace& a, const PayloadPlace& b) { return a.offset < b.offset; });
  for (const PayloadPlace& p : places) scan.add(p.kind, p.offset);
  return true;
}
