#pragma once
// Memory the process freed, given back to the OS.

namespace http {

// Hands the allocator's free pages back to the OS (Linux: glibc's malloc_trim, which also releases
// whole free pages between blocks in use; Windows: HeapCompact of the process heap, which the C
// runtime allocates from). It walks the heap, so it runs only after something large has gone: a
// large shared body (shared_body.h) or a crowd of connections (connection_crowd.h).
void returnFreedMemory();

} // namespace http
