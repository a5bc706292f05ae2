#include "x509/certificate_encoding.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/openssl_error.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "der/der_writer.h"
#include "x509/certificate_extensions.h"
#include "x509/certificate_names.h"
#include "x509/certificate_template.h"
#include "x509/certificate_time.h"
#include "x509/object_identifiers.h"
#include "x509/parsed_certificate.h"
#include "x509/rsa_public_key.h"

namespace kelvane {
namespace {

constexpr std::uint8_t kEmptyName[] = {0x30, 0x00};

// What the encoder takes from the issuer: its Name, either as octets to copy or
// as the template whose subject the name rule encodes, and its key identifier.
struct IssuerView {
    const CertificateTemplate* tmpl = nullptr;
    ByteView name;  // when tmpl is null
    ByteView keyId;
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

bool sameOctets(ByteView a, ByteView b) {
    // std::equal, not std::ranges::equal, which libc++ 14 lacks.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// AlgorithmIdentifier with NULL parameters, as RSA's algorithms have them
// (RFC 3279, section 2.3.1; RFC 4055, section 5).
void writeAlgorithmIdentifier(PublicDerWriter& w, std::span<const std::uint32_t> algorithm) {
    w.sequence([&] {
        w.objectIdentifier(algorithm);
        w.null();
    });
}

// INTEGER of an arbitrary-precision value in minimal two's complement (X.690,
// 8.3). DerWriter takes non-negative big numbers; a negative one is written as
// the complement of |value| - 1. Writes nothing when OpenSSL fails.
Status writeSerialNumber(PublicDerWriter& w, const BIGNUM* serial) {
    if (!BN_is_negative(serial)) {
        w.integer(serial);
        return {};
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
    return {};
}

Status writeIssuerName(PublicDerWriter& w, const IssuerView& issuer) {
    if (issuer.tmpl != nullptr) {
        return writeName(w, issuer.tmpl->organization, issuer.tmpl->commonName);
    }
    w.raw(issuer.name);
    return {};
}

// TBSCertificate, RFC 5280 section 4.1.
Status writeTbsCertificate(PublicDerWriter& w, const CertificateTemplate& tmpl,
                           const IssuerView& issuer, RsaPublicKey subjectPublicKey) {
    return w.sequence([&]() -> Status {
        w.explicitTag(0, [&] { w.integer(std::int64_t{2}); });  // v3
        if (Status serial = writeSerialNumber(w, tmpl.serialNumber.get()); !serial) {
            return serial;
        }
        writeAlgorithmIdentifier(w, oid::kSha256WithRsaEncryption);
        // The issuer's and the subject's Name stay where they are written; their
        // octets are compared once both are there.
        const std::size_t issuerAt = w.size();
        if (Status issuerName = writeIssuerName(w, issuer); !issuerName) {
            return issuerName;
        }
        const std::size_t issuerLength = w.size() - issuerAt;
        Status validity = w.sequence([&]() -> Status {
            if (Status notBefore = writeTime(w, tmpl.notBefore); !notBefore) {
                return notBefore;
            }
            return writeTime(w, tmpl.notAfter);
        });
        if (!validity) {
            return validity;
        }
        const std::size_t subjectAt = w.size();
        if (Status subject = writeName(w, tmpl.organization, tmpl.commonName); !subject) {
            return subject;
        }
        const ByteView subject = w.bytes().subspan(subjectAt);
        const bool subjectNameIsEmpty = sameOctets(subject, kEmptyName);
        // RFC 5280, section 4.2.1.1: under another issuer that has a key identifier,
        // the certificate names that identifier.
        ByteView authorityKeyId = tmpl.authorityKeyId;
        if (!sameOctets(w.bytes().subspan(issuerAt, issuerLength), subject) &&
            !issuer.keyId.empty()) {
            authorityKeyId = issuer.keyId;
        }
        // SubjectPublicKeyInfo holding an RSAPublicKey (RFC 8017, appendix A.1.1).
        w.sequence([&] {
            writeAlgorithmIdentifier(w, oid::kRsaEncryption);
            w.bitStringOf([&] {
                w.sequence([&] {
                    w.integer(subjectPublicKey.n);
                    w.integer(subjectPublicKey.e);
                });
            });
        });
        writeExtensions(w, tmpl, authorityKeyId, subjectNameIsEmpty);
        return {};
    });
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

// The certificate's size, or a little more: its fixed part (names, validity,
// a 2048-bit public key and signature, the other extensions) within 4 KiB,
// then each subject name part, the issuer's name and each DNS name and address
// of the subjectAltName with its header. The list of names can be long (each
// line of a SAN list file is one), and a writer told its size beforehand never
// copies the encoding to grow.
std::size_t expectedSize(const CertificateTemplate& tmpl, const IssuerView& issuer) {
    std::size_t size = 4096 + issuer.name.size() + tmpl.commonName.size();
    if (issuer.tmpl != nullptr) {
        size += issuer.tmpl->commonName.size();
        for (const std::string& part : issuer.tmpl->organization) {
            size += part.size() + 16;
        }
    }
    for (const std::string& part : tmpl.organization) {
        size += part.size() + 16;
    }
    for (std::string_view name : tmpl.dnsNames) {
        size += name.size() + 4;
    }
    for (const Bytes& address : tmpl.ipAddresses) {
        size += address.size() + 2;
    }
    return size;
}

// Encodes and signs once checkInputs has passed.
Result<Bytes> encode(const CertificateTemplate& tmpl, const IssuerView& issuer,
                     RsaPublicKey subjectPublicKey, EVP_PKEY* signerKey) {
    // The names are checked before the serial number and the validity are
    // encoded, so that the name rule's refusal comes first.
    if (Status subjectName = checkName(tmpl.organization, tmpl.commonName); !subjectName) {
        return subjectName.error();
    }
    PublicDerWriter w;
    w.reserve(expectedSize(tmpl, issuer));
    Status written = w.sequence([&]() -> Status {
        const std::size_t tbsAt = w.size();
        if (Status tbs = writeTbsCertificate(w, tmpl, issuer, subjectPublicKey); !tbs) {
            return tbs;
        }
        Result<Bytes> signature = signSha256WithRsa(signerKey, w.bytes().subspan(tbsAt));
        if (!signature) {
            return signature.error();
        }
        writeAlgorithmIdentifier(w, oid::kSha256WithRsaEncryption);
        w.bitString(*signature, 0);
        return {};
    });
    if (!written) {
        return written.error();
    }
    return w.take();
}

}  // namespace

Result<Bytes> encodeCertificate(const CertificateTemplate& tmpl, const CertificateTemplate& issuer,
                                RsaPublicKey subjectPublicKey, EVP_PKEY* signerKey) {
    if (Status inputs = checkInputs(tmpl, subjectPublicKey, signerKey); !inputs) {
        return inputs.error();
    }
    if (Status issuerName = checkName(issuer.organization, issuer.commonName); !issuerName) {
        return issuerName.error();
    }
    return encode(tmpl, IssuerView{&issuer, {}, issuer.subjectKeyId}, subjectPublicKey, signerKey);
}

Result<Bytes> encodeCertificate(const CertificateTemplate& tmpl, const ParsedCertificate& issuer,
                                RsaPublicKey subjectPublicKey, EVP_PKEY* signerKey) {
    if (Status inputs = checkInputs(tmpl, subjectPublicKey, signerKey); !inputs) {
        return inputs.error();
    }
    // A ParsedCertificate names its subject only through rawSubject; without it
    // the issuer's subject is the empty Name.
    const ByteView name = issuer.rawSubject.empty() ? ByteView(kEmptyName) : issuer.rawSubject;
    return encode(tmpl, IssuerView{nullptr, name, issuer.subjectKeyId}, subjectPublicKey,
                  signerKey);
}

}  // namespace kelvane
