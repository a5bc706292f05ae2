// Encoding and signing a certificate, small and with many subjectAltName
// entries. The time per certificate should grow linearly with the number of
// DNS names; a step that copied nested contents at every level, or the whole
// buffer per entry, would show as a superlinear rise between 10,000 and 100,000.
//
// The reference, SignOnly, hashes and signs a buffer as large as the
// TBSCertificate: the work that any encoder must do.
#include <benchmark/benchmark.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/openssl_handles.h"
#include "base/result.h"
#include "x509/certificate_encoding.h"
#include "x509/certificate_template.h"

namespace kelvane {
namespace {

EVP_PKEY* benchKey() {
    static EvpPkeyPtr key(EVP_RSA_gen(2048));
    return key.get();
}

struct PublicKey {
    BnPtr n, e;
};

PublicKey publicKey() {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(benchKey(), OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(benchKey(), OSSL_PKEY_PARAM_RSA_E, &e);
    return {BnPtr(n), BnPtr(e)};
}

// A server-like template with `count` DNS names of 24 octets each, kept in
// names (the template borrows them).
CertificateTemplate serverTemplate(std::size_t count, std::vector<std::string>& names) {
    CertificateTemplate t;
    t.serialNumber.reset(BN_new());
    BN_set_word(t.serialNumber.get(), 1658);
    t.organization = {"Vornel"};
    t.commonName = "server.example";
    t.notBefore = Instant{1766188800, 0};
    t.notAfter = Instant{1829260800, 0};
    t.keyUsage =
        keyUsageMask(KeyUsageBit::digitalSignature) | keyUsageMask(KeyUsageBit::keyEncipherment);
    t.extKeyUsage = {ExtKeyUsage::clientAuth, ExtKeyUsage::serverAuth};
    t.hasBasicConstraints = true;
    t.subjectKeyId = Bytes(20, 0x11);
    t.authorityKeyId = Bytes(20, 0x22);
    names.clear();
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string number = std::to_string(i);
        names.push_back("host-" + std::string(7 - std::min<std::size_t>(7, number.size()), '0') +
                        number + ".example.com");
    }
    t.dnsNames.reserve(count + 1);
    t.dnsNames.push_back("localhost");
    t.dnsNames.insert(t.dnsNames.end(), names.begin(), names.end());
    t.ipAddresses = {Bytes{127, 0, 0, 1}};
    return t;
}

void EncodeCertificate(benchmark::State& state) {
    std::vector<std::string> names;
    const CertificateTemplate t = serverTemplate(static_cast<std::size_t>(state.range(0)), names);
    const PublicKey key = publicKey();
    std::size_t size = 0;
    for (auto _ : state) {
        Result<Bytes> der = encodeCertificate(t, t, {key.n.get(), key.e.get()}, benchKey());
        if (!der) {
            state.SkipWithError(der.error().text().c_str());
            return;
        }
        size = der->size();
        benchmark::DoNotOptimize(der->data());
    }
    state.counters["certificate_octets"] = static_cast<double>(size);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void SignOnly(benchmark::State& state) {
    std::vector<std::string> names;
    const CertificateTemplate t = serverTemplate(static_cast<std::size_t>(state.range(0)), names);
    const PublicKey key = publicKey();
    Result<Bytes> der = encodeCertificate(t, t, {key.n.get(), key.e.get()}, benchKey());
    if (!der) {
        state.SkipWithError(der.error().text().c_str());
        return;
    }
    const Bytes message(der->size() - 270, 0x5A);  // about the TBSCertificate's size
    Bytes signature(256);
    for (auto _ : state) {
        EvpMdCtxPtr ctx(EVP_MD_CTX_new());
        std::size_t length = signature.size();
        EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, benchKey());
        EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size());
        benchmark::DoNotOptimize(signature.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(der->size()));
}

BENCHMARK(EncodeCertificate)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(SignOnly)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace kelvane
