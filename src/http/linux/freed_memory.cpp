// glibc keeps freed memory in its arenas, one per thread that allocated at a time (up to 8 a core):
// malloc_trim goes through all of them and returns the free pages, not only the top of the heap.
#include "http/shared_body.h"

#include <malloc.h>

namespace http {

void returnFreedMemory() { ::malloc_trim(0); }

} // namespace http
