#include "issuing/server_issuance.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "base/bytes.h"
#include "base/log.h"
#include "base/message_format.h"
#include "base/openssl_error.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "identity/dns_names.h"
#include "identity/host_name.h"
#include "identity/interface_addresses.h"
#include "identity/line_list.h"
#include "issuing/ca_creation.h"
#include "issuing/ca_loading.h"
#include "issuing/pem_file.h"
#include "issuing/validity.h"
#include "rsa/key_pair.h"
#include "rsa/key_pair_search.h"
#include "rsa/private_key_encoding.h"
#include "x509/certificate_encoding.h"
#include "x509/certificate_template.h"
#include "x509/key_identifier.h"
#include "x509/key_pair_loader.h"
#include "x509/parsed_certificate.h"
#include "x509/rsa_public_key.h"

namespace kelvane {
namespace {

constexpr std::uint64_t kServerSerialNumber = 1658;

// The server step up to its last file. A failure comes back as the run's
// complete fatal line, so that the CA's private key, the server key pair and
// the key's DER are destroyed, and wiped, before signCert ends the run.
Status issueServerCertificate(const std::string& outCertDirectory, const std::string& inVornelSan,
                              KeyPairSearch& keys, std::optional<std::vector<Bytes>> listedIps) {
    Result<LoadedKeyPair> catls = loadCA(outCertDirectory);
    if (!catls) {
        return Error(formatMessage("Error loading ca cert: %v", {catls.error().text()}));
    }
    const ParsedCertificate& ca = catls->leaf;
    // The loader also accepts EC key pairs, but certificates are signed with
    // sha256WithRSAEncryption only. Stop here, before the server key is made.
    if (!EVP_PKEY_is_a(catls->privateKey.get(), "RSA")) {
        const char* type = EVP_PKEY_get0_type_name(catls->privateKey.get());
        return Error(
            formatMessage("Error using ca key: not an RSA key (%v); certificates are signed "
                          "with RSA keys only",
                          {type != nullptr ? type : "unknown type"}));
    }

    const std::string hostname = queryHostName();
    std::vector<Bytes> ips = listedIps ? std::move(*listedIps) : collectIPAddresses();

    Result<KeyPair> privateKey = keys.take(kServerKey);
    if (!privateKey) {
        return Error(formatMessage("Generate vornel key failed: %v", {privateKey.error().text()}));
    }

    const LineList dnsNames = collectDNSNames(inVornelSan, hostname);

    CertificateTemplate tmpl;
    tmpl.serialNumber.reset(BN_new());
    if (!tmpl.serialNumber || BN_set_word(tmpl.serialNumber.get(), kServerSerialNumber) != 1) {
        return Error(formatMessage("Create vornel failed: %v", {takeOpenSslError()}));
    }
    Result<Bytes> keyId = bigIntHash(privateKey->n.get());
    if (!keyId) {
        return Error(formatMessage("Create vornel failed: %v", {keyId.error().text()}));
    }
    tmpl.subjectKeyId = std::move(*keyId);
    Validity validity = validityFromNow();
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
    tmpl.dnsNames = dnsNames.views();
    tmpl.ipAddresses = std::move(ips);

    Result<Bytes> certificate = encodeCertificate(
        tmpl, ca, RsaPublicKey{privateKey->n.get(), privateKey->e.get()}, catls->privateKey.get());
    if (!certificate) {
        return Error(formatMessage("Create vornel failed: %v", {certificate.error().text()}));
    }

    if (Status written =
            writePemFile(outCertDirectory, "vornel.crt", PemFileKind::certificate, *certificate);
        !written) {
        return Error(formatMessage("Create vornel.crt failed: %v", {written.error().text()}));
    }
    const SecretBytes keyDer = encodePrivateKey(*privateKey);
    if (Status written =
            writePemFile(outCertDirectory, "vornel.key", PemFileKind::privateKey, keyDer);
        !written) {
        return Error(formatMessage("create vornel.key failed: %v", {written.error().text()}));
    }
    return {};
}

}  // namespace

void signCert(const std::string& outCertDirectory, const std::string& inVornelSan,
              KeyPairSearch& keys, std::optional<std::vector<Bytes>> listedIps) {
    printOut("-------- Creating Server Cert --------\n");
    if (Status issued =
            issueServerCertificate(outCertDirectory, inVornelSan, keys, std::move(listedIps));
        !issued) {
        fatal(issued.error().text());
    }
}

void signCert(const std::string& outCertDirectory, const std::string& inVornelSan) {
    KeyPairSearch keys(kRunKeyCount, 0);
    signCert(outCertDirectory, inVornelSan, keys, std::nullopt);
}

}  // namespace kelvane
