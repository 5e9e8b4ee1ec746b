// The Windows TLS context against the user's certificate stores: cert_file's intermediate goes to
// the current user's intermediate CA store, where SChannel builds the chain it sends; neither the
// leaf nor the self-signed root does.
#include "access/tls_context.h"
#include "config_files.h"
#include "win32/handles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const wchar_t* intermediate = L"Velkaro Test Intermediate";

win32::CertificateStore usersCaStore() {
    return win32::CertificateStore(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"CA"));
}

// The certificates of `store` whose subject holds `name`.
int countNamed(HCERTSTORE store, const wchar_t* name) {
    int count = 0;
    PCCERT_CONTEXT found = nullptr;
    while ((found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, name, found)) !=
           nullptr)
        ++count;
    return count;
}

void deleteNamed(HCERTSTORE store, const wchar_t* name) {
    while (PCCERT_CONTEXT found =
               CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, name, nullptr))
        CertDeleteCertificateFromStore(found); // frees `found` too
}

access_control::TlsServerConfig chainFiles() {
    access_control::TlsServerConfig config;
    config.certFile = std::string(VELKARO_FIXTURES) + "/tls/chain.crt";
    config.keyFile = std::string(VELKARO_FIXTURES) + "/tls/chain-leaf.pkcs8.key";
    return config;
}

TEST(TlsChain, TheIntermediateGoesToTheUsersCaStoreOnceAndNothingElse) {
    const auto store = usersCaStore();
    ASSERT_TRUE(store);
    deleteNamed(store.get(), intermediate);
    {
        const auto config = chainFiles();
        const auto certificate = access_control::readConfigFile(config.certFile);
        const auto key = access_control::readConfigFile(config.keyFile);
        ASSERT_TRUE(certificate && key);
        const access_control::TlsFileTexts texts{certificate->text(), key->text(), {}};
        const auto first = access_control::makeTlsContext(config, texts);
        ASSERT_TRUE(first) << first.error().message;
        const auto reloaded = access_control::makeTlsContext(config, texts);
        ASSERT_TRUE(reloaded) << reloaded.error().message;
    }
    // Read afresh: the store handle above was opened before the additions.
    const auto after = usersCaStore();
    EXPECT_EQ(countNamed(after.get(), intermediate), 1); // it stays once the contexts are gone, once only
    EXPECT_EQ(countNamed(after.get(), L"Velkaro Test Root"), 0);
    EXPECT_EQ(countNamed(after.get(), L"localhost"), 0);
    deleteNamed(after.get(), intermediate);
}

} // namespace
