#pragma once
// Resource limits a process puts on itself before it touches untrusted input, so
// that a hostile file can cost it at most this much: beyond the CPU time the
// system ends the process, beyond the memory its allocations fail. Kept free of the
// error types so that small helper programs can use it on its own.

#include <cstdint>

namespace quorvane::platform {

struct ResourceLimits {
  unsigned cpuSeconds = 0;        // processor time; the process is ended beyond it
  std::uint64_t memoryBytes = 0;  // address space; allocations beyond it fail
};

// Applies the limits to the calling process and forbids core dumps. False when
// the system refuses one of them.
bool LimitThisProcess(const ResourceLimits& limits);

}  // namespace quorvane::platform
