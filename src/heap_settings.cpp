// The program's allocator is jemalloc (linked in by the build where available).
// Its settings are compiled in here, where it looks for them at start.
//
// No transparent huge pages. They were taken to make loading a large index faster
// (fewer page faults), but measured on the launcher itself over a million entries
// they made it slower and bigger: the cached start took 1.7 to 1.8 s to its first
// answer with them and 0.85 s without (the kernel zeroes, and on a busy machine
// compacts, a whole 2 MiB page at each fault), and at rest the program held 224 to
// 239 MB with them against 189 MB without, since a huge page stays resident whole
// while any part of it is in use and the purge cannot give back the rest.
//
// Freed pages are kept for reuse rather than returned to the system on a timer: a
// search after a pause in typing found the pages of the last one returned and
// faulted tens of them in again, which made it take about twice as long. The
// application returns free pages itself once it has been idle for a while
// (common/heap.h).
//
// Four arenas, not four per core: apart from the index build, the launcher's
// threads allocate little, and every arena keeps its own metadata and partly used
// pages. Measured at rest over a million entries on 15 cores: 126.7 MB against
// 131.1 MB with the default, and no slower a search.

extern "C" {
// NOLINTNEXTLINE: the name and type are the allocator's.
const char* malloc_conf = "thp:never,metadata_thp:disabled,narenas:4,dirty_decay_ms:-1,muzzy_decay_ms:-1";
}
