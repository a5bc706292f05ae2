/*
 * Reads a run's PEM files back through OpenSSL and reports every mismatch as a gtest failure.
 * Certificates come first: ca.crt is parsed and verified under itself, then serves as the only
 * trust anchor for vornel.crt. The parsed certificates stay alive while the keys are checked, so
 * that each key can be matched to its own. An ASSERT in a helper ends that helper alone, while one
 * in expectSoundOutputSet ends the whole check.
 */
#include "sound_output_set.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <set>
#include <string>
#include <utility>

#include "base/clock.h"
#include "expected_output.h"
#include "key_fields.h"
#include "openssl_test_handles.h"
#include "temp_dir.h"

namespace kelvane::test {
namespace {

// The whole file is "-----BEGIN label-----\n", base64 lines and
// "-----END label-----\n", with no second block.
void expectOnePemBlock(const std::string& path, const std::string& label) {
    const std::string text = readFile(path);
    const std::string begin = "-----BEGIN " + label + "-----\n";
    const std::string end = "\n-----END " + label + "-----\n";
    EXPECT_TRUE(text.starts_with(begin)) << path;
    EXPECT_TRUE(text.ends_with(end)) << path;
    // The first dashes after the BEGIN line must be those of the END line; the 1 skips the newline
    // that end starts with. For CERTIFICATE, end is 27 characters, so in a 1000-byte file the
    // dashes must be found at 974. A second block would put dashes earlier.
    EXPECT_EQ(text.find("-----", begin.size()), text.size() - end.size() + 1) << path;
}

// Returns null both when the file cannot be opened and when it holds no readable certificate, so
// callers must test the result.
X509Ptr certificateIn(const std::string& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

EvpPkeyPtr keyIn(const std::string& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    return EvpPkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                          : nullptr);
}

// Verifies certificate under the trust anchor ca, for a TLS server when asked.
void expectVerifies(X509* certificate, X509* ca, bool tlsServer, const std::string& what) {
    X509StorePtr store(X509_STORE_new());
    ASSERT_TRUE(store);
    ASSERT_EQ(X509_STORE_add_cert(store.get(), ca), 1);
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    ASSERT_TRUE(ctx);
    ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), certificate, nullptr), 1);
    // At the program's clock (CLOCK_REALTIME), which notBefore was read from:
    // time(2), OpenSSL's default, trails it by up to a clock tick after each
    // second begins, and a certificate made in that tick would seem to start
    // in the future.
    X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<std::time_t>(currentTime().seconds));
    // The purpose makes verification also check that the certificate's extensions allow use as a
    // TLS server; the CA's check under itself goes without it.
    if (tlsServer) {
        ASSERT_EQ(X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER), 1);
    }
    EXPECT_EQ(X509_verify_cert(ctx.get()), 1)
        << what << ": " << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
}

}  // namespace

void expectSoundOutputSet(const std::string& out, const std::set<std::string>& files) {
    const auto has = [&](const char* name) { return files.count(name) != 0; };
    X509Ptr ca;
    if (has("ca.crt")) {
        expectOnePemBlock(outputPath(out, "ca.crt"), "CERTIFICATE");
        ca = certificateIn(outputPath(out, "ca.crt"));
        ASSERT_TRUE(ca) << "ca.crt";
        expectVerifies(ca.get(), ca.get(), false, "ca.crt under itself");
    }
    X509Ptr server;
    if (has("vornel.crt")) {
        // Naming vornel.crt without ca.crt in files fails here, since there would be no anchor to
        // verify it under.
        ASSERT_TRUE(ca) << "vornel.crt is checked under ca.crt";
        expectOnePemBlock(outputPath(out, "vornel.crt"), "CERTIFICATE");
        server = certificateIn(outputPath(out, "vornel.crt"));
        ASSERT_TRUE(server) << "vornel.crt";
        expectVerifies(server.get(), ca.get(), true, "vornel.crt under ca.crt");
    }
    // Pairs each key with a borrowed pointer to its certificate, which is null when that
    // certificate was not named; the key is then checked on its own.
    for (const auto& [name, certificate] :
         {std::pair<const char*, X509*>{"ca.key", ca.get()}, {"vornel.key", server.get()}}) {
        if (!has(name)) {
            continue;
        }
        SCOPED_TRACE(name);
        expectOnePemBlock(outputPath(out, name), "RSA PRIVATE KEY");
        EvpPkeyPtr key = keyIn(outputPath(out, name));
        ASSERT_TRUE(key);
        EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        ASSERT_TRUE(check);
        EXPECT_EQ(EVP_PKEY_check(check.get()), 1);
        expectSoundKeyPair(key.get(), name);
        if (certificate != nullptr) {
            EXPECT_EQ(X509_check_private_key(certificate, key.get()), 1);
        }
    }
}

}  // namespace kelvane::test
