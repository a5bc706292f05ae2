#include "issuing/server_issuance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/core_names.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "base/bytes.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "issuing/ca_creation.h"
#include "issuing/ca_loading.h"
#include "issuing/early_server_inputs.h"
#include "issuing/server_signing_ahead.h"
#include "issuing/validity.h"
#include "pem/pem_decoding.h"
#include "pem/pem_encoding.h"
#include "rsa/key_pair_search.h"
#include "temp_dir.h"
#include "x509/certificate_encoding.h"
#include "x509/certificate_handle.h"
#include "x509/certificate_template.h"
#include "x509/key_pair_loader.h"
#include "x509/key_parameters.h"
#include "x509/parsed_certificate.h"
#include "x509/rsa_public_key.h"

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

// The certificate in the PEM file at path.
X509Ptr certificateFile(const std::string& path) {
    const std::string text = readFile(path);
    std::string_view rest = text;
    auto block = decodePem(rest);
    if (!block) {
        return nullptr;
    }
    const unsigned char* p = block->der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(block->der.size())));
}

// A self-signed CA certificate for the key in directory's ca.key, with names of
// its own, in place of directory's ca.crt.
void replaceCaCertificateKeepingItsKey(const std::string& directory) {
    Result<LoadedKeyPair> run = loadCA(directory);
    ASSERT_TRUE(run) << run.error().text();
    EVP_PKEY* key = run->privateKey.get();
    const BnPtr n = keyParam(key, OSSL_PKEY_PARAM_RSA_N);
    const BnPtr e = keyParam(key, OSSL_PKEY_PARAM_RSA_E);
    ASSERT_TRUE(n && e);
    CertificateTemplate other;
    other.serialNumber.reset(BN_new());
    ASSERT_EQ(BN_set_word(other.serialNumber.get(), 7), 1);
    other.organization = {"Elsewhere"};
    other.commonName = "Elsewhere CA";
    const Validity validity = validityFromNow();
    other.notBefore = validity.notBefore;
    other.notAfter = validity.notAfter;
    other.keyUsage = keyUsageMask(KeyUsageBit::keyCertSign);
    other.hasBasicConstraints = true;
    other.isCA = true;
    other.subjectKeyId = {1, 2, 3, 4};
    other.authorityKeyId = other.subjectKeyId;
    Result<Bytes> der = encodeCertificate(other, other, RsaPublicKey{n.get(), e.get()}, key);
    ASSERT_TRUE(der) << der.error().text();
    const SecretString pem = encodePem("CERTIFICATE", *der);
    writeFile(directory + "/ca.crt", std::string(pem.begin(), pem.end()));
}

// Where the server certificate is signed ahead, under the CA the CA step made,
// the server step still issues under what the two files hold when it reads
// them: the certificate signed ahead is taken only when that is the same CA.
// When the files hold no CA, the run ends on the step's fatal line, the thread
// that signs ahead stopped and joined (the server key may still be searched).
TEST(SigningAhead, TheServerCertificateIsIssuedUnderTheCaTheFilesHoldWhenTheServerStepReadsThem) {
    enum class Change { none, otherCa, otherCertificateForTheSameKey, noCa };
    struct Case {
        const char* name;
        Change change;
        int status;
        const char* output;  // a pattern of standard error
    };
    const std::vector<Case> cases = {
        {"the CA as made", Change::none, 0, "vornel.key created at"},
        {"another CA in both files", Change::otherCa, 0, "vornel.key created at"},
        {"another certificate for the same key", Change::otherCertificateForTheSameKey, 0,
         "vornel.key created at"},
        {"no CA", Change::noCa, 1, "Error loading ca cert: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        EXPECT_EXIT(
            {
                {
                    // 3 workers: the server's inputs are gathered ahead, so the
                    // certificate is signed ahead too.
                    KeyPairSearch keys(kRunKeyCount, 3);
                    EarlyServerInputs early("", 3);
                    ServerSigningAhead ahead(keys, early, early.gathersAhead());
                    make_CA(out.path(), keys, early, ahead);
                    switch (c.change) {
                        case Change::none:
                            break;
                        case Change::otherCa:
                            writeFile(out / "ca.crt", fixture("rsa.crt"));
                            writeFile(out / "ca.key", fixture("rsa.key"));
                            break;
                        case Change::otherCertificateForTheSameKey:
                            replaceCaCertificateKeepingItsKey(out.path());
                            break;
                        case Change::noCa:
                            writeFile(out / "ca.crt", "no certificate\n");
                            break;
                    }
                    signCert(out.path(), keys, early, ahead);
                }  // the workers are joined before exit
                std::exit(::testing::Test::HasFailure() ? 2 : 0);
            },
            ::testing::ExitedWithCode(c.status), c.output);
        if (c.change == Change::noCa) {
            EXPECT_FALSE(pathExists(out / "vornel.crt"));
            EXPECT_FALSE(pathExists(out / "vornel.key"));
            continue;
        }
        const X509Ptr ca = certificateFile(out / "ca.crt");
        const X509Ptr server = certificateFile(out / "vornel.crt");
        ASSERT_TRUE(ca && server);
        EXPECT_EQ(X509_check_issued(ca.get(), server.get()), X509_V_OK);
        EXPECT_EQ(X509_verify(server.get(), X509_get0_pubkey(ca.get())), 1);
        if (c.change == Change::otherCa) {
            // The fixture's CA has a 1024-bit key; the run's own has 2048 bits.
            EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(ca.get())), 1024);
        }
    }
}

}  // namespace
}  // namespace kelvane
