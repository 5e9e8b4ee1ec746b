#pragma once
// Memory the process freed, given back to the OS.

namespace http {

// Hands the allocator's free pages back to the OS (Linux: glibc's malloc_trim, which also releases
// whole free pages between blocks in use; Windows: HeapCompact of the process heap, which the C
// runtime allocates from). Costs a walk of the heap, so only after a crowd of connections has gone.
void giveBackFreedMemory();

} // namespace http
