// The end of a process whose run has finished.
#pragma once

namespace kelvane {

// Ends the process with status by _exit once a run has written its last
// message and every owner of a secret has wiped it: no exit handler runs
// (OpenSSL's clean-up) and no static object is destroyed, work that only hands
// memory back to the kernel, which takes it back anyway. Every message has
// already gone out in its own write(2), so nothing buffered is lost.
//
// In a sanitizer build this returns instead, so that the caller's normal exit
// runs the leak check over everything the run freed.
void exitFinishedRun(int status);

}  // namespace kelvane
