// A test helper, run as a child process on a session bus of the test's choosing (the Secret
// Service client of a process binds to the first bus it meets, so each bus needs a process):
//
//   keyring_probe OP[,OP...] TARGET LIMIT_MS [RUN_MS]  store operations (write, read, remove,
//                                                     undo) in turn on one store, each limited
//                                                     to LIMIT_MS and all of them to RUN_MS
//                                                     (four times LIMIT_MS unless given); undo
//                                                     is undoWrite, within LIMIT_MS of its own;
//                                                     write takes the blob from standard input.
//                                                     Prints one line per operation: "ok",
//                                                     "ok <bytes>" or "error <kind>: <text>".
//   keyring_probe squat                               owns org.freedesktop.secrets and never
//                                                     answers a call; prints "owned", then waits
//                                                     for standard input to close.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/posix/library.h"
#include "platform/posix/secret_service.h"

namespace corvendale::platform::posix {
namespace {

const char* kindName(ErrorKind k) {
  switch (k) {
    case ErrorKind::notFound:
      return "notFound";
    case ErrorKind::none:
      return "none";
    default:
      return "other";
  }
}

template <class T>
int report(const Result<T>& r) {
  if (!r) {
    std::cout << "error " << kindName(r.error().kind()) << ": " << r.error().text() << "\n";
    return 1;
  }
  std::cout << "ok";
  if constexpr (!std::is_void_v<T>) std::cout << " " << *r;
  std::cout << "\n";
  return 0;
}

int storeOperation(CredentialStore& store, const std::string& what, const std::string& target,
                   const std::string& blob) {
  if (what == "write") return report(store.write(target, "probe", blob));
  if (what == "read") return report(store.read(target));
  if (what == "remove") return report(store.remove(target));
  if (what == "undo") return report(store.undoWrite(target));
  return 2;
}

// The operations in turn on one store, as the calls of one run.
int storeOperations(const std::string& list, const std::string& target, int limitMs, int runMs) {
  auto store = secretServiceStore({.operation = std::chrono::milliseconds(limitMs),
                                   .run = std::chrono::milliseconds(runMs),
                                   .undo = std::chrono::milliseconds(limitMs)});
  std::string blob;
  if (list.find("write") != std::string::npos)
    blob.assign(std::istreambuf_iterator<char>(std::cin), {});
  int status = 0;
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t end = std::min(list.find(',', at), list.size());
    status = storeOperation(*store, list.substr(at, end - at), target, blob);
    std::cout.flush();
    at = end + 1;
  }
  return status;
}

decltype(&g_dbus_message_get_message_type) messageType;
decltype(&g_object_unref) unref;

// Runs on the bus connection's worker thread: every call addressed to us is swallowed, so the
// caller waits for an answer that never comes.
GDBusMessage* swallowCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && messageType(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    unref(message);
    return nullptr;
  }
  return message;
}

template <class F>
F* need(const Result<Library>& lib, const char* name) {
  auto f = lib->function<F>(name);
  if (!f) {
    std::cerr << f.error().text() << "\n";
    ::_exit(2);
  }
  return *f;
}

int squat() {
  auto gio = Library::open({"libgio-2.0.so.0"});
  auto gobject = Library::open({"libgobject-2.0.so.0"});
  auto glib = Library::open({"libglib-2.0.so.0"});
  if (!gio || !gobject || !glib) return 2;
  auto busGet = need<decltype(g_bus_get_sync)>(gio, "g_bus_get_sync");
  auto addFilter =
      need<decltype(g_dbus_connection_add_filter)>(gio, "g_dbus_connection_add_filter");
  auto callSync = need<decltype(g_dbus_connection_call_sync)>(gio, "g_dbus_connection_call_sync");
  auto variantNew = need<decltype(g_variant_new)>(glib, "g_variant_new");
  messageType =
      need<decltype(g_dbus_message_get_message_type)>(gio, "g_dbus_message_get_message_type");
  unref = need<decltype(g_object_unref)>(gobject, "g_object_unref");

  GError* e = nullptr;
  GDBusConnection* bus = busGet(G_BUS_TYPE_SESSION, nullptr, &e);
  if (bus == nullptr) return 2;
  addFilter(bus, &swallowCalls, nullptr, nullptr);
  GVariant* reply =
      callSync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
               "RequestName", variantNew("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
               nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (reply == nullptr) return 2;
  std::cout << "owned" << std::endl;
  std::string rest{std::istreambuf_iterator<char>(std::cin), {}};
  return 0;
}

}  // namespace
}  // namespace corvendale::platform::posix

int main(int argc, char** argv) {
  using namespace corvendale::platform::posix;
  if (argc == 2 && std::string(argv[1]) == "squat") return squat();
  if (argc == 4 || argc == 5) {
    int limit = std::stoi(argv[3]);
    return storeOperations(argv[1], argv[2], limit, argc == 5 ? std::stoi(argv[4]) : 4 * limit);
  }
  std::cerr << "usage: keyring_probe OP[,OP...] TARGET LIMIT_MS [RUN_MS] | squat\n";
  return 2;
}
