#include "pem/pem_decoding.h"

#include "base/bytes.h"
#include "pem/pem_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {
namespace {

struct Decoded {
    std::string type;
    std::string der;
};

// Every block that decodePem finds in text, in order.
std::vector<Decoded> decodeAll(std::string_view text) {
    std::vector<Decoded> blocks;
    while (auto block = decodePem(text)) {
        blocks.push_back({block->type, std::string(block->der.begin(), block->der.end())});
    }
    EXPECT_TRUE(text.empty());
    return blocks;
}

// "hello world!" and its base64.
constexpr std::string_view kPayload = "hello world!";
constexpr std::string_view kPayloadBase64 = "aGVsbG8gd29ybGQh";

TEST(PemDecoding, ReadsTheStrictArmour) {
    // 49 octets: one full line of 64 characters, then "xxxx" ending in "==".
    std::string der(49, '\0');
    for (std::size_t i = 0; i < der.size(); ++i) {
        der[i] = static_cast<char>(i * 37 + 1);
    }
    std::string text =
        "-----BEGIN CERTIFICATE-----\n"
        "ASZLcJW63wQpTnOYveIHLFF2m8DlCi9UeZ7D6A0yV3yhxusQNVp/pMnuEzhdgqfM\n"
        "8Q==\n"
        "-----END CERTIFICATE-----\n";
    auto blocks = decodeAll(text);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, "CERTIFICATE");
    EXPECT_EQ(blocks[0].der, der);
}

// Whatever our own encoder writes reads back unchanged, at every length where
// the last body line or its padding changes shape.
TEST(PemDecoding, ReadsBackWhatTheEncoderWrites) {
    for (std::size_t size : {0u, 1u, 2u, 3u, 47u, 48u, 49u, 96u, 1217u}) {
        Bytes der(size);
        for (std::size_t i = 0; i < size; ++i) {
            der[i] = static_cast<std::uint8_t>(i * 131 + 7);
        }
        SecretString pem = encodePem("RSA PRIVATE KEY", der);
        std::string_view rest(pem.data(), pem.size());
        auto block = decodePem(rest);
        ASSERT_TRUE(block.has_value()) << size;
        EXPECT_EQ(block->type, "RSA PRIVATE KEY");
        EXPECT_TRUE(std::equal(der.begin(), der.end(), block->der.begin(), block->der.end()))
            << size;
        EXPECT_TRUE(rest.empty()) << size;
    }
}

TEST(PemDecoding, AcceptsCrLfAndIgnoresTextAroundBlocks) {
    std::string text = "Bag Attributes: something\r\n-----BEGIN RSA PRIVATE KEY-----\r\n" +
                       std::string(kPayloadBase64) +
                       "\r\n-----END RSA PRIVATE KEY-----\r\n"
                       "between the blocks\n"
                       "-----BEGIN X-----\n-----END X-----\n"  // an empty body is empty DER
                       "trailing text without a newline";
    auto blocks = decodeAll(text);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].type, "RSA PRIVATE KEY");
    EXPECT_EQ(blocks[0].der, kPayload);
    EXPECT_EQ(blocks[1].type, "X");
    EXPECT_EQ(blocks[1].der, "");
}

TEST(PemDecoding, LeavesTheRestAfterTheEndLine) {
    std::string_view text =
        "-----BEGIN A-----\naGVsbG8gd29ybGQh\n-----END A-----\nafter\n-----BEGIN B-----\n";
    auto block = decodePem(text);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(text, "after\n-----BEGIN B-----\n");
    EXPECT_FALSE(decodePem(text).has_value());
    EXPECT_TRUE(text.empty());
}

TEST(PemDecoding, BodyWhitespaceAndLineLengthsAreFree) {
    auto blocks = decodeAll("-----BEGIN T-----\n aGVs\tbG8g \n\nd29ybGQh\n-----END T-----");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].der, kPayload);
}

// Broken armour or base64: the block is passed over, a good block after it is
// still found, and nothing is read beyond the text (ASan watches the last cases,
// which end in the middle of the armour).
TEST(PemDecoding, PassesOverBrokenBlocks) {
    const std::string good = "-----BEGIN GOOD-----\naGVsbG8gd29ybGQh\n-----END GOOD-----\n";
    const char* broken[] = {
        "-----BEGIN BAD-----\naGVsbG8gd29ybGQh\n-----END OTHER-----\n",  // END of another type
        "-----BEGIN BAD----\naGVsbG8gd29ybGQh\n-----END BAD----\n",      // BEGIN line not closed
        "-----BEGIN BADabcde\naGVsbG8gd29ybGQh\n-----END BAD-----\n",    // no dashes, as long
        "-----BEGIN BAD-----\naGVsbG8gd29ybGQh\n-----END BAD----- x\n",  // text after END
        "-----BEGIN BAD-----\naGVsbG8gd29ybGQ\n-----END BAD-----\n",     // 15 characters
        "-----BEGIN BAD-----\naGVsbG8*d29ybGQh\n-----END BAD-----\n",    // not in the alphabet
        "-----BEGIN BAD-----\naGVsbG8=d29ybGQh\n-----END BAD-----\n",    // padding mid-stream
        "-----BEGIN BAD-----\naGVsbG8gd29ybG==\nAAAA\n-----END BAD-----\n",  // data after it
        "-----BEGIN BAD-----\naGVsbG8gd29ybG==X\n-----END BAD-----\n",       // right after it
        "-----BEGIN BAD-----\naGVsbG8gd29ybGQ=X\n-----END BAD-----\n",       // one padding char
        "-----BEGIN BAD-----\naGVsbG8gd29yb===\n-----END BAD-----\n",        // three padding chars
        "-----BEGIN BAD-----\nProc-Type: 4,ENCRYPTED\n\naGVs\n-----END BAD-----\n",  // headers
        " -----BEGIN BAD-----\naGVsbG8gd29ybGQh\n-----END BAD-----\n",  // BEGIN not at line start
    };
    for (const char* prefix : broken) {
        auto blocks = decodeAll(std::string(prefix) + good);
        ASSERT_EQ(blocks.size(), 1u) << prefix;
        EXPECT_EQ(blocks[0].type, "GOOD") << prefix;
        EXPECT_EQ(blocks[0].der, kPayload) << prefix;
    }
    const char* truncated[] = {
        "-----BEGIN ",
        "-----BEGIN CERTIFICATE",
        "-----BEGIN CERTIFICATE-----",
        "-----BEGIN CERTIFICATE-----\n",
        "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQh\n",
        "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQh\n-----END ",
        "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQh\n-----END CERTIFICATE",
        "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQh\n-----END CERTIFICATE----",
        "",
        "no armour at all\n",
    };
    for (const char* text : truncated) {
        // An exact-size heap copy, so that a read past the end is caught.
        std::vector<char> copy(text, text + std::string_view(text).size());
        EXPECT_TRUE(decodeAll(std::string_view(copy.data(), copy.size())).empty()) << text;
    }
}

// Many BEGIN lines that one END line closes only in part: every one of them
// meets the same END line, and the one block it does close is still found.
TEST(PemDecoding, ManyUnclosedBeginLinesShareTheNextEndLine) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "-----BEGIN UNCLOSED-----\n";
    }
    text += "-----BEGIN GOOD-----\naGVsbG8gd29ybGQh\n-----END GOOD-----\n";
    for (int i = 0; i < 5000; ++i) {
        text += "-----BEGIN UNCLOSED-----\naGVs\n";
    }
    auto blocks = decodeAll(text);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, "GOOD");
    EXPECT_EQ(blocks[0].der, kPayload);
}

TEST(PemDecoding, EndLineWithoutNewlineEndsTheText) {
    auto blocks = decodeAll("-----BEGIN A-----\naGVsbG8gd29ybGQh\n-----END A-----");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].der, kPayload);
}

}  // namespace
}  // namespace kelvane
