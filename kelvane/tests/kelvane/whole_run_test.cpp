// The whole run as its users meet it: the built binary, its output streams, its
// exit status and the four files, with the certificates checked by OpenSSL's own
// verifier and by real TLS handshakes.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/clock.h"
#include "ci.h"
#include "der_walk.h"
#include "expected_output.h"
#include "hex_text.h"
#include "network_namespaces.h"
#include "openssl_der.h"
#include "openssl_test_handles.h"
#include "process.h"
#include "sound_output_set.h"
#include "temp_dir.h"
#include "tls_loopback.h"

namespace kelvane {
namespace {

using test::derElements;
using test::derOf;
using test::hexText;
using test::inCi;
using test::kelvaneBinary;
using test::maskTimestamps;
using test::ProcessOptions;
using test::ProcessResult;
using test::readFile;
using test::runProcess;
using test::TempDir;
using test::Tlv;
using test::writeFile;

using Octets = std::vector<std::uint8_t>;

std::string nodeName() {
    utsname names{};
    return ::uname(&names) == 0 ? names.nodename : "";
}

mode_t modeOf(const std::string& path) {
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// OpenSSL's own PEM reader, so that the files are read by code other than ours.
X509Ptr readCertificate(const std::string& path) {
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Octets octets(std::span<const std::uint8_t> bytes) {
    return Octets(bytes.begin(), bytes.end());
}

// The parts of a DER certificate that the tests look at, found by walking its
// octets (RFC 5280, section 4.1).
struct Extension {
    std::string oid;  // the OBJECT IDENTIFIER content in hex
    bool critical = false;
    Octets value;  // the extnValue content
};
struct CertificateParts {
    Octets serial;                    // INTEGER content
    Octets issuer;                    // whole Name TLV
    Octets subject;                   // whole Name TLV
    std::string notBefore, notAfter;  // time text, as YYMMDDHHMMSSZ
    std::vector<Extension> extensions;
};

CertificateParts partsOf(const Octets& der) {
    CertificateParts parts;
    auto certificate = derElements(der);
    EXPECT_EQ(certificate.size(), 1u);
    if (certificate.empty()) {
        return parts;
    }
    auto top = derElements(certificate[0].content);
    EXPECT_EQ(top.size(), 3u);
    auto tbs = derElements(top.at(0).content);
    EXPECT_EQ(tbs.size(), 8u);  // version, serial, signature, issuer, validity, subject, spki, [3]
    if (tbs.size() != 8) {
        return parts;
    }
    parts.serial = octets(tbs[1].content);
    parts.issuer = octets(tbs[3].whole);
    parts.subject = octets(tbs[5].whole);
    auto validity = derElements(tbs[4].content);
    EXPECT_EQ(validity.size(), 2u);
    EXPECT_EQ(validity.at(0).tag, 0x17);
    EXPECT_EQ(validity.at(1).tag, 0x17);
    parts.notBefore.assign(validity[0].content.begin(), validity[0].content.end());
    parts.notAfter.assign(validity[1].content.begin(), validity[1].content.end());
    EXPECT_EQ(tbs[7].tag, 0xA3);
    auto extensions = derElements(tbs[7].content);
    EXPECT_EQ(extensions.size(), 1u);
    for (const Tlv& extension : derElements(extensions.at(0).content)) {
        auto fields = derElements(extension.content);
        Extension e;
        e.oid = hexText(fields.at(0).content);
        if (fields.size() == 3) {
            EXPECT_EQ(hexText(fields[1].whole), "01 01 FF");
            e.critical = true;
        }
        e.value = octets(fields.back().content);
        parts.extensions.push_back(e);
    }
    return parts;
}

// The instant of a UTCTime YYMMDDHHMMSSZ (years 2000 to 2049 here).
std::time_t utcTimeInstant(const std::string& text) {
    EXPECT_EQ(text.size(), 13u);
    EXPECT_EQ(text.back(), 'Z');
    std::tm fields{};
    fields.tm_year = 100 + std::stoi(text.substr(0, 2));
    fields.tm_mon = std::stoi(text.substr(2, 2)) - 1;
    fields.tm_mday = std::stoi(text.substr(4, 2));
    fields.tm_hour = std::stoi(text.substr(6, 2));
    fields.tm_min = std::stoi(text.substr(8, 2));
    fields.tm_sec = std::stoi(text.substr(10, 2));
    return ::timegm(&fields);
}

// Two calendar years after an instant, in UTC; 29 February rolls over to 1 March.
std::time_t twoYearsAfter(std::time_t instant) {
    std::tm fields{};
    ::gmtime_r(&instant, &fields);
    fields.tm_year += 2;
    return ::timegm(&fields);
}

Octets sha1OfModulus(X509* certificate) {
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    BIGNUM* n = nullptr;
    if (key == nullptr || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) {
        return {};
    }
    Octets magnitude(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, magnitude.data());
    BN_free(n);
    Octets digest(SHA_DIGEST_LENGTH);
    SHA1(magnitude.data(), magnitude.size(), digest.data());
    return digest;
}

class WholeRun : public ::testing::Test {
  protected:
    WholeRun() { writeFile(sanFile(), "alpha.lan\nbeta.lan\n"); }

    ProcessResult run(const std::string& san, ProcessOptions options = {}) {
        return runIn(out_, san, std::move(options));
    }
    static ProcessResult runIn(const TempDir& out, const std::string& san,
                               ProcessOptions options = {}) {
        if (!options.umask) {
            options.umask = 022;
        }
        return runProcess({kelvaneBinary(), "-out", out.path(), "-inSAN", san}, options);
    }
    std::string sanFile() const { return input_ / "Vornel_SAN.txt"; }

    TempDir out_;
    TempDir input_;
};

TEST_F(WholeRun, PrintsTheBannersLogsEachFileAndExitsZero) {
    struct Case {
        const char* what;
        bool withSanFile;
        mode_t umask;
        mode_t certificateMode, keyMode;
    } cases[] = {
        {"SAN list file, umask 022", true, 022, 0644, 0600},
        {"no SAN list file, umask 0", false, 0, 0666, 0600},
        {"SAN list file, umask 077", true, 077, 0600, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"ca.crt", "ca.key", "vornel.crt", "vornel.key"}) {
            ::unlink((out_ / name).c_str());
        }
        std::string san = c.withSanFile ? sanFile() : input_ / "missing.txt";
        ProcessOptions options;
        options.umask = c.umask;
        ProcessResult result = run(san, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, test::expectedStdout(out_.path(), c.withSanFile ? san : ""));
        // Without the SAN list, the server step says so again, without the path.
        std::string err =
            c.withSanFile
                ? test::createdLines(out_.path())
                : test::sanMissingLine(san) +
                      test::createdLines(out_.path(), {"ca.crt", "ca.key"}) +
                      "TS Vornel SAN doesn't exist, certificate won't contain Subject Alternate "
                      "Names\n" +
                      test::createdLines(out_.path(), {"vornel.crt", "vornel.key"});
        EXPECT_EQ(maskTimestamps(result.err), err);

        std::set<std::string> everything;
        for (const auto& entry : std::filesystem::directory_iterator(out_.path())) {
            everything.insert(entry.path().filename().string());
        }
        EXPECT_EQ(everything,
                  (std::set<std::string>{"ca.crt", "ca.key", "vornel.crt", "vornel.key"}));
        EXPECT_EQ(modeOf(out_ / "ca.crt"), S_IFREG | c.certificateMode);
        EXPECT_EQ(modeOf(out_ / "ca.key"), S_IFREG | c.keyMode);
        EXPECT_EQ(modeOf(out_ / "vornel.crt"), S_IFREG | c.certificateMode);
        EXPECT_EQ(modeOf(out_ / "vornel.key"), S_IFREG | c.keyMode);
        test::expectSoundOutputSet(out_.path());
    }
}

TEST_F(WholeRun, OpenSslVerifiesTheServerCertificateUnderTheCa) {
    ProcessResult result = run(sanFile());
    ASSERT_EQ(result.status, 0) << result.err;
    // The chain verifies for a TLS server, and each key is its certificate's.
    test::expectSoundOutputSet(out_.path());
    X509Ptr ca = readCertificate(out_ / "ca.crt");
    X509Ptr server = readCertificate(out_ / "vornel.crt");
    ASSERT_TRUE(ca && server);

    std::string host = nodeName();
    ASSERT_FALSE(host.empty());
    for (const std::string& name :
         {std::string("localhost"), host, std::string("alpha.lan"), std::string("beta.lan")}) {
        EXPECT_EQ(X509_check_host(server.get(), name.c_str(), name.size(), 0, nullptr), 1) << name;
    }
    EXPECT_NE(X509_check_host(server.get(), "gamma.lan", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);
    // ::1 is named only when the loopback link carries it on this machine; the
    // namespaced run below checks it unconditionally.
    if (readFile("/proc/net/if_inet6").find("00000000000000000000000000000001") !=
        std::string::npos) {
        EXPECT_EQ(X509_check_ip_asc(server.get(), "::1", 0), 1);
    }
    EXPECT_NE(X509_check_ip_asc(server.get(), "10.255.255.254", 0), 1);
    // The CA is a CA, and the server certificate is not one.
    EXPECT_EQ(X509_check_ca(ca.get()), 1);
    EXPECT_EQ(X509_check_ca(server.get()), 0);
}

TEST_F(WholeRun, TlsClientsTrustingOnlyTheCaAcceptTheServer) {
    ProcessResult result = run(sanFile());
    ASSERT_EQ(result.status, 0) << result.err;
    struct Case {
        int version;
        std::string name, ip;
        bool accepted;
    } cases[] = {
        {TLS1_3_VERSION, "localhost", "", true},
        {TLS1_2_VERSION, "localhost", "", true},
        {TLS1_3_VERSION, "", "127.0.0.1", true},
        {TLS1_2_VERSION, "", "127.0.0.1", true},
        {TLS1_3_VERSION, nodeName(), "", true},
        {TLS1_3_VERSION, "alpha.lan", "", true},
        // The client really checks the name it dialled.
        {TLS1_3_VERSION, "not-this-server.example", "", false},
        {TLS1_2_VERSION, "", "10.255.255.254", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.version == TLS1_3_VERSION ? "TLS 1.3 " : "TLS 1.2 ") + c.name + c.ip);
        test::TlsOutcome outcome = test::tlsHandshake(out_ / "vornel.crt", out_ / "vornel.key",
                                                      out_ / "ca.crt", {c.version, c.name, c.ip});
        EXPECT_EQ(outcome.connected, c.accepted) << outcome.failure;
        if (c.accepted) {
            EXPECT_EQ(outcome.negotiatedVersion, c.version);
        }
    }
    // A client that trusts only another run's CA refuses the server.
    TempDir other;
    ASSERT_EQ(runIn(other, sanFile()).status, 0);
    test::TlsOutcome outcome =
        test::tlsHandshake(out_ / "vornel.crt", out_ / "vornel.key", other / "ca.crt",
                           {TLS1_3_VERSION, "localhost", ""});
    EXPECT_FALSE(outcome.connected);
}

TEST_F(WholeRun, CertificatesHoldTheProfilesOctets) {
    // The program's clock, which time(2) trails by up to a clock tick.
    const std::int64_t before = currentTime().seconds;
    ProcessOptions utc;
    utc.environment["TZ"] = "UTC";
    ProcessResult result = run(sanFile(), utc);
    const std::int64_t after = currentTime().seconds;
    ASSERT_EQ(result.status, 0) << result.err;
    X509Ptr caCertificate = readCertificate(out_ / "ca.crt");
    X509Ptr serverCertificate = readCertificate(out_ / "vornel.crt");
    ASSERT_TRUE(caCertificate && serverCertificate);
    CertificateParts ca = partsOf(derOf(caCertificate.get()));
    CertificateParts server = partsOf(derOf(serverCertificate.get()));

    EXPECT_EQ(hexText(ca.serial), "06 75");      // 1653
    EXPECT_EQ(hexText(server.serial), "06 7A");  // 1658
    EXPECT_EQ(server.issuer, ca.subject);
    EXPECT_EQ(ca.issuer, ca.subject);
    // SEQUENCE { SET { organizationName "Vornel" } SET { commonName "Vornel Server" } },
    // both PrintableString.
    EXPECT_EQ(hexText(server.subject),
              "30 29 31 0F 30 0D 06 03 55 04 0A 13 06 56 6F 72 6E 65 6C 31 16 30 14 06 03 55 04 "
              "03 13 0D 56 6F 72 6E 65 6C 20 53 65 72 76 65 72");

    ASSERT_EQ(server.extensions.size(), 6u);
    struct Expected {
        const char* oid;
        bool critical;
    } expected[] = {
        {"55 1D 0F", true},   // keyUsage
        {"55 1D 25", false},  // extKeyUsage
        {"55 1D 13", true},   // basicConstraints
        {"55 1D 0E", false},  // subjectKeyIdentifier
        {"55 1D 23", false},  // authorityKeyIdentifier
        {"55 1D 11", false},  // subjectAltName
    };
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(server.extensions[i].oid, expected[i].oid) << i;
        EXPECT_EQ(server.extensions[i].critical, expected[i].critical) << i;
    }
    EXPECT_EQ(hexText(server.extensions[0].value), "03 02 05 A0");
    // clientAuth, then serverAuth.
    EXPECT_EQ(hexText(server.extensions[1].value),
              "30 14 06 08 2B 06 01 05 05 07 03 02 06 08 2B 06 01 05 05 07 03 01");
    EXPECT_EQ(hexText(server.extensions[2].value), "30 00");
    Octets serverKeyId = sha1OfModulus(serverCertificate.get());
    EXPECT_EQ(hexText(server.extensions[3].value), "04 14 " + hexText(serverKeyId));

    // The authority key identifier is the CA's subject key identifier, which is
    // the SHA-1 of the CA modulus.
    ASSERT_GE(ca.extensions.size(), 3u);
    EXPECT_EQ(ca.extensions[2].oid, "55 1D 0E");
    Octets caKeyId = sha1OfModulus(caCertificate.get());
    EXPECT_EQ(hexText(ca.extensions[2].value), "04 14 " + hexText(caKeyId));
    EXPECT_EQ(hexText(server.extensions[4].value), "30 16 80 14 " + hexText(caKeyId));

    // Two calendar years, give or take the second between the two clock readings.
    std::time_t notBefore = utcTimeInstant(server.notBefore);
    std::time_t notAfter = utcTimeInstant(server.notAfter);
    EXPECT_LE(before, notBefore);
    EXPECT_LE(notBefore, after);
    EXPECT_GE(notAfter - twoYearsAfter(notBefore), 0);
    EXPECT_LE(notAfter - twoYearsAfter(notBefore), 1);
    // The server certificate is issued after the CA's and outlives it.
    EXPECT_LE(utcTimeInstant(ca.notBefore), notBefore);
    EXPECT_LE(utcTimeInstant(ca.notAfter), notAfter);
}

// Both certificates end two calendar years after they start, on the local
// wall clock, whatever the zone: one with a fixed offset of its own, and one
// that counts leap seconds (right/UTC), whose wall clock stands 27 s behind
// UTC. No leap second is due within the two years, so in UTC the distance is
// two calendar years too, give or take the second between the clock readings.
TEST_F(WholeRun, CertificatesLastTwoCalendarYearsInEveryZone) {
    for (const char* zone : {"UTC", "<+0545>-5:45", "right/UTC"}) {
        SCOPED_TRACE(zone);
        if (zone[0] != '<' &&
            ::access(("/usr/share/zoneinfo/" + std::string(zone)).c_str(), R_OK) != 0) {
            if (inCi()) {
                ADD_FAILURE() << "the zone database lacks " << zone << " (tzdata)";
                continue;
            }
            std::printf("skipping %s: not in the zone database (tzdata)\n", zone);
            continue;
        }
        ProcessOptions options;
        options.environment["TZ"] = zone;
        ProcessResult result = run(sanFile(), options);
        ASSERT_EQ(result.status, 0) << result.err;
        for (const char* name : {"ca.crt", "vornel.crt"}) {
            X509Ptr certificate = readCertificate(out_ / name);
            ASSERT_TRUE(certificate) << name;
            CertificateParts parts = partsOf(derOf(certificate.get()));
            const std::time_t notBefore = utcTimeInstant(parts.notBefore);
            const std::time_t notAfter = utcTimeInstant(parts.notAfter);
            EXPECT_GE(notAfter - twoYearsAfter(notBefore), 0) << name;
            EXPECT_LE(notAfter - twoYearsAfter(notBefore), 1) << name;
        }
    }
}

TEST_F(WholeRun, EachRunIssuesNewKeysUnderTheSameSerials) {
    ASSERT_EQ(run(sanFile()).status, 0);
    std::string firstCa = readFile(out_ / "ca.crt");
    std::string firstServer = readFile(out_ / "vornel.crt");
    std::string firstKey = readFile(out_ / "vornel.key");
    ASSERT_EQ(run(sanFile()).status, 0);
    EXPECT_NE(readFile(out_ / "ca.crt"), firstCa);
    EXPECT_NE(readFile(out_ / "vornel.crt"), firstServer);
    EXPECT_NE(readFile(out_ / "vornel.key"), firstKey);
    X509Ptr server = readCertificate(out_ / "vornel.crt");
    ASSERT_TRUE(server);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(server.get())), 1658);
}

// The run on a typical machine: its own host name and links, in fresh UTS and
// network namespaces.
TEST_F(WholeRun, TypicalMachineGetsEveryNameAndAddressInOrder) {
    if (const std::string why = test::namespacesUnavailable(); !why.empty()) {
        SKIP_OR_FAIL_IN_CI(why);
    }
    writeFile(sanFile(), "alpha.lan\r\nbeta.lan\r\n");
    ProcessResult result =
        runProcess({"unshare", "-un", std::string(KELVANE_FIXTURES_DIR) + "/typical_machine.sh",
                    kelvaneBinary(), "-out", out_.path(), "-inSAN", sanFile()});
    ASSERT_EQ(result.status, 0) << result.err;
    X509Ptr server = readCertificate(out_ / "vornel.crt");
    ASSERT_TRUE(server);
    CertificateParts parts = partsOf(derOf(server.get()));
    ASSERT_EQ(parts.extensions.size(), 6u);
    auto names = derElements(parts.extensions[5].value);
    ASSERT_EQ(names.size(), 1u);
    std::vector<std::string> entries;
    for (const Tlv& name : derElements(names[0].content)) {
        std::string entry = hexText(std::span(&name.tag, 1)) + ":";
        if (name.tag == 0x82) {
            entry.append(name.content.begin(), name.content.end());
        } else {
            entry += hexText(name.content);
        }
        entries.push_back(entry);
    }
    // The SAN list's CR LF line ends leave no CR in the names.
    std::vector<std::string> expected = {
        "82:node7",       "82:localhost",
        "82:alpha.lan",   "82:beta.lan",
        "87:7F 00 00 01", "87:00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01",
        "87:C0 A8 01 14", "87:FE 80 00 00 00 00 00 00 00 00 00 00 00 00 00 01",
        "87:AC 11 00 01", "87:7F 00 00 01",
    };
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(X509_check_host(server.get(), "node7", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(server.get(), "::1", 0), 1);
    EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);
}

}  // namespace
}  // namespace kelvane
