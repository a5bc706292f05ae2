// The run, step by step: options, checks, CA, server certificate.
#pragma once

namespace kelvane {

int runKelvane(int argc, char** argv);

}  // namespace kelvane
