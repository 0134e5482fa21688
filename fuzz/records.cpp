// Credential records as they come back from a file or the credential store: any bytes must
// decode to a value or an error, never crash, and a decoded value must survive its own encoding
// unchanged, since records are written, read back and compared byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "service/attempt.h"
#include "state/records.h"

namespace {

using namespace corvendale;

template <class T>
void roundTrip(std::string_view bytes) {
  T value;
  if (!json::decode(bytes, value)) return;
  std::string once = json::encode(value);
  T again;
  if (!json::decode(once, again)) std::abort();   // our own encoding must decode
  if (json::encode(again) != once) std::abort();  // and encode to the same bytes
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  roundTrip<service::Attempt>(bytes);
  roundTrip<state::TokenRecord>(bytes);
  return 0;
}
