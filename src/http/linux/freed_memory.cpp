// glibc keeps freed memory for reuse and returns only the top of the heap by itself.
#include "freed_memory.h"

#include <malloc.h>

namespace http {

void giveBackFreedMemory() { ::malloc_trim(0); }

} // namespace http
