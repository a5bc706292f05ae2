// The Time of a certificate's validity (RFC 5280, section 4.1.2.5): UTCTime for
// the years 1950 to 2049, GeneralizedTime otherwise, always in UTC with whole
// seconds.
#pragma once

#include <cstdint>

#include "base/clock.h"
#include "base/result.h"
#include "der/der_writer.h"

namespace kelvane {

// Writes the DER Time of the instant into w, its fraction of a second dropped.
// Fails with "asn1: structure error: cannot represent time as GeneralizedTime"
// when the UTC year lies outside 0 to 9999, and then writes nothing.
Status writeTime(PublicDerWriter& w, Instant instant);

}  // namespace kelvane
