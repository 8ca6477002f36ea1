// What each failure says: its console message and its log line.
#pragma once

#include <string>

#include "gif/failures.h"
#include "gif/lzw_check.h"

std::string failure_message(Failure f, const std::string& subject);
std::string failure_log_line(Failure f, const std::string& subject);
// The log line's words of a failure ("UNEXPECTED EOF"); "" for none.
const char* failure_words(Failure f);

// What the check of an image's codes found, as the results file says it:
// "bad code", "too few pixels", "no end code", "extra pixels"; "" for
// complete.
const char* lzw_words(LzwVerdict v);
