#include "http/socket_policy.h"

namespace http {

bool reuseAddressOnListen() { return true; }

} // namespace http
