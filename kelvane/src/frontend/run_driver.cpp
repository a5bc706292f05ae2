#include "frontend/run_driver.h"

#include <linux/prctl.h>
#include <sys/prctl.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/allowed_cpus.h"
#include "base/bytes.h"
#include "base/finished_run_exit.h"
#include "base/log.h"
#include "base/path_probe.h"
#include "base/result.h"
#include "base/thread_teardown_binding.h"
#include "frontend/executable_path.h"
#include "frontend/options.h"
#include "frontend/working_directory.h"
#include "identity/interface_addresses.h"
#include "issuing/ca_creation.h"
#include "issuing/output_directory_lock.h"
#include "issuing/server_issuance.h"
#include "random/openssl_startup.h"
#include "rsa/key_pair_search.h"
#include "x509/openssl_warm_up.h"

namespace kelvane {
namespace {

// The absolute form of an option value; empty when the working directory is
// needed and cannot be determined (the probe then reports the path absent).
std::string absoluteOrEmpty(const std::string& path) {
    Result<std::string> absolute = absolutePath(path);
    return absolute ? *absolute : std::string();
}

// An allocation that fails anywhere ends the run with one fatal line, not with
// an uncaught std::bad_alloc and an abort.
[[noreturn]] void outOfMemory() {
    fatalWithoutAllocating("Out of memory");
}

// Before anything else. The process is not dumpable, as key agents make
// theirs, so that no core file ever holds a private key; what the run reads
// of its own /proc/self (the executable's link) stays readable to it. Memory
// running out is a fatal line.
void guardProcess() {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::set_new_handler(outOfMemory);
}

// The workers search both keys from the start of the run, and this thread
// would only wait for the CA's: it does there what the run does anyway once
// that key is ready, and nothing that shows. OpenSSL fetches what signing and
// reading the CA back need, which the first certificate would otherwise fetch
// on the run's path (without it, a run on 15 CPUs took 1.08 of the time); and
// the interfaces' addresses are listed for the server certificate (listed in
// the server step instead, a run with 1,000 links took 1.34 of the time; with
// a few links it makes no difference). That listing logs nothing, reads
// nothing of the user's, and holds no descriptor once it returns, so it gives
// what it would give in the server step, under the same limits. The host name
// and the SAN list are read at their place. Without workers this thread makes
// the CA key itself, and everything stays at its place.
std::optional<std::vector<Bytes>> useTheWaitForTheCaKey(const KeyPairSearch& keys) {
    if (keys.workerCount() == 0) {
        return std::nullopt;
    }
    warmUpOpenSsl();
    // CPUs beside the workers and this thread share the address dumps of a
    // machine with many links (with 1,000 links, a run on 15 CPUs took 1.31
    // of the time with this thread dumping them alone).
    const unsigned cpus = allowedCpuCount();
    const unsigned spare = cpus > keys.workerCount() + 1 ? cpus - keys.workerCount() - 1 : 0;
    return collectIPAddresses(spare);
}

}  // namespace

int runKelvane(int argc, char** argv) {
    guardProcess();
    if (Status initialised = initLibcrypto(); !initialised) {
        fatal("Start libcrypto failed: " + initialised.error().text());
    }
    const std::string exePath = readExecutablePath();
    std::vector<std::string> argumentVector;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        argumentVector.emplace_back(argv[i]);
    }
    setFlags(argumentVector, exePath);

    {
        // The two key pairs are searched together on worker threads, where the
        // process may use more than one CPU. The search touches none of the
        // four files, so it starts before the output directory is checked and
        // locked, and goes on while this run waits for another's turn; a run
        // that stops at a check ends with _exit, workers and all.
        KeyPairSearch keys(kRunKeyCount, keySearchWorkerCount());
        keys.start();
        // The workers are joined after the server key has passed through
        // this thread's registers: what joining calls lazily is bound here,
        // while no secret has yet reached them.
        if (keys.workerCount() > 0) {
            bindThreadTeardown();
        }
        // The search's arithmetic needs libcrypto initialised only; the
        // providers and generators, which the rest of the run needs, are
        // started while the workers begin (loading the default provider takes
        // about 0.2 ms). A search that draws its numbers from OpenSSL's
        // generators would have to start after this.
        if (Status started = startOpenSsl(); !started) {
            fatal("Start libcrypto failed: " + started.error().text());
        }

        printOut("-------- Kelvane --------\n");

        const std::string outCertDirectory = absoluteOrEmpty(OutCertDirectory);
        const auto [dexists, isdfile] = pathExistsType(outCertDirectory);
        if (!dexists) {
            fatal("Certs directory doesn't exist: " + outCertDirectory);
        }
        if (isdfile) {
            fatal("Certs directory is a file, not a directory: " + outCertDirectory);
        }

        std::string inVornelSan = absoluteOrEmpty(InVornelSan);
        const auto [bexists, isbfile] = pathExistsType(inVornelSan);
        if (!bexists) {
            logLine(
                "Vornel SAN doesn't exist, certificate won't contain Subject Alternate Names: " +
                inVornelSan + "\n");
            inVornelSan.clear();
        } else if (!isbfile) {
            logLine(
                "Vornel SAN is a directory instead of file, certificate won't contain Subject "
                "Alternate Names: " +
                inVornelSan + "\n");
            inVornelSan.clear();
        }

        printOut("-------- Starting Certificate Creation --------\n");
        printOut("Options: \n Output Directory: " + outCertDirectory +
                 "\n Input SAN List: " + inVornelSan + "\n");

        // Runs into one directory take turns: the turn is held from here,
        // before ca.crt is opened, until vornel.key is closed. A run that
        // cannot have it writes nothing.
        Result<OutputDirectoryLock> lock = lockOutputDirectory(outCertDirectory);
        if (!lock) {
            fatal(lock.error().text());
        }
        std::optional<std::vector<Bytes>> listedIps = useTheWaitForTheCaKey(keys);
        make_CA(outCertDirectory, keys);
        signCert(outCertDirectory, inVornelSan, keys, std::move(listedIps));
    }

    // The search's workers are joined and every key, its DER and the workers'
    // numbers wiped: what is left is teardown.
    printOut("-------- Certificate Creation Complete --------\n");
    exitFinishedRun(0);
    return 0;
}

}  // namespace kelvane
