// The companions' own lines on standard error, with their priority when
// standard error is the journal's stream: systemd names that stream in
// JOURNAL_STREAM ("DEVICE:INODE" of the descriptor it gave), and takes a
// "<3>" or "<4>" at a line's start as the syslog priority of an error or a
// warning (the units' default SyslogLevelPrefix=yes). Elsewhere (a
// terminal, a pipe, a file) the lines are plain text. Veltrac's own lines
// are passed on as they are, never through here.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

namespace Veltrac::companion {

enum class Priority { Error, Warning, Info };

// Whether JOURNAL_STREAM's value names the file of this device and inode.
bool names_stream(const char* journal_stream, dev_t device, ino_t inode);

// Whether standard error is the journal's stream; found out at the first
// call, for the whole run.
bool stderr_is_journal();

// The text as one line for standard error: its priority's prefix first
// when standard error is the journal's stream, and a newline after.
std::string log_line(Priority priority, std::string_view text);

// Writes log_line() to standard error at once; a failure is ignored.
void print_log_line(Priority priority, std::string_view text);

}  // namespace Veltrac::companion
