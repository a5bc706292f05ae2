/*
 * Starts a program in a forked child and collects what it writes, with helpers for the built
 * binary and its log text. runProcess lays out the argument and environment vectors, forks, and
 * lets the child set its descriptors, directory, umask and user before it execs. The parent feeds
 * standard input and reads the outputs in one poll loop, then reaps the child. A step that fails
 * between fork and exec shows as a message on the child's standard error and status 127.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace kelvane::test {
namespace {

// Ends the child after a failed step. It uses write and _exit because exit would run the atexit
// handlers and flush the stdio buffers copied from the parent.
[[noreturn]] void childFail(const char* what) {
    // Read before the first write, which may itself change errno.
    const char* reason = std::strerror(errno);
    (void)!::write(STDERR_FILENO, what, std::strlen(what));
    (void)!::write(STDERR_FILENO, ": ", 2);
    (void)!::write(STDERR_FILENO, reason, std::strlen(reason));
    (void)!::write(STDERR_FILENO, "\n", 1);
    ::_exit(127);
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // Build everything the child needs before fork, so that it only makes system calls.
    std::vector<std::string> envStrings;
    if (!options.clearEnvironment) {
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            std::string name = entry.substr(0, entry.find('='));
            // A name listed in options is skipped here with or without a value: the next loop adds
            // the new value, so the old one does not stand beside it, and a nullopt name stays
            // absent.
            if (options.environment.count(name) == 0) {
                envStrings.push_back(entry);
            }
        }
    }
    for (const auto& [name, value] : options.environment) {
        if (value) {
            envStrings.push_back(name + "=" + *value);
        }
    }
    std::vector<char*> envp;
    // These pointers lead into envStrings, which must be complete by now: another push_back could
    // move the strings.
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    if (!options.programName.empty()) {
        args.at(0) = options.programName;
    }
    std::vector<char*> argp;
    if (!options.emptyArgumentVector) {
        for (auto& s : args) {
            argp.push_back(s.data());
        }
    }
    argp.push_back(nullptr);
    std::string file = argv.at(0);

    int outPipe[2], errPipe[2], inPipe[2];
    // Close-on-exec keeps these ends out of the new program, which gets just the copies that dup2
    // puts on descriptors 0 to 2.
    const bool outOpened =
        options.recordWrites ? ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, outPipe) == 0
                             : ::pipe2(outPipe, O_CLOEXEC) == 0;
    if (!outOpened || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0) {
        return {};
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(inPipe[0], STDIN_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(options.recordWrites ? outPipe[1] : errPipe[1], STDERR_FILENO);
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
            childFail("chdir");
        }
        if (options.umask) {
            ::umask(*options.umask);
        }
        if (options.runAsUser) {
            gid_t gid = static_cast<gid_t>(*options.runAsUser);
            // Groups and gid go first: once the uid is dropped, the child may no longer change
            // them.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                ::setresuid(*options.runAsUser, *options.runAsUser, *options.runAsUser) != 0) {
                childFail("drop privileges");
            }
        }
        if (file.find('/') != std::string::npos) {
            ::execve(file.c_str(), argp.data(), envp.data());
        } else {
            ::execvpe(file.c_str(), argp.data(), envp.data());
        }
        childFail("exec");
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProcessResult result;
    std::size_t written = 0;
    int inFd = inPipe[1];
    if (options.standardInput.empty()) {
        ::close(inFd);
        // poll ignores a negative descriptor, and the loop condition counts it as done.
        inFd = -1;
    }
    int outFd = outPipe[0], errFd = errPipe[0];
    while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? outFd : errFd;
            // A hangup can come without POLLIN; the read then returns 0 and this end is closed.
            // With recordWrites the child's standard error is not errPipe, so that pipe ends once
            // the child execs.
            if (fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0 && i == 0 && options.recordWrites) {
                    // One read of a SOCK_SEQPACKET socket is one write of the peer.
                    result.writes.emplace_back(buffer, static_cast<std::size_t>(n));
                } else if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fd);
                    fd = -1;
                }
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            ssize_t n = ::write(inFd, options.standardInput.data() + written,
                                options.standardInput.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            if (n < 0 || written == options.standardInput.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string maskTimestamps(const std::string& text) {
    // The first group's line break is put back through $1, and the year may have more than four
    // digits: "2024/05/06 07:08:09 up" becomes "TS up".
    static const std::regex timestamp(R"((^|\n)\d{4,}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    return std::regex_replace(text, timestamp, "$1TS ");
}

std::string kelvaneBinary() {
    return KELVANE_BINARY;
}

std::string copyKelvaneInto(const std::string& directory) {
    const std::string target = directory + "/kelvane";
    // copy_file throws when the target already exists.
    std::filesystem::copy_file(kelvaneBinary(), target);
    ::chmod(target.c_str(), 0755);
    return target;
}

}  // namespace kelvane::test
