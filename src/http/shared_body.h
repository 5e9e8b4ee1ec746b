#pragma once
// A reply's bytes made once and sent to every request that asks for them meanwhile, read-only.
// A burst of large replies must not leave the process holding what it took: glibc keeps freed
// memory for later use unless told, so the last holder of a large body gives it back.
#include <cstddef>
#include <memory>
#include <string>

namespace http {

// From this size on, the end of a shared body returns the freed memory to the OS.
inline constexpr std::size_t returnFreedFrom = 256 * 1024;

// The bytes, shared; when the last holder of a large body lets it go, returnFreedMemory runs.
std::shared_ptr<const std::string> sharedBody(std::string bytes);

// Asks the C library to hand its free memory back to the OS now (cheap next to the reply that
// freed it: docs/architecture.md); per OS.
void returnFreedMemory();

} // namespace http
