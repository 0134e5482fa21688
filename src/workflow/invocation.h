#pragma once

#include <string>
#include <string_view>

#include "service/environment_table.h"

// What a run was asked to do: the command line as parsed and validated, and the environment it
// names.
namespace corvendale::workflow {

// The -storage value that asks for the configured default storage.
inline constexpr std::string_view defaultStorageWord = "default";

// The values as given on the command line; once validated, storage is empty, a storage's word or
// defaultStorageWord, and setDefaultStorage empty or a storage's word.
struct Options {
  std::string host;
  std::string project;  // the project key: as given, else the resolved working directory
  std::string storage;
  std::string use;
  std::string setDefaultStorage;
  bool resume = false;
  bool replace = false;
  bool disconnect = false;
  bool token = false;    // the status report, and the connection's token with "configured"
  std::string forget;    // the connection to end: its mappings, its entry and its record
  bool version = false;  // the version alone; nothing is touched
  bool operator==(const Options&) const = default;
};

struct Invocation {
  service::App app;  // empty with -set-default-storage
  Options opts;
};

}  // namespace corvendale::workflow
