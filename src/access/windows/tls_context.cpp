// SChannel's inbound credentials from PEM files: the certificates go into a store in memory, the
// key into the user's key store under a name of its own (SChannel's LSASS opens it by that name;
// with an ephemeral key every handshake fails), deleted again when the context goes, by the
// process's stop paths (stored_keys.h), or by a later load once its process has ended. SChannel
// sends the chain it builds for the leaf from the account's stores, so the file's intermediates
// also go to the user's intermediate CA store.
#include "access/tls_context.h"

#include "chain_intermediates.h"
#include "console/log.h"
#include "key_registration.h"
#include "key_store_rules.h"
#include "key_sweep.h"
#include "pem_blocks.h"
#include "private_key.h"
#include "schannel_credentials.h"
#include "schannel_rules.h"
#include "win32/errors.h"

#include <schannel.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

namespace access_control {

struct TlsContext::Parts {
    KeyRegistration listed; // for the stop paths, which end the process before these go
    // The key in the user's store, in one form or the other, deleted last: after the credentials.
    win32::StoredNcryptKey cngKey;
    win32::StoredKeyContainer cryptoApiKey;
    win32::CertificateStore chainStore; // cert_file's certificates, the leaf's own store
    win32::Certificate leaf;            // names its key (CERT_KEY_PROV_INFO_PROP_ID)
    win32::CertificateStore clientCas;
    win32::ChainEngine clientEngine;
    win32::Credentials credentials;
    ClientCertificatePolicy policy;
    mutable std::atomic<bool> faultReported{false};
};

namespace {

// The PEM blocks of a file's text (its reader wipes the text; the blocks wipe themselves).
std::expected<std::vector<PemBlock>, std::string> pemBlocksOf(std::string_view text, const std::filesystem::path& path) {
    auto blocks = readPemBlocks(text);
    if (!blocks) return std::unexpected(quotedName(path) + ": " + blocks.error());
    return blocks;
}

using Failure = std::unexpected<std::string>;

// Every CERTIFICATE block into a new memory store; the first one back, as the leaf.
std::expected<win32::CertificateStore, std::string> storeOf(const std::vector<PemBlock>& blocks,
                                                            win32::Certificate* first) {
    win32::CertificateStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!store) return Failure(win32::apiError("CertOpenStore", GetLastError()));
    bool found = false;
    for (const auto& block : blocks) {
        if (block.label != "CERTIFICATE") continue;
        PCCERT_CONTEXT added = nullptr;
        const auto der = block.der.view();
        if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_ALWAYS, first != nullptr && !found ? &added : nullptr))
            return Failure(win32::apiError("CertAddEncodedCertificateToStore", GetLastError()));
        if (added != nullptr) *first = win32::Certificate(added);
        found = true;
    }
    if (!found) return Failure("no CERTIFICATE block");
    return store;
}

static_assert(key_store::cngProvider == MS_KEY_STORAGE_PROVIDER);
static_assert(key_store::cryptoApiProvider == MS_ENH_RSA_AES_PROV_W);
static_assert(key_store::providerTypeRsaAes == PROV_RSA_AES && key_store::keySpecKeyExchange == AT_KEYEXCHANGE);

// One number per loaded configuration in this process, for its key's name (key_store_rules.h).
std::uint32_t nextKeySequence() {
    static std::atomic<std::uint32_t> sequence{0};
    return ++sequence;
}

std::expected<std::array<std::uint8_t, 32>, std::string> sha256Of(PCCERT_CONTEXT certificate) {
    std::array<std::uint8_t, 32> digest{};
    auto size = static_cast<DWORD>(digest.size());
    if (!CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, certificate->pbCertEncoded,
                               certificate->cbCertEncoded, digest.data(), &size) ||
        size != digest.size())
        return Failure(win32::apiError("CryptHashCertificate2", GetLastError()));
    return digest;
}

// CNG, persisted under `name` in the user's store (LSASS opens it by that name) and not
// exportable: the export policy can only be set before the key is finalized.
std::expected<win32::StoredNcryptKey, std::string> importCngKey(const std::wstring& name, const PrivateKey& key) {
    NCRYPT_PROV_HANDLE opened = 0;
    if (const auto status = NCryptOpenStorageProvider(&opened, MS_KEY_STORAGE_PROVIDER, 0); status != ERROR_SUCCESS)
        return Failure(win32::apiError("NCryptOpenStorageProvider", static_cast<DWORD>(status)));
    const win32::NcryptObject provider(opened);
    NCryptBuffer nameBuffer{static_cast<ULONG>((name.size() + 1) * sizeof(wchar_t)), NCRYPTBUFFER_PKCS_KEY_NAME,
                            const_cast<wchar_t*>(name.c_str())};
    NCryptBufferDesc parameters{NCRYPTBUFFER_VERSION, 1, &nameBuffer};
    NCRYPT_KEY_HANDLE imported = 0;
    const auto pkcs8 = key.pkcs8.view();
    // Overwriting: a key of this name is one that a killed process of the same pid left behind.
    if (const auto status = NCryptImportKey(provider.get(), 0, NCRYPT_PKCS8_PRIVATE_KEY_BLOB, &parameters, &imported,
                                            const_cast<BYTE*>(pkcs8.data()), static_cast<DWORD>(pkcs8.size()),
                                            NCRYPT_SILENT_FLAG | NCRYPT_DO_NOT_FINALIZE_FLAG | NCRYPT_OVERWRITE_KEY_FLAG);
        status != ERROR_SUCCESS)
        return Failure(win32::apiError("NCryptImportKey", static_cast<DWORD>(status)));
    win32::StoredNcryptKey stored(imported);
    DWORD exportPolicy = 0;
    if (const auto status = NCryptSetProperty(stored.get(), NCRYPT_EXPORT_POLICY_PROPERTY,
                                              reinterpret_cast<BYTE*>(&exportPolicy), sizeof exportPolicy,
                                              NCRYPT_PERSIST_FLAG | NCRYPT_SILENT_FLAG);
        status != ERROR_SUCCESS)
        return Failure(win32::apiError("NCryptSetProperty", static_cast<DWORD>(status)));
    if (const auto status = NCryptFinalizeKey(stored.get(), NCRYPT_SILENT_FLAG); status != ERROR_SUCCESS)
        return Failure(win32::apiError("NCryptFinalizeKey", static_cast<DWORD>(status)));
    return stored;
}

// CryptoAPI, for RSA keys where CNG refuses the import: a container of the user's named `name`,
// the key imported without CRYPT_EXPORTABLE.
std::expected<win32::StoredKeyContainer, std::string> importCryptoApiKey(const std::wstring& name,
                                                                         const PrivateKey& key) {
    const auto inner = key.inner.view();
    BYTE* blob = nullptr;
    DWORD blobSize = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, PKCS_RSA_PRIVATE_KEY, inner.data(), static_cast<DWORD>(inner.size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob, &blobSize))
        return Failure(win32::apiError("CryptDecodeObjectEx", GetLastError()));
    const win32::LocalMemory<BYTE> blobMemory(blob);
    HCRYPTPROV opened = 0;
    bool acquired = CryptAcquireContextW(&opened, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                         CRYPT_NEWKEYSET | CRYPT_SILENT);
    auto error = GetLastError();
    // A container of this name is one that a killed process of the same pid left behind: reused,
    // its key replaced below.
    if (!acquired && error == static_cast<DWORD>(NTE_EXISTS)) {
        acquired = CryptAcquireContextW(&opened, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_SILENT);
        error = GetLastError();
    }
    if (!acquired) {
        SecureZeroMemory(blob, blobSize);
        return Failure(win32::apiError("CryptAcquireContext", error));
    }
    win32::StoredKeyContainer stored(name, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES);
    const win32::CryptoProvider provider(opened);
    HCRYPTKEY imported = 0;
    const bool done = CryptImportKey(provider.get(), blob, blobSize, 0, 0, &imported);
    error = GetLastError();
    SecureZeroMemory(blob, blobSize);
    if (!done) return Failure(win32::apiError("CryptImportKey", error));
    CryptDestroyKey(imported); // the handle only: the key stays in the container
    return stored;
}

// Where SChannel finds the key: it opens it by this name, in LSASS.
std::optional<std::string> setKeyProvInfo(PCCERT_CONTEXT certificate, const KeyProvInfo& fields) {
    std::wstring container = fields.container, provider = fields.provider; // the struct takes non-const text
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = container.data();
    info.pwszProvName = provider.data();
    info.dwProvType = fields.providerType;
    info.dwFlags = fields.flags;
    info.dwKeySpec = fields.keySpec;
    if (!CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
        return win32::apiError("CertSetCertificateContextProperty", GetLastError());
    return std::nullopt;
}

// Client chains are built against client_ca_file alone, its intermediates as anchors too, as Go
// takes every certificate of the file as a root.
std::expected<win32::ChainEngine, std::string> clientEngineOf(HCERTSTORE clientCas) {
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = clientCas;
    config.dwExclusiveFlags = CERT_CHAIN_EXCLUSIVE_ENABLE_CA_FLAG;
    HCERTCHAINENGINE engine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &engine))
        return Failure(win32::apiError("CertCreateCertificateChainEngine", GetLastError()));
    return win32::ChainEngine(engine);
}

// The key into the user's store under a name of its own, owned by `parts` from then on, and that
// name set on the leaf.
std::optional<std::string> setKey(TlsContext::Parts& parts, const PrivateKey& key) {
    const auto certificate = parts.leaf.get();
    const auto& spki = certificate->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    if (!std::ranges::equal(key.publicKey, std::span(spki.pbData, spki.cbData)))
        return "does not match the certificate of cert_file";
    const auto thumbprint = sha256Of(certificate);
    if (!thumbprint) return thumbprint.error();
    // Every earlier run that ended without unwinding left its key; the server starts either way.
    if (const auto unlisted = deleteKeysLeftBehind())
        console::logLine("tls: keys left behind by earlier runs stay: " + *unlisted);
    const auto name = keyContainerName(*thumbprint, thisMachineTag(), GetCurrentProcessId(), nextKeySequence());
    const auto form = keyFormOf(
        key.algorithm,
        [&]() -> ImportFailure {
            auto stored = importCngKey(name, key);
            if (!stored) return stored.error();
            parts.cngKey = std::move(*stored);
            return std::nullopt;
        },
        [&]() -> ImportFailure {
            auto stored = importCryptoApiKey(name, key);
            if (!stored) return stored.error();
            parts.cryptoApiKey = std::move(*stored);
            return std::nullopt;
        });
    if (!form) return form.error();
    parts.listed = KeyRegistration(name, *form);
    return setKeyProvInfo(certificate, keyProvInfoFor(*form, name));
}

} // namespace

TlsContext::TlsContext(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
TlsContext::~TlsContext() = default;

CredHandle* TlsContext::credentials() const { return parts_->credentials.get(); }

unsigned long TlsContext::requirements() const {
    constexpr unsigned long always = ASC_REQ_SEQUENCE_DETECT | ASC_REQ_REPLAY_DETECT | ASC_REQ_CONFIDENTIALITY |
                                     ASC_REQ_EXTENDED_ERROR | ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_STREAM;
    return always | (parts_->policy.ask ? ASC_REQ_MUTUAL_AUTH : 0);
}

bool TlsContext::claimFaultReport() const { return !parts_->faultReported.exchange(true); }

bool TlsContext::admitsClient(PCCERT_CONTEXT given) const {
    if (given == nullptr) return access_control::admitsClient(parts_->policy, std::nullopt);
    if (!parts_->policy.verify) return access_control::admitsClient(parts_->policy, 0);
    char clientAuth[] = szOID_PKIX_KP_CLIENT_AUTH;
    char* usages[] = {clientAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage = {1, usages};
    PCCERT_CHAIN_CONTEXT built = nullptr;
    // The client's intermediates came with its certificate, in the certificate's own store.
    if (!CertGetCertificateChain(parts_->clientEngine.get(), given, nullptr, given->hCertStore, &para, 0, nullptr, &built))
        return false;
    const win32::CertificateChain chain(built);
    return access_control::admitsClient(parts_->policy, chain.get()->TrustStatus.dwErrorStatus);
}

std::expected<std::shared_ptr<TlsContext>, ConfigError> makeTlsContext(const TlsServerConfig& config,
                                                                       const TlsFileTexts& files) {
    const auto failure = [&](std::string_view key, std::string message) {
        return std::unexpected(tlsFileError(config, key, std::move(message)));
    };
    auto parts = std::make_unique<TlsContext::Parts>();
    parts->policy = clientCertificatePolicy(config.clientAuth);

    const auto chain = pemBlocksOf(files.cert, config.certFile);
    if (!chain) return failure("cert_file", chain.error());
    auto chainStore = storeOf(*chain, &parts->leaf);
    if (!chainStore) return failure("cert_file", quotedName(config.certFile) + ": " + chainStore.error());
    parts->chainStore = std::move(*chainStore);

    const auto keyBlocks = pemBlocksOf(files.key, config.keyFile);
    if (!keyBlocks) return failure("key_file", keyBlocks.error());
    const auto keyBlock = std::ranges::find_if(*keyBlocks, [](const PemBlock& block) { return block.label.ends_with("PRIVATE KEY"); });
    if (keyBlock == keyBlocks->end()) return failure("key_file", quotedName(config.keyFile) + ": no PRIVATE KEY block");
    const auto key = privateKeyOf(*keyBlock);
    if (!key) return failure("key_file", quotedName(config.keyFile) + ": " + key.error());
    if (const auto refused = setKey(*parts, *key)) return failure("key_file", *refused);

    if (!config.clientCaFile.empty()) {
        const auto cas = pemBlocksOf(files.clientCa, config.clientCaFile);
        if (!cas) return failure("client_ca_file", cas.error());
        auto store = storeOf(*cas, nullptr);
        if (!store) return failure("client_ca_file", quotedName(config.clientCaFile) + ": " + store.error());
        parts->clientCas = std::move(*store);
        auto engine = clientEngineOf(parts->clientCas.get());
        if (!engine) return failure("client_ca_file", engine.error());
        parts->clientEngine = std::move(*engine);
    }
    if (const auto unstored = storeIntermediates(*chain))
        console::logLine("tls: cert_file's intermediates are not sent, clients that do not fetch them refuse the chain: " +
                         *unstored);
    auto credentials = acquireCredentials({.side = Side::server,
                                           .min = config.minVersion,
                                           .max = config.maxVersion,
                                           .certificate = parts->leaf.get(),
                                           .rootStore = parts->clientCas.get(),
                                           .flags = SCH_USE_STRONG_CRYPTO | SCH_CRED_NO_SYSTEM_MAPPER});
    if (!credentials) return failure("cert_file", credentials.error());
    parts->credentials = std::move(*credentials);
    return std::make_shared<TlsContext>(std::move(parts));
}

} // namespace access_control
