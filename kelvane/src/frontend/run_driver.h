// The run, step by step: options, checks of the two paths, CA, server
// certificate.
#pragma once

namespace kelvane {

// Returns the exit status of a run that ends normally (0); a help request or a
// command-line error ends the process with status 2, a fatal failure with 1.
int runKelvane(int argc, char** argv);

}  // namespace kelvane
