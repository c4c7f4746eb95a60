#pragma once
// The launcher's index holds millions of small records, and building it at start
// touches hundreds of megabytes of fresh memory. With ordinary 4 KiB pages most of
// that time goes to page faults; huge pages cut their number by a factor of 512.

namespace quorvane::platform {

// Call first in main, before any thread starts, with main's argument vector. May
// replace the process image once with the same program and arguments, so the C
// library's allocator starts with huge pages asked for. Returns in the process that
// goes on — at once where that is done, not possible or not wanted (the system has
// huge pages switched off, or the user chose the allocator's settings). The
// environment afterwards, also handed to programs the launcher starts, is the one
// the launcher was started with.
void UseHugePagesForHeap(char** argv);

}  // namespace quorvane::platform
