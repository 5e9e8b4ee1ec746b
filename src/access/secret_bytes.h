#pragma once
// Bytes that may hold key material: wiped before their memory goes back to the heap, so that a
// private key read from its file leaves no copy behind once it has been handed to the OS.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace access_control {

class SecretBytes {
public:
    SecretBytes() = default;
    // Room for `capacity` bytes at once: growing would leave an unwiped copy behind.
    explicit SecretBytes(std::size_t capacity) { bytes_.reserve(capacity); }
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {}
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        wipe();
        bytes_ = std::exchange(other.bytes_, {});
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(); }

    // Appends within the room reserved; false (nothing added) past it.
    bool append(std::span<const std::uint8_t> more) {
        if (bytes_.size() + more.size() > bytes_.capacity()) return false;
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return true;
    }
    bool push(std::uint8_t byte) { return append(std::span(&byte, 1)); }
    // Fills the room left in place, with what `read(at, room)` gives until it gives 0 (the end)
    // or the room is full; false once it gives less than 0. No copy is made outside these bytes.
    template <class Read>
    bool fill(Read read) {
        while (bytes_.size() < bytes_.capacity()) {
            const auto at = bytes_.size();
            bytes_.resize(bytes_.capacity()); // within the room: nothing moves
            const std::ptrdiff_t got = read(bytes_.data() + at, bytes_.size() - at);
            bytes_.resize(at + static_cast<std::size_t>(got > 0 ? got : 0));
            if (got <= 0) return got == 0;
        }
        return true;
    }
    // The bytes as text, for the parsers that read them.
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
    std::span<const std::uint8_t> view() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    void wipe() {
        // Through a volatile pointer, so that the stores are not dropped as dead.
        volatile std::uint8_t* byte = bytes_.data();
        for (std::size_t i = 0; i < bytes_.capacity(); ++i) byte[i] = 0;
        bytes_.clear();
    }
    std::vector<std::uint8_t> bytes_;
};

} // namespace access_control
