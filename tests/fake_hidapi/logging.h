// The stand-in's call log and its deaths on misuse (see README.md).
#pragma once

#include <cstddef>

namespace fake_hidapi {

// Appends one line to FAKE_HIDAPI_LOG, if it is set, with a single write(2).
void log_call(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Describes the misuse on standard error with the prefix "fake_hidapi: " and
// aborts.
[[noreturn]] void die(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs a call the programs must never make, then dies of it.
[[noreturn]] void stray(const char* name);

// Writes a wide text for the log: quoted, non-ASCII as '?', or "(null)".
void log_wide(char* out, size_t size, const wchar_t* text);

}  // namespace fake_hidapi
