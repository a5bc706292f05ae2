#include "issuing/server_draft.h"

#include <openssl/bn.h>

#include <cstdint>
#include <utility>

#include "base/bytes.h"
#include "base/openssl_error.h"
#include "base/result.h"
#include "issuing/ca_creation.h"
#include "issuing/validity.h"
#include "x509/key_identifier.h"

namespace kelvane {
namespace {

constexpr std::uint64_t kServerSerialNumber = 1658;

// The server certificate's template for key, with the DNS names taken from
// dnsNames and the addresses from inputs.
Result<CertificateTemplate> serverTemplate(const KeyPair& key, DnsNameList& dnsNames,
                                           ServerInputs& inputs) {
    CertificateTemplate tmpl;
    tmpl.serialNumber.reset(BN_new());
    if (!tmpl.serialNumber || BN_set_word(tmpl.serialNumber.get(), kServerSerialNumber) != 1) {
        return Error(takeOpenSslError());
    }
    Result<Bytes> keyId = bigIntHash(key.n.get());
    if (!keyId) {
        return keyId.error();
    }
    tmpl.subjectKeyId = std::move(*keyId);
    const Validity validity = validityFromNow();
    tmpl.organization = {"Vornel"};
    tmpl.commonName = "Vornel Server";
    tmpl.notBefore = validity.notBefore;
    tmpl.notAfter = validity.notAfter;
    tmpl.keyUsage = static_cast<std::uint16_t>(keyUsageMask(KeyUsageBit::digitalSignature) |
                                               keyUsageMask(KeyUsageBit::keyEncipherment));
    tmpl.extKeyUsage = {ExtKeyUsage::clientAuth, ExtKeyUsage::serverAuth};
    tmpl.hasBasicConstraints = true;
    tmpl.isCA = false;
    tmpl.maxPathLen = 0;
    // authorityKeyId stays empty: the encoder takes the CA certificate's subject
    // key identifier, since issuer and subject names differ.
    tmpl.dnsNames = std::move(dnsNames.names);
    tmpl.ipAddresses = std::move(inputs.ips);
    return tmpl;
}

}  // namespace

void completeServerDraft(ServerDraft& draft, KeyPairSearch& keys, EarlyServerInputs& early,
                         DraftReach reach) {
    // The host name and the addresses, read here or while the CA key was
    // searched (and the DNS names with them, when the SAN list is a regular
    // file).
    if (!draft.inputs) {
        draft.inputs = early.take();
    }
    if (reach == DraftReach::inputsOnly) {
        return;
    }
    if (!draft.key) {
        draft.key = keys.take(kServerKey);
    }
    if (!*draft.key) {
        return;
    }
    if (!draft.dnsNames) {
        if (reach == DraftReach::readAhead && !draft.inputs->dnsNames) {
            return;
        }
        draft.dnsNames = early.takeDnsNames(*draft.inputs);
    }
    if (!draft.tmpl) {
        draft.tmpl = serverTemplate(**draft.key, *draft.dnsNames, *draft.inputs);
    }
}

}  // namespace kelvane
