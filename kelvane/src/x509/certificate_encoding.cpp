#include "x509/certificate_encoding.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <iterator>
#include <span>

#include "base/openssl_handles.h"
#include "der/der_writer.h"
#include "x509/certificate_extensions.h"
#include "x509/certificate_names.h"
#include "x509/certificate_time.h"

namespace kelvane {
namespace {

// AlgorithmIdentifier sha256WithRSAEncryption (1.2.840.113549.1.1.11) with NULL
// parameters, RFC 4055 section 5.
constexpr std::uint8_t kSha256WithRsaEncryption[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                     0xF7, 0x0D, 0x01, 0x01, 0x0B, 0x05, 0x00};
// AlgorithmIdentifier rsaEncryption (1.2.840.113549.1.1.1) with NULL parameters,
// RFC 3279 section 2.3.1.
constexpr std::uint8_t kRsaEncryption[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                           0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
constexpr std::uint8_t kEmptyName[] = {0x30, 0x00};

// What the encoder takes from the issuer: the octets of its name and its key
// identifier.
struct IssuerView {
    Bytes name;
    std::span<const std::uint8_t> keyId;
};

// Refuses a signer that is not an RSA private key: the signature algorithm is
// always sha256WithRSAEncryption.
Status checkSigner(EVP_PKEY* signerKey) {
    if (signerKey == nullptr) {
        return Error("x509: signer key cannot sign");
    }
    if (EVP_PKEY_is_a(signerKey, "RSA") != 1) {
        return Error("x509: signer key is not an RSA key");
    }
    BIGNUM* d = nullptr;
    if (EVP_PKEY_get_bn_param(signerKey, OSSL_PKEY_PARAM_RSA_D, &d) != 1) {
        ERR_clear_error();
        return Error("x509: signer key cannot sign");
    }
    BnPtr privateExponent(d);
    return {};
}

// INTEGER of an arbitrary-precision value in minimal two's complement (X.690,
// 8.3). DerWriter takes non-negative big numbers; a negative one is written as
// the complement of |value| - 1.
Result<Bytes> encodeSerialNumber(const BIGNUM* serial) {
    DerWriter w;
    if (!BN_is_negative(serial)) {
        w.integer(serial);
        return w.take();
    }
    BnPtr magnitudeLessOne(BN_dup(serial));
    if (!magnitudeLessOne) {
        return Error(takeOpenSslError());
    }
    BN_set_negative(magnitudeLessOne.get(), 0);
    if (BN_sub_word(magnitudeLessOne.get(), 1) != 1) {
        return Error(takeOpenSslError());
    }
    Bytes octets(static_cast<std::size_t>(BN_num_bytes(magnitudeLessOne.get())));
    BN_bn2bin(magnitudeLessOne.get(), octets.data());
    for (std::uint8_t& octet : octets) {
        octet = static_cast<std::uint8_t>(~octet);
    }
    if (octets.empty() || (octets.front() & 0x80) == 0) {
        octets.insert(octets.begin(), 0xFF);
    }
    w.primitive(der::kInteger, octets);
    return w.take();
}

Result<Bytes> signSha256WithRsa(EVP_PKEY* signerKey, std::span<const std::uint8_t> message) {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) {
        return Error(takeOpenSslError());
    }
    EVP_PKEY_CTX* keyCtx = nullptr;  // owned by ctx
    if (EVP_DigestSignInit_ex(ctx.get(), &keyCtx, "SHA256", nullptr, nullptr, signerKey, nullptr) !=
            1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) != 1) {
        return Error(takeOpenSslError());
    }
    std::size_t length = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) {
        return Error(takeOpenSslError());
    }
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
        return Error(takeOpenSslError());
    }
    signature.resize(length);
    return signature;
}

// The refusals that come before anything is encoded.
Status checkInputs(const CertificateTemplate& tmpl, RsaPublicKey subjectPublicKey,
                   EVP_PKEY* signerKey) {
    if (Status signer = checkSigner(signerKey); !signer) {
        return signer;
    }
    if (!tmpl.serialNumber) {
        return Error("x509: serial number not set");
    }
    if (subjectPublicKey.n == nullptr || subjectPublicKey.e == nullptr) {
        return Error("x509: subject public key not set");
    }
    return {};
}

// Encodes and signs once checkInputs has passed.
Result<Bytes> encode(const CertificateTemplate& tmpl, const IssuerView& issuer,
                     RsaPublicKey subjectPublicKey, EVP_PKEY* signerKey) {
    Result<Bytes> subject = encodeName(tmpl.organization, tmpl.commonName);
    if (!subject) {
        return subject.error();
    }
    // RFC 5280, section 4.2.1.1: under another issuer that has a key identifier,
    // the certificate names that identifier. (std::equal, not std::ranges::equal,
    // which libc++ 14 lacks.)
    std::span<const std::uint8_t> authorityKeyId = tmpl.authorityKeyId;
    if (!std::equal(issuer.name.begin(), issuer.name.end(), subject->begin(), subject->end()) &&
        !issuer.keyId.empty()) {
        authorityKeyId = issuer.keyId;
    }
    Result<Bytes> serialNumber = encodeSerialNumber(tmpl.serialNumber.get());
    if (!serialNumber) {
        return serialNumber.error();
    }
    Result<Bytes> notBefore = encodeTime(tmpl.notBefore);
    if (!notBefore) {
        return notBefore.error();
    }
    Result<Bytes> notAfter = encodeTime(tmpl.notAfter);
    if (!notAfter) {
        return notAfter.error();
    }

    // TBSCertificate, RFC 5280 section 4.1.
    DerWriter tbsWriter;
    tbsWriter.sequence([&] {
        DerWriter& w = tbsWriter;
        w.explicitTag(0, [&] { w.integer(std::int64_t{2}); });  // v3
        w.raw(*serialNumber);
        w.raw(kSha256WithRsaEncryption);
        w.raw(issuer.name);
        w.sequence([&] {
            w.raw(*notBefore);
            w.raw(*notAfter);
        });
        w.raw(*subject);
        // SubjectPublicKeyInfo holding an RSAPublicKey (RFC 8017, appendix A.1.1).
        w.sequence([&] {
            w.raw(kRsaEncryption);
            w.bitStringOf([&] {
                w.sequence([&] {
                    w.integer(subjectPublicKey.n);
                    w.integer(subjectPublicKey.e);
                });
            });
        });
        // Extensions ::= SEQUENCE SIZE (1..MAX) OF Extension: left out when there is none.
        if (hasExtensions(tmpl, authorityKeyId)) {
            w.explicitTag(3, [&] {
                writeExtensions(w, tmpl, authorityKeyId,
                                std::equal(subject->begin(), subject->end(), std::begin(kEmptyName),
                                           std::end(kEmptyName)));
            });
        }
    });
    const Bytes tbs = tbsWriter.take();

    Result<Bytes> signature = signSha256WithRsa(signerKey, tbs);
    if (!signature) {
        return signature.error();
    }
    DerWriter w;
    w.sequence([&] {
        w.raw(tbs);
        w.raw(kSha256WithRsaEncryption);
        w.bitString(*signature, 0);
    });
    return w.take();
}

}  // namespace

Result<Bytes> encodeCertificate(const CertificateTemplate& tmpl, const CertificateTemplate& issuer,
                                RsaPublicKey subjectPublicKey, EVP_PKEY* signerKey) {
    if (Status inputs = checkInputs(tmpl, subjectPublicKey, signerKey); !inputs) {
        return inputs.error();
    }
    Result<Bytes> issuerName = encodeName(issuer.organization, issuer.commonName);
    if (!issuerName) {
        return issuerName.error();
    }
    return encode(tmpl, IssuerView{std::move(*issuerName), issuer.subjectKeyId}, subjectPublicKey,
                  signerKey);
}

Result<Bytes> encodeCertificate(const CertificateTemplate& tmpl, const ParsedCertificate& issuer,
                                RsaPublicKey subjectPublicKey, EVP_PKEY* signerKey) {
    if (Status inputs = checkInputs(tmpl, subjectPublicKey, signerKey); !inputs) {
        return inputs.error();
    }
    // A ParsedCertificate names its subject only through rawSubject; without it
    // the issuer's subject is the empty Name.
    Bytes name = issuer.rawSubject.empty() ? Bytes(std::begin(kEmptyName), std::end(kEmptyName))
                                           : issuer.rawSubject;
    return encode(tmpl, IssuerView{std::move(name), issuer.subjectKeyId}, subjectPublicKey,
                  signerKey);
}

}  // namespace kelvane
