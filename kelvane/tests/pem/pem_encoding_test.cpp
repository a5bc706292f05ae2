#include "pem/pem_encoding.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "openssl_test_handles.h"

namespace kelvane {
namespace {

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 % 256);
    }
    return bytes;
}

std::string pem(std::string_view type, std::size_t size) {
    const SecretString text = encodePem(type, pattern(size));
    return std::string(text.begin(), text.end());
}

TEST(EncodePem, ShortInputsGiveTheExactText) {
    EXPECT_EQ(pem("CERTIFICATE", 0), "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(pem("RSA PRIVATE KEY", 1),
              "-----BEGIN RSA PRIVATE KEY-----\nAA==\n-----END RSA PRIVATE KEY-----\n");
    EXPECT_EQ(pem("CERTIFICATE", 47),
              "-----BEGIN CERTIFICATE-----\n"
              "AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tng5+71/AMKERgfJi00O0I=\n"
              "-----END CERTIFICATE-----\n");
    EXPECT_EQ(pem("CERTIFICATE", 48),
              "-----BEGIN CERTIFICATE-----\n"
              "AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tng5+71/AMKERgfJi00O0JJ\n"
              "-----END CERTIFICATE-----\n");
    EXPECT_EQ(pem("CERTIFICATE", 49),
              "-----BEGIN CERTIFICATE-----\n"
              "AAcOFRwjKjE4P0ZNVFtiaXB3foWMk5qhqK+2vcTL0tng5+71/AMKERgfJi00O0JJ\n"
              "UA==\n"
              "-----END CERTIFICATE-----\n");
}

TEST(EncodePem, MultiplesOf48BytesGiveOnlyFullLines) {
    for (std::size_t k : {2u, 3u, 21u}) {
        const std::string text = pem("CERTIFICATE", 48 * k);
        const std::string begin = "-----BEGIN CERTIFICATE-----\n";
        const std::string end = "-----END CERTIFICATE-----\n";
        ASSERT_EQ(text.size(), begin.size() + 65 * k + end.size()) << k;
        EXPECT_EQ(text.substr(0, begin.size()), begin);
        EXPECT_EQ(text.substr(text.size() - end.size()), end);
        for (std::size_t line = 0; line < k; ++line) {
            EXPECT_EQ(text[begin.size() + 65 * line + 64], '\n') << k << " " << line;
        }
    }
}

// OpenSSL's writer produces the same strict form for any non-empty data, and
// its reader gives back the same type and octets.
TEST(EncodePem, AgreesWithOpenSsl) {
    for (std::size_t size : {1u, 2u, 3u, 47u, 48u, 49u, 95u, 96u, 97u, 1190u, 1217u}) {
        const std::vector<std::uint8_t> data = pattern(size);
        BioPtr out(BIO_new(BIO_s_mem()));
        ASSERT_GT(
            PEM_write_bio(out.get(), "RSA PRIVATE KEY", "", data.data(), static_cast<long>(size)),
            0);
        char* written = nullptr;
        const long length = BIO_get_mem_data(out.get(), &written);
        EXPECT_EQ(pem("RSA PRIVATE KEY", size),
                  std::string(written, static_cast<std::size_t>(length)))
            << size;

        const std::string text = pem("CERTIFICATE", size);
        BioPtr in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* decoded = nullptr;
        long decodedLength = 0;
        ASSERT_EQ(PEM_read_bio(in.get(), &name, &header, &decoded, &decodedLength), 1) << size;
        EXPECT_STREQ(name, "CERTIFICATE");
        EXPECT_STREQ(header, "");
        EXPECT_EQ(std::vector<std::uint8_t>(decoded, decoded + decodedLength), data);
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(decoded);
    }
}

}  // namespace
}  // namespace kelvane
