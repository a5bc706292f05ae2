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

ServerInputs gatherHostInputs() {
    ServerInputs inputs;
    inputs.hostname = queryHostName();
    inputs.ips = collectIPAddresses();
    return inputs;
}

}  // namespace

// Where they are gathered. A thread of their own takes a spare CPU only: on as
// many CPUs as workers, a thread more would take its time from the key search,
// which is the run's longest wait. Without a spare CPU the caller gathers them
// in start(), between starting the search and waiting for the CA key, which
// moves them off the run's path at the cost of a share of one CPU for as long
// as they take.
EarlyServerInputs::EarlyServerInputs(std::string inVornelSan, unsigned keySearchWorkers)
    : inVornelSan_(std::move(inVornelSan)),
      gathering_(keySearchWorkers == 0                       ? Gathering::inServerStep
                 : allowedCpuCount() > keySearchWorkers      ? Gathering::onOwnThread
                                                             : Gathering::inStart) {}

EarlyServerInputs::~EarlyServerInputs() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void EarlyServerInputs::gather() {
    warmUpOpenSsl();
    inputs_ = gatherHostInputs();
    if (isRegularFile(inVornelSan_)) {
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
        gather();
        return;
    case Gathering::onOwnThread:
        try {
            thread_ = std::thread([this] { gather(); });
        } catch (const std::system_error&) {
            gathering_ = Gathering::inStart;  // no thread to spare: gathered here
            gather();
        }
        return;
    }
}

ServerInputs EarlyServerInputs::take() {
    if (thread_.joinable()) {
        thread_.join();
    }
    if (started_ && gathering_ != Gathering::inServerStep) {
        return std::move(inputs_);
    }
    return gatherHostInputs();
}

DnsNameList EarlyServerInputs::takeDnsNames(ServerInputs& inputs) const {
    if (inputs.dnsNames) {
        return std::move(*inputs.dnsNames);
    }
    return readDNSNames(inVornelSan_, inputs.hostname);
}

}  // namespace kelvane
