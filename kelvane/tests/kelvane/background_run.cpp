/*
 * Forks and execs a program with its standard output and standard error on two pipes, and gathers
 * what it writes while the test goes on. waitForErr() and finish() both pull data through
 * readSome(), which appends to the two texts and sets a descriptor to -1 once its stream ends.
 * finish() reaps the child only after both streams have ended, and the wait status is of use only
 * from then on.
 */
#include "background_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace kelvane::test {

BackgroundRun::BackgroundRun(const std::vector<std::string>& argv, const Options& options) {
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::umask(022);
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
            ::_exit(126);
        }
        if (options.allowCoreDump) {
            rlimit limit{};
            ::getrlimit(RLIMIT_CORE, &limit);
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_CORE, &limit);
        }
        ::execv(argp[0], argp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // With the parent's write ends closed above, read() can report the end of a stream; a copy
    // left open here would keep it from ever coming.
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

BackgroundRun::~BackgroundRun() {
    if (pid_ > 0 && waitStatus_ == -1) {
        ::kill(pid_, SIGKILL);
        finish();
    }
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool BackgroundRun::readSome() {
    if (outFd_ < 0 && errFd_ < 0) {
        return false;
    }
    // poll() skips an entry whose descriptor is negative, so a stream that has ended can keep its
    // place in the array.
    pollfd entries[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
        // An interrupted poll() counts as progress, so the callers' loops simply try again.
        return errno == EINTR;
    }
    int* fds[2] = {&outFd_, &errFd_};
    std::string* texts[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (*fds[i] < 0 || (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(*fds[i], buffer, sizeof buffer);
        if (n > 0) {
            texts[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(*fds[i]);
            *fds[i] = -1;
        }
    }
    return true;
}

bool BackgroundRun::waitForErr(const std::string& text) {
    while (err_.find(text) == std::string::npos) {
        if (!readSome()) {
            return false;
        }
    }
    return true;
}

void BackgroundRun::finish() {
    while (readSome()) {
    }
    if (pid_ > 0 && waitStatus_ == -1) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        waitStatus_ = status;
    }
}

int BackgroundRun::status() const {
    if (WIFEXITED(waitStatus_)) {
        return WEXITSTATUS(waitStatus_);
    }
    // A run ended by SIGKILL (9) gives 137; one not yet reaped, with waitStatus_ still -1, gives
    // -1.
    return WIFSIGNALED(waitStatus_) ? 128 + WTERMSIG(waitStatus_) : -1;
}

}  // namespace kelvane::test
