#include "platform/refusal.h"

#include <cstdio>
#include <string>

namespace corvendale::platform::refusal {

namespace {

Error denied(std::string text) {
  return Error::system(ErrorKind::permissionDenied, std::move(text));
}

std::string_view itself(Wanted wanted) {
  switch (wanted) {
    case Wanted::directory:
      return "it must be the directory itself";
    case Wanted::file:
      return "it must be the file itself";
    case Wanted::either:
      break;
  }
  return "it must be the directory or file itself";
}

}  // namespace

Error link(std::string_view path, Wanted wanted, std::string_view what) {
  return denied(std::string(path) + " is " + std::string(what) + ": " +
                std::string(itself(wanted)));
}

Error type(std::string_view path, Wanted wanted) {
  switch (wanted) {
    case Wanted::directory:
      return denied(std::string(path) + " is no directory: it must be one");
    case Wanted::file:
      return denied(std::string(path) + " is no regular file: it must be one");
    case Wanted::either:
      break;
  }
  return denied(std::string(path) + " is neither a directory nor a regular file");
}

Error owner(std::string_view path) {
  return denied(std::string(path) +
                " belongs to another user: it must belong to the user the command runs as");
}

Error mode(std::string_view path, unsigned mode, Wanted wanted) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  // Others: anyone but the owner, its group included.
  return denied("mode " + std::string(text) + " of " + std::string(path) +
                " is open to others: it must be " +
                (wanted == Wanted::directory ? "0700" : "0600"));
}

Error accessList(std::string_view path, std::string_view detail) {
  return denied("the access list of " + std::string(path) +
                " grants more than its owner: " + std::string(detail));
}

Error replaced(std::string_view path) {
  return denied(std::string(path) + " was replaced while it was being checked: run again");
}

}  // namespace corvendale::platform::refusal
