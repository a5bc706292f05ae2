#include "x509/certificate_time.h"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"
#include "certificate_test_support.h"
#include "der/der_writer.h"
#include "hex_text.h"
#include "local_time_zone.h"
#include "utc_seconds.h"

namespace kelvane {
namespace {

std::string timeText(const Bytes& der) {
    if (der.size() < 2) {
        return "";
    }
    return std::string(der.begin() + 2, der.end());
}

TEST(CertificateTime, UtcTimeFrom1950To2049AndGeneralizedTimeOtherwise) {
    struct Case {
        Instant instant;
        std::uint8_t tag;
        const char* text;
    } cases[] = {
        {{utcSeconds(2049, 12, 31, 23, 59, 59), 0}, 0x17, "491231235959Z"},
        {{utcSeconds(2050, 1, 1, 0, 0, 0), 0}, 0x18, "20500101000000Z"},
        {{utcSeconds(1950, 1, 1, 0, 0, 0), 0}, 0x17, "500101000000Z"},
        {{utcSeconds(1949, 12, 31, 23, 59, 59), 0}, 0x18, "19491231235959Z"},
        {{utcSeconds(1999, 12, 31, 23, 59, 59), 0}, 0x17, "991231235959Z"},
        {{utcSeconds(2000, 2, 29, 12, 0, 0), 0}, 0x17, "000229120000Z"},
        {{0, 0}, 0x17, "700101000000Z"},
        {{-1, 0}, 0x17, "691231235959Z"},
        {{utcSeconds(0, 1, 1, 0, 0, 0), 0}, 0x18, "00000101000000Z"},
        {{utcSeconds(9999, 12, 31, 23, 59, 59), 999999999}, 0x18, "99991231235959Z"},
        // The fraction is cut, never rounded.
        {{utcSeconds(2026, 12, 20, 12, 0, 0), 999000000}, 0x17, "261220120000Z"},
        {{utcSeconds(2026, 12, 20, 12, 0, 59), 999999999}, 0x17, "261220120059Z"},
    };
    for (const Case& c : cases) {
        Result<Bytes> der = test::timeDer(c.instant);
        ASSERT_TRUE(der) << c.text;
        EXPECT_EQ(der->at(0), c.tag) << c.text;
        EXPECT_EQ(der->at(1), std::string(c.text).size()) << c.text;
        EXPECT_EQ(timeText(*der), c.text);
    }
}

TEST(CertificateTime, YearsOutsideZeroTo9999AreRefused) {
    const Instant outside[] = {
        {utcSeconds(10000, 1, 1, 0, 0, 0), 0},
        {utcSeconds(-1, 12, 31, 23, 59, 59), 0},
        {INT64_MAX, 0},
        {INT64_MIN, 0},
    };
    for (Instant instant : outside) {
        Result<Bytes> der = test::timeDer(instant);
        ASSERT_FALSE(der) << instant.seconds;
        EXPECT_EQ(der.error().text(),
                  "asn1: structure error: cannot represent time as GeneralizedTime");
    }
}

// Written into a parent, a refused Time leaves nothing behind.
TEST(CertificateTime, ARefusedTimeWritesNothing) {
    PublicDerWriter w;
    w.null();
    Status written = writeTime(w, Instant{utcSeconds(10000, 1, 1, 0, 0, 0), 0});
    ASSERT_FALSE(written);
    EXPECT_EQ(test::hexText(w.bytes()), "05 00");
}

// An instant read in a zone two hours ahead of UTC is written as UTC.
TEST(CertificateTime, LocalTimeIsWrittenAsUtc) {
    test::LocalTimeZone zone("UTC-02:00");
    tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 20;
    local.tm_hour = 10;
    local.tm_isdst = -1;
    const time_t when = ::mktime(&local);
    Result<Bytes> der = test::timeDer(Instant{static_cast<std::int64_t>(when), 0});
    ASSERT_TRUE(der);
    EXPECT_EQ(timeText(*der), "261220080000Z");
}

}  // namespace
}  // namespace kelvane
