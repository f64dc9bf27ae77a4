// The program's start once the job's pages are in place: on the user's own display,
// detached from the backend, with the session's environment and umask.
#pragma once

#include "app/KolbaBackend.h"

namespace kolba::backend {

// Starts `program` with `argv` (the arguments after the program's name) on the display
// of `session`; true once it runs there or handed the pages to its window elsewhere.
// What stood in the way is said as a status line.
bool StartProgram(const DesktopSession& session, const char* program, const char* const* argv);

}  // namespace kolba::backend
