#include "subject_alt_names.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "base/openssl_handles.h"
#include "hex_text.h"
#include "openssl_test_handles.h"

namespace kelvane::test {
namespace {

constexpr char kDnsPrefix[] = "DNS:";

}  // namespace

std::vector<std::string> subjectAltNamesOf(const std::string& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    X509Ptr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    std::vector<std::string> entries;
    if (!certificate) {
        return entries;
    }
    auto* names = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* text = name->d.dNSName;
            entries.push_back(
                kDnsPrefix + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                         static_cast<std::size_t>(ASN1_STRING_length(text))));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* octets = name->d.iPAddress;
            entries.push_back(
                "IP:" + hexText(std::span(ASN1_STRING_get0_data(octets),
                                          static_cast<std::size_t>(ASN1_STRING_length(octets)))));
        }
    }
    GENERAL_NAMES_free(names);
    return entries;
}

std::vector<std::string> dnsNamesOf(const std::string& path) {
    std::vector<std::string> names;
    for (const std::string& entry : subjectAltNamesOf(path)) {
        if (entry.starts_with(kDnsPrefix)) {
            names.push_back(entry.substr(sizeof kDnsPrefix - 1));
        }
    }
    return names;
}

}  // namespace kelvane::test
