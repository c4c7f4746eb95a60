// The program's allocator is jemalloc (linked in by the build where available).
// Its settings are compiled in here, where it looks for them at start.
//
// Loading an index of millions of records allocates and fills hundreds of megabytes
// within a second. With 4 KiB pages most of that time went to page faults, so the
// allocator backs its memory with transparent huge pages.

extern "C" {
// NOLINTNEXTLINE: the name and type are the allocator's.
const char* malloc_conf = "thp:always,metadata_thp:auto";
}
