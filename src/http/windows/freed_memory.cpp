// The C runtime allocates from the process heap; compacting it decommits its large free blocks.
#include "freed_memory.h"

#include <windows.h>

namespace http {

void returnFreedMemory() { ::HeapCompact(::GetProcessHeap(), 0); }

} // namespace http
