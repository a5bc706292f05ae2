// parseCertificate over arbitrary bytes, compared with what OpenSSL's own
// d2i_X509 makes of them, and the issuer copy that encodeCertificate makes of a
// parsed certificate:
//   - it succeeds exactly when d2i_X509 takes the whole input;
//   - raw is the input; rawSubject is the subject Name's octets as they stand,
//     tag and length included (found by a walk of the definite-length TLVs);
//   - subjectKeyId is the subjectKeyIdentifier OpenSSL reports, publicKey the
//     key it reports (both empty where it reports none);
//   - a certificate issued under it carries rawSubject as its issuer octet for
//     octet, and its subjectKeyId as authorityKeyIdentifier when the names differ.
// The signing key is a small RSA key made at start-up.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "x509/certificate_encoding.h"
#include "x509/certificate_handle.h"
#include "x509/certificate_template.h"
#include "x509/parsed_certificate.h"

namespace {

using kelvane::Bytes;
using kelvane::ByteView;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// One TLV with a one-octet tag and a definite length; nullopt otherwise.
struct Tlv {
    std::uint8_t tag;
    ByteView whole, content;
};
std::optional<Tlv> readTlv(ByteView& in) {
    if (in.size() < 2 || (in[0] & 0x1F) == 0x1F) {
        return std::nullopt;
    }
    std::size_t length = in[1];
    std::size_t header = 2;
    if (length == 0x80) {
        return std::nullopt;  // indefinite
    }
    if (length > 0x80) {
        const std::size_t octets = length - 0x80;
        if (octets > 4 || in.size() < 2 + octets) {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) {
            length = length << 8 | in[2 + i];
        }
        header += octets;
    }
    if (in.size() - header < length) {
        return std::nullopt;
    }
    Tlv tlv{in[0], in.first(header + length), in.subspan(header, length)};
    in = in.subspan(header + length);
    return tlv;
}

// The subject field of Certificate / TBSCertificate (RFC 5280, 4.1).
std::optional<ByteView> subjectField(ByteView der) {
    std::optional<Tlv> certificate = readTlv(der);
    if (!certificate) {
        return std::nullopt;
    }
    ByteView inCertificate = certificate->content;
    std::optional<Tlv> tbs = readTlv(inCertificate);
    if (!tbs) {
        return std::nullopt;
    }
    ByteView fields = tbs->content;
    std::optional<Tlv> field = readTlv(fields);
    if (field && field->tag == 0xA0) {
        field = readTlv(fields);  // version, then serialNumber
    }
    for (int skip = 0; skip < 4 && field; ++skip) {  // signature, issuer, validity, subject
        field = readTlv(fields);
    }
    if (!field) {
        return std::nullopt;
    }
    return field->whole;
}

bool same(ByteView a, ByteView b) {
    return std::ranges::equal(a, b);
}

ByteView octets(const ASN1_OCTET_STRING* s) {
    if (s == nullptr) {
        return {};
    }
    return {ASN1_STRING_get0_data(s), static_cast<std::size_t>(ASN1_STRING_length(s))};
}

kelvane::EvpPkeyPtr signer;
kelvane::BnPtr signerN, signerE;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    signer.reset(EVP_RSA_gen(1024));
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    check(signer && EVP_PKEY_get_bn_param(signer.get(), "n", &n) == 1 &&
          EVP_PKEY_get_bn_param(signer.get(), "e", &e) == 1);
    signerN.reset(n);
    signerE.reset(e);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView der(data, size);
    kelvane::Result<kelvane::ParsedCertificate> parsed = kelvane::parseCertificate(der);

    const unsigned char* next = data;
    kelvane::X509Ptr reference(d2i_X509(nullptr, &next, static_cast<long>(size)));
    const bool whole = reference && next == data + size;
    ERR_clear_error();
    check(parsed.has_value() == whole);
    if (!parsed) {
        return 0;
    }

    check(same(parsed->raw, der));
    const unsigned char* subject = nullptr;
    std::size_t subjectLength = 0;
    check(X509_NAME_get0_der(X509_get_subject_name(reference.get()), &subject, &subjectLength) ==
          1);
    check(same(parsed->rawSubject, ByteView(subject, subjectLength)));
    if (const std::optional<ByteView> field = subjectField(der)) {
        check(same(parsed->rawSubject, *field));
    }
    check(same(parsed->subjectKeyId, octets(X509_get0_subject_key_id(reference.get()))));
    EVP_PKEY* key = X509_get0_pubkey(reference.get());
    ERR_clear_error();
    check((parsed->publicKey != nullptr) == (key != nullptr));
    if (key != nullptr) {
        check(EVP_PKEY_eq(parsed->publicKey.get(), key) == 1);
    }

    // The issuer copy.
    kelvane::CertificateTemplate tmpl;
    tmpl.serialNumber.reset(BN_new());
    check(tmpl.serialNumber && BN_set_word(tmpl.serialNumber.get(), 1658) == 1);
    tmpl.organization = {"Vornel"};
    tmpl.commonName = "Vornel Server";
    tmpl.notBefore = {1700000000, 0};
    tmpl.notAfter = {1763072000, 0};
    kelvane::Result<Bytes> issued =
        kelvane::encodeCertificate(tmpl, *parsed, {signerN.get(), signerE.get()}, signer.get());
    check(issued.has_value());
    const unsigned char* in = issued->data();
    kelvane::X509Ptr child(d2i_X509(nullptr, &in, static_cast<long>(issued->size())));
    check(child && in == issued->data() + issued->size());
    const unsigned char* issuer = nullptr;
    std::size_t issuerLength = 0;
    check(X509_NAME_get0_der(X509_get_issuer_name(child.get()), &issuer, &issuerLength) == 1);
    check(same(ByteView(issuer, issuerLength), parsed->rawSubject));
    const unsigned char* childSubject = nullptr;
    std::size_t childSubjectLength = 0;
    check(X509_NAME_get0_der(X509_get_subject_name(child.get()), &childSubject,
                             &childSubjectLength) == 1);
    const bool namesDiffer = !same(ByteView(childSubject, childSubjectLength), parsed->rawSubject);
    const ByteView authorityKeyId = octets(X509_get0_authority_key_id(child.get()));
    check(same(authorityKeyId, namesDiffer ? ByteView(parsed->subjectKeyId) : ByteView()));
    EVP_PKEY* childSigner = X509_get0_pubkey(child.get());
    check(childSigner != nullptr && X509_verify(child.get(), childSigner) == 1);
    ERR_clear_error();
    return 0;
}
