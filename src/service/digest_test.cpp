#include "service/digest.h"

#include <gtest/gtest.h>

namespace corvendale::service {
namespace {

TEST(Hash, isTheUnpaddedBase64urlOfTheSha256) {
  EXPECT_EQ(hash("").value(), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  // The S256 example of RFC 7636, appendix B.
  EXPECT_EQ(hash("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").value(),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace corvendale::service
