// OpenSSL holds the key in this process's memory alone: nothing is stored, nothing to delete.
#include "access/stored_keys.h"

namespace access_control {

void deleteStoredKeys() {}
void deleteStoredKeysWhenTheConsoleEnds() {}

} // namespace access_control
