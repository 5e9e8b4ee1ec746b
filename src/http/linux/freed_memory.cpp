// glibc keeps freed memory in its arenas for reuse and returns only the top of a heap by itself:
// malloc_trim goes through all of them and returns the free pages, not only the top.
#include "freed_memory.h"

#include <malloc.h>

namespace http {

void returnFreedMemory() { ::malloc_trim(0); }

} // namespace http
