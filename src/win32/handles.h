#pragma once
// Owners of Win32 handles, registry keys, COM pointers, certificates, keys and SSPI handles: each
// closed exactly once.
#include <windows.h>

#include <ncrypt.h>
#include <sspi.h>
#include <wincrypt.h>

#include <memory>
#include <string>
#include <utility>

namespace win32 {

// A Win32 handle of any kind, released exactly once by `release`. Both values Win32 uses for "no
// handle", null (or 0 for the handles that are numbers) and INVALID_HANDLE_VALUE, are held as null.
template <class T, auto release>
class Owned {
public:
    Owned() = default;
    explicit Owned(T handle) : handle_(handle == reinterpret_cast<T>(INVALID_HANDLE_VALUE) ? T{} : handle) {}
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, T{})) {}
    Owned& operator=(Owned&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (handle_ != T{}) release(handle_);
    }
    T get() const { return handle_; }
    explicit operator bool() const { return handle_ != T{}; }
    // For an API that takes the handle over (a certificate given its key, for one).
    T detach() { return std::exchange(handle_, T{}); }

private:
    T handle_{};
};

using Handle = Owned<HANDLE, &CloseHandle>;     // a kernel handle
using RegistryKey = Owned<HKEY, &RegCloseKey>; // an open registry key

inline void closeCertificateStore(HCERTSTORE store) { CertCloseStore(store, 0); }
inline void freeNcryptObject(NCRYPT_HANDLE object) { NCryptFreeObject(object); }
inline void releaseCryptoProvider(HCRYPTPROV provider) { CryptReleaseContext(provider, 0); }
using Certificate = Owned<PCCERT_CONTEXT, &CertFreeCertificateContext>;
using CertificateStore = Owned<HCERTSTORE, &closeCertificateStore>;
using CertificateChain = Owned<PCCERT_CHAIN_CONTEXT, &CertFreeCertificateChain>;
using ChainEngine = Owned<HCERTCHAINENGINE, &CertFreeCertificateChainEngine>;
using NcryptObject = Owned<NCRYPT_HANDLE, &freeNcryptObject>; // a CNG key or key storage provider
using CryptoProvider = Owned<HCRYPTPROV, &releaseCryptoProvider>; // a CryptoAPI provider and its keys

// A CNG key persisted under a name: deleted from its store when its owner goes, not only closed
// (NCryptDeleteKey frees the handle too, and only when it succeeds).
inline void deleteNcryptKey(NCRYPT_KEY_HANDLE key) {
    if (NCryptDeleteKey(key, NCRYPT_SILENT_FLAG) != ERROR_SUCCESS) NCryptFreeObject(key);
}
using StoredNcryptKey = Owned<NCRYPT_KEY_HANDLE, &deleteNcryptKey>;

// Deletes a CryptoAPI key container of the current user, which is known by its name alone.
inline void deleteKeyContainer(const std::wstring& name, const std::wstring& provider, DWORD providerType) {
    HCRYPTPROV unused = 0; // CRYPT_DELETEKEYSET hands back no provider
    CryptAcquireContextW(&unused, name.c_str(), provider.c_str(), providerType, CRYPT_DELETEKEYSET | CRYPT_SILENT);
}

// A CryptoAPI key container of the current user: deleted when its owner goes, so that no key is
// left behind in the user's profile.
class StoredKeyContainer {
public:
    StoredKeyContainer() = default;
    StoredKeyContainer(std::wstring name, std::wstring provider, DWORD providerType)
        : name_(std::move(name)), provider_(std::move(provider)), providerType_(providerType) {}
    StoredKeyContainer(StoredKeyContainer&& other) noexcept
        : name_(std::exchange(other.name_, {})), provider_(std::move(other.provider_)), providerType_(other.providerType_) {}
    StoredKeyContainer& operator=(StoredKeyContainer&& other) noexcept {
        std::swap(name_, other.name_);
        std::swap(provider_, other.provider_);
        std::swap(providerType_, other.providerType_);
        return *this;
    }
    StoredKeyContainer(const StoredKeyContainer&) = delete;
    StoredKeyContainer& operator=(const StoredKeyContainer&) = delete;
    ~StoredKeyContainer() {
        if (!name_.empty()) deleteKeyContainer(name_, provider_, providerType_);
    }
    explicit operator bool() const { return !name_.empty(); }

private:
    std::wstring name_;
    std::wstring provider_;
    DWORD providerType_ = 0;
};

// An SSPI handle (credentials or a security context), a pair of numbers rather than a pointer,
// released exactly once by `release`.
template <auto release>
class SecurityHandle {
public:
    SecurityHandle() { SecInvalidateHandle(&handle_); }
    // Takes what an API filled in; an invalid handle is held as none.
    explicit SecurityHandle(SecHandle handle) : handle_(handle) {}
    SecurityHandle(SecurityHandle&& other) noexcept : handle_(other.handle_) { SecInvalidateHandle(&other.handle_); }
    SecurityHandle& operator=(SecurityHandle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    SecurityHandle(const SecurityHandle&) = delete;
    SecurityHandle& operator=(const SecurityHandle&) = delete;
    ~SecurityHandle() {
        if (SecIsValidHandle(&handle_)) release(&handle_);
    }
    // The APIs take a pointer even where they only read the handle.
    SecHandle* get() { return SecIsValidHandle(&handle_) ? &handle_ : nullptr; }
    explicit operator bool() const { return SecIsValidHandle(&handle_); }

private:
    SecHandle handle_;
};
using Credentials = SecurityHandle<&FreeCredentialsHandle>;
using SecurityContext = SecurityHandle<&DeleteSecurityContext>;

// A buffer SSPI allocated (ISC_REQ_ALLOCATE_MEMORY), handed back to FreeContextBuffer.
struct ContextBufferDeleter {
    void operator()(void* buffer) const { FreeContextBuffer(buffer); }
};
using ContextBuffer = std::unique_ptr<void, ContextBufferDeleter>;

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
