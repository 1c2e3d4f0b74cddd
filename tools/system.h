#pragma once

// What the tool needs of the operating system that the library's platform
// layer does not offer (it serves the library, not a terminal program): the
// processors this process may run on, whether a process is alive, the
// host's name, the terminal's width and its resizing, and removing files
// from a signal handler. Everything else goes through the platform layer
// or the standard library.

#include <cstdint>
#include <optional>
#include <string>

namespace krs::tool::sys {

// The processors this process may run on (its affinity), at least 1.
unsigned usableProcessors();

long processId();
// True only when the system says no process of that number exists; a
// process of another user, or any doubt, counts as alive.
bool processIsGone(long pid);
std::string hostName();

// Whether standard error is a terminal, and its width in columns.
bool errorIsTerminal();
std::optional<unsigned> terminalColumns();
// Counts the terminal's resizes from the first call on.
unsigned terminalResizes();

// A new folder of this process's own: PREFIX followed by six random
// characters.
std::optional<std::string> makeTemporaryFolder(const std::string& prefix);

// Removes a file; safe inside a signal handler.
void unlinkNow(const char* path);
// Calls `handler` on an interrupt, termination or hang-up; the handler
// ends by restoring the default and raising the signal again.
void onInterrupt(void (*handler)(int signal));
void dieOf(int signal);

}  // namespace krs::tool::sys
