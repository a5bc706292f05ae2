#include "issuing/server_issuance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "base/openssl_handles.h"
#include "base/result.h"
#include "issuing/ca_loading.h"
#include "pem/pem_decoding.h"
#include "temp_dir.h"
#include "x509/certificate_handle.h"
#include "x509/key_pair_loader.h"
#include "x509/parsed_certificate.h"

namespace kelvane {
namespace {

using test::pathExists;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::string fixture(const std::string& name) {
    return readFile(std::string(KELVANE_FIXTURES_DIR) + "/key_pair_loader/" + name);
}

// A log line as the whole of standard error: timestamp, message, newline.
std::string onlyLogLine(const std::string& messagePattern) {
    return "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + messagePattern + "\n$";
}

// signCert ends the process on a fatal failure, so each of its cases runs in a
// child; loadCA returns its errors.
class SignCert : public ::testing::Test {
  protected:
    void placeCa(const std::string& certificate, const std::string& key) {
        writeFile(out_ / "ca.crt", certificate);
        writeFile(out_ / "ca.key", key);
    }
    void expectNoServerFiles() {
        EXPECT_FALSE(pathExists(out_ / "vornel.crt"));
        EXPECT_FALSE(pathExists(out_ / "vornel.key"));
    }

    TempDir out_;
};

TEST_F(SignCert, UnusableCaFilesEndTheRunBeforeAnythingElse) {
    struct Case {
        const char* what;
        std::string certificate, key;
        const char* error;
    } cases[] = {
        {"an empty ca.crt", "", fixture("rsa.key"),
         "tls: failed to find any PEM data in certificate input"},
        {"the key of another CA", fixture("rsa.crt"), fixture("other_rsa.key"),
         "tls: private key does not match public key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        placeCa(c.certificate, c.key);
        EXPECT_EXIT(signCert(out_.path(), ""), ::testing::ExitedWithCode(1),
                    onlyLogLine(std::string("Error loading ca cert: ") + c.error));
        expectNoServerFiles();
    }
    ::unlink((out_ / "ca.key").c_str());
    EXPECT_EXIT(signCert(out_.path(), ""), ::testing::ExitedWithCode(1),
                onlyLogLine("Error loading ca cert: open " + (out_ / "ca.key") +
                            ": no such file or directory"));
}

// loadCA hands back the loader's result: its error unchanged (the step adds
// "Error loading ca cert: "), or the chain with its first certificate parsed.
TEST_F(SignCert, LoadCaReturnsTheLoadersErrorOrTheParsedIssuer) {
    EXPECT_EQ(loadCA(out_.path()).error().text(),
              "open " + (out_ / "ca.crt") + ": no such file or directory");
    placeCa(fixture("rsa.crt"), fixture("other_rsa.key"));
    EXPECT_EQ(loadCA(out_.path()).error().text(), "tls: private key does not match public key");
    placeCa(fixture("rsa.key"), fixture("rsa.key"));
    EXPECT_EQ(loadCA(out_.path()).error().text(),
              "tls: failed to find certificate PEM data in certificate input, but did find a "
              "private key; PEM inputs may have been switched");

    placeCa(fixture("rsa.crt") + fixture("other_rsa.crt"), fixture("rsa.key"));
    Result<LoadedKeyPair> catls = loadCA(out_.path());
    ASSERT_TRUE(catls) << catls.error().text();
    ASSERT_EQ(catls->certificateChain.size(), 2u);
    EXPECT_EQ(catls->leaf.raw, catls->certificateChain.front());
    EXPECT_FALSE(catls->leaf.rawSubject.empty());
    EXPECT_EQ(EVP_PKEY_eq(catls->leaf.publicKey.get(), catls->privateKey.get()), 1);
    expectNoServerFiles();
}

// The loader accepts an EC CA, but certificates are signed with RSA only: the
// run stops with one line, before the server key is generated or the names are
// gathered (whose SAN list line would otherwise follow).
TEST_F(SignCert, AnEcCaIsRefusedBeforeTheServerKeyIsMade) {
    placeCa(fixture("ec.crt"), fixture("ec.key"));
    EXPECT_EXIT(signCert(out_.path(), ""), ::testing::ExitedWithCode(1),
                onlyLogLine("Error using ca key: not an RSA key \\(EC\\); certificates are "
                            "signed with RSA keys only"));
    expectNoServerFiles();
}

// A CA key too short for a SHA-256 signature makes the encoding fail: one fatal
// line with the encoder's error, after the names are gathered, and no server file.
TEST_F(SignCert, AFailedEncodingEndsTheRunWithoutServerFiles) {
    placeCa(fixture("tiny_rsa.crt"), fixture("tiny_rsa.key"));
    EXPECT_EXIT(signCert(out_.path(), ""), ::testing::ExitedWithCode(1),
                "Vornel SAN doesn't exist, certificate won't contain Subject Alternate Names\n"
                "[0-9/]+ [0-9:]+ Create vornel failed: [^\n]+\n$");
    expectNoServerFiles();
}

// Whatever the two CA files hold at this moment is the issuer: here a CA made
// elsewhere, with a 1024-bit key and its own names.
TEST_F(SignCert, IssuesUnderWhateverCaTheFilesHold) {
    placeCa(fixture("rsa.crt"), fixture("rsa.key"));
    EXPECT_EXIT(
        {
            signCert(out_.path(), "");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "vornel.key created at");

    std::string text = readFile(out_ / "vornel.crt");
    std::string_view rest = text;
    auto block = decodePem(rest);
    ASSERT_TRUE(block.has_value());
    const unsigned char* p = block->der.data();
    X509Ptr serverOwner(d2i_X509(nullptr, &p, static_cast<long>(block->der.size())));
    X509* server = serverOwner.get();
    ASSERT_NE(server, nullptr);

    std::string caText = fixture("rsa.crt");
    rest = caText;
    auto caBlock = decodePem(rest);
    ASSERT_TRUE(caBlock.has_value());
    p = caBlock->der.data();
    X509Ptr caOwner(d2i_X509(nullptr, &p, static_cast<long>(caBlock->der.size())));
    X509* ca = caOwner.get();
    ASSERT_NE(ca, nullptr);

    // The issuer field is the CA's subject octet for octet, UTF8String values
    // included, although our own name rule would write PrintableString.
    const unsigned char* issuerDer = nullptr;
    const unsigned char* subjectDer = nullptr;
    std::size_t issuerLength = 0;
    std::size_t subjectLength = 0;
    ASSERT_EQ(X509_NAME_get0_der(X509_get_issuer_name(server), &issuerDer, &issuerLength), 1);
    ASSERT_EQ(X509_NAME_get0_der(X509_get_subject_name(ca), &subjectDer, &subjectLength), 1);
    std::string issuer(reinterpret_cast<const char*>(issuerDer), issuerLength);
    std::string subject(reinterpret_cast<const char*>(subjectDer), subjectLength);
    EXPECT_EQ(issuer, subject);
    EXPECT_NE(subject.find("\x0C\x06Vornel"), std::string::npos);
    EXPECT_EQ(X509_verify(server, X509_get0_pubkey(ca)), 1);
    EXPECT_EQ(X509_check_issued(ca, server), X509_V_OK);
    EXPECT_TRUE(pathExists(out_ / "vornel.key"));
}

}  // namespace
}  // namespace kelvane
