#include "rsa/private_key_encoding.h"

#include <cstdint>

#include "base/bytes.h"
#include "der/der_writer.h"
#include "rsa/key_pair.h"

namespace kelvane {

SecretBytes encodePrivateKey(const KeyPair& key) {
    // RSAPrivateKey ::= SEQUENCE { version Version (0: two primes), modulus,
    //   publicExponent, privateExponent, prime1, prime2, exponent1, exponent2,
    //   coefficient }  -- RFC 8017, appendix A.1.2, without otherPrimeInfos
    DerWriter w;
    w.sequence([&] {
        w.integer(std::int64_t{0});
        w.integer(key.n.get());
        w.integer(key.e.get());
        w.integer(key.d.get());
        w.integer(key.p.get());
        w.integer(key.q.get());
        w.integer(key.dP.get());
        w.integer(key.dQ.get());
        w.integer(key.qInv.get());
    });
    return w.takeSecret();
}

}  // namespace kelvane
