#pragma once
// The connections of one listener, counted so that the memory a crowd of them held goes back to
// the OS once they have gone. The allocator keeps what a connection freed for its next
// allocations; 10,000 connections that came and went would otherwise leave their memory resident
// for the life of the process, held in pieces between blocks still in use.
#include <atomic>
#include <cstddef>

namespace http {

// Whether a fall from `peak` connections to `live` is worth giving the freed memory back: at least
// half of them gone, and enough of them that the call (a walk of the heap) buys something. The
// peak then starts again from `live`, so a crowd that leaves gives back at each halving.
bool crowdHasLeft(std::size_t peak, std::size_t live);

class ConnectionCrowd {
public:
    void arrived();
    // True when the caller is to give the freed memory back (once, whoever of the leaving
    // connections sees the fall first).
    bool left();

private:
    std::atomic<std::size_t> live_{0};
    std::atomic<std::size_t> peak_{0};
};

} // namespace http
