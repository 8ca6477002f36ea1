// The bytes after the first trailer scanned for payloads on several threads
// at once: a file hidden after a picture can be gigabytes long, and one
// thread scans it at a fraction of the speed the file is read at.
#pragma once

#include <cstdint>

#include "gif/payload_scan.h"
#include "platform/file.h"

// Worth the threads from this many bytes on: below it the scan takes less
// than starting them.
constexpr std::uint64_t side_by_side_scan_from = 8u << 20;

// Scans the bytes of `file` from `from` to its end (at most `to`), read at
// their offsets, on up to `threads` threads (the calling one among them),
// and adds to `scan` (in its after-trailer stretch, pending up to `from`)
// what one feed of them all would have found: the first place of each kind,
// in file order. The bytes read are added to `bytes_read`. False when a
// read fails.
bool scan_side_by_side(FileHandle file, std::uint64_t from, std::uint64_t to, unsigned threads,
                       PayloadScan& scan, std::uint64_t& bytes_read);
