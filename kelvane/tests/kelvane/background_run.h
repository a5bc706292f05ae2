// A run of a program that the test watches while it goes on: what it has
// written so far, and the raw wait status at its end (core dump flag included).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelvane::test {

class BackgroundRun {
  public:
    struct Options {
        std::string workingDirectory;  // empty: the test's own
        bool allowCoreDump = false;    // raise the core file size limit to its maximum
    };
    // Starts argv (argv[0] a path) under umask 022, with the test's environment.
    explicit BackgroundRun(const std::vector<std::string>& argv) : BackgroundRun(argv, Options{}) {}
    BackgroundRun(const std::vector<std::string>& argv, const Options& options);
    ~BackgroundRun();  // kills and reaps a run that has not been finished
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    pid_t pid() const { return pid_; }
    // Reads until standard error holds text (true) or the run closes both
    // streams first (false).
    bool waitForErr(const std::string& text);
    // Reads both streams to their end and reaps the run.
    void finish();

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    int waitStatus() const { return waitStatus_; }  // as waitpid(2) gives it
    int status() const;                             // exit status, or 128 + signal

  private:
    bool readSome();  // false once both streams are closed

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    int waitStatus_ = -1;
};

}  // namespace kelvane::test
