// encodeCertificate over templates built from the input, its output parsed back
// with OpenSSL (d2i_X509 and its getters) and compared field by field with the
// template: the serial number (negative, zero and long ones included), the
// subject's organization list and common name with their string types, both
// times (UTCTime or GeneralizedTime, years 0 to 9999, errors outside), every
// extension in its order with its criticality, the subjectAltName lists (DNS
// names, 4- and 16-octet and IPv4-mapped addresses), the issuer name and the
// authority key identifier rule, and the signature. Self-signed, or under one
// of two CA certificates made at start-up (with and without a subject key
// identifier). The one RSA key, made at start-up, signs and is certified.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/openssl_handles.h"
#include "base/result.h"
#include "x509/certificate_encoding.h"
#include "x509/certificate_handle.h"
#include "x509/certificate_template.h"
#include "x509/parsed_certificate.h"
#include "x509/rsa_public_key.h"

namespace {

using kelvane::Bytes;
using kelvane::ByteView;
using kelvane::CertificateTemplate;

// Aborting makes the fuzzer record the current input as a crash. Unlike assert, the test also
// stays active when NDEBUG is defined.
void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Lengths count as well as octets. Two empty views are equal whatever their pointers, so a null
// view matches an empty one.
bool same(ByteView a, ByteView b) {
    return std::ranges::equal(a, b);
}
// A null string gives an empty view, so absence and emptiness look the same to same(). Where
// presence matters, the caller has to test the pointer itself. The view borrows the octets and
// must not outlive the string.
ByteView view(const ASN1_STRING* s) {
    if (s == nullptr) {
        return {};
    }
    return {ASN1_STRING_get0_data(s), static_cast<std::size_t>(ASN1_STRING_length(s))};
}
ByteView view(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view s) {
    // The index moves by whole sequences: one byte for ASCII, NUL included, otherwise the length
    // announced by the lead byte.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<std::uint8_t>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t cp, least;
        // least is the smallest code point that needs this length, which is how overlong forms are
        // caught: C0 80 decodes to 0, below 0x80, and is refused.
        if ((c & 0xE0) == 0xC0) {
            length = 2, cp = c & 0x1Fu, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, cp = c & 0x0Fu, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, cp = c & 0x07u, least = 0x10000;
        } else {
            // A stray continuation byte (80 to BF) or a lead byte from F8 up ends here. F5 to F7
            // pass the mask test above and fail later, because their code points exceed 0x10FFFF.
            return false;
        }
        // The sequence is cut off by the end of the string. Without this test the loop below would
        // read past it.
        if (s.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<std::uint8_t>(s[i + k]);
            if ((b & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = cp << 6 | (b & 0x3Fu);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// X.680, 41.4.
bool printable(std::string_view s) {
    // An empty string passes, so an empty organization is expected as a PrintableString.
    // Characters such as '*', '@', '&' and '_' are outside the set and call for a UTF8String.
    return std::ranges::all_of(s, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
    });
}

// The proleptic Gregorian date of a day count since 1970-01-01.
struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second;
};
// The calculation is independent of the C library's time functions and works for negative seconds,
// which the years before 1970 need.
Civil civil(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a step back: -1 gives day 0 and
    // rest -1, corrected to day -1 and 86399, which is 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days to year, month, day by eras of 400 years (146,097 days).
    days += 719468;
    // The shift above makes day 0 fall on 0000-03-01. Starting years in March puts the leap day
    // last. The subtraction of 146096 rounds negative day counts down, so day -1 belongs to era -1
    // and not to era 0.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // The corrections take out the leap days before dividing by 365. For 2000-02-29, dayOfEra is
    // 146096, the last day of its era, and (146096 - 100 + 4 - 1) / 365 gives 399.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // mp counts months from March (0) to February (11). Day 365 of the year gives mp 11 and day
    // 29, so February 29.
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year that began before them, hence the added
    // 1: year 399 of era 4 becomes 2000 for 2000-02-29.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {year,
            month,
            day,
            static_cast<int>(rest / 3600),
            static_cast<int>(rest / 60 % 60),
            static_cast<int>(rest % 60)};
}

// Writes the lowest width decimal digits, with leading zeros: 5 at width 4 gives "0005". The value
// must not be negative, since the remainder would then fall below '0', and higher digits are
// dropped silently.
std::string digits(std::int64_t value, int width) {
    std::string text(static_cast<std::size_t>(width), '0');
    for (int i = width - 1; i >= 0; --i, value /= 10) {
        text[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    }
    return text;
}

// Expects a year from 0 to 9999; the caller has already returned for other years. Nanoseconds are
// not looked at, so the encoded time must be the whole second, with any fraction dropped.
void checkTime(const ASN1_TIME* time, kelvane::Instant instant) {
    const Civil c = civil(instant.seconds);
    // Two-digit years cover 1950 to 2049. The last second of 2049 is expected as "491231235959Z",
    // the next one as "20500101000000Z".
    const bool utc = c.year >= 1950 && c.year <= 2049;
    const std::string text = (utc ? digits(c.year % 100, 2) : digits(c.year, 4)) +
                             digits(c.month, 2) + digits(c.day, 2) + digits(c.hour, 2) +
                             digits(c.minute, 2) + digits(c.second, 2) + "Z";
    check(ASN1_STRING_type(time) == (utc ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME));
    check(same(view(time), view(text)));
    check(ASN1_TIME_check(time) == 1);
    std::tm tm{};
    // Reading the time back through OpenSSL also proves that the two-digit year is taken for the
    // right century. tm_year counts from 1900 and tm_mon from 0.
    check(ASN1_TIME_to_tm(time, &tm) == 1);
    check(tm.tm_year + 1900 == c.year && tm.tm_mon + 1 == c.month && tm.tm_mday == c.day &&
          tm.tm_hour == c.hour && tm.tm_min == c.minute && tm.tm_sec == c.second);
}

// The keyUsage BIT STRING as DER: named bits, trailing zero bits dropped.
Bytes keyUsageValue(std::uint16_t mask) {
    // The template's mask has 16 bits, but nine usages exist. At least one of those nine must be
    // set: with none, last stays -1 and the unused-bit count would come out as 8. The caller tests
    // for this first.
    mask &= 0x01FF;
    int last = -1;
    std::uint8_t octets[2] = {0, 0};
    for (int bit = 0; bit <= 8; ++bit) {
        if ((mask >> bit) & 1) {
            // ASN.1 numbers bits from the most significant end of the first octet, so mask bit 0
            // becomes 0x80 and mask bit 8 becomes the 0x80 of the second octet.
            octets[bit / 8] = static_cast<std::uint8_t>(octets[bit / 8] | (0x80 >> (bit % 8)));
            last = bit;
        }
    }
    const std::size_t length = last < 8 ? 1 : 2;
    // Tag, length, then the number of unused bits in the last octet. Mask 0x60 (bits 5 and 6)
    // gives 03 02 01 06; mask 0x100 gives 03 03 07 00 80.
    Bytes value = {0x03, static_cast<std::uint8_t>(length + 1),
                   static_cast<std::uint8_t>(7 - last % 8)};
    value.insert(value.end(), octets, octets + length);
    return value;
}

// OpenSSL's KU_* flags for a mask in which bit i is key usage bit i.
std::uint32_t openSslKeyUsage(std::uint16_t mask) {
    // Indexed by mask bit. A table is needed because OpenSSL's flags follow the encoded octets:
    // bit 0 maps to 0x80 and bit 8 to 0x8000.
    static constexpr std::uint32_t flags[9] = {
        KU_DIGITAL_SIGNATURE, KU_NON_REPUDIATION, KU_KEY_ENCIPHERMENT,
        KU_DATA_ENCIPHERMENT, KU_KEY_AGREEMENT,   KU_KEY_CERT_SIGN,
        KU_CRL_SIGN,          KU_ENCIPHER_ONLY,   KU_DECIPHER_ONLY};
    std::uint32_t result = 0;
    for (int bit = 0; bit <= 8; ++bit) {
        if ((mask >> bit) & 1) {
            result |= flags[bit];
        }
    }
    return result;
}

// Judges the octets and not how the address was made, since 16 arbitrary octets may carry the
// prefix too. The size is tested first so that the comparison never reads past a 4-octet address.
bool isMapped(const Bytes& address) {
    static constexpr std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return address.size() == 16 && std::equal(prefix, prefix + 12, address.begin());
}

// The modulus and exponent are kept as separate numbers beside the key, because the encoder takes
// the public key as a pair of BIGNUM pointers.
struct Key {
    kelvane::EvpPkeyPtr pkey;
    kelvane::BnPtr n, e;
};
// Filled in once by LLVMFuzzerInitialize, then shared by every input and not changed again.
Key key;
kelvane::ParsedCertificate caWithKeyId, caWithoutKeyId;

// Passing the template as its own parent makes the CA self-signed. The global key must exist
// before this is called.
kelvane::ParsedCertificate makeCa(bool withKeyId) {
    CertificateTemplate ca;
    ca.serialNumber.reset(BN_new());
    check(ca.serialNumber && BN_set_word(ca.serialNumber.get(), 1653) == 1);
    ca.organization = {"Vornel"};
    ca.commonName = "Vornel CA";
    ca.notBefore = {1700000000, 0};
    ca.notAfter = {1763072000, 0};
    // Bits 5 and 6: certificate signing and CRL signing.
    ca.keyUsage = 0x60;
    ca.hasBasicConstraints = true;
    ca.isCA = true;
    if (withKeyId) {
        ca.subjectKeyId.assign(20, 0xCA);
        // Subject and issuer names are equal here, so the key identifier of the authority comes
        // from the template itself.
        ca.authorityKeyId = ca.subjectKeyId;
    }
    kelvane::Result<Bytes> der =
        kelvane::encodeCertificate(ca, ca, {key.n.get(), key.e.get()}, key.pkey.get());
    check(der.has_value());
    // The inputs' checks need the parsed form: its rawSubject is the expected issuer name and its
    // subjectKeyId feeds the authority key identifier rule.
    kelvane::Result<kelvane::ParsedCertificate> parsed = kelvane::parseCertificate(*der);
    check(parsed.has_value());
    return std::move(*parsed);
}

// Instants next to the edges of the time rule, for the input to pick.
constexpr std::int64_t kYear0 = -62167219200;      // 0000-01-01T00:00:00Z
constexpr std::int64_t kYear1950 = -631152000;     // 1950-01-01T00:00:00Z
constexpr std::int64_t kYear2050 = 2524608000;     // 2050-01-01T00:00:00Z
constexpr std::int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z
// The last two are the Unix epoch and 2000-02-29T00:00:00Z, a leap day in a year divisible by 400.
constexpr std::int64_t kEdges[] = {kYear0, kYear1950, kYear2050, kYear10000, 0, 951782400};

kelvane::Instant consumeInstant(FuzzedDataProvider& in) {
    kelvane::Instant instant;
    const auto pick = in.ConsumeIntegral<std::uint8_t>();
    if (pick < 128) {
        // Lands from two seconds before an edge to two seconds after it. A pick of 8 selects index
        // 2 (kYear2050) and offset 8 / 8 % 5 - 2 = -1, so the last second of 2049.
        instant.seconds = kEdges[pick % std::size(kEdges)] + (pick / 8) % 5 - 2;
    } else {
        // The margin of 100,000,000 seconds is a little over three years, so years below 0 and
        // above 9999 turn up and exercise the refusal.
        instant.seconds =
            in.ConsumeIntegralInRange<std::int64_t>(kYear0 - 100000000, kYear10000 + 100000000);
    }
    instant.nanoseconds = in.ConsumeIntegralInRange<std::int32_t>(0, 999999999);
    return instant;
}

std::string consumeText(FuzzedDataProvider& in) {
    // At most 48 arbitrary bytes. The string can end early at a marker in the input, which leaves
    // data for the fields that follow.
    return in.ConsumeRandomLengthString(48);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libFuzzer calls this function once, before the first input, so key generation is not
    // repeated for each one.
    key.pkey.reset(EVP_RSA_gen(1024));
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // EVP_PKEY_get_bn_param allocates the numbers it returns; the handles take ownership of them
    // just below.
    check(key.pkey && EVP_PKEY_get_bn_param(key.pkey.get(), "n", &n) == 1 &&
          EVP_PKEY_get_bn_param(key.pkey.get(), "e", &e) == 1);
    key.n.reset(n);
    key.e.reset(e);
    // Both CAs are signed with the key, so they come after it.
    caWithKeyId = makeCa(true);
    caWithoutKeyId = makeCa(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The order of the Consume calls is the input format: moving one changes what saved inputs
    // mean. An exhausted provider yields the minimum of a range, so an empty input is self-signed,
    // has no serial number and ends at the first refusal.
    FuzzedDataProvider in(data, size);
    CertificateTemplate t;
    const auto issuerKind = in.ConsumeIntegralInRange<int>(0, 2);  // self, CA with/without key id
    // A draw of 0 leaves the serial number null, to reach the encoder's refusal.
    if (in.ConsumeIntegralInRange<int>(0, 15) != 0) {
        // No octets means serial number zero; 40 octets is well beyond the 20 that RFC 5280
        // allows, and is still expected to round-trip.
        const Bytes magnitude =
            in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 40));
        t.serialNumber.reset(
            BN_bin2bn(magnitude.data(), static_cast<int>(magnitude.size()), nullptr));
        check(t.serialNumber != nullptr);
        // OpenSSL does not put a sign on zero, so the later comparison needs no case for negative
        // zero.
        BN_set_negative(t.serialNumber.get(), in.ConsumeBool() ? 1 : 0);
    }
    for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
        t.organization.push_back(consumeText(in));
    }
    t.commonName = consumeText(in);
    t.notBefore = consumeInstant(in);
    t.notAfter = consumeInstant(in);
    t.keyUsage = in.ConsumeIntegral<std::uint16_t>();
    for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
        // Duplicates can occur, and the output is expected to keep them.
        t.extKeyUsage.push_back(in.ConsumeBool() ? kelvane::ExtKeyUsage::serverAuth
                                                 : kelvane::ExtKeyUsage::clientAuth);
    }
    t.hasBasicConstraints = in.ConsumeBool();
    // isCA and maxPathLen are drawn even when there are no basic constraints, in which case the
    // extension must stay absent whatever they hold.
    t.isCA = in.ConsumeBool();
    t.maxPathLen = in.ConsumeIntegralInRange(-1, 1000000);
    t.subjectKeyId = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 24));
    t.authorityKeyId = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 24));
    // The template borrows its DNS names: they live here.
    std::vector<std::string> dnsNames;
    for (int i = in.ConsumeIntegralInRange(0, 6); i > 0; --i) {
        dnsNames.push_back(consumeText(in));
    }
    // The views are taken after the last push_back, since a growing vector moves its strings and
    // would leave earlier views dangling.
    t.dnsNames.assign(dnsNames.begin(), dnsNames.end());
    for (int i = in.ConsumeIntegralInRange(0, 6); i > 0; --i) {
        const int kind = in.ConsumeIntegralInRange(0, 2);  // 4 octets, 16, IPv4-mapped
        Bytes address = in.ConsumeBytes<std::uint8_t>(kind == 1 ? 16 : 4);
        // ConsumeBytes returns fewer octets when the input runs out. Padding with zeros keeps the
        // address at a valid length.
        address.resize(kind == 1 ? 16 : 4);
        if (kind == 2) {
            address.insert(address.begin(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
        }
        t.ipAddresses.push_back(std::move(address));
    }

    const kelvane::ParsedCertificate* ca = issuerKind == 1   ? &caWithKeyId
                                           : issuerKind == 2 ? &caWithoutKeyId
                                                             : nullptr;
    const kelvane::RsaPublicKey subjectKey{key.n.get(), key.e.get()};
    // One key signs in both cases, because the CAs were made with it too. A template passed as its
    // own parent gives a self-signed certificate.
    kelvane::Result<Bytes> der =
        ca != nullptr ? kelvane::encodeCertificate(t, *ca, subjectKey, key.pkey.get())
                      : kelvane::encodeCertificate(t, t, subjectKey, key.pkey.get());

    // The refusals, in the order the encoder meets them.
    auto needsBadUtf8 = [](std::string_view s) { return !printable(s) && !validUtf8(s); };
    // An empty common name is left out of the subject, so it cannot be refused.
    const bool badName = std::ranges::any_of(t.organization, needsBadUtf8) ||
                         (!t.commonName.empty() && needsBadUtf8(t.commonName));
    auto badYear = [](kelvane::Instant i) {
        const std::int64_t year = civil(i.seconds).year;
        return year < 0 || year > 9999;
    };
    // The order of these three tests matters: a template with no serial number and a malformed
    // name must report the serial number.
    if (!t.serialNumber) {
        check(!der && der.error().text() == "x509: serial number not set");
        return 0;
    }
    if (badName) {
        check(!der && der.error().text() == "asn1: string not valid UTF-8");
        return 0;
    }
    if (badYear(t.notBefore) || badYear(t.notAfter)) {
        check(!der && der.error().text() ==
                          "asn1: structure error: cannot represent time as GeneralizedTime");
        return 0;
    }
    // Nothing else is a reason to refuse: notAfter before notBefore, empty or non-ASCII DNS names
    // and repeated values must all encode.
    check(der.has_value());

    const unsigned char* next = der->data();
    kelvane::X509Ptr x(d2i_X509(nullptr, &next, static_cast<long>(der->size())));
    // d2i_X509 moves next past what it parsed, so this also rules out trailing bytes.
    check(x && next == der->data() + der->size());

    // The encoded version counts from zero: 2 means v3.
    check(X509_get_version(x.get()) == 2);
    kelvane::BnPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr));
    check(serial && BN_cmp(serial.get(), t.serialNumber.get()) == 0);
    // The algorithm stands in the certificate twice, outside and inside the signed part, and both
    // must agree.
    check(X509_get_signature_nid(x.get()) == NID_sha256WithRSAEncryption);
    check(OBJ_obj2nid(X509_get0_tbs_sigalg(x.get())->algorithm) == NID_sha256WithRSAEncryption);

    // Subject: one RDN of organizationName values, then one of commonName.
    const X509_NAME* subject = X509_get_subject_name(x.get());
    const std::size_t entries = t.organization.size() + (t.commonName.empty() ? 0 : 1);
    check(X509_NAME_entry_count(subject) == static_cast<int>(entries));
    for (std::size_t i = 0; i < entries; ++i) {
        const bool isOrganization = i < t.organization.size();
        const std::string& value = isOrganization ? t.organization[i] : t.commonName;
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, static_cast<int>(i));
        check(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) ==
              (isOrganization ? NID_organizationName : NID_commonName));
        // The set number is the index of the RDN. Two organizations and a common name give 0, 0,
        // 1; a common name alone gives 0.
        check(X509_NAME_ENTRY_set(entry) == (isOrganization || t.organization.empty() ? 0 : 1));
        const ASN1_STRING* text = X509_NAME_ENTRY_get_data(entry);
        check(ASN1_STRING_type(text) ==
              (printable(value) ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING));
        check(same(view(text), view(value)));
    }
    const unsigned char* subjectDer = nullptr;
    std::size_t subjectLength = 0;
    check(X509_NAME_get0_der(subject, &subjectDer, &subjectLength) == 1);
    const ByteView subjectBytes(subjectDer, subjectLength);
    const unsigned char* issuerDer = nullptr;
    std::size_t issuerLength = 0;
    check(X509_NAME_get0_der(X509_get_issuer_name(x.get()), &issuerDer, &issuerLength) == 1);
    const ByteView issuerBytes(issuerDer, issuerLength);
    // Names are compared as DER octets, so a differing string type fails even where the text is
    // the same. Both views borrow from x.
    check(same(issuerBytes, ca != nullptr ? ByteView(ca->rawSubject) : subjectBytes));

    checkTime(X509_get0_notBefore(x.get()), t.notBefore);
    checkTime(X509_get0_notAfter(x.get()), t.notAfter);

    EVP_PKEY* publicKey = X509_get0_pubkey(x.get());
    check(publicKey != nullptr && EVP_PKEY_eq(publicKey, key.pkey.get()) == 1);
    check(X509_verify(x.get(), key.pkey.get()) == 1);

    // Extensions: which, in which order, critical or not.
    const ByteView issuerKeyId = ca != nullptr ? ByteView(ca->subjectKeyId) : t.subjectKeyId;
    // The issuer's key identifier wins when it exists and the names differ. Under caWithKeyId that
    // means twenty octets of 0xCA, whatever the template says. A self-signed certificate has equal
    // names and keeps the template's value.
    const ByteView authorityKeyId = !same(issuerBytes, subjectBytes) && !issuerKeyId.empty()
                                        ? issuerKeyId
                                        : ByteView(t.authorityKeyId);
    // An empty name is a bare SEQUENCE header, 30 00. The subjectAltName must then be critical, as
    // it alone identifies the subject.
    const bool emptySubject = subjectLength == 2;
    std::vector<std::pair<int, bool>> expected;
    // The sequence of these tests is the expected order of the extensions, so it has to follow the
    // encoder's.
    if ((t.keyUsage & 0x01FF) != 0) {
        expected.emplace_back(NID_key_usage, true);
    }
    if (!t.extKeyUsage.empty()) {
        expected.emplace_back(NID_ext_key_usage, false);
    }
    if (t.hasBasicConstraints) {
        expected.emplace_back(NID_basic_constraints, true);
    }
    if (!t.subjectKeyId.empty()) {
        expected.emplace_back(NID_subject_key_identifier, false);
    }
    if (!authorityKeyId.empty()) {
        expected.emplace_back(NID_authority_key_identifier, false);
    }
    if (!t.dnsNames.empty() || !t.ipAddresses.empty()) {
        expected.emplace_back(NID_subject_alt_name, emptySubject);
    }
    // The count catches an extension that should not be there, and one that was left out.
    check(X509_get_ext_count(x.get()) == static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        X509_EXTENSION* extension = X509_get_ext(x.get(), static_cast<int>(i));
        check(OBJ_obj2nid(X509_EXTENSION_get_object(extension)) == expected[i].first);
        check((X509_EXTENSION_get_critical(extension) == 1) == expected[i].second);
    }
    // Must be called for an extension that is present, which the list above has established. It
    // returns the raw DER inside the extension, borrowed from x.
    auto extensionValue = [&](int nid) {
        return view(
            X509_EXTENSION_get_data(X509_get_ext(x.get(), X509_get_ext_by_NID(x.get(), nid, -1))));
    };

    if ((t.keyUsage & 0x01FF) != 0) {
        check(same(extensionValue(NID_key_usage), keyUsageValue(t.keyUsage)));
        // Asked only when the extension exists: without one, OpenSSL reports all bits set.
        check(X509_get_key_usage(x.get()) == openSslKeyUsage(t.keyUsage));
    }
    if (!t.extKeyUsage.empty()) {
        // X509_get_ext_d2i decodes into a new structure that the caller frees, here and in the
        // blocks below. It returns null if the extension is missing, repeated or malformed.
        auto* purposes = static_cast<EXTENDED_KEY_USAGE*>(
            X509_get_ext_d2i(x.get(), NID_ext_key_usage, nullptr, nullptr));
        check(purposes != nullptr);
        check(sk_ASN1_OBJECT_num(purposes) == static_cast<int>(t.extKeyUsage.size()));
        for (std::size_t i = 0; i < t.extKeyUsage.size(); ++i) {
            check(OBJ_obj2nid(sk_ASN1_OBJECT_value(purposes, static_cast<int>(i))) ==
                  (t.extKeyUsage[i] == kelvane::ExtKeyUsage::serverAuth ? NID_server_auth
                                                                        : NID_client_auth));
        }
        sk_ASN1_OBJECT_pop_free(purposes, ASN1_OBJECT_free);
    }
    if (t.hasBasicConstraints) {
        auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
            X509_get_ext_d2i(x.get(), NID_basic_constraints, nullptr, nullptr));
        check(constraints != nullptr);
        check((constraints->ca != 0) == t.isCA);
        // Both -1 and 0 are expected to leave the path length out; from 1 up it must be present
        // and equal.
        check((constraints->pathlen != nullptr) == (t.maxPathLen > 0));
        if (constraints->pathlen != nullptr) {
            check(ASN1_INTEGER_get(constraints->pathlen) == t.maxPathLen);
        }
        BASIC_CONSTRAINTS_free(constraints);
    }
    if (!t.subjectKeyId.empty()) {
        auto* id = static_cast<ASN1_OCTET_STRING*>(
            X509_get_ext_d2i(x.get(), NID_subject_key_identifier, nullptr, nullptr));
        check(id != nullptr && same(view(id), t.subjectKeyId));
        ASN1_OCTET_STRING_free(id);
    }
    if (!authorityKeyId.empty()) {
        auto* id = static_cast<AUTHORITY_KEYID*>(
            X509_get_ext_d2i(x.get(), NID_authority_key_identifier, nullptr, nullptr));
        // The key identifier form alone is expected, without issuer name and serial number. A
        // missing keyid would give an empty view and fail, as authorityKeyId is not empty here.
        check(id != nullptr && same(view(id->keyid), authorityKeyId) && id->issuer == nullptr &&
              id->serial == nullptr);
        AUTHORITY_KEYID_free(id);
    }
    if (!t.dnsNames.empty() || !t.ipAddresses.empty()) {
        auto* names = static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr));
        check(names != nullptr);
        check(sk_GENERAL_NAME_num(names) ==
              static_cast<int>(t.dnsNames.size() + t.ipAddresses.size()));
        // One index runs through both loops: DNS names come first, then addresses, each in
        // template order.
        int at = 0;
        for (std::string_view name : t.dnsNames) {
            const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, at++);
            // The type is tested before the value because d is a union, and reading the wrong
            // member would be meaningless.
            check(entry->type == GEN_DNS && same(view(entry->d.dNSName), view(name)));
        }
        for (const Bytes& address : t.ipAddresses) {
            const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, at++);
            const ByteView octets =
                isMapped(address) ? ByteView(address).subspan(12) : ByteView(address);
            check(entry->type == GEN_IPADD && same(view(entry->d.iPAddress), octets));
        }
        GENERAL_NAMES_free(names);
    }
    // OpenSSL's error queue belongs to the thread and outlasts this call, so entries left by the
    // calls above are dropped before the next input.
    ERR_clear_error();
    return 0;
}
