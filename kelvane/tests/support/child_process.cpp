/*
 * Runs a callback in a forked child and hands back what it wrote on two channels, with its exit
 * status. Both public runners go through one fork-and-capture routine and differ in the first
 * channel: standard output, or a separate pipe for a returned string. The parent drains both pipes
 * to their end before it waits for the child, since a child blocked on a full pipe would never
 * exit.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "process.h"

namespace kelvane::test {
namespace {

struct Captured {
    std::string first;   // the child's first channel
    std::string second;  // its standard error
    // Stays -1 when the pipes cannot be made.
    int status = -1;
};

// Forks. The child's standard error goes to the second pipe; its first channel
// (standard output, or a pipe of its own) is what child(firstFd) writes to.
Captured forkAndCapture(bool firstIsStandardOutput, const std::function<void(int)>& child) {
    int firstPipe[2], errPipe[2];
    // Close-on-exec keeps the pipe ends out of a program the child may start; the copies dup2
    // makes lack the flag and survive.
    if (::pipe2(firstPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(firstPipe[0]);
        ::close(errPipe[0]);
        ::dup2(errPipe[1], STDERR_FILENO);
        if (firstIsStandardOutput) {
            ::dup2(firstPipe[1], STDOUT_FILENO);
        }
        // A child that returns ends with status 0 just below, and never runs on into the caller's
        // code.
        child(firstPipe[1]);
        ::_exit(0);
    }
    ::close(firstPipe[1]);
    ::close(errPipe[1]);
    Captured captured;
    int fds[2] = {firstPipe[0], errPipe[0]};
    // End of file arrives only once no write end is open, which is why the parent has closed its
    // own.
    while (fds[0] >= 0 || fds[1] >= 0) {
        // poll skips negative descriptors, so a finished channel can keep its slot.
        pollfd entries[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up may come without POLLIN; the read then returns 0 and closes the channel.
            if (fds[i] < 0 || (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? captured.first : captured.second)
                    .append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by signal maps above 128, as in a shell: SIGABRT, 6 on Linux, gives 134.
    captured.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return captured;
}

}  // namespace

// Skips atexit handlers and the flushing of stdio buffers, so text buffered before the fork is not
// written a second time.
void exitChild(int status) {
    ::_exit(status);
}

ProcessResult runInChild(const std::function<void()>& body) {
    Captured captured = forkAndCapture(true, [&](int) { body(); });
    ProcessResult result;
    result.out = std::move(captured.first);
    result.err = std::move(captured.second);
    result.status = captured.status;
    return result;
}

ChildOutcome runInChildWithResult(const std::function<std::string()>& body) {
    Captured captured = forkAndCapture(false, [&](int resultFd) {
        const std::string result = body();
        std::size_t done = 0;
        while (done < result.size()) {
            const ssize_t n = ::write(resultFd, result.data() + done, result.size() - done);
            // write may take only part of the data, hence the loop; a failure exits with 126, so a
            // cut-off result does not come with status 0.
            if (n <= 0) {
                ::_exit(126);
            }
            done += static_cast<std::size_t>(n);
        }
    });
    return {std::move(captured.first), std::move(captured.second), captured.status};
}

}  // namespace kelvane::test
