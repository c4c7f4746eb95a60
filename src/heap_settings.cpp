// The program's allocator is jemalloc (linked in by the build where available).
// Its settings are compiled in here, where it looks for them at start.
//
// Loading an index of millions of records allocates and fills hundreds of megabytes
// within a second. With 4 KiB pages most of that time went to page faults, so the
// allocator backs its memory with transparent huge pages.
//
// Freed pages are kept for reuse rather than returned to the system on a timer: a
// search after a pause in typing found the pages of the last one returned and
// faulted tens of them in again, which made it take about twice as long. The
// application returns free pages itself once it has been idle for a while
// (common/heap.h).

extern "C" {
// NOLINTNEXTLINE: the name and type are the allocator's.
const char* malloc_conf = "thp:always,metadata_thp:auto,dirty_decay_ms:-1,muzzy_decay_ms:-1";
}
