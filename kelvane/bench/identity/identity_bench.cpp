// The SAN list reader on a long list, and the address listing on a namespace
// with hundreds of links, each against a reference measured in the same run:
//   readLines          vs. reading the same file with read(2), and vs. reading
//                      it whole and then splitting it in memory
//   collectIPAddresses vs. the same listing with every address dump asking for
//                      the whole table (as on a kernel that refuses strict
//                      checking), and vs. one RTM_GETADDR dump of the table
// Run with --benchmark_repetitions=N for medians, e.g. for the address
// listing, with the repetitions of all sizes and both paths interleaved:
//   kelvane_bench --benchmark_filter='CollectIPAddresses|SingleAddressDump'
//       --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
// The namespace benchmarks need root (new network namespaces, ip(8));
// elsewhere they skip with a message.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "identity/interface_addresses.h"
#include "identity/netlink/netlink_dump.h"
#include "identity/netlink/route_socket.h"
#include "identity/san_list_reader.h"

namespace kelvane {
namespace {

constexpr int kSanLines = 100000;

// A SAN list of 100,000 CR LF lines in a temporary file, made once.
const std::string& sanListFile() {
    static const std::string path = [] {
        char pattern[] = "/tmp/kelvane-bench-XXXXXX";
        UniqueFd fd(::mkstemp(pattern));
        std::string content;
        for (int i = 0; i < kSanLines; ++i) {
            content += "host-" + std::to_string(i) + ".vornel.example.lan\r\n";
        }
        if (!fd || ::write(fd.get(), content.data(), content.size()) !=
                       static_cast<ssize_t>(content.size())) {
            std::fprintf(stderr, "cannot write %s\n", pattern);
            std::exit(1);
        }
        std::atexit([] { ::unlink(sanListFile().c_str()); });
        return std::string(pattern);
    }();
    return path;
}

void BM_ReadLines100kLines(benchmark::State& state) {
    const std::string& path = sanListFile();
    for (auto _ : state) {
        SanLines result = readLines(path);
        if (result.lines.size() != kSanLines || result.error) {
            state.SkipWithError("unexpected result");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kSanLines);
}
BENCHMARK(BM_ReadLines100kLines)->Unit(benchmark::kMillisecond);

// Reference: the same bytes read in 64 KiB pieces, nothing split or copied.
void BM_ReadFileWholeReference(benchmark::State& state) {
    const std::string& path = sanListFile();
    std::string buffer(65536, '\0');
    for (auto _ : state) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::size_t total = 0;
        ssize_t n;
        while ((n = ::read(fd.get(), buffer.data(), buffer.size())) > 0) {
            total += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadFileWholeReference)->Unit(benchmark::kMillisecond);

// Reference: the whole file read into memory first, then split into the same
// strings; what the streaming reader costs beyond that is its own overhead.
void BM_SplitInMemoryReference(benchmark::State& state) {
    const std::string& path = sanListFile();
    for (auto _ : state) {
        std::string content;
        std::string buffer(65536, '\0');
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ssize_t n;
        while ((n = ::read(fd.get(), buffer.data(), buffer.size())) > 0) {
            content.append(buffer, 0, static_cast<std::size_t>(n));
        }
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < content.size()) {
            std::size_t lf = content.find('\n', at);
            if (lf == std::string::npos) {
                lf = content.size();
            }
            std::size_t end = lf;
            if (end > at && content[end - 1] == '\r') {
                --end;
            }
            lines.emplace_back(content, at, end - at);
            at = lf + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_SplitInMemoryReference)->Unit(benchmark::kMillisecond);

// A network namespace per link count, the links veth pairs (down), each link
// with one IPv4 and one IPv6 address, besides the loopback link (up); kept
// open by descriptor, and the process enters the one a benchmark asks for.
// The namespaces go when the process ends.
int namespaceWithLinks(int links, std::string& why) {
    static std::map<int, int> made;
    if (auto found = made.find(links); found != made.end()) {
        return found->second;
    }
    if (::geteuid() != 0) {
        why = "skipped: needs root to build a network namespace with many links";
        return -1;
    }
    static const int original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0 || ::setns(original, CLONE_NEWNET) != 0 || ::unshare(CLONE_NEWNET) != 0) {
        why = std::string("skipped: cannot make a network namespace: ") + std::strerror(errno);
        return -1;
    }
    // No automatic IPv6 link-local addresses on the new links.
    if (FILE* mode = std::fopen("/proc/sys/net/ipv6/conf/default/addr_gen_mode", "w")) {
        std::fputs("1", mode);
        std::fclose(mode);
    }
    std::string batch = "link set lo up\n";
    for (int i = 0; i < links; ++i) {
        const std::string name = (i % 2 == 0 ? "va" : "vb") + std::to_string(i / 2);
        if (i % 2 == 0) {
            batch += "link add " + name + " type veth peer name vb" + std::to_string(i / 2) + "\n";
        }
        batch += "address add 10." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
                 ".1/24 dev " + name + "\n";
        batch += "address add 2001:db8:" + std::to_string(i) + "::1/64 dev " + name + " nodad\n";
    }
    FILE* ip = ::popen("ip -batch - >/dev/null", "w");
    const bool written =
        ip != nullptr && std::fwrite(batch.data(), 1, batch.size(), ip) == batch.size();
    if (ip == nullptr || ::pclose(ip) != 0 || !written) {
        why = "skipped: ip -batch could not set up the links";
        return -1;
    }
    const int fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    made[links] = fd;
    return fd;
}

bool enterNamespace(benchmark::State& state, int links) {
    std::string why;
    const int fd = namespaceWithLinks(static_cast<int>(links), why);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        state.SkipWithError(why.empty() ? "skipped: setns failed" : why.c_str());
        return false;
    }
    return true;
}

// A route socket that says it does not check strictly, so that each address
// dump asks for the whole table, as on a kernel that refuses strict checking.
class WholeTableChannel final : public NetlinkChannel {
  public:
    explicit WholeTableChannel(std::unique_ptr<RouteSocket> socket) : socket_(std::move(socket)) {}
    Status send(ByteView request) override { return socket_->send(request); }
    Status receive(ByteView& datagram) override { return socket_->receive(datagram); }
    std::uint32_t port() const override { return socket_->port(); }
    bool strictChecking() const override { return false; }

  private:
    std::unique_ptr<RouteSocket> socket_;
};

std::unique_ptr<NetlinkChannel> openWholeTableChannel() {
    std::unique_ptr<RouteSocket> socket = RouteSocket::open();
    if (!socket) {
        return nullptr;
    }
    return std::make_unique<WholeTableChannel>(std::move(socket));
}

void measureCollection(benchmark::State& state, const ChannelOpener& open) {
    const int links = static_cast<int>(state.range(0));
    if (!enterNamespace(state, links)) {
        return;
    }
    std::size_t count = 0;
    for (auto _ : state) {
        std::vector<Bytes> ips = collectIPAddresses(open);
        count = ips.size();
        benchmark::DoNotOptimize(ips);
    }
    if (count != static_cast<std::size_t>(2 * links + 3)) {  // with lo's two and 127.0.0.1
        state.SkipWithError("unexpected number of addresses");
    }
    std::unique_ptr<NetlinkChannel> probe = open();
    state.counters["addresses"] = static_cast<double>(count);
    state.counters["dumps"] = links + 2;  // with lo, plus the link dump
    state.counters["strict"] = probe && probe->strictChecking() ? 1 : 0;
}

// As the tool runs: on this kernel each address dump holds one link's entries
// when it checks strictly (Linux 4.20 and later).
void BM_CollectIPAddresses(benchmark::State& state) {
    measureCollection(state, [] { return RouteSocket::open(); });
}
BENCHMARK(BM_CollectIPAddresses)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

// Reference: the same listing with the whole table in every address dump.
void BM_CollectIPAddressesWholeTable(benchmark::State& state) {
    measureCollection(state, openWholeTableChannel);
}
BENCHMARK(BM_CollectIPAddressesWholeTable)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

// Reference: one RTM_GETADDR dump of the whole table on a fresh socket, the
// cost that the whole-table listing pays once per link.
void BM_SingleAddressDumpReference(benchmark::State& state) {
    if (!enterNamespace(state, static_cast<int>(state.range(0)))) {
        return;
    }
    std::size_t entries = 0;
    for (auto _ : state) {
        std::unique_ptr<RouteSocket> socket = RouteSocket::open();
        entries = 0;
        // Not const: DoNotOptimize of a const object is deprecated, since the compiler may
        // still assume it unchanged.
        Status dumped = dumpTable(
            *socket, {RTM_GETADDR, RTM_NEWADDR}, [&] { entries = 0; },
            [&](ByteView) { ++entries; });
        benchmark::DoNotOptimize(dumped);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_SingleAddressDumpReference)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvane
