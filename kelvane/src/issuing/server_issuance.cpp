#include "issuing/server_issuance.h"

#include <optional>
#include <string>
#include <utility>

#include <openssl/evp.h>

#include "base/bytes.h"
#include "base/log.h"
#include "base/message_format.h"
#include "base/result.h"
#include "issuing/ca_creation.h"
#include "issuing/ca_loading.h"
#include "issuing/early_server_inputs.h"
#include "issuing/pem_file.h"
#include "issuing/server_draft.h"
#include "issuing/server_signing_ahead.h"
#include "rsa/key_pair.h"
#include "rsa/key_pair_search.h"
#include "rsa/private_key_encoding.h"
#include "x509/certificate_encoding.h"
#include "x509/key_pair_loader.h"
#include "x509/parsed_certificate.h"
#include "x509/rsa_public_key.h"

namespace kelvane {
namespace {

// The server step up to its last file. A failure comes back as the run's
// complete fatal line, so that the CA's private key, the server key pair and
// the key's DER are destroyed, and wiped, before signCert ends the run.
Status issueServerCertificate(const std::string& outCertDirectory, KeyPairSearch& keys,
                              EarlyServerInputs& early, ServerSigningAhead& ahead) {
    Result<LoadedKeyPair> catls = loadCA(outCertDirectory, ahead.knownCa());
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

    // The inputs, the server key, the DNS names and the template: what was
    // made ahead, and the rest now.
    ServerDraft draft = ahead.takeDraft();
    completeServerDraft(draft, keys, early, DraftReach::whole);
    if (!*draft.key) {
        return Error(formatMessage("Generate vornel key failed: %v", {draft.key->error().text()}));
    }
    for (const std::string& message : draft.dnsNames->messages) {
        logLine(message);
    }
    if (!*draft.tmpl) {
        return Error(formatMessage("Create vornel failed: %v", {draft.tmpl->error().text()}));
    }
    const KeyPair& privateKey = **draft.key;

    std::optional<Bytes> signedAhead = ahead.takeCertificateUnder(*catls);
    Result<Bytes> certificate =
        signedAhead ? Result<Bytes>(std::move(*signedAhead))
                    : encodeCertificate(**draft.tmpl, ca,
                                        RsaPublicKey{privateKey.n.get(), privateKey.e.get()},
                                        catls->privateKey.get());
    if (!certificate) {
        return Error(formatMessage("Create vornel failed: %v", {certificate.error().text()}));
    }

    if (Status written =
            writePemFile(outCertDirectory, "vornel.crt", PemFileKind::certificate, *certificate);
        !written) {
        return Error(formatMessage("Create vornel.crt failed: %v", {written.error().text()}));
    }
    const SecretBytes keyDer = encodePrivateKey(privateKey);
    if (Status written =
            writePemFile(outCertDirectory, "vornel.key", PemFileKind::privateKey, keyDer);
        !written) {
        return Error(formatMessage("create vornel.key failed: %v", {written.error().text()}));
    }
    return {};
}

}  // namespace

void signCert(const std::string& outCertDirectory, KeyPairSearch& keys, EarlyServerInputs& early,
              ServerSigningAhead& ahead) {
    printOut("-------- Creating Server Cert --------\n");
    if (Status issued = issueServerCertificate(outCertDirectory, keys, early, ahead); !issued) {
        ahead.cancel();
        fatal(issued.error().text());
    }
}

void signCert(const std::string& outCertDirectory, const std::string& inVornelSan,
              KeyPairSearch& keys) {
    EarlyServerInputs inputs(inVornelSan, 0);
    ServerSigningAhead ahead(keys, inputs, false);
    signCert(outCertDirectory, keys, inputs, ahead);
}

void signCert(const std::string& outCertDirectory, const std::string& inVornelSan) {
    KeyPairSearch keys(kRunKeyCount, 0);
    signCert(outCertDirectory, inVornelSan, keys);
}

}  // namespace kelvane
