// What the server certificate is made of apart from its issuer, part by part
// in the order the server step makes them: the host name and the addresses,
// the server key, the DNS names and the certificate's template. Each part is
// made once, by whichever thread comes to it first: the server step, or the
// thread that signs the certificate ahead while the CA's files are written.
#pragma once

#include <optional>

#include "base/result.h"
#include "identity/dns_names.h"
#include "issuing/early_server_inputs.h"
#include "rsa/key_pair.h"
#include "rsa/key_pair_search.h"
#include "x509/certificate_template.h"

namespace kelvane {

struct ServerDraft {
    std::optional<ServerInputs> inputs;
    std::optional<Result<KeyPair>> key;
    // The names go into the template; the lines about the SAN list stay here
    // for the server step to log.
    std::optional<DnsNameList> dnsNames;
    std::optional<Result<CertificateTemplate>> tmpl;
};

enum class DraftReach {
    inputsOnly,
    // Short of the DNS names when they were not read ahead: a SAN list that is
    // not a regular file is read in the server step, at its place.
    readAhead,
    whole,  // every part
};

// Makes the parts draft does not have yet, in order, up to the first that
// failed (a key or a template that is an error) or as far as reach allows.
void completeServerDraft(ServerDraft& draft, KeyPairSearch& keys, EarlyServerInputs& early,
                         DraftReach reach);

}  // namespace kelvane
