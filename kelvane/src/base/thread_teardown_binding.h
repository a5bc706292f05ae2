// The C library binds some of its own calls into the dynamic linker lazily,
// whatever the executable's BIND_NOW. The first of them that a run would meet
// after it has handled keys is the one that frees a joined thread's TLS.
#pragma once

namespace kelvane {

// Makes the C library bind the call that frees a thread's TLS now, before any
// secret exists: the dynamic linker's resolver saves every vector register on
// the stack of the thread that first makes the call, and at the end of a run
// that is the thread joining the key search's workers, whose registers last
// moved the server key's octets. Starts one thread on a stack of its own and
// joins it: glibc frees such a thread's TLS in the join itself, not in a cache
// of stacks. Failures are ignored; the run does not need it to go on.
void bindThreadTeardown() noexcept;

}  // namespace kelvane
