#include "report/failure_text.h"

#include "report/console_rules.h"
#include "report/log.h"

namespace {

struct FailureText {
  const char* before;  // console message up to the subject
  const char* after;   // and after it
  const char* words;   // the log line's words
};

FailureText text_of(Failure f) {
  switch (f) {
    case Failure::none: break;
    case Failure::could_not_open: return {"\r\nERROR! Could not open ", "!\r\n", "COULD NOT OPEN"};
    case Failure::not_a_gif: return {"\r\n\nERROR! ", " is not a GIF file!\r\n", "NOT A GIF FILE"};
    case Failure::reserved_bit:
      return {"\r\n\nERROR! Reserved zero bit in ", " not zero!\r\n", "RESERVED ZERO BIT NOT ZERO"};
    case Failure::reserved_byte:
      return {"\r\n\nERROR! Reserved byte after background index in ", " not zero!\r\n",
              "RESERVED BYTE NOT ZERO"};
    case Failure::unexpected_data:
      return {"\r\n\nERROR! Unexpected data found in ", "!\r\n", "UNEXPECTED DATA"};
    case Failure::reserved_bits:
      return {"\r\n\nERROR! Reserved zero bits in ", " not zeros!\r\n", "RESERVED BITS NOT ZEROS"};
    case Failure::code_size:
      return {"\r\n\nERROR! Code size is out of range in ", "!\r\n", "CODE SIZE OUT OF RANGE"};
    case Failure::eof_image_data:
    case Failure::eof_image_length:
    case Failure::eof_extension_data:
    case Failure::eof_extension_length:
      return {"\r\n\nERROR! Unexpected EOF in ", "!\r\n", "UNEXPECTED EOF"};
    case Failure::unexpected_data_found:
      return {"\r\n\nERROR! 2 Unexpected data found in ", "!\r\n", "UNEXPECTED DATA FOUND"};
    case Failure::no_terminator:
      return {"\r\n\nERROR! GIF file terminator not found in ", "!\r\n",
              "GIF FILE TERMINATOR NOT FOUND"};
    case Failure::bad_image_data:
      return {"\r\n\nERROR! Bad image data in ", "!\r\n", "BAD IMAGE DATA"};
    case Failure::too_large: return {"\r\n\nERROR! ", " is too large!\r\n", "TOO LARGE"};
    case Failure::data_after_trailer:
      return {"\r\n\nERROR! Data after the trailer of ", "!\r\n", "DATA AFTER TRAILER"};
    case Failure::hidden_content:
      return {"\r\n\nERROR! Hidden content in ", "!\r\n", "HIDDEN CONTENT"};
    case Failure::could_not_open_update:
      return {"\r\n\nERROR! Could not open ", "!\r\n", "COULD NOT OPEN FILE"};
    case Failure::date_not_restored:
      return {"\r\nERROR! Could not restore the date of ", "!\r\n", "DATE NOT RESTORED"};
  }
  return {"", "", ""};
}

}  // namespace

std::string failure_message(Failure f, const std::string& subject) {
  FailureText t = text_of(f);
  std::string msg = t.before;
  // Only the subject is filtered: the fixed parts hold CR and LF, which append_outside would turn
  // into '?'.
  append_outside(msg, subject);
  msg += t.after;
  return msg;
}

std::string failure_log_line(Failure f, const std::string& subject) {
  return failure_line(subject, failure_words(f));
}

// The pointer stays valid after the temporary FailureText is gone, because it refers to a string
// literal.
const char* failure_words(Failure f) { return text_of(f).words; }

const char* lzw_words(LzwVerdict v) {
  switch (v) {
    case LzwVerdict::complete: break;
    case LzwVerdict::no_end_code: return "no end code";
    case LzwVerdict::extra_pixels: return "extra pixels";
    case LzwVerdict::bad_code: return "bad code";
    case LzwVerdict::too_few_pixels: return "too few pixels";
    case LzwVerdict::beyond_colors: return "index beyond colour table";
    case LzwVerdict::no_color_table: return "no colour table";
    case LzwVerdict::empty_image: return "empty image";
  }
  return "";
}
