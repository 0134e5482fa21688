#include "front/printed_line.h"

#include "base/json.h"

namespace corvendale::front {

std::string line(const workflow::Output& o) {
  // The authorization URL must reach the caller with its "&" as it is.
  std::string text = json::encode(o, json::Layout::compact, json::Escaping::plain);
  text += '\n';
  return text;
}

}  // namespace corvendale::front
