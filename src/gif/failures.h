// Every way a file's inspection can end early (their texts:
// report/failure_text.h).
#pragma once

enum class Failure {
  none,
  could_not_open,  // reading
  not_a_gif,
  reserved_bit,     // screen descriptor
  reserved_byte,    // pixel aspect ratio
  unexpected_data,  // stray bytes before an image descriptor
  reserved_bits,    // image descriptor
  code_size,
  eof_image_data,
  eof_image_length,
  eof_extension_data,
  eof_extension_length,
  unexpected_data_found,  // stray bytes before a trailer
  no_terminator,
  bad_image_data,         // an image's compressed data (with --decode)
  too_large,              // a limit of what a decoder makes (--max-...)
  data_after_trailer,     // --after-trailer=reject
  hidden_content,         // --deny-payloads
  could_not_open_update,  // reopening to trim
  date_not_restored,      // cut, but its times could not be given back
};

// Integrity failures end a file with status 250 and are silent in quiet mode.
bool is_integrity_failure(Failure f);
