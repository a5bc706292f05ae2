#include "issuing/ca_creation.h"

#include <openssl/bn.h>

#include <string>

#include "base/bytes.h"
#include "base/log.h"
#include "base/message_format.h"
#include "base/openssl_error.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "issuing/pem_file.h"
#include "issuing/validity.h"
#include "rsa/key_pair.h"
#include "rsa/key_pair_search.h"
#include "rsa/private_key_encoding.h"
#include "x509/certificate_encoding.h"
#include "x509/certificate_template.h"
#include "x509/key_identifier.h"
#include "x509/rsa_public_key.h"

namespace kelvane {

namespace {

// The CA step up to its last file. A failure comes back as the run's complete
// fatal line, so that the key pair, the signing key and the key's DER are
// destroyed, and wiped, before make_CA ends the run.
Status createCa(const std::string& outCertDirectory, KeyPairSearch& keys) {
    Result<KeyPair> priv = keys.take(kCaKey);
    if (!priv) {
        return Error(formatMessage("Generate ca key failed: %v", {priv.error().text()}));
    }

    CertificateTemplate ca;
    ca.serialNumber.reset(BN_new());
    if (!ca.serialNumber || BN_set_word(ca.serialNumber.get(), 1653) != 1) {
        return Error(formatMessage("Create ca failed: %v", {takeOpenSslError()}));
    }
    // The certificate starts when the key is ready, and ends two calendar years
    // after a second reading of the clock.
    const Validity validity = validityFromNow();
    const Result<Bytes> keyId = bigIntHash(priv->n.get());
    if (!keyId) {
        return Error(formatMessage("Create ca failed: %v", {keyId.error().text()}));
    }

    ca.organization = {"Vornel"};
    ca.commonName = "Vornel CA";
    ca.notBefore = validity.notBefore;
    ca.notAfter = validity.notAfter;
    ca.keyUsage = keyUsageMask(KeyUsageBit::keyCertSign) | keyUsageMask(KeyUsageBit::cRLSign);
    ca.hasBasicConstraints = true;
    ca.isCA = true;
    ca.maxPathLen = -1;
    ca.subjectKeyId = *keyId;
    ca.authorityKeyId = *keyId;

    Result<EvpPkeyPtr> signer = toEvpPkey(*priv);
    if (!signer) {
        return Error(formatMessage("Create ca failed: %v", {signer.error().text()}));
    }
    // Self-signed: the template is its own issuer, so the issuer name is the
    // subject name and the authority key identifier stays the template's own.
    Result<Bytes> ca_b =
        encodeCertificate(ca, ca, RsaPublicKey{priv->n.get(), priv->e.get()}, signer->get());
    if (!ca_b) {
        return Error(formatMessage("Create ca failed: %v", {ca_b.error().text()}));
    }

    if (Status written = writePemFile(outCertDirectory, "ca.crt", PemFileKind::certificate, *ca_b);
        !written) {
        return Error(formatMessage("Create ca.crt failed: %v", {written.error().text()}));
    }
    const SecretBytes keyDer = encodePrivateKey(*priv);
    if (Status written = writePemFile(outCertDirectory, "ca.key", PemFileKind::privateKey, keyDer);
        !written) {
        return Error(formatMessage("Create ca.key failed: %v", {written.error().text()}));
    }
    return {};
}

}  // namespace

void make_CA(const std::string& outCertDirectory, KeyPairSearch& keys) {
    printOut("-------- Creating CA Cert --------\n");
    // Both keys from here on, if not before; the server's waits for signCert.
    keys.start();
    if (Status created = createCa(outCertDirectory, keys); !created) {
        fatal(created.error().text());
    }
}

void make_CA(const std::string& outCertDirectory) {
    KeyPairSearch keys(kRunKeyCount, 0);
    make_CA(outCertDirectory, keys);
}

}  // namespace kelvane
