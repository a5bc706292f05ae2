// A NETLINK_ROUTE socket (netlink(7)), close-on-exec, closed when it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "identity/netlink/netlink_dump.h"

namespace kelvane {

class RouteSocket final : public NetlinkChannel {
  public:
    // Opens the socket and binds it, letting the kernel choose the port id;
    // nullptr when the system refuses.
    static std::unique_ptr<RouteSocket> open();

    Status send(ByteView request) override;
    // Datagrams from anyone but the kernel (port id 0) are passed over. The
    // buffer grows to fit each datagram, so none is ever cut short.
    Status receive(ByteView& datagram) override;
    std::uint32_t port() const override { return port_; }

  private:
    RouteSocket(UniqueFd socket, std::uint32_t port);

    UniqueFd socket_;
    std::uint32_t port_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace kelvane
