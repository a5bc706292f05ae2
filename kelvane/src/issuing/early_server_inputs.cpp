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

// A spare CPU only: on as many CPUs as workers, a thread more would take its
// time from the key search, which is the run's longest wait.
EarlyServerInputs::EarlyServerInputs(std::string inVornelSan, unsigned keySearchWorkers)
    : inVornelSan_(std::move(inVornelSan)),
      early_(keySearchWorkers > 0 && allowedCpuCount() > keySearchWorkers) {}

EarlyServerInputs::~EarlyServerInputs() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void EarlyServerInputs::start() {
    if (!early_ || thread_.joinable()) {
        return;
    }
    try {
        thread_ = std::thread([this] {
            warmUpOpenSsl();
            inputs_ = gatherHostInputs();
            if (isRegularFile(inVornelSan_)) {
                inputs_.dnsNames = readDNSNames(inVornelSan_, inputs_.hostname);
            }
        });
    } catch (const std::system_error&) {
        early_ = false;  // no thread: take() gathers them
    }
}

ServerInputs EarlyServerInputs::take() {
    if (thread_.joinable()) {
        thread_.join();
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
