// Whether the tests (and so the binary under test) are built with
// AddressSanitizer, whose runtime changes what a run may do: it needs far more
// address space, and its leak check cannot work under ptrace.
#pragma once

namespace kelvane::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace kelvane::test
