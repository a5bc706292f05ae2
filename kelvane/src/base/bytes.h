// Byte strings, and the variant of them that holds secrets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <openssl/crypto.h>

namespace kelvane {

using Bytes = std::vector<std::uint8_t>;
// Octets borrowed from their owner.
using ByteView = std::span<const std::uint8_t>;

// An allocator that wipes every block before it goes back to the heap, so that a
// container of key material leaves nothing behind when it grows or is destroyed.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
    void deallocate(T* block, std::size_t count) noexcept {
        OPENSSL_cleanse(block, count * sizeof(T));
        std::allocator<T>{}.deallocate(block, count);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

// Private key DER and its PEM text. (Short strings live inside the object itself,
// where the allocator cannot reach; key text is always far longer than that.)
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace kelvane
