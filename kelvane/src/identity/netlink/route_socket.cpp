/*
 * Opens a netlink routing socket and moves whole datagrams over it for the dump code. A
 * RouteSocket exists only once open() has bound the socket and read back its port id, since
 * dumpOnce matches replies against port(). Both receiving and sending retry when a signal
 * interrupts them. receive() hands out a view into buffer_, which the next receive() overwrites or
 * reallocates, so a caller must finish with one datagram before asking for another.
 */
#include "identity/netlink/route_socket.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"
#include "base/retrying_io.h"
#include "base/system_error_text.h"
#include "base/unique_fd.h"

namespace kelvane {
namespace {

// Large enough for the datagrams of a dump (the kernel fills up to one page or
// 8 KiB per datagram unless a message needs more).
constexpr std::size_t kInitialBuffer = std::size_t{32} * 1024;

ssize_t receiveRetrying(int fd, msghdr& message, int flags) {
    return retryOnEintr([&] { return ::recvmsg(fd, &message, flags); });
}

}  // namespace

RouteSocket::RouteSocket(UniqueFd socket, std::uint32_t port, bool strictChecking)
    : socket_(std::move(socket)),
      port_(port),
      strictChecking_(strictChecking),
      buffer_(kInitialBuffer) {}

std::unique_ptr<RouteSocket> RouteSocket::open() {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd) {
        return nullptr;
    }
    // Kernels before 4.20 know no such option and fail with ENOPROTOOPT.
    const int on = 1;
    const bool strict =
        ::setsockopt(fd.get(), SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof on) == 0;
    // nl_pid stays 0 here, which asks the kernel to assign a port id; getsockname below then
    // overwrites local with the assigned one.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return nullptr;
    }
    socklen_t length = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        length != sizeof local || local.nl_family != AF_NETLINK) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<RouteSocket>(new RouteSocket(std::move(fd), local.nl_pid, strict));
}

Status RouteSocket::send(ByteView request) {
    // Port id 0 in the destination addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t n = retryOnEintr([&] {
        return ::sendto(socket_.get(), request.data(), request.size(), 0,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    });
    if (n < 0) {
        return systemError("sendto", errno);
    }
    if (static_cast<std::size_t>(n) != request.size()) {
        return systemError("sendto", EMSGSIZE);
    }
    return {};
}

Status RouteSocket::receive(ByteView& datagram) {
    for (;;) {
        sockaddr_nl sender{};
        iovec piece{buffer_.data(), buffer_.size()};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &piece;
        message.msg_iovlen = 1;

        // With MSG_TRUNC the call returns the datagram's full length.
        const ssize_t size = receiveRetrying(socket_.get(), message, MSG_PEEK | MSG_TRUNC);
        if (size < 0) {
            return systemError("recvmsg", errno);
        }
        // The peek left the datagram queued, so growing the buffer loses nothing: 40000 octets
        // against the initial 32768 resize it to 40000, and the next pass peeks at the same
        // datagram and then reads it.
        if (static_cast<std::size_t>(size) > buffer_.size()) {
            buffer_.resize(static_cast<std::size_t>(size));
            continue;
        }
        // The peek wrote its results into msg_namelen and msg_flags, so both are reset before the
        // read that takes the datagram off the queue.
        piece = {buffer_.data(), buffer_.size()};
        message.msg_namelen = sizeof sender;
        message.msg_flags = 0;
        const ssize_t n = receiveRetrying(socket_.get(), message, 0);
        if (n < 0) {
            return systemError("recvmsg", errno);
        }
        if ((message.msg_flags & MSG_TRUNC) != 0) {
            return systemError("recvmsg", EMSGSIZE);
        }
        // An empty datagram would parse as a reply that is neither done nor malformed, and
        // dumpOnce would go on waiting.
        if (n == 0) {
            return systemError("recvmsg", ENODATA);
        }
        if (message.msg_namelen != sizeof sender || sender.nl_family != AF_NETLINK ||
            sender.nl_pid != 0) {
            continue;  // not from the kernel
        }
        // The view ends at n because the buffer never shrinks and may hold older octets beyond it.
        datagram = ByteView(buffer_.data(), static_cast<std::size_t>(n));
        return {};
    }
}

}  // namespace kelvane
