/*
 * Builds and signs the server certificate on a second thread: it gathers the inputs, waits for the
 * CA, parses it, completes the draft and signs. The caller runs start, then signUnder, then
 * knownCa while the thread may still be working, then takeDraft and takeCertificateUnder. The
 * mutex covers the handing over of the CA and of its parse. The draft and the certificate have no
 * lock: joining the thread is what makes them readable, so takeDraft must come before
 * takeCertificateUnder.
 */
#include "issuing/server_signing_ahead.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "base/bytes.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "issuing/server_draft.h"
#include "x509/certificate_encoding.h"
#include "x509/key_pair_loader.h"
#include "x509/key_parameters.h"
#include "x509/parsed_certificate.h"
#include "x509/rsa_public_key.h"

namespace kelvane {

ServerSigningAhead::ServerSigningAhead(KeyPairSearch& keys, EarlyServerInputs& early, bool enabled)
    : keys_(keys), early_(early), enabled_(enabled) {}

ServerSigningAhead::~ServerSigningAhead() {
    cancel();
}

void ServerSigningAhead::start() {
    if (!enabled_ || thread_.joinable()) {
        return;
    }
    try {
        thread_ = std::thread([this] { sign(); });
    } catch (const std::system_error&) {
        // No thread to spare: the server step makes everything itself.
    }
}

void ServerSigningAhead::signUnder(std::span<const std::uint8_t> caCertificate,
                                   std::span<const std::uint8_t> caKeyDer, EVP_PKEY* caKey) {
    // With no thread running nothing is kept, so knownCa later returns an empty result.
    if (!thread_.joinable()) {
        return;
    }
    EvpPkeyPtr shared = shareEvpPkey(caKey);
    if (!shared) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        caKey_ = std::move(shared);
        caCertificate_.assign(caCertificate.begin(), caCertificate.end());
        caKeyDer_.assign(caKeyDer.begin(), caKeyDer.end());
        hasCa_ = true;
    }
    handed_.notify_one();
}

KnownParses ServerSigningAhead::knownCa() {
    const std::lock_guard lock(mutex_);
    KnownParses known;
    if (!hasCa_) {
        return known;
    }
    known.privateKeyDer = caKeyDer_;
    known.privateKey = caKey_.get();
    // The first test asks whether the thread has parsed yet, the second whether the parse
    // succeeded; if either fails, only the key and its DER are offered.
    if (issuer_ && *issuer_) {
        known.certificateDer = caCertificate_;
        known.certificate = &**issuer_;
    }
    return known;
}

void ServerSigningAhead::sign() {
    completeServerDraft(draft_, keys_, early_, DraftReach::inputsOnly);
    {
        std::unique_lock lock(mutex_);
        // The predicate also catches a CA or a cancel that came before this wait began, whose
        // notification would otherwise be lost.
        handed_.wait(lock, [this] { return hasCa_ || cancelled_; });
        if (cancelled_) {
            return;
        }
    }
    // Parsed while the server key may still be searched.
    Result<ParsedCertificate> parsed = parseCertificate(caCertificate_);
    const Result<ParsedCertificate>* issuer = nullptr;
    {
        const std::lock_guard lock(mutex_);
        // Stored under the lock, so that knownCa sees either no parse or a whole one; the pointer
        // stays good because only cancel resets issuer_, after the join.
        issuer = &issuer_.emplace(std::move(parsed));
    }
    completeServerDraft(draft_, keys_, early_, DraftReach::readAhead);
    if (!*issuer || !draft_.tmpl || !*draft_.tmpl) {
        return;
    }
    const KeyPair& key = **draft_.key;
    Result<Bytes> certificate = encodeCertificate(
        **draft_.tmpl, **issuer, RsaPublicKey{key.n.get(), key.e.get()}, caKey_.get());
    // A failure here is the server step's to meet, under the CA it reads.
    if (certificate) {
        certificate_ = std::move(*certificate);
    }
}

void ServerSigningAhead::cancel() {
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        // The thread can be blocked on the CA or on the key search, so both are released before
        // the join. After takeDraft this block is skipped and only the wiping below remains.
        handed_.notify_one();
        keys_.stop();
        thread_.join();
    }
    draft_ = ServerDraft();
    certificate_.reset();
    caKey_.reset();
    caKeyDer_ = SecretBytes();  // its buffer freed, and so wiped
    issuer_.reset();
}

ServerDraft ServerSigningAhead::takeDraft() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return std::exchange(draft_, ServerDraft());
}

std::optional<Bytes> ServerSigningAhead::takeCertificateUnder(const LoadedKeyPair& ca) {
    std::optional<Bytes> certificate = std::exchange(certificate_, std::nullopt);
    if (!certificate) {
        return std::nullopt;
    }
    const Bytes& readCertificate = ca.leaf.raw;
    // The four-iterator form compares lengths too, so a certificate that is merely a prefix of the
    // other does not match.
    const bool sameCertificate = std::equal(readCertificate.begin(), readCertificate.end(),
                                            caCertificate_.begin(), caCertificate_.end());
    // A key that is not RSA has none of these parameters.
    const EVP_PKEY* readKey = ca.privateKey.get();
    const bool sameKey = sameKeyParam(readKey, caKey_.get(), OSSL_PKEY_PARAM_RSA_N) &&
                         sameKeyParam(readKey, caKey_.get(), OSSL_PKEY_PARAM_RSA_E) &&
                         sameKeyParam(readKey, caKey_.get(), OSSL_PKEY_PARAM_RSA_D);
    if (!sameCertificate || !sameKey) {
        return std::nullopt;
    }
    return certificate;
}

}  // namespace kelvane
