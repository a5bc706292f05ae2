// What the server step gathers that owes nothing to the CA: gathered while the
// CA key is searched, on a CPU that the key search leaves idle.
#pragma once

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "identity/dns_names.h"

namespace kelvane {

// The host name, the interface addresses and, when it was read ahead, the DNS
// name list (with its lines about the SAN list file, not yet logged).
struct ServerInputs {
    std::string hostname;
    std::vector<Bytes> ips;
    std::optional<DnsNameList> dnsNames;
};

// Gathers the server's inputs, and warms up OpenSSL for the certificates, while
// the CA key is searched: on a thread of its own from start() on, where the
// process may use more CPUs than the key search has workers; otherwise, from 3
// workers on, within start() itself, which the CA step calls once the search
// has started and before it waits for its key. With fewer workers they are
// gathered where the server step always gathered them. The SAN list is read
// ahead only when it is a regular file (and the DNS names made ahead when
// there is none); any other kind is read by takeDnsNames(). Either way nothing
// is written: the server step logs the SAN list's lines itself, at their
// place, and a run that ends before take() shows nothing of what was gathered.
class EarlyServerInputs {
  public:
    EarlyServerInputs(std::string inVornelSan, unsigned keySearchWorkers);
    // Waits for the thread, if it runs.
    ~EarlyServerInputs();
    EarlyServerInputs(const EarlyServerInputs&) = delete;
    EarlyServerInputs& operator=(const EarlyServerInputs&) = delete;

    // Starts the gathering, or gathers here (see above); a second call does
    // nothing.
    void start();

    // The host name and the addresses, and the DNS names if they were read
    // ahead; waits for the thread if it runs, and gathers them here if nothing
    // gathered them before.
    ServerInputs take();

    // The DNS name list of inputs (from take()): the one read ahead, or the
    // SAN list read now, where the server step has always read it.
    DnsNameList takeDnsNames(ServerInputs& inputs) const;

    // Whether they are gathered before the server step (from 3 workers on).
    bool gathersAhead() const { return gathering_ != Gathering::inServerStep; }

  private:
    enum class Gathering {
        inServerStep,  // by take()
        inStart,       // by start(), on the caller's thread
        onOwnThread,   // by thread_, from start() on
    };

    // warmUp: whether the warm-up is this gathering's; dumpHelpers: the
    // threads more that the address dumps may take.
    void gather(bool warmUp, unsigned dumpHelpers);

    std::string inVornelSan_;
    Gathering gathering_ = Gathering::inServerStep;
    unsigned spareCpus_ = 0;  // beyond the workers, the gathering thread and the run's own
    bool started_ = false;
    ServerInputs inputs_;
    std::thread warmUpThread_;  // where a CPU more is spare
    std::thread thread_;
};

}  // namespace kelvane
