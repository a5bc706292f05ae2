#include "der/der_writer.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "hex_text.h"

namespace kelvane {
namespace {

using test::hexText;

// The top bit of the first byte is the sign. 128 is 80 in hex and needs a zero byte in front to
// stay positive, while -128 is the single byte 80; -129 needs FF 7F, since 7F alone would read as
// 127.
TEST(DerWriter, SmallIntegersAreMinimalTwosComplement) {
    struct Case {
        std::int64_t value;
        const char* der;
    } cases[] = {
        {0, "02 01 00"},       {1, "02 01 01"},           {127, "02 01 7F"}, {128, "02 02 00 80"},
        {1653, "02 02 06 75"}, {1658, "02 02 06 7A"},     {-1, "02 01 FF"},  {-128, "02 01 80"},
        {-129, "02 02 FF 7F"}, {65537, "02 03 01 00 01"},
    };
    for (const Case& c : cases) {
        DerWriter w;
        w.integer(c.value);
        EXPECT_EQ(hexText(w.bytes()), c.der) << c.value;
    }
}

TEST(DerWriter, BigIntegersGetALeadingZeroOnlyWhenTheTopBitIsSet) {
    struct Case {
        const char* value;
        const char* der;
    } cases[] = {{"0", "02 01 00"},
                 {"7F", "02 01 7F"},
                 {"80", "02 02 00 80"},
                 {"0100", "02 02 01 00"},
                 {"FFFF", "02 03 00 FF FF"}};
    for (const Case& c : cases) {
        // A null pointer makes BN_hex2bn allocate the number; BnPtr then owns it and frees it at
        // the end of each case.
        BIGNUM* raw = nullptr;
        ASSERT_NE(BN_hex2bn(&raw, c.value), 0);
        BnPtr value(raw);
        DerWriter w;
        w.integer(value.get());
        EXPECT_EQ(hexText(w.bytes()), c.der) << c.value;
    }
}

// Up to 127 the length is one byte. Above that, a first byte of 80 hex plus the count of length
// bytes comes before the length: 256 gives 82 01 00.
TEST(DerWriter, LengthsTakeTheShortFormBelow128AndTheMinimalLongFormAbove) {
    struct Case {
        std::size_t contentLength;
        const char* header;
    } cases[] = {
        {0, "30 00"},         {127, "30 7F"},         {128, "30 81 80"},        {255, "30 81 FF"},
        {256, "30 82 01 00"}, {65535, "30 82 FF FF"}, {65536, "30 83 01 00 00"}};
    for (const Case& c : cases) {
        Bytes content(c.contentLength, 0xAB);
        // A constructed element's length is written when it closes, a
        // primitive's before its contents; both forms must agree.
        DerWriter constructed;
        constructed.sequence([&] { constructed.raw(content); });
        DerWriter primitive;
        primitive.primitive(der::kSequence, content);
        for (const DerWriter* w : {&constructed, &primitive}) {
            const std::size_t headerLength = w->size() - c.contentLength;
            EXPECT_EQ(hexText(w->bytes().first(headerLength)), c.header) << c.contentLength;
            // Without contents the last byte is the length itself, which is 00.
            EXPECT_EQ(w->bytes().back(), c.contentLength ? 0xAB : 0x00);
        }
    }
}

TEST(DerWriter, NestedElementsMirrorTheirStructure) {
    const std::uint32_t sha256WithRsaEncryption[] = {1, 2, 840, 113549, 1, 1, 11};
    DerWriter w;
    w.sequence([&] {
        w.explicitTag(0, [&] { w.integer(2); });
        w.objectIdentifier(sha256WithRsaEncryption);
        w.null();
        w.boolean(true);
        w.octetStringOf([&] { w.sequence([] {}); });
        w.bitStringOf([&] { w.integer(1); });
        w.bitString(std::vector<std::uint8_t>{0x06}, 1);
    });
    // The outer length 23 hex is 35, the sum of the elements inside: 5 + 11 + 2 + 3 + 4 + 6 + 4.
    // bitStringOf puts a 00 before its contents for no unused bits, while the last bit string
    // declares one unused bit.
    EXPECT_EQ(hexText(w.bytes()),
              "30 23 A0 03 02 01 02 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00 01 01 FF "
              "04 02 30 00 03 04 00 02 01 01 03 02 01 06");
}

TEST(DerWriter, LongContentsNestedDeeplyKeepTheirBytes) {
    DerWriter w;
    Bytes content(70000, 0x5A);
    w.sequence([&] { w.explicitTag(3, [&] { w.octetStringOf([&] { w.raw(content); }); }); });
    auto bytes = w.bytes();
    // Three headers of 5 bytes each come before the 70000 bytes. From the inside out the lengths
    // are 70000, 70005 and 70010, or 011170, 011175 and 01117A in hex.
    ASSERT_EQ(bytes.size(), 70015u);
    EXPECT_EQ(hexText(bytes.first(15)), "30 83 01 11 7A A3 83 01 11 75 04 83 01 11 70");
    EXPECT_EQ(bytes[15], 0x5A);
    EXPECT_EQ(bytes.back(), 0x5A);
}

// A body that fails takes back its element and everything written inside it,
// however deep; a body that succeeds closes its element as a plain one does.
TEST(DerWriter, AFailingBodyTakesItsElementBack) {
    DerWriter w;
    // Written ahead of the failing element, this integer must survive when the rest is taken back.
    w.integer(std::int64_t{1});
    Status failed = w.sequence([&]() -> Status {
        w.integer(std::int64_t{2});
        return w.explicitTag(0, [&]() -> Status {
            w.octetString(Bytes(300, 0xEE));
            return Error("refused");
        });
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "refused");
    EXPECT_EQ(hexText(w.bytes()), "02 01 01");

    Status passed = w.sequence([&]() -> Status {
        w.integer(std::int64_t{3});
        return {};
    });
    EXPECT_TRUE(passed);
    Status bitString = w.bitStringOf([&]() -> Status { return Error("refused"); });
    EXPECT_FALSE(bitString);
    EXPECT_EQ(hexText(w.bytes()), "02 01 01 30 03 02 01 03");
}

// An element left out when empty: also when all it holds is such an element.
TEST(DerWriter, AnEmptyElementCanBeLeftOut) {
    DerWriter w;
    w.null();
    w.constructedUnlessEmpty(der::contextConstructed(3),
                             [&] { w.constructedUnlessEmpty(der::kSequence, [] {}); });
    EXPECT_EQ(hexText(w.bytes()), "05 00");
    w.constructedUnlessEmpty(der::contextConstructed(3), [&] {
        w.constructedUnlessEmpty(der::kSequence, [&] { w.octetString(Bytes(200, 0x11)); });
    });
    // The null takes 2 bytes, each of the three headers takes 3, and the contents take 200. The
    // lengths are C8 (200), CB (203) and CE (206), from the inside out.
    ASSERT_EQ(w.size(), 2u + 3 + 3 + 3 + 200);
    EXPECT_EQ(hexText(w.bytes().first(11)), "05 00 A3 81 CE 30 81 CB 04 81 C8");
}

// The public writer writes the same octets, also past growing its buffer and
// widening lengths, and take() leaves either writer empty.
template <class Writer>
Bytes writeSample(Writer& w) {
    BnPtr big(BN_new());
    BN_set_word(big.get(), 0x80FF);
    w.sequence([&] {
        w.integer(big.get());
        w.objectIdentifier(std::vector<std::uint32_t>{1, 2, 840, 113549, 1, 1, 11});
        w.explicitTag(3, [&] { w.octetStringOf([&] { w.raw(Bytes(70000, 0x5A)); }); });
        w.bitString(Bytes{0xA0}, 5);
    });
    Bytes taken = w.take();
    EXPECT_EQ(w.size(), 0u);
    return taken;
}

TEST(DerWriter, PublicWriterWritesTheSameOctets) {
    DerWriter secret;
    PublicDerWriter open;
    const Bytes expected = writeSample(secret);
    ASSERT_EQ(expected.size(), 70035u);
    EXPECT_EQ(writeSample(open), expected);
}

}  // namespace
}  // namespace kelvane
