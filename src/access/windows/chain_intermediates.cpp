/*
 * Turns cert_file's CERTIFICATE blocks into CryptoAPI certificate contexts and describes each one
 * by its DER, subject, issuer and whether it verifies under its own key. It then lets
 * intermediatesToStore pick the intermediates and adds those to the current user's CA store.
 * `certificates` owns the contexts while `chain` holds spans into their bytes, and both are built
 * in the same order, so each chosen index names the same certificate in both. A failure comes back
 * as text, and when nothing is chosen no store is opened.
 */
#include "chain_intermediates.h"

#include "schannel_rules.h"
#include "win32/errors.h"
#include "win32/handles.h"

namespace access_control {
namespace {

std::span<const std::uint8_t> bytesOf(const CRYPT_DATA_BLOB& blob) { return {blob.pbData, blob.cbData}; }

// Verifies the certificate's signature with its own public key as the issuer's. True marks a
// self-signed certificate, such as a root.
bool signedByOwnKey(PCCERT_CONTEXT certificate) {
    auto* self = const_cast<CERT_CONTEXT*>(certificate); // the call only reads it
    return CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT, self,
                                             CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, self, 0, nullptr) != FALSE;
}

} // namespace

std::optional<std::string> storeIntermediates(const std::vector<PemBlock>& blocks) {
    std::vector<win32::Certificate> certificates;
    for (const auto& block : blocks) {
        // Blocks with other labels are skipped, such as a key in the same file. They take no index
        // in either vector.
        if (block.label != "CERTIFICATE") continue;
        const auto der = block.der.view();
        win32::Certificate certificate(
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
        if (!certificate) return win32::apiError("CertCreateCertificateContext", GetLastError());
        certificates.push_back(std::move(certificate));
    }
    std::vector<ChainCertificate> chain;
    // The spans point into contexts owned by `certificates`, which lives until the function
    // returns, as long as `chain` does.
    for (const auto& certificate : certificates) {
        const auto* context = certificate.get();
        chain.push_back({.der = {context->pbCertEncoded, context->cbCertEncoded},
                         .subject = bytesOf(context->pCertInfo->Subject),
                         .issuer = bytesOf(context->pCertInfo->Issuer),
                         .signedByOwnKey = signedByOwnKey(context)});
    }
    const auto chosen = intermediatesToStore(chain);
    if (chosen.empty()) return std::nullopt;
    // Adding to the user's "CA" store asks nothing of the user, as the root store would: an
    // intermediate there only helps build chains, it is trusted only through a root.
    const win32::CertificateStore store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"CA"));
    if (!store) return win32::apiError("CertOpenStore", GetLastError());
    // With CERT_STORE_ADD_USE_EXISTING, a certificate already in the store is kept as it is, so a
    // repeated load adds no second copy.
    for (const auto index : chosen)
        if (!CertAddCertificateContextToStore(store.get(), certificates[index].get(), CERT_STORE_ADD_USE_EXISTING,
                                              nullptr))
            return win32::apiError("CertAddCertificateContextToStore", GetLastError());
    return std::nullopt;
}

} // namespace access_control
