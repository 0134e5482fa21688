#pragma once

#include <map>
#include <string>
#include <vector>

namespace corvendale::service {

// Names and their values, as a form POST body or a URL query carries them.
using FormValues = std::map<std::string, std::vector<std::string>>;

// The form encoding: keys sorted by byte, key=value pairs joined by "&", both sides escaped as a
// URL query (space as "+", every byte but letters, digits and "-._~" as upper-case %XX).
std::string formEncode(const FormValues& values);

}  // namespace corvendale::service
