#include "key_fields.h"

#include <gtest/gtest.h>

#include <utility>

#include "base/openssl_handles.h"

namespace kelvane::test {

void expectSameKeyFields(EVP_PKEY* key, const KeyPair& pair) {
    const std::pair<const char*, const BIGNUM*> fields[] = {
        {"n", pair.n.get()},
        {"e", pair.e.get()},
        {"d", pair.d.get()},
        {"rsa-factor1", pair.p.get()},
        {"rsa-factor2", pair.q.get()},
        {"rsa-exponent1", pair.dP.get()},
        {"rsa-exponent2", pair.dQ.get()},
        {"rsa-coefficient1", pair.qInv.get()},
    };
    for (const auto& [name, value] : fields) {
        BIGNUM* got = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(key, name, &got), 1) << name;
        BnPtr owned(got);
        EXPECT_EQ(BN_cmp(owned.get(), value), 0) << name;
    }
}

}  // namespace kelvane::test
