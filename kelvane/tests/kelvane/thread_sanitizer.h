// Whether the tests (and so the binary under test) are built with
// ThreadSanitizer, whose runtime changes what a run may do: it reserves far
// more address space, and it starts a thread of its own beside the first.
#pragma once

namespace kelvane::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace kelvane::test
