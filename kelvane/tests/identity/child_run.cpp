/*
 * Runs a function in a forked child, if asked in new UTS and network namespaces, after a shell
 * command and as another user. The child sends a status byte and a text through one pipe and its
 * standard error through another; runInChild reads both to the end, reaps the child and sorts the
 * report into an outcome whose first field says why there is no result. packList and unpackList
 * let a list of strings travel as that one text.
 */
#include "child_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kelvane::testing {
namespace {

// A pipe may accept part of the text, so writing resumes at done; an error other than an
// interrupted call ends it silently.
void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// The end comes only when no process holds the write end any more, which is why runInChild closes
// its own copies before reading.
std::string readAll(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// The child's report: one status byte ('R' ran, 'U' unavailable), then text.
[[noreturn]] void report(int fd, char status, const std::string& text) {
    // The _exit after this skips exit handlers and stdio buffers copied from the parent by fork,
    // which would otherwise run or be flushed a second time.
    writeAll(fd, std::string(1, status) + text);
    ::_exit(0);
}

}  // namespace

ChildOutcome runInChild(const ChildSetup& setup, const std::function<std::string()>& code) {
    int resultPipe[2], errPipe[2];
    if (::pipe2(resultPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        return {"pipe2 failed", {}, {}};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return {"fork failed", {}, {}};
    }
    if (pid == 0) {
        ::close(resultPipe[0]);
        ::close(errPipe[0]);
        const int out = resultPipe[1];
        // The order matters: namespaces and the setup command need the original privileges, so the
        // user is changed after them. Standard error is redirected last and catches just what the
        // code under test writes.
        if (setup.newNamespaces && ::unshare(CLONE_NEWUTS | CLONE_NEWNET) != 0) {
            report(out, 'U',
                   std::string("new UTS and network namespaces are not permitted here (unshare: ") +
                       std::strerror(errno) + "); this test needs root or CAP_SYS_ADMIN");
        }
        if (!setup.setupCommand.empty()) {
            // The newline before the brace ends the last command even when the setup text has no
            // semicolon or closes with a comment.
            const std::string command = "{ " + setup.setupCommand + "\n} >/dev/null 2>&1";
            const int status = std::system(command.c_str());
            if (status != 0) {
                report(out, 'U',
                       "the namespace could not be prepared (exit status " +
                           std::to_string(status) + " of: " + setup.setupCommand + ")");
            }
        }
        if (setup.user) {
            const auto gid = static_cast<gid_t>(*setup.user);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                ::setresuid(*setup.user, *setup.user, *setup.user) != 0) {
                report(out, 'U',
                       std::string("cannot drop to an ordinary user: ") + std::strerror(errno));
            }
        }
        ::dup2(errPipe[1], STDERR_FILENO);
        report(out, 'R', code());
    }
    ::close(resultPipe[1]);
    ::close(errPipe[1]);
    // The child's output is small; reading one pipe to its end, then the other,
    // cannot block it.
    const std::string result = readAll(resultPipe[0]);
    const std::string err = readAll(errPipe[0]);
    ::close(resultPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    // Waiting comes after the pipes are drained, since a child blocked on a full pipe would never
    // exit.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Even an empty text arrives as "R", so nothing at all means that the child died before
    // reporting.
    if (result.empty()) {
        return {
            "the child ended without a report (status " + std::to_string(status) + ")", {}, err};
    }
    if (result[0] == 'U') {
        return {result.substr(1), {}, err};
    }
    return {{}, result.substr(1), err};
}

// The length prefix lets items be empty or hold colons and newlines: {"a:b", ""} becomes
// "3:a:b0:".
std::string packList(const std::vector<std::string>& items) {
    std::string packed;
    for (const std::string& item : items) {
        packed += std::to_string(item.size()) + ":" + item;
    }
    return packed;
}

// The input must come from packList. In "3:a:b0:" the first colon is at 1 and the size is 3, so
// the item is "a:b" and the next starts at 5; there the size is 0, which gives "" and ends at 7.
std::vector<std::string> unpackList(const std::string& packed) {
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at < packed.size()) {
        const std::size_t colon = packed.find(':', at);
        const std::size_t size = std::stoul(packed.substr(at, colon - at));
        items.push_back(packed.substr(colon + 1, size));
        at = colon + 1 + size;
    }
    return items;
}

bool inCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace kelvane::testing
