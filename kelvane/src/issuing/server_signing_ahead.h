// The server certificate signed ahead: on a thread of its own, under the CA as
// the CA step made it, while the CA step writes and syncs ca.crt and ca.key.
// The server step still reads the CA back from those files, and takes the
// certificate signed ahead only when what it reads is that CA: the same
// certificate, octet for octet, and the same RSA key (n, e and d, with which
// RSASSA-PKCS1-v1_5 gives one signature only). Otherwise it signs anew under
// what it read. Reading the CA back, it takes what the thread holds for what
// the files hold where their octets are the same: the thread's parse of the
// certificate, and the CA key itself for the key's DER, so that neither is
// decoded twice (see KnownParses).
//
// The thread makes the server's parts (see ServerDraft) in the server step's
// order, and nothing that shows: the server step logs and reports them at
// their place. It takes the inputs as soon as they are ready, and the rest,
// the server key first, once it has the CA, so that the server certificate
// never starts before the CA's. It runs only where the server's inputs are
// gathered ahead (from 3 key-search workers on): the host name and the
// addresses, and the SAN list when it is a regular file, are then in hand.
#pragma once

#include <openssl/evp.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "base/bytes.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "issuing/early_server_inputs.h"
#include "issuing/server_draft.h"
#include "rsa/key_pair_search.h"
#include "x509/key_pair_loader.h"
#include "x509/parsed_certificate.h"

namespace kelvane {

class ServerSigningAhead {
  public:
    // With enabled false (where early gathers nothing ahead), start() does
    // nothing.
    ServerSigningAhead(KeyPairSearch& keys, EarlyServerInputs& early, bool enabled);
    // cancel()
    ~ServerSigningAhead();
    ServerSigningAhead(const ServerSigningAhead&) = delete;
    ServerSigningAhead& operator=(const ServerSigningAhead&) = delete;

    // Starts the thread, once early has started; a second call, or a call
    // when signing ahead is off or no thread can be made, does nothing.
    void start();

    // Hands the thread the CA certificate caCertificate (DER), signed by
    // caKey, of which it keeps a reference, and caKeyDer, the DER of that key
    // as ca.key is to hold it, of which it keeps a copy.
    void signUnder(std::span<const std::uint8_t> caCertificate,
                   std::span<const std::uint8_t> caKeyDer, EVP_PKEY* caKey);

    // What the server step need not parse again when it reads the CA back:
    // the CA key and its DER once handed, and the certificate once the thread
    // has parsed it (it does not wait for that). Valid until cancel().
    KnownParses knownCa();

    // For a run about to end on a fatal line: stops the key search, should
    // the thread wait for the server key, joins the thread, and destroys (and
    // wipes) everything it holds.
    void cancel();

    // The parts the thread made (waits for it); none when it did not run.
    ServerDraft takeDraft();

    // The certificate signed ahead, when it was and when ca is the CA it was
    // signed under; after takeDraft().
    std::optional<Bytes> takeCertificateUnder(const LoadedKeyPair& ca);

  private:
    void sign();

    KeyPairSearch& keys_;
    EarlyServerInputs& early_;
    const bool enabled_;
    std::mutex mutex_;
    std::condition_variable handed_;
    bool cancelled_ = false;  // under mutex_
    bool hasCa_ = false;      // under mutex_; the CA below is set before
    Bytes caCertificate_;
    SecretBytes caKeyDer_;
    EvpPkeyPtr caKey_;
    // Set by the thread, under mutex_, and not changed after.
    std::optional<Result<ParsedCertificate>> issuer_;
    // The thread's until it is joined.
    ServerDraft draft_;
    std::optional<Bytes> certificate_;
    std::thread thread_;
};

}  // namespace kelvane
