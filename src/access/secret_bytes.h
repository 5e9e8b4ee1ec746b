#pragma once
// Bytes that may hold key material: wiped before their memory goes back to the heap, so that a
// private key read from its file leaves no copy behind once it has been handed to the OS.
#include <cstddef>
#include <cstdint>
#include <span>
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
