#pragma once
// Listening-socket choices that differ between operating systems.

namespace http {

// Whether the listener sets SO_REUSEADDR. POSIX needs it to rebind over TIME_WAIT connections;
// on Windows it would let a second process take the same port.
bool reuseAddressOnListen();

// Lets the process hold as many connections as the OS allows it (soft descriptor limit up to the
// hard one); silently keeps the old limit where it may not.
void raiseConnectionLimit();

} // namespace http
