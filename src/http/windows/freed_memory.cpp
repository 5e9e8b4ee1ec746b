// The Windows heap decommits large free runs by itself, and a block of about 1 MB or more is
// mapped on its own and unmapped when freed: there is nothing to ask of it.
#include "http/shared_body.h"

namespace http {

void returnFreedMemory() {}

} // namespace http
