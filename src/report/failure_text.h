// What each failure says: its console message and its log line.
#pragma once

#include <string>

#include "gif/failures.h"

std::string failure_message(Failure f, const std::string& subject);
std::string failure_log_line(Failure f, const std::string& subject);
// The log line's words of a failure ("UNEXPECTED EOF"); "" for none.
const char* failure_words(Failure f);
