// The C runtime's heap is the process heap; compacting it decommits its large free blocks.
#include "freed_memory.h"

#include <windows.h>

namespace http {

void giveBackFreedMemory() { ::HeapCompact(::GetProcessHeap(), 0); }

} // namespace http
