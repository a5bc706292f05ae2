#include "tls_loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "base/clock.h"

namespace kelvane::test {
namespace {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// Owns one descriptor and closes it on destruction. A negative value from a failed socket or
// accept call is held but not closed; copying is barred because two owners would close the same
// descriptor.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Empties the calling thread's OpenSSL error queue, oldest entry first, joined with "; ". The
// queue is per thread, so errors raised in serveOnce do not show up in the client's text.
std::string sslErrors() {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) {
            text += "; ";
        }
        text += buffer;
    }
    return text.empty() ? "no OpenSSL error" : text;
}

// Bounds each blocking receive or send on the socket to 5 seconds. On the listener the receive
// limit also covers accept, so the server thread ends even if the client fails before connecting.
void limitWaiting(int fd) {
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Accepts one connection, completes the handshake and sends "ok".
void serveOnce(SSL_CTX* ctx, int listener) {
    Socket connection(::accept(listener, nullptr, nullptr));
    if (connection.get() < 0) {
        return;
    }
    limitWaiting(connection.get());
    SslPtr ssl(SSL_new(ctx));
    if (!ssl || SSL_set_fd(ssl.get(), connection.get()) != 1) {
        return;
    }
    // A failed handshake is not reported from this thread; the client sees it as a failed connect
    // or a missing reply.
    if (SSL_accept(ssl.get()) == 1) {
        SSL_write(ssl.get(), "ok", 2);
        SSL_shutdown(ssl.get());
    }
}

}  // namespace

TlsOutcome tlsHandshake(const std::string& certificateFile, const std::string& keyFile,
                        const std::string& caFile, const TlsClientExpectation& client) {
    TlsOutcome outcome;
    SslCtxPtr serverCtx(SSL_CTX_new(TLS_server_method()));
    if (!serverCtx ||
        SSL_CTX_use_certificate_file(serverCtx.get(), certificateFile.c_str(), SSL_FILETYPE_PEM) !=
            1 ||
        SSL_CTX_use_PrivateKey_file(serverCtx.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(serverCtx.get()) != 1) {
        outcome.failure = "server setup: " + sslErrors();
        return outcome;
    }

    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so the kernel picks a free one at bind. getsockname then writes the chosen
    // port back into address, which the client's connect uses.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        outcome.failure = "listen on 127.0.0.1 failed";
        return outcome;
    }
    limitWaiting(listener.get());
    // Both arguments are borrowed: serverCtx and listener are declared before the thread and
    // outlive it through the join below.
    std::thread server(serveOnce, serverCtx.get(), listener.get());

    {
        SslCtxPtr clientCtx(SSL_CTX_new(TLS_client_method()));
        Socket connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        SslPtr ssl;
        if (!clientCtx || SSL_CTX_set_min_proto_version(clientCtx.get(), client.version) != 1 ||
            SSL_CTX_set_max_proto_version(clientCtx.get(), client.version) != 1 ||
            SSL_CTX_load_verify_locations(clientCtx.get(), caFile.c_str(), nullptr) != 1) {
            // From here on failures are recorded without returning, since destroying a thread that
            // has not been joined would terminate the process.
            outcome.failure = "client setup: " + sslErrors();
        } else if (::connect(connection.get(), reinterpret_cast<sockaddr*>(&address),
                             sizeof address) != 0) {
            outcome.failure = "connect failed";
        } else {
            limitWaiting(connection.get());
            // With SSL_VERIFY_PEER a certificate that does not verify makes SSL_connect itself
            // fail. This and the time must be set before SSL_new, which copies the context's
            // settings into the connection.
            SSL_CTX_set_verify(clientCtx.get(), SSL_VERIFY_PEER, nullptr);
            // At the program's clock, as in expectSoundOutputSet.
            X509_VERIFY_PARAM_set_time(SSL_CTX_get0_param(clientCtx.get()),
                                       static_cast<std::time_t>(currentTime().seconds));
            ssl.reset(SSL_new(clientCtx.get()));
            SSL_set_fd(ssl.get(), connection.get());
            // A name is both sent as SNI and required to match the certificate. An IP address is
            // only matched against the certificate, as SNI does not carry address literals.
            if (!client.name.empty()) {
                // SSL_set_tlsext_host_name, without the macro's C cast.
                SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                         const_cast<char*>(client.name.c_str()));
                SSL_set1_host(ssl.get(), client.name.c_str());
            } else {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), client.ipAddress.c_str());
            }
            // In TLS 1.3 the client can finish its handshake before the server has accepted it.
            // Reading "ok" settles this, because serveOnce writes it only after SSL_accept
            // succeeds.
            char reply[2] = {};
            if (SSL_connect(ssl.get()) != 1) {
                long verify = SSL_get_verify_result(ssl.get());
                outcome.failure = std::string("handshake: ") +
                                  X509_verify_cert_error_string(verify) + " (" + sslErrors() + ")";
            } else if (SSL_read(ssl.get(), reply, sizeof reply) != 2 ||
                       std::string(reply, 2) != "ok") {
                outcome.failure = "no application data: " + sslErrors();
            } else {
                outcome.connected = SSL_get_verify_result(ssl.get()) == X509_V_OK;
                outcome.negotiatedVersion = SSL_version(ssl.get());
                if (!outcome.connected) {
                    outcome.failure = "verification result not X509_V_OK";
                }
            }
        }
        // Closing the client's socket here ends the server's wait if it still waits.
    }
    server.join();
    return outcome;
}

}  // namespace kelvane::test
