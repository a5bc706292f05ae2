#include "frontend/run_driver.h"

#include <string>
#include <vector>

#include "base/log.h"
#include "base/path_probe.h"
#include "frontend/executable_path.h"
#include "frontend/options.h"
#include "frontend/working_directory.h"
#include "issuing/ca_creation.h"
#include "issuing/server_issuance.h"
#include "random/openssl_startup.h"

namespace kelvane {
namespace {

// The absolute form of an option value; empty when the working directory is
// needed and cannot be determined (the probe then reports the path absent).
std::string absoluteOrEmpty(const std::string& path) {
    Result<std::string> absolute = absolutePath(path);
    return absolute ? *absolute : std::string();
}

}  // namespace

int runKelvane(int argc, char** argv) {
    if (Status started = startOpenSsl(); !started) {
        fatal("Start libcrypto failed: " + started.error().text());
    }
    const std::string exePath = readExecutablePath();
    std::vector<std::string> argumentVector;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        argumentVector.emplace_back(argv[i]);
    }
    setFlags(argumentVector, exePath);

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
        logLine("Vornel SAN doesn't exist, certificate won't contain Subject Alternate Names: " +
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

    make_CA(outCertDirectory);
    signCert(outCertDirectory, inVornelSan);

    printOut("-------- Certificate Creation Complete --------\n");
    return 0;
}

}  // namespace kelvane
