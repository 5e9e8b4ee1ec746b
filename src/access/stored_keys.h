#pragma once
// The private keys this process put in the system's key stores: on Windows the TLS key, which
// SChannel opens there by its name; Linux stores none (OpenSSL holds the key in the process's
// memory alone), and both calls do nothing there. The process ends without unwinding, so the
// keys' owners never delete them: its stop paths call these first. A key they miss (the process
// killed) is deleted by a later load's sweep.
namespace access_control {

// Deletes every key this process stored and still holds, now; a context whose key is gone fails
// its handshakes, so this is for a process about to end.
void deleteStoredKeys();

// The console's end (Ctrl+C, Ctrl+Break, its window closed, logoff, shutdown) deletes them first,
// then ends the process as it always did.
void deleteStoredKeysWhenTheConsoleEnds();

} // namespace access_control
