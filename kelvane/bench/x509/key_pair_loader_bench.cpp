// Reading the CA back: the key-pair loader on a 2048-bit RSA certificate and
// PKCS#1 key, as every run does once. The reference, OpenSslPemLoad, reads the
// same text with OpenSSL's own PEM readers and checks the pair with
// X509_check_private_key: the work of a conventional loader.
#include <benchmark/benchmark.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstddef>
#include <string>

#include "base/openssl_handles.h"
#include "base/result.h"
#include "openssl_test_handles.h"
#include "x509/certificate_handle.h"
#include "x509/key_pair_loader.h"

namespace kelvane {
namespace {

// Times two ways of turning the same PEM text back into a certificate and private key:
// parseKeyPair, and OpenSSL's PEM readers followed by a match check. Both benchmarks fetch one
// shared pair before their loops start, so generating the key and signing stay out of the measured
// time. The pair is kept as text, so each iteration parses from scratch.
struct PemPair {
    std::string certificate;
    std::string key;
};

// The BIO keeps ownership of its buffer, which has no terminating NUL; the string is therefore
// built from pointer and length, and copied while the BIO is still alive.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// A self-signed 2048-bit CA, made once.
const PemPair& caPair() {
    static const PemPair pair = [] {
        EvpPkeyPtr key(EVP_RSA_gen(2048));
        X509Ptr certificate(X509_new());
        X509_set_version(certificate.get(), X509_VERSION_3);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1653);
        // This points into the certificate, which keeps ownership, so the entries added below
        // change its subject directly and the name must not be freed here.
        X509_NAME* name = X509_get_subject_name(certificate.get());
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Vornel"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Vornel CA"), -1, -1, 0);
        // Copies the name, so it has to follow both entries for issuer and subject to match.
        X509_set_issuer_name(certificate.get(), name);
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
        // 86400 * 730 = 63,072,000 seconds from now, two years of 365 days.
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400L * 730);
        X509_set_pubkey(certificate.get(), key.get());
        // The signature covers the fields set above, so signing comes after all of them.
        X509_sign(certificate.get(), key.get(), EVP_sha256());
        BioPtr certificateText(BIO_new(BIO_s_mem()));
        BioPtr keyText(BIO_new(BIO_s_mem()));
        PEM_write_bio_X509(certificateText.get(), certificate.get());
        // The traditional form gives PKCS#1 instead of PKCS#8; the null cipher leaves it
        // unencrypted, so reading needs no passphrase.
        PEM_write_bio_PrivateKey_traditional(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                             nullptr);
        return PemPair{bioText(certificateText.get()), bioText(keyText.get())};
    }();
    return pair;
}

void KeyPairLoader(benchmark::State& state) {
    const PemPair& pair = caPair();
    for (auto _ : state) {
        Result<LoadedKeyPair> loaded = parseKeyPair(pair.certificate, pair.key);
        if (!loaded) {
            state.SkipWithError(loaded.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(loaded->privateKey.get());
    }
}
BENCHMARK(KeyPairLoader);

void OpenSslPemLoad(benchmark::State& state) {
    const PemPair& pair = caPair();
    for (auto _ : state) {
        // A read-only view of the string, not a copy. Reading consumes it, hence new BIOs in each
        // iteration.
        BioPtr certificateText(
            BIO_new_mem_buf(pair.certificate.data(), static_cast<int>(pair.certificate.size())));
        BioPtr keyText(BIO_new_mem_buf(pair.key.data(), static_cast<int>(pair.key.size())));
        X509Ptr certificate(PEM_read_bio_X509(certificateText.get(), nullptr, nullptr, nullptr));
        EvpPkeyPtr key(PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr));
        // The null tests come first, so the match check only sees parsed objects.
        if (!certificate || !key || X509_check_private_key(certificate.get(), key.get()) != 1) {
            state.SkipWithError("OpenSSL could not load the pair");
            break;
        }
        benchmark::DoNotOptimize(key.get());
    }
}
BENCHMARK(OpenSslPemLoad);

}  // namespace
}  // namespace kelvane
