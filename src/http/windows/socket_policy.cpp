#include "socket_policy.h"

namespace http {

// SO_REUSEADDR on Windows lets another process bind the same port; a taken port must fail.
bool reuseAddressOnListen() { return false; }

// Windows sockets are not bounded by a per-process descriptor limit.
void raiseConnectionLimit() {}

} // namespace http
