#include "x509/certificate_time.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/civil_time.h"
#include "base/clock.h"
#include "base/result.h"
#include "der/der_writer.h"

namespace kelvane {
namespace {

// Fills the digits from the right, so 7 at width 2 becomes "07". The value must not be negative,
// and digits beyond the width are lost.
void appendDigits(std::string& text, std::int64_t value, int width) {
    std::string digits(static_cast<std::size_t>(width), '0');
    for (int i = width - 1; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    text.append(digits);
}

}  // namespace

Status writeTime(PublicDerWriter& w, Instant instant) {
    // The nanoseconds are dropped: a time is cut to whole seconds, never rounded.
    const CivilDateTime t = civilFromSeconds(instant.seconds);
    if (t.year < 0 || t.year > 9999) {
        return Error("asn1: structure error: cannot represent time as GeneralizedTime");
    }
    std::string text;
    std::uint8_t tag = der::kGeneralizedTime;
    if (t.year >= 1950 && t.year <= 2049) {
        tag = der::kUtcTime;
        appendDigits(text, t.year % 100, 2);
    } else {
        appendDigits(text, t.year, 4);
    }
    appendDigits(text, t.month, 2);
    appendDigits(text, t.day, 2);
    appendDigits(text, t.hour, 2);
    appendDigits(text, t.minute, 2);
    appendDigits(text, t.second, 2);
    text.push_back('Z');
    w.primitive(tag, text);
    return {};
}

}  // namespace kelvane
