#include "base/openssl_error.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/proverr.h>

namespace kelvane {
namespace {

// The text that callers compare, and that ends up in a fatal line.
TEST(TakeOpenSslError, GivesTheReasonAndOurOwnTextButNotOpenSslsData) {
    ERR_clear_error();
    EXPECT_EQ(takeOpenSslError(), "unknown error");

    raiseOpenSslError(ERR_LIB_PROV, PROV_R_ERROR_RETRIEVING_ENTROPY,
                      "read /dev/urandom: unexpected end of file");
    EXPECT_EQ(takeOpenSslError(),
              "error retrieving entropy: read /dev/urandom: unexpected end of file");
    EXPECT_EQ(ERR_peek_error(), 0u) << "the queue is left empty";

    // The earliest entry speaks; our text does not attach to a later one.
    ERR_raise(ERR_LIB_PROV, PROV_R_NOT_INSTANTIATED);
    raiseOpenSslError(ERR_LIB_PROV, PROV_R_ERROR_RETRIEVING_ENTROPY, "read /dev/urandom: eof");
    EXPECT_EQ(takeOpenSslError(), "not instantiated");

    // Data that OpenSSL's own code attaches stays out, as it always did.
    ERR_raise_data(ERR_LIB_PROV, PROV_R_ERROR_RETRIEVING_ENTROPY, "calling getrandom()");
    EXPECT_EQ(takeOpenSslError(), "error retrieving entropy");

    raiseOpenSslError(ERR_LIB_PROV, PROV_R_ERROR_RETRIEVING_ENTROPY, "");
    EXPECT_EQ(takeOpenSslError(), "error retrieving entropy");
}

// Arithmetic that failed with nothing in the queue ran out of memory; a reason
// in the queue still speaks for itself.
TEST(TakeArithmeticError, AnEmptyQueueIsMemoryRunningOut) {
    ERR_clear_error();
    EXPECT_EQ(takeArithmeticError(), "Out of memory");
    ERR_raise(ERR_LIB_BN, ERR_R_MALLOC_FAILURE);
    EXPECT_EQ(takeArithmeticError(), "malloc failure");
    EXPECT_EQ(ERR_peek_error(), 0u) << "the queue is left empty";
}

}  // namespace
}  // namespace kelvane
