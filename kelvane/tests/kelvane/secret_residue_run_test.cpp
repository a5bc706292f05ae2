// No secret outlives the run: the built binary, stopped under gdb at its last
// system call (exit_group) and dumped with gcore, holds nothing of either
// private key it wrote. Each key's secret numbers (d, p, q, dP, dQ, qInv, and
// (p-1)(q-1), which the key's generation holds for a while) are
// searched as every 24-byte window, big-endian as DER and the key files carry
// them and little-endian as a BIGNUM keeps them on x86-64 (64-bit limbs, least
// significant first, each little-endian: the big-endian octets reversed), and
// so are the private part of the key's DER and of its PEM text. The public
// modulus, searched the same way, must be found: it shows that the search
// reads the memory in which the secrets would be.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include "allowed_cpu_list.h"
#include "base/openssl_handles.h"
#include "ci.h"
#include "core_search.h"
#include "der_walk.h"
#include "process.h"
#include "strace_reach.h"
#include "temp_dir.h"

namespace kelvane {
namespace {

using test::Finding;
using test::kelvaneBinary;
using test::Needle;
using test::ProcessResult;
using test::runProcess;
using test::TempDir;

constexpr std::size_t kWindow = 24;
constexpr int kRuns = 3;

// The private-key fields of a PKCS#1 RSAPrivateKey, by their place among its
// nine INTEGERs (RFC 8017, A.1.2).
struct Field {
    const char* name;
    std::size_t index;
} constexpr kSecretFields[] = {{"d", 3}, {"p", 4}, {"q", 5}, {"dP", 6}, {"dQ", 7}, {"qInv", 8}};
constexpr std::size_t kModulus = 1;
constexpr std::size_t kPrime1 = 4;
constexpr std::size_t kPrime2 = 5;

// Where a program is found through PATH, or nothing.
std::optional<std::string> inPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::string candidate = std::filesystem::path(directory) / program;
        if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The first CPU this process may use.
std::string firstAllowedCpu() {
    const std::vector<int> cpus = test::allowedCpus();
    return cpus.empty() ? "0" : test::cpuList(cpus, 1);
}

std::vector<std::uint8_t> magnitude(std::span<const std::uint8_t> integer) {
    while (!integer.empty() && integer.front() == 0) {
        integer = integer.subspan(1);
    }
    return {integer.begin(), integer.end()};
}

std::vector<std::uint8_t> reversed(std::vector<std::uint8_t> bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// (p-1)(q-1) of the primes in big-endian octets, as big-endian octets.
std::vector<std::uint8_t> totient(std::span<const std::uint8_t> p,
                                  std::span<const std::uint8_t> q) {
    const BnPtr pLessOne(BN_bin2bn(p.data(), static_cast<int>(p.size()), nullptr));
    const BnPtr qLessOne(BN_bin2bn(q.data(), static_cast<int>(q.size()), nullptr));
    const BnPtr product(BN_new());
    const BnCtxPtr ctx(BN_CTX_new());
    if (!pLessOne || !qLessOne || !product || !ctx || BN_sub_word(pLessOne.get(), 1) != 1 ||
        BN_sub_word(qLessOne.get(), 1) != 1 ||
        BN_mul(product.get(), pLessOne.get(), qLessOne.get(), ctx.get()) != 1) {
        ADD_FAILURE() << "cannot compute (p-1)(q-1)";
        return {};
    }
    std::vector<std::uint8_t> octets(static_cast<std::size_t>(BN_num_bytes(product.get())));
    BN_bn2bin(product.get(), octets.data());
    return octets;
}

// One key file's needles: its secrets, and apart from them its modulus.
struct KeyNeedles {
    std::vector<Needle> secrets;
    std::vector<Needle> modulus;
};

// The needles of the PEM private key in text, named after file. The DER and
// the PEM text are searched from the last octets of the modulus on: a window
// that lies within the version, the modulus or the exponent holds nothing
// secret, and the certificates' public keys hold the same octets.
KeyNeedles needlesOf(const std::string& file, const std::string& text) {
    KeyNeedles needles;
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    char* label = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    const int read = bio != nullptr ? PEM_read_bio(bio, &label, &header, &data, &length) : 0;
    BIO_free(bio);
    std::vector<std::uint8_t> der;
    if (read == 1) {
        der.assign(data, data + length);
        OPENSSL_clear_free(data, static_cast<std::size_t>(length));
    }
    OPENSSL_free(label);
    OPENSSL_free(header);
    if (der.empty()) {
        ADD_FAILURE() << file << " holds no PEM block";
        return needles;
    }
    const test::Tlv key = test::derElement(der);
    const std::vector<test::Tlv> integers = test::derElements(key.content);
    if (integers.size() != 9) {
        ADD_FAILURE() << file << " holds " << integers.size() << " INTEGERs, not 9";
        return needles;
    }
    for (const Field& field : kSecretFields) {
        const std::vector<std::uint8_t> bytes = magnitude(integers[field.index].content);
        const std::string name = file + " " + field.name;
        needles.secrets.push_back({name + " (big-endian)", bytes});
        needles.secrets.push_back({name + " (little-endian)", reversed(bytes)});
    }
    const std::vector<std::uint8_t> n = magnitude(integers[kModulus].content);
    needles.modulus.push_back({file + " n (big-endian)", n});
    needles.modulus.push_back({file + " n (little-endian)", reversed(n)});

    const std::size_t privateFrom =
        static_cast<std::size_t>(integers[kModulus].content.data() +
                                 integers[kModulus].content.size() - der.data()) -
        8;
    needles.secrets.push_back(
        {file + " DER from the modulus' end",
         {der.begin() + static_cast<std::ptrdiff_t>(privateFrom), der.end()}});
    // Base64 turns each 3 octets into 4 characters, 64 characters a line.
    const std::size_t body = text.find('\n') + 1;
    const std::size_t character = privateFrom / 3 * 4;
    const std::size_t textFrom = body + character + character / 64;
    // Up to the END line, which every such key's text shares.
    const std::size_t textTo = text.rfind("-----END ");
    if (textTo == std::string::npos || textTo < textFrom + kWindow) {
        ADD_FAILURE() << file << " has no END line after its body";
        return needles;
    }
    needles.secrets.push_back({file + " PEM text from the modulus' end",
                               {text.begin() + static_cast<std::ptrdiff_t>(textFrom),
                                text.begin() + static_cast<std::ptrdiff_t>(textTo)}});

    // (p-1)(q-1) gives the factors away as d does, and key generation holds
    // it for a while. It is n - (p + q - 1): its upper half is the modulus'
    // own, so only the octets from the first that differs are secret.
    std::vector<std::uint8_t> phi = totient(integers[kPrime1].content, integers[kPrime2].content);
    if (phi.size() == n.size()) {
        const auto differs = std::mismatch(phi.begin(), phi.end(), n.begin()).first;
        phi.erase(phi.begin(), differs);
        needles.secrets.push_back({file + " (p-1)(q-1), from where it leaves n (big-endian)", phi});
        needles.secrets.push_back(
            {file + " (p-1)(q-1), from where it leaves n (little-endian)", reversed(phi)});
    } else {
        ADD_FAILURE() << file << ": (p-1)(q-1) is not as long as n";
    }
    return needles;
}

struct CpuChoice {
    const char* name;
    bool oneCpu;
};

void PrintTo(const CpuChoice& choice, std::ostream* out) {
    *out << choice.name;
}

class SecretResidueRun : public ::testing::TestWithParam<CpuChoice> {};

TEST_P(SecretResidueRun, LeavesNoSecretOfEitherKeyInTheFinishedRunsMemory) {
#if defined(KELVANE_SANITIZED)
    GTEST_SKIP() << "a sanitizer runtime keeps its own copies of freed and intercepted memory "
                    "(quarantine, shadow stacks, interceptor buffers), which no wipe reaches";
#endif
    if (const std::optional<std::string> why = test::whyTracerCannotReadKelvane("gdb")) {
        SKIP_OR_FAIL_IN_CI(*why);
    }
    const std::optional<std::string> gdb = inPath("gdb");
    if (!gdb) {
        SKIP_OR_FAIL_IN_CI("needs gdb (and its gcore) to dump the run's memory");
    }

    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1) + " on " + GetParam().name);
        const TempDir out;
        const std::string core = out / "core";
        std::vector<std::string> argv;
        if (GetParam().oneCpu) {
            argv = {"taskset", "-c", firstAllowedCpu()};
        }
        // The last system call of the run is exit_group, made by _exit after
        // the four files are written and closed: there its memory is what
        // the run leaves behind.
        argv.insert(argv.end(), {*gdb,     "-nx",
                                 "-batch", "-q",
                                 "-ex",    "set startup-with-shell off",
                                 "-ex",    "catch syscall exit_group",
                                 "-ex",    "run",
                                 "-ex",    "info proc mappings",
                                 "-ex",    "gcore " + core,
                                 "-ex",    "kill",
                                 "--args", kelvaneBinary(),
                                 "-out",   out.path(),
                                 "-inSAN", "/dev/null"});
        const ProcessResult result = runProcess(argv);
        const std::string gdbOutput = result.out + result.err;
        if (gdbOutput.find("ptrace: Operation not permitted") != std::string::npos) {
            SKIP_OR_FAIL_IN_CI("gdb may not trace here (ptrace: Operation not permitted)");
        }
        ASSERT_NE(gdbOutput.find("Catchpoint 1 (call to syscall exit_group)"), std::string::npos)
            << gdbOutput;
        ASSERT_NE(gdbOutput.find("-------- Certificate Creation Complete --------"),
                  std::string::npos)
            << gdbOutput;
        ASSERT_TRUE(std::filesystem::exists(core)) << gdbOutput;

        std::vector<Needle> needles;
        std::vector<Needle> controls;
        for (const char* file : {"ca.key", "vornel.key"}) {
            KeyNeedles key = needlesOf(file, test::readFile(out / file));
            needles.insert(needles.end(), key.secrets.begin(), key.secrets.end());
            controls.insert(controls.end(), key.modulus.begin(), key.modulus.end());
        }
        ASSERT_FALSE(needles.empty());
        const std::size_t secretCount = needles.size();
        needles.insert(needles.end(), controls.begin(), controls.end());
        const std::vector<Finding> found = test::findInCore(core, needles, kWindow);
        std::filesystem::remove(core);

        std::vector<std::size_t> controlHits(controls.size());
        std::ostringstream secrets;
        int secretHits = 0;
        for (const Finding& finding : found) {
            if (finding.needle >= secretCount) {
                ++controlHits[finding.needle - secretCount];
                continue;
            }
            ++secretHits;
            secrets << "  " << needles[finding.needle].name << ", octets " << finding.offset
                    << " to " << finding.offset + finding.length << " of "
                    << needles[finding.needle].bytes.size() << ", at 0x" << std::hex
                    << finding.address << std::dec << "\n";
        }
        EXPECT_EQ(secretHits, 0) << "secrets left in the run's memory:\n"
                                 << secrets.str() << "gdb's output, with the mappings:\n"
                                 << gdbOutput;
        // Each form of the modulus, of one key at least: the vornel.key
        // modulus' limbs may be gone, their freed memory used again.
        for (const std::string_view form : {"(big-endian)", "(little-endian)"}) {
            std::size_t hits = 0;
            for (std::size_t c = 0; c < controls.size(); ++c) {
                if (controls[c].name.ends_with(form)) {
                    hits += controlHits[c];
                }
            }
            EXPECT_GT(hits, 0u) << "neither modulus found " << form
                                << ": the search does not see the run's memory";
        }
        std::ostringstream counts;
        for (std::size_t c = 0; c < controls.size(); ++c) {
            counts << " " << controls[c].name << ": " << controlHits[c];
        }
        RecordProperty("control_hits_run_" + std::to_string(run + 1), counts.str());
    }
}

INSTANTIATE_TEST_SUITE_P(Cpus, SecretResidueRun,
                         ::testing::Values(CpuChoice{"every CPU", false},
                                           CpuChoice{"one CPU", true}),
                         [](const ::testing::TestParamInfo<CpuChoice>& choice) {
                             return choice.param.oneCpu ? std::string("OneCpu")
                                                        : std::string("EveryCpu");
                         });

}  // namespace
}  // namespace kelvane
