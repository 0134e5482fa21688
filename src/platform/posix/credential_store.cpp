// The Secret Service through libsecret, loaded on first use. The -dev headers give the types and
// declarations only; every function is looked up in the libraries at run time.
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/credential_store.h"
#include "platform/posix/library.h"
#include "platform/posix/posix.h"
#include "platform/posix/secret_service.h"
#include "platform/stand_in.h"
#include "platform/system.h"

namespace corvendale::platform {

namespace posix {
namespace {

// The functions used, typed from their declarations.
struct SecretApi {
  decltype(&g_main_context_new) contextNew;
  decltype(&g_main_context_push_thread_default) pushContext;
  decltype(&g_main_context_pop_thread_default) popContext;
  decltype(&g_main_context_iteration) iterate;
  decltype(&g_timeout_source_new) timeoutSource;
  decltype(&g_source_set_callback) setCallback;
  decltype(&g_source_attach) attach;
  decltype(&g_source_destroy) destroySource;
  decltype(&g_source_unref) unrefSource;
  decltype(&g_hash_table_new) hashTableNew;
  decltype(&g_hash_table_insert) hashTableInsert;
  decltype(&g_hash_table_unref) hashTableUnref;
  decltype(&g_str_hash) strHash;
  decltype(&g_str_equal) strEqual;
  decltype(&g_list_free_full) listFreeFull;
  decltype(&g_error_free) errorFree;
  decltype(&g_log_set_writer_func) setLogWriter;
  decltype(&g_set_print_handler) setPrintHandler;
  decltype(&g_set_printerr_handler) setPrinterrHandler;
  decltype(&g_cancellable_new) cancellableNew;
  decltype(&g_cancellable_cancel) cancel;
  decltype(&g_dbus_proxy_get_object_path) objectPath;
  decltype(&g_object_ref) objectRef;
  decltype(&g_object_unref) objectUnref;
  decltype(&secret_service_get) serviceGet;
  decltype(&secret_service_get_finish) serviceGetFinish;
  decltype(&secret_collection_for_alias) collectionForAlias;
  decltype(&secret_collection_for_alias_finish) collectionForAliasFinish;
  decltype(&secret_collection_get_locked) collectionLocked;
  decltype(&secret_collection_search) search;
  decltype(&secret_collection_search_finish) searchFinish;
  decltype(&secret_item_create) itemCreate;
  decltype(&secret_item_create_finish) itemCreateFinish;
  decltype(&secret_item_delete) itemDelete;
  decltype(&secret_item_delete_finish) itemDeleteFinish;
  decltype(&secret_item_get_locked) itemLocked;
  decltype(&secret_item_get_secret) itemSecret;
  decltype(&secret_value_new) valueNew;
  decltype(&secret_value_get) valueGet;
  decltype(&secret_value_unref) valueUnref;
};

// Whether a session bus can be found as GLib finds it, without GLib's fall-backs: an address in
// DBUS_SESSION_BUS_ADDRESS, or the user's socket "bus" in XDG_RUNTIME_DIR. Without either, GLib
// would make a runtime directory under ~/.cache and try to start a bus with dbus-launch, writing
// and starting things outside the command's state; the keyring is out of reach instead.
Result<void> sessionBus() {
  if (setVariable("DBUS_SESSION_BUS_ADDRESS") != nullptr) return {};
  if (const char* runtime = setVariable("XDG_RUNTIME_DIR")) {
    std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid())
      return {};
  }
  return fail(Error::system(ErrorKind::other, "keyring: no session bus"));
}

// GLib's messages (its warnings, and debug output that it prints on its own) go nowhere: the run's
// only output is its record. A fatal error of GLib, its failure to allocate memory among them,
// ends the run with the stand-in record instead of an abort.
GLogWriterOutput quietLog(GLogLevelFlags level, const GLogField*, gsize, gpointer) {
  if ((level & G_LOG_LEVEL_ERROR) != 0) endWithStandIn();
  return G_LOG_WRITER_HANDLED;
}

void quietPrint(const gchar*) {}

Result<SecretApi> loadApi() {
  if (auto bus = sessionBus(); !bus) return fail(bus.error());
  auto glib = Library::open({"libglib-2.0.so.0"});
  auto gobject = Library::open({"libgobject-2.0.so.0"});
  auto gio = Library::open({"libgio-2.0.so.0"});
  auto secret = Library::open({"libsecret-1.so.0"});
  for (auto* lib : {&glib, &gobject, &gio, &secret}) {
    if (!*lib) return fail(Error::wrap("keyring", lib->error()));
  }
  SecretApi a{};
  for (auto r : {
           glib->bind(a.contextNew, "g_main_context_new"),
           glib->bind(a.pushContext, "g_main_context_push_thread_default"),
           glib->bind(a.popContext, "g_main_context_pop_thread_default"),
           glib->bind(a.iterate, "g_main_context_iteration"),
           glib->bind(a.timeoutSource, "g_timeout_source_new"),
           glib->bind(a.setCallback, "g_source_set_callback"),
           glib->bind(a.attach, "g_source_attach"),
           glib->bind(a.destroySource, "g_source_destroy"),
           glib->bind(a.unrefSource, "g_source_unref"),
           glib->bind(a.hashTableNew, "g_hash_table_new"),
           glib->bind(a.hashTableInsert, "g_hash_table_insert"),
           glib->bind(a.hashTableUnref, "g_hash_table_unref"),
           glib->bind(a.strHash, "g_str_hash"),
           glib->bind(a.strEqual, "g_str_equal"),
           glib->bind(a.listFreeFull, "g_list_free_full"),
           glib->bind(a.errorFree, "g_error_free"),
           glib->bind(a.setLogWriter, "g_log_set_writer_func"),
           glib->bind(a.setPrintHandler, "g_set_print_handler"),
           glib->bind(a.setPrinterrHandler, "g_set_printerr_handler"),
           gio->bind(a.cancellableNew, "g_cancellable_new"),
           gio->bind(a.cancel, "g_cancellable_cancel"),
           gio->bind(a.objectPath, "g_dbus_proxy_get_object_path"),
           gobject->bind(a.objectRef, "g_object_ref"),
           gobject->bind(a.objectUnref, "g_object_unref"),
           secret->bind(a.serviceGet, "secret_service_get"),
           secret->bind(a.serviceGetFinish, "secret_service_get_finish"),
           secret->bind(a.collectionForAlias, "secret_collection_for_alias"),
           secret->bind(a.collectionForAliasFinish, "secret_collection_for_alias_finish"),
           secret->bind(a.collectionLocked, "secret_collection_get_locked"),
           secret->bind(a.search, "secret_collection_search"),
           secret->bind(a.searchFinish, "secret_collection_search_finish"),
           secret->bind(a.itemCreate, "secret_item_create"),
           secret->bind(a.itemCreateFinish, "secret_item_create_finish"),
           secret->bind(a.itemDelete, "secret_item_delete"),
           secret->bind(a.itemDeleteFinish, "secret_item_delete_finish"),
           secret->bind(a.itemLocked, "secret_item_get_locked"),
           secret->bind(a.itemSecret, "secret_item_get_secret"),
           secret->bind(a.valueNew, "secret_value_new"),
           secret->bind(a.valueGet, "secret_value_get"),
           secret->bind(a.valueUnref, "secret_value_unref"),
       }) {
    if (!r) return fail(Error::wrap("keyring", r.error()));
  }
  a.setLogWriter(&quietLog, nullptr, nullptr);
  a.setPrintHandler(&quietPrint);
  a.setPrinterrHandler(&quietPrint);
  return a;
}

// Loaded once per process; a failure to load is kept too, so it is reported the same every time.
const Result<SecretApi>& api() {
  static const Result<SecretApi> loaded = loadApi();
  return loaded;
}

const SecretApi& fn() {
  return *api();
}

Error keyringError(std::string_view what, std::string_view detail) {
  return Error::system(ErrorKind::other,
                       "keyring " + std::string(what) + ": " + std::string(detail));
}

// Takes over a GError; its message names D-Bus objects and errors, never the secret.
Error fromGError(std::string_view what, GError* e) {
  std::string detail = e != nullptr && e->message != nullptr ? e->message : "failed";
  if (e != nullptr) fn().errorFree(e);
  return keyringError(what, detail);
}

// An owned reference to a GObject.
template <class T>
class Object {
 public:
  Object() = default;
  explicit Object(T* p) : p_(p) {}
  Object(Object&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Object& operator=(Object&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Object() {
    if (p_ != nullptr) fn().objectUnref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A list of owned items as searches return it.
class ItemList {
 public:
  explicit ItemList(GList* l) : l_(l) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() {
    if (l_ != nullptr) fn().listFreeFull(l_, fn().objectUnref);
  }
  GList* get() const { return l_; }

 private:
  GList* l_;
};

// Where an asynchronous call leaves its result. It lives on the heap, shared with the callback,
// so that a call given up after its time-out can still complete later without harm.
struct Completion {
  GAsyncResult* result = nullptr;
  ~Completion() {
    if (result != nullptr) fn().objectUnref(result);
  }
};

void onComplete(GObject*, GAsyncResult* r, gpointer data) {
  auto* slot = static_cast<std::shared_ptr<Completion>*>(data);
  (*slot)->result = static_cast<GAsyncResult*>(fn().objectRef(r));
  delete slot;
}

gboolean onTimer(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// Calls of the process run on one private main context, so that nothing else the process does
// is dispatched from here, and the wait for each call can be bounded.
GMainContext* privateContext() {
  static GMainContext* context = fn().contextNew();
  return context;
}

// One operation on the store: a deadline for all its calls, one cancellable, and the private
// context as the thread's default while it runs (libsecret delivers results there).
class Operation {
 public:
  using Clock = std::chrono::steady_clock;
  // A call given up at the deadline has this long to report its cancellation.
  static constexpr std::chrono::milliseconds grace{500};

  // stalled is the store's record that a call of this run went unanswered: once it is set, every
  // later call fails at once, so that a frozen service costs a run one time limit, not one for
  // each of its calls. spent is the time the run's operations have taken so far, slow answers
  // included; an operation may take what is left of the budget, and none at all once it is
  // spent, so that a service that answers every call, only slowly, cannot hold a run either.
  Operation(std::string_view what, std::chrono::milliseconds limit, bool& stalled,
            Clock::duration& spent, std::chrono::milliseconds budget)
      : what_(what),
        start_(Clock::now()),
        deadline_(start_ + std::min<Clock::duration>(limit, budget - spent)),
        cancellable_(fn().cancellableNew()),
        stalled_(stalled),
        spent_(spent),
        exhausted_(spent >= budget) {
    fn().pushContext(privateContext());
  }
  ~Operation() {
    fn().popContext(privateContext());
    spent_ += Clock::now() - start_;
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }
  Error failure(std::string_view detail) const { return keyringError(what_, detail); }
  Error failure(GError* e) const { return fromGError(what_, e); }

  // Starts a call through start(callback, data) and waits for its result until the deadline.
  template <class Start>
  Result<Object<GAsyncResult>> await(Start start) {
    if (stalled_) return fail(failure("an earlier call of this run got no answer in time"));
    if (exhausted_) return fail(failure("the run's time for the keyring is spent"));
    auto slot = std::make_shared<Completion>();
    start(&onComplete, new std::shared_ptr<Completion>(slot));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (!runUntil(*slot, std::max(left, std::chrono::milliseconds(0)))) {
      // The cancelled call normally reports at once; one that does not is left behind.
      fn().cancel(cancellable_.get());
      runUntil(*slot, grace);
      stalled_ = true;
      return fail(failure("no answer in time"));
    }
    return Object<GAsyncResult>(std::exchange(slot->result, nullptr));
  }

 private:
  bool runUntil(const Completion& slot, std::chrono::milliseconds limit) {
    bool expired = false;
    GSource* timer = fn().timeoutSource(static_cast<guint>(limit.count()));
    fn().setCallback(timer, &onTimer, &expired, nullptr);
    fn().attach(timer, privateContext());
    while (slot.result == nullptr && !expired) fn().iterate(privateContext(), TRUE);
    fn().destroySource(timer);
    fn().unrefSource(timer);
    return slot.result != nullptr;
  }

  std::string what_;
  Clock::time_point start_;
  Clock::time_point deadline_;
  Object<GCancellable> cancellable_;
  bool& stalled_;
  Clock::duration& spent_;
  bool exhausted_;
};

// Attributes of a lookup or a new item; the strings must outlive the table.
class Attributes {
 public:
  Attributes() : table_(fn().hashTableNew(fn().strHash, fn().strEqual)) {}
  ~Attributes() { fn().hashTableUnref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  void set(const char* name, const std::string& value) {
    fn().hashTableInsert(table_, const_cast<char*>(name), const_cast<char*>(value.c_str()));
  }
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(const SecretServiceLimits& limits) : limits_(limits) {}

  Result<void> write(std::string_view target, std::string_view user,
                     std::string_view blob) override {
    if (!api()) return fail(api().error());
    Operation op("write", limits_.operation, stalled_, spent_, limits_.run);
    auto collection = defaultCollection(op);
    if (!collection) return fail(collection.error());
    std::string label(target), targetName(target), userName(user);
    Attributes attrs;
    attrs.set("target", targetName);
    attrs.set("username", userName);
    // The value keeps its own copy in libsecret's locked memory and wipes it when freed.
    SecretValue* value =
        fn().valueNew(blob.data(), static_cast<gssize>(blob.size()), "application/octet-stream");
    auto done = op.await([&](GAsyncReadyCallback cb, gpointer data) {
      fn().itemCreate(collection->get(), nullptr, attrs.get(), label.c_str(), value,
                      SECRET_ITEM_CREATE_REPLACE, op.cancellable(), cb, data);
    });
    fn().valueUnref(value);
    if (!done) return fail(done.error());
    GError* e = nullptr;
    Object<SecretItem> item(fn().itemCreateFinish(done->get(), &e));
    if (!item) return fail(op.failure(e));
    auto others = removeOthers(op, target, item.get());
    if (others) return {};
    // The write fails as a whole: its new item goes too, so that no secret stays that the caller,
    // seeing the failure, will never name.
    if (auto undone = erase(op, item.get()); !undone) {
      return fail(Error::join({others.error(), undone.error()}));
    }
    return others;
  }

  Result<std::string> read(std::string_view target) override {
    if (!api()) return fail(api().error());
    Operation op("read", limits_.operation, stalled_, spent_, limits_.run);
    auto items = find(op, target, SECRET_SEARCH_LOAD_SECRETS);
    if (!items) return fail(items.error());
    for (GList* l = (*items)->get(); l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (fn().itemLocked(item)) return fail(op.failure("the item is locked"));
      SecretValue* value = fn().itemSecret(item);
      if (value == nullptr) return fail(op.failure("the secret was not loaded"));
      gsize length = 0;
      const gchar* bytes = fn().valueGet(value, &length);
      std::string out(bytes, length);
      fn().valueUnref(value);
      return out;
    }
    return fail(notFound("read"));
  }

  Result<void> remove(std::string_view target) override {
    if (!api()) return fail(api().error());
    Operation op("remove", limits_.operation, stalled_, spent_, limits_.run);
    return removeAll(op, target);
  }

  bool outOfTime() const override { return stalled_ || spent_ >= limits_.run; }

  // Its own time: neither what the run has spent nor a call that went unanswered before stops
  // it, and what it takes counts towards nothing else.
  Result<void> undoWrite(std::string_view target) override {
    if (!api()) return fail(api().error());
    bool stalled = false;
    Operation::Clock::duration spent{};
    Operation op("remove", limits_.undo, stalled, spent, limits_.undo);
    return removeAll(op, target);
  }

 private:
  static Result<void> removeAll(Operation& op, std::string_view target) {
    auto items = find(op, target, SECRET_SEARCH_NONE);
    if (!items) return fail(items.error());
    if ((*items)->get() == nullptr) return fail(notFound("remove"));
    for (GList* l = (*items)->get(); l != nullptr; l = l->next) {
      if (auto deleted = erase(op, static_cast<SecretItem*>(l->data)); !deleted) return deleted;
    }
    return {};
  }

  static Result<void> erase(Operation& op, SecretItem* item) {
    auto done = op.await([&](GAsyncReadyCallback cb, gpointer data) {
      fn().itemDelete(item, op.cancellable(), cb, data);
    });
    if (!done) return fail(done.error());
    GError* e = nullptr;
    if (!fn().itemDeleteFinish(item, done->get(), &e)) return fail(op.failure(e));
    return {};
  }

  // The target name is the credential's key, as in other credential stores; the service itself
  // replaces only an item with the very same attributes, so an item of the same target with
  // another user name (another client's) would otherwise stay and shadow the new one.
  static Result<void> removeOthers(Operation& op, std::string_view target, SecretItem* kept) {
    auto items = find(op, target, SECRET_SEARCH_NONE);
    if (!items) return fail(items.error());
    std::string keptPath = fn().objectPath(reinterpret_cast<GDBusProxy*>(kept));
    for (GList* l = (*items)->get(); l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (keptPath == fn().objectPath(reinterpret_cast<GDBusProxy*>(item))) continue;
      if (auto deleted = erase(op, item); !deleted) return deleted;
    }
    return {};
  }

  static Error notFound(std::string_view what) {
    return Error::system(ErrorKind::notFound,
                         "keyring " + std::string(what) + ": no such credential");
  }

  // The default collection, refused when it is locked: unlocking it would ask the user.
  static Result<Object<SecretCollection>> defaultCollection(Operation& op) {
    auto got = op.await([&](GAsyncReadyCallback cb, gpointer data) {
      fn().serviceGet(SECRET_SERVICE_OPEN_SESSION, op.cancellable(), cb, data);
    });
    if (!got) return fail(got.error());
    GError* e = nullptr;
    Object<SecretService> service(fn().serviceGetFinish(got->get(), &e));
    if (!service) return fail(op.failure(e));

    auto aliased = op.await([&](GAsyncReadyCallback cb, gpointer data) {
      fn().collectionForAlias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                              op.cancellable(), cb, data);
    });
    if (!aliased) return fail(aliased.error());
    Object<SecretCollection> collection(fn().collectionForAliasFinish(aliased->get(), &e));
    if (e != nullptr) return fail(op.failure(e));
    if (!collection) return fail(op.failure("no default collection"));
    if (fn().collectionLocked(collection.get())) {
      return fail(op.failure("the default collection is locked"));
    }
    return collection;
  }

  // The items of the default collection whose target attribute is the target name. Locked
  // items are found too (nothing is unlocked), so that they are reported rather than missed.
  static Result<std::unique_ptr<ItemList>> find(Operation& op, std::string_view target,
                                                SecretSearchFlags load) {
    auto collection = defaultCollection(op);
    if (!collection) return fail(collection.error());
    std::string targetName(target);
    Attributes attrs;
    attrs.set("target", targetName);
    auto done = op.await([&](GAsyncReadyCallback cb, gpointer data) {
      fn().search(collection->get(), nullptr, attrs.get(),
                  static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | load), op.cancellable(), cb,
                  data);
    });
    if (!done) return fail(done.error());
    GError* e = nullptr;
    GList* found = fn().searchFinish(collection->get(), done->get(), &e);
    if (e != nullptr) return fail(op.failure(e));
    return std::make_unique<ItemList>(found);
  }

  SecretServiceLimits limits_;
  bool stalled_ = false;                // one of the run's calls got no answer in time
  Operation::Clock::duration spent_{};  // what the run's operations have taken
};

}  // namespace

std::unique_ptr<CredentialStore> secretServiceStore(const SecretServiceLimits& limits) {
  return std::make_unique<SecretServiceStore>(limits);
}

}  // namespace posix

std::unique_ptr<CredentialStore> systemCredentialStore() {
  return posix::secretServiceStore({});
}

}  // namespace corvendale::platform
