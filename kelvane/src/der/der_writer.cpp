#include "der/der_writer.h"

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/bytes.h"

namespace kelvane {

template <class Buffer>
std::size_t BasicDerWriter<Buffer>::open(std::uint8_t tag) {
    buffer_.push_back(tag);
    // One octet is kept for the length; close() widens it when the contents need
    // the long form.
    buffer_.push_back(0x00);
    return buffer_.size();
}

template <class Buffer>
std::size_t BasicDerWriter<Buffer>::lengthOctets(std::size_t value, std::uint8_t* out) {
    if (value < 0x80) {
        out[0] = static_cast<std::uint8_t>(value);
        return 1;
    }
    std::size_t count = 0;
    for (std::size_t rest = value; rest != 0; rest >>= 8) {
        ++count;
    }
    out[0] = static_cast<std::uint8_t>(0x80 | count);
    for (std::size_t i = count; i > 0; --i, value >>= 8) {
        out[i] = static_cast<std::uint8_t>(value & 0xFF);
    }
    return 1 + count;
}

template <class Buffer>
void BasicDerWriter<Buffer>::close(std::size_t mark) {
    const std::size_t contentLength = buffer_.size() - mark;
    std::uint8_t octets[kMaxLengthOctets];
    const std::size_t count = lengthOctets(contentLength, octets);
    buffer_[mark - 1] = octets[0];
    if (count == 1) {
        return;
    }
    // Make room for the long form, moving the contents once.
    buffer_.insert(buffer_.begin() + static_cast<std::ptrdiff_t>(mark), octets + 1, octets + count);
}

template <class Buffer>
void BasicDerWriter<Buffer>::discard(std::size_t mark) {
    // open() wrote the tag and one length octet before mark.
    buffer_.resize(mark - 2);
}

template <class Buffer>
void BasicDerWriter<Buffer>::length(std::size_t value) {
    std::uint8_t octets[kMaxLengthOctets];
    append(std::span<const std::uint8_t>(octets, lengthOctets(value, octets)));
}

template <class Buffer>
void BasicDerWriter<Buffer>::append(std::span<const std::uint8_t> octets) {
    // One resize and a copy: a range insert costs more per call than the few
    // octets of a name or a header that most calls bring.
    if (octets.empty()) {
        return;
    }
    const std::size_t at = buffer_.size();
    buffer_.resize(at + octets.size());
    std::memcpy(buffer_.data() + at, octets.data(), octets.size());
}

template <class Buffer>
void BasicDerWriter<Buffer>::primitive(std::uint8_t tag, std::span<const std::uint8_t> content) {
    std::uint8_t header[1 + kMaxLengthOctets];
    header[0] = tag;
    const std::size_t headerLength = 1 + lengthOctets(content.size(), header + 1);
    append(std::span<const std::uint8_t>(header, headerLength));
    append(content);
}

template <class Buffer>
void BasicDerWriter<Buffer>::primitive(std::uint8_t tag, std::string_view content) {
    // The same octets, seen as bytes, so that the copy is a plain memory copy.
    primitive(tag, std::span<const std::uint8_t>(
                       reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

template <class Buffer>
void BasicDerWriter<Buffer>::boolean(bool value) {
    const std::uint8_t content[] = {static_cast<std::uint8_t>(value ? 0xFF : 0x00)};
    primitive(der::kBoolean, content);
}

template <class Buffer>
void BasicDerWriter<Buffer>::null() {
    buffer_.push_back(der::kNull);
    buffer_.push_back(0x00);
}

template <class Buffer>
void BasicDerWriter<Buffer>::integer(std::int64_t value) {
    std::uint8_t octets[8];
    for (int i = 7; i >= 0; --i) {
        octets[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) & 0xFF);
        value >>= 8;  // arithmetic shift keeps the sign
    }
    // Drop leading octets that only repeat the sign bit of the next one.
    std::size_t start = 0;
    while (start < 7 && ((octets[start] == 0x00 && (octets[start + 1] & 0x80) == 0) ||
                         (octets[start] == 0xFF && (octets[start + 1] & 0x80) != 0))) {
        ++start;
    }
    primitive(der::kInteger, std::span<const std::uint8_t>(octets + start, 8 - start));
}

template <class Buffer>
void BasicDerWriter<Buffer>::integer(const BIGNUM* value) {
    const std::size_t magnitude = static_cast<std::size_t>(BN_num_bytes(value));
    if (magnitude == 0) {
        const std::uint8_t zero[] = {0x00};
        primitive(der::kInteger, zero);
        return;
    }
    // The magnitude is written straight into the buffer, so that no secret passes
    // through a temporary.
    const bool pad = BN_num_bits(value) % 8 == 0;
    buffer_.push_back(der::kInteger);
    length(magnitude + (pad ? 1 : 0));
    if (pad) {
        buffer_.push_back(0x00);
    }
    const std::size_t at = buffer_.size();
    buffer_.resize(at + magnitude);
    BN_bn2bin(value, buffer_.data() + at);
}

template <class Buffer>
void BasicDerWriter<Buffer>::objectIdentifier(std::span<const std::uint32_t> arcs) {
    auto base128 = [this](std::uint32_t arc) {
        std::uint8_t groups[5];
        std::size_t n = 0;
        do {
            groups[n++] = static_cast<std::uint8_t>(arc & 0x7F);
            arc >>= 7;
        } while (arc != 0);
        while (n > 0) {
            --n;
            buffer_.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0x00)));
        }
    };
    std::size_t mark = open(der::kObjectIdentifier);
    auto arc = arcs.begin();
    const std::uint32_t first = arc != arcs.end() ? *arc++ : 0;
    const std::uint32_t second = arc != arcs.end() ? *arc++ : 0;
    base128(first * 40 + second);
    for (; arc != arcs.end(); ++arc) {
        base128(*arc);
    }
    close(mark);
}

template <class Buffer>
void BasicDerWriter<Buffer>::octetString(std::span<const std::uint8_t> content) {
    primitive(der::kOctetString, content);
}

template <class Buffer>
void BasicDerWriter<Buffer>::bitString(std::span<const std::uint8_t> content, unsigned unusedBits) {
    buffer_.push_back(der::kBitString);
    length(content.size() + 1);
    buffer_.push_back(static_cast<std::uint8_t>(unusedBits));
    append(content);
}

template <class Buffer>
void BasicDerWriter<Buffer>::raw(std::span<const std::uint8_t> encoded) {
    append(encoded);
}

template <class Buffer>
Bytes BasicDerWriter<Buffer>::take() {
    if constexpr (std::is_same_v<Buffer, Bytes>) {
        Bytes out = std::move(buffer_);
        buffer_.clear();
        return out;
    } else {
        Bytes out(buffer_.begin(), buffer_.end());
        Buffer().swap(buffer_);
        return out;
    }
}

template class BasicDerWriter<SecretBytes>;
template class BasicDerWriter<Bytes>;

}  // namespace kelvane
