#pragma once
// Owners of Win32 handles, registry keys and COM pointers: each closed exactly once.
#include <windows.h>

#include <memory>
#include <utility>

namespace win32 {

// A Win32 handle of any kind, released exactly once by `release`. Both values Win32 uses for "no
// handle", null and INVALID_HANDLE_VALUE, are held as null.
template <class T, auto release>
class Owned {
public:
    Owned() = default;
    explicit Owned(T handle) : handle_(handle == reinterpret_cast<T>(INVALID_HANDLE_VALUE) ? nullptr : handle) {}
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (handle_ != nullptr) release(handle_);
    }
    T get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    T handle_ = nullptr;
};

using Handle = Owned<HANDLE, &CloseHandle>;     // a kernel handle
using RegistryKey = Owned<HKEY, &RegCloseKey>; // an open registry key

// A COM interface pointer released on destruction.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    T** put() {
        if (pointer_ != nullptr) pointer_->Release();
        pointer_ = nullptr;
        return &pointer_;
    }

private:
    T* pointer_ = nullptr;
};

// Memory the API allocated for us and hands back to LocalFree (security descriptors, SID texts).
struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
template <class T>
using LocalMemory = std::unique_ptr<T, LocalFreeDeleter>;

} // namespace win32
