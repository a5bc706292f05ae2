#include "x509/certificate_time.h"

#include <string>

#include "der/der_writer.h"

namespace kelvane {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Division rounding toward negative infinity, for a positive divisor.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b < 0 ? 1 : 0);
}

void appendDigits(std::string& text, std::int64_t value, int width) {
    std::string digits(static_cast<std::size_t>(width), '0');
    for (int i = width - 1; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    text.append(digits);
}

}  // namespace

// The civil-calendar conversions count in eras of 400 years (146097 days), with
// the year starting on 1 March so that the leap day falls at its end.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
    const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

UtcDateTime utcDateTime(std::int64_t secondsSinceEpoch) {
    const std::int64_t days = floorDiv(secondsSinceEpoch, kSecondsPerDay);
    std::int64_t secondOfDay = secondsSinceEpoch % kSecondsPerDay;
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    UtcDateTime t;
    t.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    t.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = static_cast<int>(secondOfDay / 3600);
    t.minute = static_cast<int>(secondOfDay / 60 % 60);
    t.second = static_cast<int>(secondOfDay % 60);
    return t;
}

Result<Bytes> encodeTime(Instant instant) {
    // The nanoseconds are dropped: a time is cut to whole seconds, never rounded.
    const UtcDateTime t = utcDateTime(instant.seconds);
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
    DerWriter w;
    w.primitive(tag, text);
    return w.take();
}

}  // namespace kelvane
