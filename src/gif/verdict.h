// The minimum checks: which failed, and the status they give.
#pragma once

#include <cstdint>

#include "gif/check_options.h"
#include "gif/file_report.h"
#include "platform/dos_time.h"

// The checks in the order they are reported; each adds its weight to the
// exit status: 1 width, 2 height, 4 colours, 8 size, 16 year, 32 the GifLite
// mark.
enum class Check : std::uint8_t { width, height, colors, size, year, giflite };
constexpr Check all_checks[] = {Check::width, Check::height, Check::colors,
                                Check::size,  Check::year,   Check::giflite};
constexpr std::uint8_t weight(Check c) { return std::uint8_t(1u << unsigned(c)); }

struct Verdict {
  std::uint8_t failed = 0;  // the weights of the checks that failed, summed
  int status = 0;           // that sum, or a relaxed code
  bool failed_check(Check c) const { return (failed & weight(c)) != 0; }
};

inline unsigned file_year(const FileReport& r) { return dos_year(r.file_date); }

// A minimum of 0 was not given: the file's own value passes it.
Verdict judge(const FileReport& r, const CheckOptions& o);
