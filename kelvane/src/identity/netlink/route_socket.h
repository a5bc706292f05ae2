// A NETLINK_ROUTE socket (netlink(7)), close-on-exec, closed when it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "identity/netlink/netlink_dump.h"

namespace kelvane {

class RouteSocket final : public NetlinkChannel {
  public:
    // Opens the socket, asks for strict checking of its requests and binds it,
    // letting the kernel choose the port id; nullptr when the system refuses
    // the socket. A kernel that refuses strict checking (before Linux 4.20)
    // leaves a socket whose dumps always give whole tables.
    static std::unique_ptr<RouteSocket> open();

    Status send(ByteView request) override;
    // Datagrams from anyone but the kernel (port id 0) are passed over. The
    // buffer grows to fit each datagram, so none is ever cut short.
    Status receive(ByteView& datagram) override;
    std::uint32_t port() const override { return port_; }
    bool strictChecking() const override { return strictChecking_; }

  private:
    RouteSocket(UniqueFd socket, std::uint32_t port, bool strictChecking);

    UniqueFd socket_;
    std::uint32_t port_;
    bool strictChecking_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace kelvane
