#include "issuing/early_server_inputs.h"

#include <sys/stat.h>

#include <string>
#include <system_error>
#include <utility>

#include "base/allowed_cpus.h"
#include "identity/dns_names.h"
#include "identity/host_name.h"
#include "identity/interface_addresses.h"
#include "x509/openssl_warm_up.h"

namespace kelvane {

namespace {

// Whether path names a regular file now. Only such a file is read ahead: it
// gives the same lines whenever it is read, and reading it has no effect on
// anything else, where opening a FIFO, a device or a socket may (the writer
// of a FIFO sees its reader from that moment).
bool isRegularFile(const std::string& path) {
    struct stat info = {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// extraThreads: how many threads more the address dumps may share, with a
// machine of many links (none: this thread alone).
ServerInputs gatherHostInputs(unsigned extraThreads) {
    ServerInputs inputs;
    inputs.hostname = queryHostName();
    inputs.ips = collectIPAddresses(extraThreads);
    return inputs;
}

}  // namespace

// Where they are gathered. A thread of their own takes a spare CPU only: on as
// many CPUs as workers, a thread more would take its time from the key search,
// which is the run's longest wait. Without a spare CPU, from 3 workers on, the
// caller gathers them in start(), between starting the search and waiting for
// the CA key: that moves them off the run's path for a share of one CPU while
// they take (on 4 CPUs a run took 0.97 of the time it took with them gathered
// in the server step). With 2 workers, both still search the server key while
// the CA step runs, so no CPU is idle that the gathering could use; in start()
// it only delayed the CA key (1.02 of the time), so it stays in the server step.
EarlyServerInputs::EarlyServerInputs(std::string inVornelSan, unsigned keySearchWorkers)
    : inVornelSan_(std::move(inVornelSan)) {
    const unsigned cpus = allowedCpuCount();
    if (keySearchWorkers > 0 && cpus > keySearchWorkers) {
        gathering_ = Gathering::onOwnThread;
        // Beside the workers, this thread and the run's own: the CPUs left
        // take the warm-up apart, then share the address dumps of a machine
        // with many links.
        spareCpus_ = cpus > keySearchWorkers + 2 ? cpus - keySearchWorkers - 2 : 0;
    } else if (keySearchWorkers >= 3) {
        gathering_ = Gathering::inStart;
    }
}

EarlyServerInputs::~EarlyServerInputs() {
    for (std::thread* thread : {&warmUpThread_, &thread_}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
}

void EarlyServerInputs::gather(bool warmUp, unsigned dumpHelpers) {
    if (warmUp) {
        warmUpOpenSsl();
    }
    inputs_ = gatherHostInputs(dumpHelpers);
    // Without a SAN list, the names are the host's alone, and nothing is read.
    if (inVornelSan_.empty() || isRegularFile(inVornelSan_)) {
        inputs_.dnsNames = readDNSNames(inVornelSan_, inputs_.hostname);
    }
}

void EarlyServerInputs::start() {
    if (started_) {
        return;
    }
    started_ = true;
    switch (gathering_) {
        case Gathering::inServerStep:
            return;
        case Gathering::inStart:
            gather(true, 0);
            return;
        case Gathering::onOwnThread:
            break;
    }
    // With a CPU more to spare, the warm-up, which the CA step needs first,
    // runs beside the gathering rather than before it: a long SAN list or many
    // links then no longer wait for it.
    bool warmUpApart = spareCpus_ > 0;
    if (warmUpApart) {
        try {
            warmUpThread_ = std::thread(warmUpOpenSsl);
        } catch (const std::system_error&) {
            warmUpApart = false;
        }
    }
    const unsigned dumpHelpers = warmUpApart ? spareCpus_ - 1 : spareCpus_;
    try {
        thread_ =
            std::thread([this, warmUpApart, dumpHelpers] { gather(!warmUpApart, dumpHelpers); });
    } catch (const std::system_error&) {
        gathering_ = Gathering::inStart;  // no thread to spare: gathered here
        gather(!warmUpApart, 0);
    }
}

ServerInputs EarlyServerInputs::take() {
    for (std::thread* thread : {&warmUpThread_, &thread_}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    if (started_ && gathering_ != Gathering::inServerStep) {
        return std::move(inputs_);
    }
    return gatherHostInputs(0);
}

DnsNameList EarlyServerInputs::takeDnsNames(ServerInputs& inputs) const {
    if (inputs.dnsNames) {
        return std::move(*inputs.dnsNames);
    }
    return readDNSNames(inVornelSan_, inputs.hostname);
}

}  // namespace kelvane
