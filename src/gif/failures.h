// Every way a file's inspection can end early, with its console message and
// log line.
#pragma once

#include <string>

enum class Failure {
  none,
  could_not_open,        // reading
  not_a_gif,
  reserved_bit,          // screen descriptor
  reserved_byte,         // pixel aspect ratio
  unexpected_data,       // stray bytes before an image descriptor
  reserved_bits,         // image descriptor
  code_size,
  eof_image_data,
  eof_image_length,
  eof_extension_data,
  eof_extension_length,
  unexpected_data_found, // stray bytes before a trailer
  no_terminator,
  could_not_open_update, // reopening to trim
  date_not_restored,     // cut, but its times could not be given back
};

// Integrity failures end a file with status 250 and are silent in quiet mode.
bool is_integrity_failure(Failure f);

std::string failure_message(Failure f, const std::string& subject);
std::string failure_log_line(Failure f, const std::string& subject);
// The log line's words of a failure ("UNEXPECTED EOF"); "" for none.
const char* failure_words(Failure f);
