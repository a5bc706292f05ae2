// A DER writer (X.690) over one growing buffer. A constructed element is opened,
// its contents are written by a callback, and closing it writes the minimal
// length, moving the contents at most once. Code that writes a structure so has
// the shape of its ASN.1 definition:
//
//   w.sequence([&] {
//       w.explicitTag(0, [&] { w.integer(2); });
//       w.integer(serialNumber);
//       ...
//   });
//
// A body may also return a Status: then the element and everything the body
// wrote are taken back when it fails, and the failure is passed on. So a writer
// never holds a half-written element.
//
// DerWriter's buffer wipes itself when it grows or goes, since it also carries
// private keys. PublicDerWriter writes what is public anyway (certificates):
// nothing to wipe, and take() hands its buffer over instead of copying it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include <openssl/bn.h>

#include "base/bytes.h"
#include "base/result.h"

namespace kelvane {

namespace der {
// Universal tags.
inline constexpr std::uint8_t kBoolean = 0x01;
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kObjectIdentifier = 0x06;
inline constexpr std::uint8_t kUtf8String = 0x0C;
inline constexpr std::uint8_t kPrintableString = 0x13;
inline constexpr std::uint8_t kUtcTime = 0x17;
inline constexpr std::uint8_t kGeneralizedTime = 0x18;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
// Context-specific tags.
constexpr std::uint8_t contextPrimitive(unsigned number) {
    return static_cast<std::uint8_t>(0x80 | number);
}
constexpr std::uint8_t contextConstructed(unsigned number) {
    return static_cast<std::uint8_t>(0xA0 | number);
}
}  // namespace der

template <class Buffer>
class BasicDerWriter {
  public:
    // A constructed element with the given tag holding what body writes; returns
    // what body returns.
    template <class Body>
    decltype(auto) constructed(std::uint8_t tag, Body&& body) {
        return wrap(open(tag), body);
    }
    // The same, except that an element whose body writes nothing is left out
    // (an OPTIONAL field of type SEQUENCE SIZE (1..MAX) OF ...).
    template <class Body>
    void constructedUnlessEmpty(std::uint8_t tag, Body&& body) {
        const std::size_t mark = open(tag);
        body();
        if (buffer_.size() == mark) {
            discard(mark);
        } else {
            close(mark);
        }
    }
    template <class Body>
    decltype(auto) sequence(Body&& body) {
        return constructed(der::kSequence, body);
    }
    template <class Body>
    decltype(auto) set(Body&& body) {
        return constructed(der::kSet, body);
    }
    // [number] EXPLICIT
    template <class Body>
    decltype(auto) explicitTag(unsigned number, Body&& body) {
        return constructed(der::contextConstructed(number), body);
    }
    // An OCTET STRING whose content is the DER that body writes (an extnValue).
    template <class Body>
    decltype(auto) octetStringOf(Body&& body) {
        return constructed(der::kOctetString, body);
    }
    // A BIT STRING with no unused bits whose content is the DER that body writes
    // (subjectPublicKey).
    template <class Body>
    decltype(auto) bitStringOf(Body&& body) {
        const std::size_t mark = open(der::kBitString);
        buffer_.push_back(0x00);
        return wrap(mark, body);
    }

    // A primitive element: tag, minimal length, content.
    void primitive(std::uint8_t tag, std::span<const std::uint8_t> content);
    void primitive(std::uint8_t tag, std::string_view content);

    void boolean(bool value);
    void null();
    // INTEGER in minimal two's complement.
    void integer(std::int64_t value);
    // INTEGER of a non-negative big number: its magnitude, with one leading 00
    // octet exactly when the top bit of the first octet is set.
    void integer(const BIGNUM* value);
    // OBJECT IDENTIFIER from its arcs, as {1, 2, 840, 113549, 1, 1, 11}.
    void objectIdentifier(std::span<const std::uint32_t> arcs);
    void octetString(std::span<const std::uint8_t> content);
    // BIT STRING: the count of unused bits in the last octet, then the octets.
    void bitString(std::span<const std::uint8_t> content, unsigned unusedBits);
    // Octets that are already DER, copied unchanged.
    void raw(std::span<const std::uint8_t> encoded);

    // Room for this many octets in all, so that an encoding whose size is known
    // beforehand is written without the buffer growing (and copying, and wiping,
    // what it held) on the way.
    void reserve(std::size_t octets) { buffer_.reserve(octets); }

    std::size_t size() const noexcept { return buffer_.size(); }
    std::span<const std::uint8_t> bytes() const noexcept { return buffer_; }
    // The finished encoding; the writer is empty afterwards.
    SecretBytes takeSecret() {
        if constexpr (std::is_same_v<Buffer, SecretBytes>) {
            return std::move(buffer_);
        } else {
            SecretBytes out(buffer_.begin(), buffer_.end());
            buffer_.clear();
            return out;
        }
    }
    Bytes take();

  private:
    // Writes what body writes as the contents of the element opened at mark,
    // and closes it; a body's failure takes the element back.
    template <class Body>
    decltype(auto) wrap(std::size_t mark, Body& body) {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            close(mark);
        } else {
            static_assert(std::is_same_v<decltype(body()), Status>,
                          "a body returns nothing or a Status");
            Status written = body();
            if (written) {
                close(mark);
            } else {
                discard(mark);
            }
            return written;
        }
    }
    std::size_t open(std::uint8_t tag);
    void close(std::size_t mark);
    // Takes back the element opened at mark and all that follows it.
    void discard(std::size_t mark);
    void length(std::size_t value);
    void append(std::span<const std::uint8_t> octets);

    // A length in its minimal form: one octet below 128, else 0x80 | n and n octets.
    static constexpr std::size_t kMaxLengthOctets = 1 + sizeof(std::size_t);
    // Writes the octets of the length into out, which holds kMaxLengthOctets;
    // returns how many.
    static std::size_t lengthOctets(std::size_t value, std::uint8_t* out);

    Buffer buffer_;
};

using DerWriter = BasicDerWriter<SecretBytes>;
using PublicDerWriter = BasicDerWriter<Bytes>;

}  // namespace kelvane
