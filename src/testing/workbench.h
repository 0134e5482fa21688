#pragma once

#include <string>
#include <string_view>

#include "service/client.h"
#include "testing/local_services.h"
#include "testing/temp_dir.h"

namespace corvendale::testkit {

// The services of one or more whole runs: LocalServices with a fresh home directory and the
// service client. The state directory is not created; the first run makes it.
class Workbench : public LocalServices {
 public:
  Workbench();

  TempDir home;
  std::string stateDir;  // <home>/.qocorvendale
  service::Client client;

  // The path of name inside the state directory.
  std::string state(std::string_view name) const;
};

}  // namespace corvendale::testkit
