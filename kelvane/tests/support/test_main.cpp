// The main of every test program: libcrypto is started as the program starts
// it (no configuration, the default provider, the program's seed source)
// before any test runs. Under ctest, skips are reported where ctest shows them.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/result.h"
#include "random/openssl_startup.h"
#include "skip_report.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kelvane::test::reportSkipsToCtest();
    if (kelvane::Status started = kelvane::startOpenSsl(); !started) {
        std::fprintf(stderr, "Start libcrypto failed: %s\n", started.error().text().c_str());
        return 1;
    }
    return RUN_ALL_TESTS();
}
