/*
 * Forks, runs the body in the child and carries its returned text and standard error back over two
 * pipes. The parent drains both pipes together before it reaps the child, so a child that fills
 * one pipe is not left blocked while the parent waits on the other or on its exit.
 */
#include "in_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane::testing {

ChildOutcome runInChild(const std::function<std::string()>& body) {
    int resultPipe[2], errPipe[2];
    if (::pipe2(resultPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        return {};
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(resultPipe[0]);
        ::close(errPipe[0]);
        ::dup2(errPipe[1], STDERR_FILENO);
        std::string result = body();
        std::size_t done = 0;
        // A write may take only part of the text, so the rest is sent from done onwards.
        while (done < result.size()) {
            ssize_t n = ::write(resultPipe[1], result.data() + done, result.size() - done);
            if (n <= 0) {
                ::_exit(126);
            }
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(resultPipe[1]);
    ::close(errPipe[1]);
    ChildOutcome outcome;
    int fds[2] = {resultPipe[0], errPipe[0]};
    while (fds[0] >= 0 || fds[1] >= 0) {
        // poll ignores a negative descriptor, so a pipe already at its end drops out while the
        // other is still read.
        pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i] >= 0 && (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[4096];
                ssize_t n = ::read(fds[i], buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? outcome.result : outcome.err)
                        .append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 gives 128 + 9 = 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

}  // namespace kelvane::testing
