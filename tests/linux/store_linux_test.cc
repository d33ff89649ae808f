// The Linux record store against fakes of every libsecret and GLib call it
// makes: the arguments of each call (schema, attributes, flags, label,
// content type, the cancellable), the choice among duplicates, locked items,
// prompts, a service that never answers, each failure and its message, the
// resolver of the table and the choice of the session bus. The fakes keep a
// small collection of items and count the objects they hand out, so every
// reference the store takes is seen released.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/nativehost/linux/secret_service_api.h"
#include "internal/nativehost/linux/store_linux.h"
#include "tests/test_support.h"

namespace ostrel {
namespace {

using testing::CallLog;
using testing::CountCalls;
using testing::InOrder;

// The two accepted shapes of a slot: the plain word, and the word with a hyphen and 32 lower-case
// hex digits. InvalidSlotMakesNoCall holds near misses of both.
constexpr std::string_view kSlot = "agent";
constexpr std::string_view kProfileSlot = "agent-0123456789abcdef0123456789abcdef";
// Serves as an attribute value that the fakes compare as text; the fakes do not look for such a
// directory.
constexpr const char* kStorageDir = "/home/u/.config/ostrel/agents";
// Short, so the cases of a silent service end quickly; the fakes that hang
// give up by themselves after kHangLimit, which fails the test.
constexpr std::chrono::milliseconds kTestDeadline{100};
// A hundred times kTestDeadline, so a slow machine does not reach it by accident. A hanging fake
// waits at most this long for its cancellation, and EachFailureHasItsSentence also takes it as the
// upper bound for one operation.
constexpr std::chrono::seconds kHangLimit{10};

// Fake quarks of the error domains the store tells apart.
constexpr GQuark kIoQuark = 101;
// The numbers are arbitrary but must differ from each other, since the store compares domains to
// choose a message. The fake quark functions below return these same values.
constexpr GQuark kDbusQuark = 102;
constexpr GQuark kSecretQuark = 103;
// Given out for the name "ostrel-prompt-refused" alone. A different name gets kOtherQuark, so an
// error made under a wrong name would no longer read as a refused prompt.
constexpr GQuark kPromptQuark = 104;
// A domain the store has no rule for. Errors from it must end in the general sentence of the
// operation that failed.
constexpr GQuark kOtherQuark = 105;
// What secret_service_get_type returns; the store must register its own type with this one as the
// parent.
constexpr GType kParentType = 900;
// What that registration returns. The factory must open the service with this type, otherwise the
// prompt functions of its own class would not be in use.
constexpr GType kRefusingType = 901;

// --- the fake world --------------------------------------------------------------------

// Every object the fakes hand out (bus, service, collection, items, prompts,
// cancellables, tasks), reference-counted.
struct FakeObject {
  // Checked by the fakes where the store could mix up handles, since through the casts a service
  // and a collection are the same C++ type.
  std::string kind;
  std::string path;  // items: the object path
  // The table has no function that takes a further reference, so an object goes from 1 to 0 with
  // one g_object_unref and is deleted there.
  int refs = 1;
  // Atomic because it is set from another thread: the one that made the call is blocked in
  // interrupted() while it waits for this flag.
  std::atomic<bool> cancelled{false};
  // Tasks: what the prompt completion returned.
  GError* taskError = nullptr;
};

// Stands behind SecretValue pointers. The bytes are kept in a std::string with their length, so a
// record with NUL bytes goes through whole.
struct FakeValue {
  std::string bytes;
  std::string contentType;
  int refs = 1;
};

// An item as the service stores it. It is separate from the FakeObject handles of kind "item",
// which refer to it by path: several handles can name one item, and a handle can outlive an item
// that has been removed.
struct FakeItem {
  std::string path;
  std::map<std::string, std::string> attributes;
  std::string label;
  std::string secret;
  std::string contentType = "text/plain";
  bool locked = false;
  // Creation and modification times decide which duplicate is the record. Both default to 1, so
  // items made without times are ordered by their path.
  guint64 created = 1;
  guint64 modified = 1;
  bool survivesDelete = false;  // Delete reports success and leaves it
};

// An error by domain and code, without a text. In the table of EachFailureHasItsSentence a domain
// of 0 has a second meaning: the call hangs instead of failing.
struct Failure {
  GQuark domain = 0;
  gint code = 0;
};

// The state of one test. Each test makes its own and sets up the behaviour it wants; SecretFakes
// then connects it to the function table. Afterwards the test reads what the calls left behind.
struct SecretFake {
  // What the fakes do.
  std::vector<FakeItem> items;
  std::map<std::string, Failure> failOn;  // call name -> the error it returns
  std::string hangOn;                     // this call waits until cancelled
  std::string promptOn;                   // this call meets a prompt and runs the service's prompt_sync
  // Makes the bus call fail with G_IO_ERROR_NOT_FOUND. It is a switch of its own beside failOn,
  // which can give the same call a different error.
  bool busFails = false;
  // The alias lookup then returns null and sets no error. That is a different outcome from a
  // failed lookup and has its own sentence, kMsgNoDefaultCollection.
  bool noDefaultCollection = false;
  bool collectionLocked = false;
  // The registration then returns 0, the invalid type of GObject, and the class initialiser does
  // not run.
  bool registrationFails = false;
  // Another process removes each item between the search and its read; the
  // read then fails as gnome-keyring answers for a removed item's path.
  bool removedBeforeRead = false;
  // The next this many searches fail as one does when an item it found is
  // removed before its proxy is made (gnome-keyring: UnknownMethod).
  int searchesMeetingARemoval = 0;
  // Number in the path of the next created item; it only grows, so created items do not share a
  // path.
  int nextPath = 100;
  // Time of the fake service, raised by one with each save. It starts above the small times of the
  // duplicate cases: after items modified at 4, 5 and 6, a saved one is modified at 11 and is the
  // newest.
  guint64 clock = 10;
  // What they saw.
  CallLog trace;
  // These counters rise when a fake hands something out and fall when it is released. They must be
  // back at zero when SecretFakes ends, so a reference forgotten on an error path shows up in the
  // test that took that path.
  int liveObjects = 0;
  int liveValues = 0;
  int liveTables = 0;
  int liveLists = 0;
  int liveErrors = 0;
  std::vector<std::map<std::string, std::string>> searchAttributes;
  // Filled by creates as well as by searches, in the order of the calls. After a save its indexes
  // no longer run in step with searchAttributes.
  std::vector<const SecretSchema*> schemas;
  std::vector<int> searchFlags;
  // Meant to be compared with null and not followed: the store may have released the objects by
  // the time the test looks.
  std::vector<GCancellable*> cancellables;  // as each call got it
  std::string createdLabel;
  std::string createdContentType;
  // -1 marks a call that has not been made. The flags the store passes include 0, so 0 could not
  // serve for that. The same holds for exitOnClose, where the expected FALSE is also 0.
  int createFlags = -1;
  std::vector<std::string> deletedPaths;
  std::vector<std::string> readPaths;  // items given to load_secret and get_secret
  std::vector<std::string> dismissedPaths;
  // In milliseconds, one entry for each proxy whose default timeout the store sets.
  std::vector<int> proxyTimeouts;
  int exitOnClose = -1;
  std::string aliasAsked;
  int aliasFlags = -1;
  GType openedType = 0;
  int openFlags = -1;
  bool openNamedABus = false;
  SecretServiceClass serviceClass{};  // as the store's class_init left it
  // Guards the change of FakeObject::cancelled together with the condition variable below, so that
  // a cancellation cannot fall between the waiter's check and its sleep.
  std::mutex mutex;
  std::condition_variable cancelledWake;
};
// A global because the table holds plain function pointers. The lambdas that fill them cannot
// capture anything and find their state here. SecretFakes sets and clears it, so one set of fakes
// can be active at a time.
SecretFake* fake = nullptr;

// Needs an installed SecretFakes, since it counts in the state behind fake. The caller, or the
// store it is passed to, owns the single reference.
FakeObject* newObject(std::string kind, std::string path = "") {
  auto* o = new FakeObject;
  o->kind = std::move(kind);
  o->path = std::move(path);
  ++fake->liveObjects;
  return o;
}
// Undoes the casts with which the fakes present a FakeObject as a GLib or libsecret pointer.
FakeObject* object(gpointer p) { return static_cast<FakeObject*>(p); }

// The message is made with strdup and the struct with new because the fake g_error_free releases
// them with free and delete. The fixed text is not part of any expected sentence, so a store that
// passed GLib's text on would fail the comparison.
GError* newError(GQuark domain, gint code) {
  auto* e = new GError;
  e->domain = domain;
  e->code = code;
  e->message = strdup("fake failure");
  ++fake->liveErrors;
  return e;
}

// The pointer goes into the vector, so it holds until an item is added or removed. Null means the
// item is gone, which a handle the store still has may well meet.
FakeItem* itemAt(const std::string& path) {
  for (FakeItem& item : fake->items) {
    if (item.path == path) return &item;
  }
  return nullptr;
}

// The fake hash table is a std::map behind a cast. A copy is returned, so the recorded attributes
// stay readable after the store has released its table.
std::map<std::string, std::string> attributesOf(GHashTable* table) {
  return *reinterpret_cast<std::map<std::string, std::string>*>(table);
}

// The common part of every call that can fail: records the call and its
// cancellable, then fails, hangs until the deadline cancels it, or runs the
// prompt. True when the call must return its error.
bool interrupted(const char* name, GCancellable* cancellable, GError** error) {
  // Recorded before anything can fail, so that the trace shows calls that were cut short as well
  // as those that succeeded.
  fake->trace.push_back(name);
  fake->cancellables.push_back(cancellable);
  // An empty hangOn equals no call name, so nothing hangs unless a test asks for it.
  if (fake->hangOn == name) {
    EXPECT_NE(cancellable, nullptr) << name;
    // Without a cancellable nothing could end the wait, so the call returns at once. The
    // expectation above has already failed the test.
    if (cancellable == nullptr) return true;
    std::unique_lock<std::mutex> lock(fake->mutex);
    // The predicate also covers a cancellation that came before the wait began. If none comes
    // within the limit the fake still goes on and returns a cancelled error, so the test ends with
    // a failure and does not block.
    const bool cancelled = fake->cancelledWake.wait_for(lock, kHangLimit,
                                                        [&] { return object(cancellable)->cancelled.load(); });
    EXPECT_TRUE(cancelled) << name << " was never cancelled";
    *error = newError(kIoQuark, G_IO_ERROR_CANCELLED);
    return true;
  }
  // Looked up with find, since operator[] would add an empty entry and make the call fail the next
  // time. An entry stays in force, so a repeated call fails again.
  if (auto it = fake->failOn.find(name); it != fake->failOn.end()) {
    *error = newError(it->second.domain, it->second.code);
    return true;
  }
  // The service's own class function is called, as libsecret does when a call returns a prompt. It
  // is there only after the store's type has been registered, so prompt tests must get their store
  // from the factory and not from makeStore.
  if (fake->promptOn == name) {
    FakeObject* prompt = newObject("prompt", "/org/freedesktop/secrets/prompt/p1");
    GVariant* result = fake->serviceClass.prompt_sync(nullptr, reinterpret_cast<SecretPrompt*>(prompt), cancellable,
                                                      nullptr, error);
    // Null means the prompt was not answered. The refusing function reports this through error,
    // which the interrupted call then hands back to the store.
    EXPECT_EQ(result, nullptr);
    // The fake made the prompt and gives up its own reference. The refusing function must not
    // release it as well, or the object would be gone already.
    LiveSecretServiceApi().g_object_unref(prompt);
    return true;
  }
  // Nothing stood in the way; the calling fake goes on with its normal result.
  return false;
}

GList* listOf(const std::vector<FakeObject*>& objects) {
  GList* head = nullptr;
  // Built from the last element to the first, because each node is put in front of the list so
  // far. The result has the order of the input.
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
    auto* node = new GList{*it, head, nullptr};
    if (head != nullptr) head->prev = node;
    head = node;
  }
  // An empty result is a null pointer, as in GLib, and is not counted. The fake g_list_free_full
  // likewise skips null, so the two stay balanced.
  if (head != nullptr) ++fake->liveLists;
  return head;
}

// The wanted attributes must be a subset of the item's. That is why a search without a slot finds
// the records of all slots of a storage directory, and an empty set of attributes would match
// everything.
bool matches(const FakeItem& item, const std::map<std::string, std::string>& wanted) {
  for (const auto& [name, value] : wanted) {
    auto it = item.attributes.find(name);
    if (it == item.attributes.end() || it->second != value) return false;
  }
  return true;
}

// The attributes libsecret would store for a record item.
std::map<std::string, std::string> recordAttributes(std::string_view slot, std::string storageDir = kStorageDir) {
  // Three attributes come from the store. The fourth, xdg:schema, is added by libsecret from the
  // schema, and withSchemaName plays that part in the fakes.
  return {{"application", "com.ostrel.native_host"},
          {"slot", std::string(slot)},
          {"storage_dir", std::move(storageDir)},
          {"xdg:schema", "com.ostrel.native_host.Record"}};
}

// Mind the order of the times: modification comes before creation. recordItem("/c/1", "old", 5, 1)
// was modified at 5 and created at 1.
FakeItem recordItem(std::string path, std::string secret, guint64 modified = 1, guint64 created = 1,
                    std::string_view slot = kSlot) {
  FakeItem item;
  item.path = std::move(path);
  item.attributes = recordAttributes(slot);
  item.secret = std::move(secret);
  item.modified = modified;
  item.created = created;
  return item;
}

// With the schema's name matched, a search asks for xdg:schema too.
std::map<std::string, std::string> withSchemaName(std::map<std::string, std::string> attributes,
                                                  const SecretSchema* schema) {
  // Used for the attributes of a search and of a create alike, so what a save stores is what the
  // next search asks for. The map is taken by value; the store's own table is not changed.
  if (schema != nullptr && (schema->flags & SECRET_SCHEMA_DONT_MATCH_NAME) == 0)
    attributes["xdg:schema"] = schema->name;
  return attributes;
}

// Fills all 39 entries of the table, each with a lambda that captures nothing. The calls that can
// fail on the bus go through interrupted(), so a test can make one of them fail or hang by its
// name.
SecretServiceApi fakeApi() {
  SecretServiceApi a;
  // Marks the table as resolved, so that the loader does not open the real libraries over it. The
  // dlopen below turns an attempt to do so into a test failure.
  a.loaded = true;
  a.dlopen = [](const char*, int) noexcept -> void* {
    ADD_FAILURE() << "a faked table is never resolved";
    return nullptr;
  };
  a.g_error_free = [](GError* e) {
    --fake->liveErrors;
    free(e->message);
    delete e;
  };
  // The text is dropped, because the store's answers are compared by their own sentences and the
  // domain and code are what it decides by.
  a.g_error_new_literal = [](GQuark domain, gint code, const gchar*) { return newError(domain, code); };
  a.g_quark_from_static_string = [](const gchar* name) -> GQuark {
    return std::string(name) == "ostrel-prompt-refused" ? kPromptQuark : kOtherQuark;
  };
  a.g_list_free_full = [](GList* list, GDestroyNotify free) {
    if (list != nullptr) --fake->liveLists;
    // The parameter hides the C function of the same name. It must be the table's g_object_unref:
    // search results are objects, and releasing them in another way would leave liveObjects above
    // zero.
    EXPECT_EQ(free, LiveSecretServiceApi().g_object_unref);
    while (list != nullptr) {
      // Read before the node is deleted, since the node holds the link.
      GList* next = list->next;
      free(list->data);
      delete list;
      list = next;
    }
  };
  a.g_hash_table_new = [](GHashFunc hash, GEqualFunc equal) {
    // Only the identity of the two functions is checked: with them GLib compares keys by content,
    // without them by address. The std::map behind the table does its own comparing, so the stubs
    // for both can return constants.
    EXPECT_EQ(hash, LiveSecretServiceApi().g_str_hash);
    EXPECT_EQ(equal, LiveSecretServiceApi().g_str_equal);
    ++fake->liveTables;
    return reinterpret_cast<GHashTable*>(new std::map<std::string, std::string>);
  };
  // Copies key and value, so the fake does not notice how long the store keeps its strings alive.
  a.g_hash_table_insert = [](GHashTable* table, gpointer key, gpointer value) -> gboolean {
    (*reinterpret_cast<std::map<std::string, std::string>*>(table))[static_cast<const char*>(key)] =
        static_cast<const char*>(value);
    return TRUE;
  };
  // A table has one owner here, so the first unref deletes it; there is no count to keep.
  a.g_hash_table_unref = [](GHashTable* table) {
    --fake->liveTables;
    delete reinterpret_cast<std::map<std::string, std::string>*>(table);
  };
  a.g_str_hash = [](gconstpointer) -> guint { return 0; };
  a.g_str_equal = [](gconstpointer, gconstpointer) -> gboolean { return FALSE; };
  a.g_object_unref = [](gpointer p) {
    FakeObject* o = object(p);
    // Catches a release beyond the count before the counters are touched.
    ASSERT_GT(o->refs, 0);
    if (--o->refs == 0) {
      --fake->liveObjects;
      // An error still inside a task belongs to the task. This is the path of a prompt refused
      // without anybody fetching the result; without it liveErrors would stay at 1.
      if (o->taskError != nullptr) LiveSecretServiceApi().g_error_free(o->taskError);
      delete o;
    }
  };
  a.g_type_register_static_simple = [](GType parent, const gchar* name, guint classSize, GClassInitFunc init,
                                       guint instanceSize, GInstanceInitFunc instanceInit, GTypeFlags) -> GType {
    fake->trace.push_back("g_type_register_static_simple");
    EXPECT_EQ(parent, kParentType);
    EXPECT_STRNE(name, "");
    EXPECT_EQ(classSize, sizeof(SecretServiceClass));
    EXPECT_EQ(instanceSize, sizeof(SecretService));
    EXPECT_EQ(instanceInit, nullptr);
    if (fake->registrationFails) return 0;
    // The initialiser runs at once and on a class that starts zeroed. Function pointers that are
    // not null afterwards were therefore set by the store, which the factory test relies on.
    init(&fake->serviceClass, nullptr);
    return kRefusingType;
  };
  a.g_io_error_quark = [] { return kIoQuark; };
  a.g_dbus_error_quark = [] { return kDbusQuark; };
  a.g_cancellable_new = [] { return reinterpret_cast<GCancellable*>(newObject("cancellable")); };
  a.g_cancellable_cancel = [](GCancellable* c) {
    {
      // The flag changes under the mutex. Otherwise the waiter could find it false, the change and
      // the notification could follow, and the waiter would then sleep until kHangLimit.
      const std::lock_guard<std::mutex> lock(fake->mutex);
      object(c)->cancelled.store(true);
    }
    fake->cancelledWake.notify_all();
  };
  a.g_bus_get_sync = [](GBusType type, GCancellable* c, GError** error) -> GDBusConnection* {
    EXPECT_EQ(type, G_BUS_TYPE_SESSION);
    if (interrupted("g_bus_get_sync", c, error)) return nullptr;
    // Comes after interrupted(), so the call is in the trace also when the bus is missing.
    if (fake->busFails) {
      *error = newError(kIoQuark, G_IO_ERROR_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<GDBusConnection*>(newObject("bus"));
  };
  // GLib ends the process by default when a shared bus connection closes. The factory test expects
  // the store to switch that off.
  a.g_dbus_connection_set_exit_on_close = [](GDBusConnection* bus, gboolean exit) {
    EXPECT_EQ(object(bus)->kind, "bus");
    fake->exitOnClose = exit;
  };
  a.g_dbus_proxy_set_default_timeout = [](GDBusProxy*, gint timeout) { fake->proxyTimeouts.push_back(timeout); };
  // The text belongs to the object and is valid as long as the handle is.
  a.g_dbus_proxy_get_object_path = [](GDBusProxy* proxy) -> const gchar* { return object(proxy)->path.c_str(); };
  a.g_dbus_proxy_call = [](GDBusProxy* proxy, const gchar* method, GVariant* parameters, GDBusCallFlags, gint,
                           GCancellable*, GAsyncReadyCallback callback, gpointer) {
    EXPECT_STREQ(method, "Dismiss");
    EXPECT_EQ(parameters, nullptr);
    // No callback means that the dismissal is sent and its reply not waited for. A service that
    // stays silent cannot hold up the refusal.
    EXPECT_EQ(callback, nullptr);
    fake->trace.push_back("Dismiss");
    fake->dismissedPaths.push_back(object(proxy)->path);
  };
  a.g_task_new = [](gpointer, GCancellable*, GAsyncReadyCallback, gpointer) {
    return reinterpret_cast<GTask*>(newObject("task"));
  };
  // The task takes the error over; its counter entry is cleared either by g_task_propagate_pointer
  // and the caller or by the last unref of the task.
  a.g_task_return_error = [](GTask* task, GError* error) { object(task)->taskError = error; };
  // Moves the error out and leaves null in the task, so that the later unref does not free it a
  // second time.
  a.g_task_propagate_pointer = [](GTask* task, GError** error) -> gpointer {
    *error = std::exchange(object(task)->taskError, nullptr);
    return nullptr;
  };
  a.secret_error_get_quark = [] { return kSecretQuark; };
  a.secret_service_get_type = [] { return kParentType; };
  a.secret_service_open_sync = [](GType type, const gchar* busName, SecretServiceFlags flags, GCancellable* c,
                                  GError** error) -> SecretService* {
    // The arguments are noted before interrupted(), so they can be checked even when opening
    // fails.
    fake->openedType = type;
    fake->openFlags = flags;
    fake->openNamedABus = busName != nullptr;
    if (interrupted("secret_service_open_sync", c, error)) return nullptr;
    return reinterpret_cast<SecretService*>(newObject("service"));
  };
  a.secret_collection_for_alias_sync = [](SecretService* service, const gchar* alias, SecretCollectionFlags flags,
                                          GCancellable* c, GError** error) -> SecretCollection* {
    EXPECT_EQ(object(service)->kind, "service");
    fake->aliasAsked = alias;
    fake->aliasFlags = flags;
    if (interrupted("secret_collection_for_alias_sync", c, error)) return nullptr;
    // Null without an error, in contrast to the line above, where an error has been set. The store
    // has to tell the two apart.
    if (fake->noDefaultCollection) return nullptr;
    return reinterpret_cast<SecretCollection*>(newObject("collection", "/org/freedesktop/secrets/collection/login"));
  };
  a.secret_collection_search_sync = [](SecretCollection* collection, const SecretSchema* schema, GHashTable* attributes,
                                       SecretSearchFlags flags, GCancellable* c, GError** error) -> GList* {
    EXPECT_EQ(object(collection)->kind, "collection");
    fake->schemas.push_back(schema);
    fake->searchAttributes.push_back(attributesOf(attributes));
    fake->searchFlags.push_back(flags);
    if (interrupted("secret_collection_search_sync", c, error)) return nullptr;
    // Counts down, so the failures come first and the searches after them succeed. This lets a
    // test place the point at which asking again pays off.
    if (fake->searchesMeetingARemoval > 0) {
      --fake->searchesMeetingARemoval;
      *error = newError(kDbusQuark, G_DBUS_ERROR_UNKNOWN_METHOD);
      return nullptr;
    }
    std::vector<FakeObject*> found;
    // The schema name joins the search here and not in the recorded attributes, which stay as the
    // store passed them.
    const auto wanted = withSchemaName(attributesOf(attributes), schema);
    for (const FakeItem& item : fake->items) {
      // Each hit is a new handle with its own reference, also when the same item was found before.
      // The store has to release the whole list after each search.
      if (matches(item, wanted)) found.push_back(newObject("item", item.path));
    }
    return listOf(found);
  };
  a.secret_item_create_sync = [](SecretCollection* collection, const SecretSchema* schema, GHashTable* attributes,
                                 const gchar* label, SecretValue* value, SecretItemCreateFlags flags, GCancellable* c,
                                 GError** error) -> SecretItem* {
    EXPECT_EQ(object(collection)->kind, "collection");
    fake->schemas.push_back(schema);
    fake->createdLabel = label;
    fake->createFlags = flags;
    const auto* v = reinterpret_cast<const FakeValue*>(value);
    // Read before the call can fail; the value belongs to the store, and the fake takes copies of
    // its contents only.
    fake->createdContentType = v->contentType;
    if (interrupted("secret_item_create_sync", c, error)) return nullptr;
    const auto stored = withSchemaName(attributesOf(attributes), schema);
    FakeItem* target = nullptr;
    if ((flags & SECRET_ITEM_CREATE_REPLACE) != 0) {
      for (FakeItem& item : fake->items) {
        // Replacing needs equal attributes, not a subset, and takes the first match. Further items
        // with the same attributes stay, as duplicates the store has to clear away itself.
        if (item.attributes == stored) {
          target = &item;
          break;
        }
      }
    }
    if (target == nullptr) {
      FakeItem item;
      item.path = "/org/freedesktop/secrets/collection/login/" + std::to_string(fake->nextPath++);
      item.created = fake->clock;
      fake->items.push_back(item);
      // The pointer is taken after push_back, which may move the elements of the vector.
      target = &fake->items.back();
    }
    target->attributes = stored;
    target->label = label;
    target->secret = v->bytes;
    target->contentType = v->contentType;
    // Raised on a replacement too, so the item just written is the newest even if it had been the
    // oldest duplicate. The creation time of a replaced item stays as it was.
    target->modified = ++fake->clock;
    // The store gets a handle it has not asked for and must release it, or liveObjects shows it.
    return reinterpret_cast<SecretItem*>(newObject("item", target->path));
  };
  a.secret_item_load_secret_sync = [](SecretItem* item, GCancellable* c, GError** error) -> gboolean {
    EXPECT_EQ(object(item)->kind, "item");
    fake->readPaths.push_back(object(item)->path);
    if (fake->removedBeforeRead) {
      // This branch does not go through interrupted(), so it records the call itself. It removes
      // the item and then fails, so a second search really finds nothing.
      fake->trace.push_back("secret_item_load_secret_sync");
      std::erase_if(fake->items, [&](const FakeItem& i) { return i.path == object(item)->path; });
      *error = newError(kDbusQuark, G_DBUS_ERROR_UNKNOWN_METHOD);
      return FALSE;
    }
    return !interrupted("secret_item_load_secret_sync", c, error);
  };
  a.secret_item_get_secret = [](SecretItem* item) -> SecretValue* {
    fake->trace.push_back("secret_item_get_secret");
    fake->readPaths.push_back(object(item)->path);
    // This function has no error parameter. A failure is a null result, and the domain and code in
    // failOn play no part.
    if (fake->failOn.count("secret_item_get_secret") > 0) return nullptr;
    const FakeItem* stored = itemAt(object(item)->path);
    // The item may have been removed since the handle was made.
    if (stored == nullptr) return nullptr;
    ++fake->liveValues;
    return reinterpret_cast<SecretValue*>(new FakeValue{stored->secret, stored->contentType});
  };
  a.secret_item_delete_sync = [](SecretItem* item, GCancellable* c, GError** error) -> gboolean {
    if (interrupted("secret_item_delete_sync", c, error)) return FALSE;
    const std::string path = object(item)->path;
    fake->deletedPaths.push_back(path);
    FakeItem* stored = itemAt(path);
    if (stored != nullptr && !stored->survivesDelete) {
      // The index is worked out from the pointer into the vector. After the erase, stored must not
      // be used again; path is a copy and unaffected.
      fake->items.erase(fake->items.begin() + (stored - fake->items.data()));
    }
    // Success is reported even if the item stays or was not there. The store therefore cannot rely
    // on the result and has to search again.
    return TRUE;
  };
  a.secret_collection_get_locked = [](SecretCollection* collection) -> gboolean {
    EXPECT_EQ(object(collection)->kind, "collection");
    fake->trace.push_back("secret_collection_get_locked");
    return fake->collectionLocked;
  };
  a.secret_item_get_locked = [](SecretItem* item) -> gboolean {
    const FakeItem* stored = itemAt(object(item)->path);
    // A removed item counts as not locked, so a lookup after its removal does not turn into a
    // wrong "locked" answer.
    return stored != nullptr && stored->locked;
  };
  // The item must still exist when its times are read, since itemAt is not checked for null here.
  // The removals the fakes simulate take place in the later read or in the search itself.
  a.secret_item_get_created = [](SecretItem* item) -> guint64 { return itemAt(object(item)->path)->created; };
  a.secret_item_get_modified = [](SecretItem* item) -> guint64 { return itemAt(object(item)->path)->modified; };
  a.secret_value_new = [](const gchar* secret, gssize length, const gchar* contentType) -> SecretValue* {
    fake->trace.push_back("secret_value_new");
    // For libsecret a negative length means text up to the first NUL. The store must pass the real
    // size, or a record such as "a\0b\xff" would be cut to one byte.
    EXPECT_GE(length, 0);
    ++fake->liveValues;
    return reinterpret_cast<SecretValue*>(new FakeValue{std::string(secret, static_cast<std::size_t>(length)),
                                                        contentType});
  };
  a.secret_value_get = [](SecretValue* value, gsize* length) -> const gchar* {
    const auto* v = reinterpret_cast<const FakeValue*>(value);
    *length = v->bytes.size();
    // The bytes stay with the value, so the store has to copy them before it releases it.
    return v->bytes.data();
  };
  a.secret_value_unref = [](gpointer value) {
    auto* v = static_cast<FakeValue*>(value);
    if (--v->refs == 0) {
      --fake->liveValues;
      delete v;
    }
  };
  return a;
}

// Installs the fake table and points the fakes at `f` while it lives, and
// checks at the end that every object, value, table, list and error the
// fakes handed out was released.
class SecretFakes {
 public:
  // The table goes in first and the state second; no fake runs in between. The state is the
  // caller's and must outlive this object.
  explicit SecretFakes(SecretFake& f) : table_(fakeApi()) { fake = &f; }
  // The counters are read here, so a store has to be destroyed before. Tests declare the fakes
  // first and the store after them, and C++ destroys them in the reverse order.
  ~SecretFakes() {
    EXPECT_EQ(fake->liveObjects, 0) << "objects not released";
    EXPECT_EQ(fake->liveValues, 0) << "secret values not released";
    EXPECT_EQ(fake->liveTables, 0) << "attribute tables not released";
    EXPECT_EQ(fake->liveLists, 0) << "search results not released";
    EXPECT_EQ(fake->liveErrors, 0) << "errors not released";
    fake = nullptr;
  }
  // A copy would check the counters and clear fake a second time.
  SecretFakes(const SecretFakes&) = delete;
  SecretFakes& operator=(const SecretFakes&) = delete;

 private:
  ScopedSecretServiceApi table_;
};

// The environment variable set (or unset) while it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string at once, since setenv and unsetenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Restores what was there, and tells a variable that was unset from one that was set to the
    // empty string.
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // The pointer is kept and not the text, so the name must outlive the object; the tests pass
  // string literals.
  const char* name_;
  std::optional<std::string> saved_;
};

// A store over a fake service and collection, as the factory makes it.
std::unique_ptr<secretServiceStore> makeStore(std::string storageDir = kStorageDir) {
  // Goes around the factory: no bus, no session and no registered type, so the trace holds just
  // the calls of the operation under test. The store owns both objects and releases them when it
  // is closed or destroyed. Prompts cannot be tested this way, because the class functions are not
  // set.
  return std::make_unique<secretServiceStore>(reinterpret_cast<SecretService*>(newObject("service")),
                                              reinterpret_cast<SecretCollection*>(newObject("collection")),
                                              std::move(storageDir), kTestDeadline);
}

// Turns the three outcomes of a load into one string: a record, no record, or an error with its
// message. One EXPECT_EQ can then tell them apart and print what came instead.
std::string text(const HostResult<std::optional<SecretString>>& loaded) {
  if (!loaded.ok()) return "<error " + loaded.error().Message() + ">";
  if (!loaded.value()) return "<none>";
  // Built from pointer and length, so NUL bytes inside a record are kept in the comparison.
  return std::string(loaded.value()->data(), loaded.value()->size());
}

template <class T>
std::string messageOf(const HostResult<T>& result) {
  // "<ok>" cannot be mistaken for a sentence, as those begin with a capital letter. A test that
  // expects a failure thus also notices an unexpected success.
  return result.ok() ? "<ok>" : result.error().Message();
}

// --- the schema, the label, the session bus --------------------------------------------

TEST(LinuxRecordSchemaTest, NamesThreeStringAttributesAndIsMatchedByName) {
  const SecretSchema& schema = RecordSchema();
  EXPECT_STREQ(schema.name, "com.ostrel.native_host.Record");
  // No flags means that the name is matched. With SECRET_SCHEMA_DONT_MATCH_NAME a search would
  // also find items of other schemas that have the same three attributes.
  EXPECT_EQ(schema.flags, SECRET_SCHEMA_NONE);
  const char* const names[] = {"application", "slot", "storage_dir"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(schema.attributes[i].name, names[i]);
    EXPECT_EQ(schema.attributes[i].type, SECRET_SCHEMA_ATTRIBUTE_STRING);
  }
  // The list of attributes ends at the first null name; libsecret reads up to there.
  EXPECT_EQ(schema.attributes[3].name, nullptr);
  EXPECT_EQ(RecordLabel(kSlot), "Ostrel agent record (agent)");
  EXPECT_EQ(RecordLabel(kProfileSlot), "Ostrel agent record (agent-0123456789abcdef0123456789abcdef)");
}

// A usable configured address wins. If it is unset, empty or asks for autolaunch, the socket "bus"
// in an absolute runtime directory is the fallback, and without that there is no bus. Autolaunch
// counts where it is the method of an entry, also behind a semicolon, but not inside a path such
// as "unix:path=/autolaunch:".
TEST(LinuxSessionBusAddressTest, NeverAutolaunches) {
  struct Case {
    const char* name;
    const char* configured;  // nullptr: unset
    const char* runtimeDir;  // nullptr: unset
    bool socket;             // runtimeDir/bus is a socket of this user
    const char* want;        // nullptr: no bus
  };
  // clang-format off
  const Case cases[] = {
      // name                              configured                               runtime dir         socket want
      {"configured",                       "unix:path=/run/user/1000/bus",          "/run/user/1000",   true,  "unix:path=/run/user/1000/bus"},
      {"configured, no runtime dir",       "unix:abstract=/tmp/dbus-x,guid=1",      nullptr,            false, "unix:abstract=/tmp/dbus-x,guid=1"},
      {"unset, runtime socket",            nullptr,                                 "/run/user/1000",   true,  "unix:path=/run/user/1000/bus"},
      {"empty, runtime socket",            "",                                      "/run/user/1000/",  true,  "unix:path=/run/user/1000/bus"},
      {"unset, no socket",                 nullptr,                                 "/run/user/1000",   false, nullptr},
      {"unset, no runtime dir",            nullptr,                                 nullptr,            true,  nullptr},
      {"unset, relative runtime dir",      nullptr,                                 "run/user/1000",    true,  nullptr},
      {"autolaunch",                       "autolaunch:",                           nullptr,            false, nullptr},
      {"autolaunch, runtime socket",       "autolaunch:scope=*user",                "/run/user/1000",   true,  "unix:path=/run/user/1000/bus"},
      {"autolaunch among others",          "unix:path=/x;autolaunch:",              nullptr,            false, nullptr},
      {"autolaunch-like name is not",      "unix:path=/autolaunch:",                nullptr,            false, "unix:path=/autolaunch:"},
      {"runtime dir escaped",              nullptr,                                 "/run/a b;c%",      true,  "unix:path=/run/a%20b%3bc%25/bus"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    const std::optional<std::string> got =
        SessionBusAddress(c.configured ? std::optional<std::string_view>(c.configured) : std::nullopt,
                          c.runtimeDir ? std::optional<std::string_view>(c.runtimeDir) : std::nullopt,
                          [&](const std::string& path) {
                            // Answers for the file system, so the cases need no real directories.
                            // It gives the same answer for whichever path is asked and notes the
                            // path.
                            asked.push_back(path);
                            return c.socket;
                          });
    // The runtime directory is escaped where D-Bus addresses have their own syntax: "/run/a b;c%"
    // gives "/run/a%20b%3bc%25", or the semicolon would start a second address. A slash at the end
    // is not doubled.
    EXPECT_EQ(got.value_or("<none>"), c.want ? c.want : "<none>");
    // What is probed is the socket itself and not the runtime directory.
    for (const std::string& path : asked) EXPECT_EQ(path.substr(path.size() - 4), "/bus");
  }
}

// UseSessionBus against the real file system: only a socket is taken.
TEST(LinuxSessionBusAddressTest, UseSessionBusTakesOnlyARuntimeSocket) {
  // The process id in the name keeps test runs that happen at the same time out of each other's
  // directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("ostrel-bus-" + std::to_string(::getpid()));
  // A directory left by an earlier process with the same id would spoil the first expectation,
  // which needs an empty place.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string socketPath = (dir / "bus").string();
  const ScopedEnv runtime("XDG_RUNTIME_DIR", dir.c_str());
  {
    // Lives for this block alone. Its destructor also undoes the address that a successful
    // UseSessionBus writes into the environment.
    const ScopedEnv unset("DBUS_SESSION_BUS_ADDRESS", nullptr);
    EXPECT_EQ(messageOf(UseSessionBus()), kMsgNoSessionBus);  // nothing there
    // Nothing may have been created at the path by the refused attempt.
    ASSERT_TRUE(testing::ReadWholeFile(socketPath) == std::nullopt);
    {
      std::FILE* f = std::fopen(socketPath.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
    EXPECT_EQ(messageOf(UseSessionBus()), kMsgNoSessionBus);  // a plain file
    // bind does not take over an existing name, so the plain file has to go first.
    std::filesystem::remove(socketPath);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field is copied, and the struct starts zeroed, so the path keeps its
    // terminating NUL.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket in the file system. There is no listen and no connection:
    // UseSessionBus has to accept the path for what it is, without talking to it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(messageOf(UseSessionBus()), "<ok>");
    // The choice is passed on through the environment, where GLib looks for the address when it
    // connects.
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), ("unix:path=" + socketPath).c_str());
    ::close(fd);
  }
  {
    const ScopedEnv autolaunch("DBUS_SESSION_BUS_ADDRESS", "autolaunch:");
    // With the socket still there the autolaunch address would be passed over in its favour and
    // the call would succeed.
    std::filesystem::remove(socketPath);
    EXPECT_EQ(messageOf(UseSessionBus()), kMsgNoSessionBus);
    // A refusal leaves the variable as it was.
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "autolaunch:");
  }
  std::filesystem::remove_all(dir);
}

// --- the table's resolver ---------------------------------------------------------------

std::vector<std::pair<std::string, int>>* opened = nullptr;
std::string missingFunction;

// Runs against the libraries installed on the machine, so it fails where one of them or a function
// in it is missing. It is the check that the names the resolver asks for really exist, which the
// fakes cannot show.
TEST(LinuxSecretServiceApiTest, ResolvesEveryEntryFromTheRealLibraries) {
  std::vector<std::pair<std::string, int>> seen;
  // Reached through a global, as the replacement for dlopen is a plain function pointer and cannot
  // capture the local vector.
  opened = &seen;
  SecretServiceApi fresh;
  fresh.dlopen = [](const char* name, int flags) noexcept {
    opened->emplace_back(name, flags);
    return ::dlopen(name, flags);
  };
  const ScopedSecretServiceApi table(fresh);
  ASSERT_EQ(messageOf(LoadSecretServiceApi()), "<ok>");
  opened = nullptr;
  // The order is part of the expectation. RTLD_NOW brings unresolved symbols to light at load
  // time, and RTLD_LOCAL keeps the libraries' symbols out of later lookups by other libraries.
  const std::vector<std::pair<std::string, int>> want = {{"libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL},
                                                         {"libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL},
                                                         {"libgobject-2.0.so.0", RTLD_NOW | RTLD_LOCAL},
                                                         {"libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL}};
  EXPECT_EQ(seen, want);
  const SecretServiceApi& a = LiveSecretServiceApi();
  EXPECT_TRUE(a.loaded);
  // Every function pointer of the table, found: the table is pointers from
  // g_error_free to its end.
  const auto* first = reinterpret_cast<const char*>(&a.g_error_free);
  // The walk relies on the layout of the table: everything from g_error_free to the end must be a
  // pointer. A member of another kind has to be placed before it.
  const auto* end = reinterpret_cast<const char*>(&a) + sizeof a;
  int entries = 0;
  for (const char* p = first; p < end; p += sizeof(void*), ++entries) {
    void* entry = nullptr;
    // The bytes are copied, since reading entries of different function pointer types through a
    // void** would break the aliasing rules.
    std::memcpy(&entry, p, sizeof entry);
    EXPECT_NE(entry, nullptr) << "entry " << entries;
  }
  // Has to be raised when a function is added to the table, and fakeApi needs an entry for it at
  // the same time.
  EXPECT_EQ(entries, 39);
  // Once loaded, the libraries are not opened again.
  seen.clear();
  // A second load that opened a library again would be recorded here.
  opened = &seen;
  ASSERT_TRUE(LoadSecretServiceApi().ok());
  EXPECT_TRUE(seen.empty());
  opened = nullptr;
}

// Covers both ways to fail, a library that does not open and a symbol that is not found, in the
// first as well as in a later library. Either gives the same answer, and the table must not count
// as loaded with part of its entries filled.
TEST(LinuxSecretServiceApiTest, MissingLibraryOrFunctionIsAClearAnswer) {
  struct Case {
    const char* name;
    const char* missingLibrary;   // dlopen fails for it
    const char* missingFunction;  // dlsym fails for it
  };
  // clang-format off
  const Case cases[] = {
      {"no libsecret",                  "libsecret-1.so.0", ""},
      {"no gio",                        "libgio-2.0.so.0",  ""},
      {"a libsecret function missing",  "",                 "secret_item_get_modified"},
      {"a glib function missing",       "",                 "g_error_free"},
  };
  // clang-format on
  static const Case* current = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Static, so that the two lambdas below can use it without capturing.
    current = &c;
    SecretServiceApi fresh;
    fresh.dlopen = [](const char* name, int flags) noexcept -> void* {
      // An empty name equals no library, so the cases of a missing function open all of them for
      // real. The same holds for the symbol names below.
      return std::string(name) == current->missingLibrary ? nullptr : ::dlopen(name, flags);
    };
    fresh.dlsym = [](void* library, const char* name) noexcept -> void* {
      return std::string(name) == current->missingFunction ? nullptr : ::dlsym(library, name);
    };
    const ScopedSecretServiceApi table(fresh);
    const HostResult<void> loaded = LoadSecretServiceApi();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().Code(), kStorageUnavailable);
    EXPECT_EQ(loaded.error().Message(), kMsgNoLibsecret);
    // Stays false, so a later call tries again and does not run with null pointers.
    EXPECT_FALSE(LiveSecretServiceApi().loaded);
    // The factory says the same, before anything else.
    const HostResult<std::unique_ptr<Store>> store = NewSecretServiceStore(HostConfig{{}, kStorageDir});
    EXPECT_EQ(messageOf(store), kMsgNoLibsecret);
  }
  current = nullptr;
}

// --- the factory ---------------------------------------------------------------------------

TEST(LinuxNewSecretServiceStoreTest, ConnectsOpensASessionAndTakesTheDefaultCollection) {
  SecretFake f;
  // A configured address spares the test a runtime socket. It leads nowhere, so a connection made
  // past the fakes would not reach the user's own bus.
  const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  {
    // Inside its own block, so that the counters are checked and the table is taken out before the
    // environment is looked at below.
    SecretFakes fakes(f);
    HostResult<std::unique_ptr<Store>> store = NewSecretServiceStore(HostConfig{{}, kStorageDir}, kTestDeadline);
    ASSERT_TRUE(store.ok()) << store.error().Message();
    EXPECT_EQ(store.value()->Name(), "linux-secret-service");
    // The type is needed to open the service, the bus has to be there before the service, and the
    // alias is looked up through the service.
    EXPECT_TRUE(InOrder(f.trace, {"g_type_register_static_simple", "g_bus_get_sync", "secret_service_open_sync",
                                  "secret_collection_for_alias_sync"}));
    EXPECT_EQ(f.exitOnClose, FALSE);
    EXPECT_EQ(f.openedType, kRefusingType);
    // The session is opened here and not at the first secret, so a service that refuses one is
    // reported by the factory.
    EXPECT_EQ(f.openFlags, SECRET_SERVICE_OPEN_SESSION);
    EXPECT_FALSE(f.openNamedABus);
    EXPECT_EQ(f.aliasAsked, "default");
    EXPECT_EQ(f.aliasFlags, SECRET_COLLECTION_NONE);
    // kTestDeadline in milliseconds, set on two proxies, so calls that libsecret makes through
    // them do not fall back to the longer default of GDBus.
    EXPECT_EQ(f.proxyTimeouts, (std::vector<int>{100, 100}));
    for (GCancellable* c : f.cancellables) EXPECT_NE(c, nullptr);
    // The class's prompt functions are the store's own.
    EXPECT_NE(f.serviceClass.prompt_sync, nullptr);
    EXPECT_NE(f.serviceClass.prompt_async, nullptr);
    EXPECT_NE(f.serviceClass.prompt_finish, nullptr);
    // The store searches the collection the factory resolved, with the
    // configuration's storage_dir.
    EXPECT_TRUE(store.value()->Status(kSlot).ok());
    // Status needs one search and nothing more, so the attributes at index 0 are those of this
    // call.
    ASSERT_EQ(f.searchAttributes.size(), 1u);
    EXPECT_EQ(f.searchAttributes[0].at("storage_dir"), kStorageDir);
    EXPECT_TRUE(store.value()->Close().ok());
  }
  // A configured address that was usable is left untouched by the factory.
  EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/nonexistent/bus");
}

// The causes are told apart by where and how the call fails. A hang and G_DBUS_ERROR_NO_REPLY both
// become the timeout sentence, an unknown error from the service becomes kMsgNoSecretService, and
// a null collection without an error has its own.
TEST(LinuxNewSecretServiceStoreTest, EachCauseHasItsSentence) {
  struct Case {
    const char* name;
    // A plain function pointer that sets up the fault on a fresh SecretFake.
    void (*change)(SecretFake&);
    std::string_view message;
  };
  // clang-format off
  const Case cases[] = {
      // name                                change                                                                                          message
      {"type cannot be registered",          [](SecretFake& f) { f.registrationFails = true; },                                              kMsgNoLibsecret},
      {"no bus",                             [](SecretFake& f) { f.busFails = true; },                                                       kMsgNoSessionBus},
      {"bus never answers",                  [](SecretFake& f) { f.hangOn = "g_bus_get_sync"; },                                             kMsgSecretServiceTimeout},
      {"no provider",                        [](SecretFake& f) { f.failOn["secret_service_open_sync"] = {kDbusQuark, G_DBUS_ERROR_SERVICE_UNKNOWN}; }, kMsgNoSecretService},
      {"provider has no owner",              [](SecretFake& f) { f.failOn["secret_service_open_sync"] = {kDbusQuark, G_DBUS_ERROR_NAME_HAS_NO_OWNER}; }, kMsgNoSecretService},
      {"session refused",                    [](SecretFake& f) { f.failOn["secret_service_open_sync"] = {kOtherQuark, 1}; },                 kMsgNoSecretService},
      {"provider never answers",             [](SecretFake& f) { f.hangOn = "secret_service_open_sync"; },                                   kMsgSecretServiceTimeout},
      {"provider answers too late",          [](SecretFake& f) { f.failOn["secret_service_open_sync"] = {kDbusQuark, G_DBUS_ERROR_NO_REPLY}; }, kMsgSecretServiceTimeout},
      {"no default collection",              [](SecretFake& f) { f.noDefaultCollection = true; },                                            kMsgNoDefaultCollection},
      {"alias lookup fails",                 [](SecretFake& f) { f.failOn["secret_collection_for_alias_sync"] = {kOtherQuark, 1}; },         kMsgNoSecretService},
      {"alias lookup never answered",        [](SecretFake& f) { f.hangOn = "secret_collection_for_alias_sync"; },                           kMsgSecretServiceTimeout},
  };
  // clang-format on
  const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecretFake f;
    c.change(f);
    // Installed anew for each case, so its destructor checks after each failure that what had been
    // acquired up to that point was released: when the alias lookup fails, for example, the bus
    // and the service.
    SecretFakes fakes(f);
    const HostResult<std::unique_ptr<Store>> store = NewSecretServiceStore(HostConfig{{}, kStorageDir}, kTestDeadline);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().Code(), kStorageUnavailable);
    EXPECT_EQ(store.error().Message(), c.message);
  }
}

TEST(LinuxNewSecretServiceStoreTest, NoBusAddressMeansNoConnectionAttempt) {
  SecretFake f;
  const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "autolaunch:");
  // Without a runtime directory there is no fallback from the autolaunch address, so the factory
  // has to give up before it connects.
  const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  SecretFakes fakes(f);
  EXPECT_EQ(messageOf(NewSecretServiceStore(HostConfig{{}, kStorageDir}, kTestDeadline)), kMsgNoSessionBus);
  EXPECT_EQ(CountCalls(f.trace, "g_bus_get_sync"), 0u);
}

// --- the operations ----------------------------------------------------------------------------

// Every search: the record schema (name matched), exactly the three
// attributes, SECRET_SEARCH_ALL and nothing that unlocks or loads secrets, and
// a cancellable.
void expectRecordSearches(const SecretFake& f, std::string_view slot, const std::string& storageDir = kStorageDir) {
  // Loops over the searches that were made; with none it checks nothing, so the caller has to know
  // that there were some.
  for (std::size_t i = 0; i < f.searchAttributes.size(); ++i) {
    SCOPED_TRACE("search " + std::to_string(i));
    EXPECT_EQ(f.schemas[i], &RecordSchema());
    const std::map<std::string, std::string> want = {
        {"application", "com.ostrel.native_host"}, {"slot", std::string(slot)}, {"storage_dir", storageDir}};
    // Equality and not a subset: an extra attribute would narrow the search and hide records that
    // were saved without it. The schema name is missing here because libsecret adds it.
    EXPECT_EQ(f.searchAttributes[i], want);
    EXPECT_EQ(f.searchFlags[i], SECRET_SEARCH_ALL);
    // Unlocking could put up a prompt, and loading would fetch the secrets of duplicates that are
    // not the record.
    EXPECT_EQ(f.searchFlags[i] & (SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), 0);
  }
  for (GCancellable* c : f.cancellables) EXPECT_NE(c, nullptr);
}

TEST(LinuxSecretServiceStoreTest, RoundTrip) {
  // A text with a two-byte UTF-8 letter, a long one of 65536 bytes, and four bytes with a NUL and
  // an ff, which is not valid UTF-8. The length of the last one is given because the literal would
  // otherwise end at the NUL.
  const std::string records[] = {"{\"label\":\"first \xc3\xa9\"}", std::string(65536, 'x'), std::string("a\0b\xff", 4)};
  for (std::string_view slot : {kSlot, kProfileSlot}) {
    SCOPED_TRACE(slot);
    SecretFake f;
    SecretFakes fakes(f);
    auto store = makeStore();
    EXPECT_FALSE(store->Status(slot).value());
    EXPECT_EQ(text(store->Load(slot)), "<none>");
    // Removing a record that does not exist is a success, so a caller need not ask for the status
    // first.
    EXPECT_TRUE(store->Delete(slot).ok());
    for (const std::string& record : records) {
      ASSERT_TRUE(store->Save(slot, record).ok());
      EXPECT_TRUE(store->Status(slot).value());
      EXPECT_EQ(text(store->Load(slot)), record);
      // The second and third save must replace the item of the first and not add another.
      ASSERT_EQ(f.items.size(), 1u);
      EXPECT_EQ(f.items[0].secret, record);
    }
    EXPECT_EQ(f.createdLabel, RecordLabel(slot));
    EXPECT_EQ(f.createdContentType, "text/plain");
    EXPECT_EQ(f.createFlags, SECRET_ITEM_CREATE_REPLACE);
    // The attributes as stored, with the schema's name among them, so the next search by name
    // finds the item.
    EXPECT_EQ(f.items[0].attributes, recordAttributes(slot));
    EXPECT_TRUE(store->Delete(slot).ok());
    EXPECT_TRUE(f.items.empty());
    EXPECT_FALSE(store->Status(slot).value());
    expectRecordSearches(f, slot);
    EXPECT_EQ(CountCalls(f.trace, "Dismiss"), 0u);
  }
}

TEST(LinuxSecretServiceStoreTest, InstallationsDoNotSeeEachOther) {
  SecretFake f;
  SecretFakes fakes(f);
  // Both stores work on the same fake collection and differ in their storage_dir, which is the
  // attribute that has to keep their records apart.
  auto first = makeStore("/a");
  auto second = makeStore("/b");
  ASSERT_TRUE(first->Save(kSlot, "{\"a\":1}").ok());
  EXPECT_FALSE(second->Status(kSlot).value());
  ASSERT_TRUE(second->Save(kSlot, "{\"b\":2}").ok());
  EXPECT_EQ(f.items.size(), 2u);
  EXPECT_EQ(text(first->Load(kSlot)), "{\"a\":1}");
  // The item of the first store has the same slot and must survive.
  ASSERT_TRUE(second->Delete(kSlot).ok());
  EXPECT_EQ(text(first->Load(kSlot)), "{\"a\":1}");
  // An item with the three attributes but not the schema's name is not a record.
  FakeItem byHand = recordItem("/by/hand", "{\"hand\":1}", 50, 50);
  byHand.attributes.erase("xdg:schema");
  f.items.push_back(byHand);
  EXPECT_FALSE(second->Status(kSlot).value());
  EXPECT_EQ(text(first->Load(kSlot)), "{\"a\":1}");
}

// The installer's removal of an installation's records: every slot of its
// storage_dir and nothing else, refused whole while anything is locked.
TEST(LinuxSecretServiceStoreTest, DeleteAllTakesEverySlotOfItsStorageDirOnly) {
  struct Case {
    const char* name;
    bool collectionLocked;
    bool itemLocked;
    bool survives;
    std::string message;  // empty: removes both of its items
  };
  // clang-format off
  const Case cases[] = {
      {"unlocked",            false, false, false, ""},
      {"collection locked",   true,  false, false, std::string(kMsgSecretServiceLocked)},
      {"an item locked",      false, true,  false, std::string(kMsgSecretServiceLocked)},
      {"an item stays",       false, false, true,  std::string(kMsgCannotRemoveSecretRecord)},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecretFake f;
    SecretFakes fakes(f);
    f.collectionLocked = c.collectionLocked;
    f.items = {recordItem("/a", "{}", 1, 1, kSlot), recordItem("/b", "{}", 1, 1, kProfileSlot),
               recordItem("/other", "{}")};
    // The lock and the refusal to go are put on the second item, so a removal that goes through
    // them one by one without looking ahead would already have taken the first.
    f.items[1].locked = c.itemLocked;
    f.items[1].survivesDelete = c.survives;
    // Same schema and slot as "/a", another directory. It has to be left alone in every case.
    f.items[2].attributes["storage_dir"] = "/another/installation";
    auto store = makeStore();
    // Looks at the collection alone: with just an item locked it still answers ok, and DeleteAll
    // is what finds that item.
    EXPECT_EQ(messageOf(store->CheckUnlocked()), c.collectionLocked ? kMsgSecretServiceLocked : "<ok>");
    auto removed = store->DeleteAll();
    if (c.message.empty()) {
      ASSERT_TRUE(removed.ok());
      EXPECT_EQ(removed.value(), 2u);
      ASSERT_EQ(f.items.size(), 1u);
      EXPECT_EQ(f.items[0].path, "/other");
      // Searched without a slot, then again to see nothing is left.
      ASSERT_EQ(f.searchAttributes.size(), 2u);
      EXPECT_EQ(f.searchAttributes[0].count("slot"), 0u);
      EXPECT_EQ(f.searchAttributes[0].at("storage_dir"), kStorageDir);
      // With nothing left to remove it succeeds again, so the removal can be repeated.
      EXPECT_EQ(messageOf(store->DeleteAll()), "<ok>");
    } else {
      ASSERT_FALSE(removed.ok());
      EXPECT_EQ(removed.error().Message(), c.message);
      if (c.collectionLocked || c.itemLocked) {
        // The locks are looked at before the first delete. With one item locked, the unlocked "/a"
        // stays as well.
        EXPECT_EQ(f.items.size(), 3u);  // nothing removed
      }
    }
  }
}

TEST(LinuxSecretServiceStoreTest, InvalidSlotMakesNoCall) {
  SecretFake f;
  SecretFakes fakes(f);
  auto store = makeStore();
  // Near misses of the two valid forms: empty, a capital letter, a hyphen without digits, capitals
  // among the hex digits, and a newline at the end that a loose match might let through.
  for (std::string_view slot : {"", "Agent", "agent-", "agent-0123456789ABCDEF0123456789abcdef", "agent\n"}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(store->Status(slot).error().Code(), kInvalidMessage);
    EXPECT_EQ(store->Load(slot).error().Code(), kInvalidMessage);
    EXPECT_EQ(store->Save(slot, "{}").error().Code(), kInvalidMessage);
    EXPECT_EQ(store->Delete(slot).error().Code(), kInvalidMessage);
  }
  // The slot is checked before the store does anything, so neither the service nor the secret
  // value functions are touched.
  EXPECT_TRUE(f.trace.empty());
}

// Among duplicates the record is the newest by modification, then creation,
// then object path; a save keeps exactly that one and removes the rest.
TEST(LinuxSecretServiceStoreTest, DuplicatesNewestWinsAndSaveRemovesTheRest) {
  // Paths are compared as text: "/c/9" is greater than "/c/10" because 9 comes after 1, though the
  // number is smaller. What matters is that the choice is the same each time, not which item it
  // falls on.
  struct Case {
    const char* name;
    std::vector<FakeItem> items;
    const char* want;
  };
  // clang-format off
  const Case cases[] = {
      {"newest modification", {recordItem("/c/1", "old", 5, 1), recordItem("/c/2", "new", 7, 1), recordItem("/c/3", "mid", 6, 9)}, "new"},
      {"then newest creation", {recordItem("/c/1", "old", 5, 1), recordItem("/c/2", "new", 5, 2)},                               "new"},
      {"then greatest path",   {recordItem("/c/9", "new", 5, 1), recordItem("/c/10", "old", 5, 1)},                              "new"},
      {"one item",             {recordItem("/c/1", "only", 1, 1)},                                                               "only"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecretFake f;
    f.items = c.items;
    SecretFakes fakes(f);
    auto store = makeStore();
    EXPECT_EQ(text(store->Load(kSlot)), c.want);
    // Both reads of the secret name the same, newest, item.
    ASSERT_EQ(f.readPaths.size(), 2u);
    EXPECT_EQ(f.readPaths[0], f.readPaths[1]);
  }
  SecretFake f;
  // The replaced item is "/c/1", the first match and not the newest. It gets the time 11 and so
  // outranks the items from 6 and 4.
  f.items = {recordItem("/c/1", "a", 5, 1), recordItem("/c/2", "b", 6, 1), recordItem("/c/3", "c", 4, 1)};
  SecretFakes fakes(f);
  auto store = makeStore();
  ASSERT_TRUE(store->Save(kSlot, "{\"saved\":1}").ok());
  ASSERT_EQ(f.items.size(), 1u);
  EXPECT_EQ(f.items[0].secret, "{\"saved\":1}");
  EXPECT_EQ(f.deletedPaths.size(), 2u);
  // The new record is written before the old ones go, so a failed create costs nothing. The second
  // search finds the duplicates after the write, and the two deletes take all but the newest.
  const CallLog want = {"secret_collection_search_sync", "secret_value_new",        "secret_item_create_sync",
                        "secret_collection_search_sync", "secret_item_delete_sync", "secret_item_delete_sync"};
  EXPECT_EQ(f.trace, want);
  EXPECT_EQ(text(store->Load(kSlot)), "{\"saved\":1}");
  // Delete removes every duplicate.
  f.items.push_back(recordItem("/c/7", "x", 1, 1));
  ASSERT_TRUE(store->Delete(kSlot).ok());
  EXPECT_TRUE(f.items.empty());
}

// A locked item is listed but never read, replaced or removed, and nothing is
// unlocked: no prompt is asked for.
TEST(LinuxSecretServiceStoreTest, LockedItemIsRefusedWithoutAPrompt) {
  SecretFake f;
  f.items = {recordItem("/c/1", "{\"v\":1}")};
  f.items[0].locked = true;
  SecretFakes fakes(f);
  auto store = makeStore();
  // Existence can be told without opening the item, so a locked record still counts as there.
  EXPECT_TRUE(store->Status(kSlot).value());
  EXPECT_EQ(messageOf(store->Load(kSlot)), kMsgSecretServiceLocked);
  EXPECT_EQ(messageOf(store->Save(kSlot, "{\"v\":2}")), kMsgSecretServiceLocked);
  EXPECT_EQ(messageOf(store->Delete(kSlot)), kMsgSecretServiceLocked);
  EXPECT_EQ(f.items.size(), 1u);
  EXPECT_EQ(f.items[0].secret, "{\"v\":1}");
  for (const char* call : {"secret_item_load_secret_sync", "secret_item_create_sync", "secret_item_delete_sync",
                           "secret_value_new", "Dismiss"}) {
    // Not even the secret value is made for a save that will be refused, so the record is not
    // copied needlessly.
    EXPECT_EQ(CountCalls(f.trace, call), 0u) << call;
  }
  expectRecordSearches(f, kSlot);
}

// A prompt the service returns (for an unlock, or a confirmation) is
// dismissed, and the call fails as locked.
TEST(LinuxSecretServiceStoreTest, PromptIsDismissedAndFails) {
  struct Case {
    const char* call;
    // Whether a record is there beforehand. Loading and deleting need one to reach the call in
    // question; the create is tested without one.
    bool existing;
    int op;  // 0 load, 1 save, 2 delete
  };
  const Case cases[] = {
      {"secret_item_create_sync", false, 1},
      {"secret_item_delete_sync", true, 2},
      {"secret_item_load_secret_sync", true, 0},
  };
  const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    SecretFake f;
    if (c.existing) f.items = {recordItem("/c/1", "{\"v\":1}")};
    f.promptOn = c.call;
    SecretFakes fakes(f);
    // The factory installs the refusing prompt functions.
    HostResult<std::unique_ptr<Store>> store = NewSecretServiceStore(HostConfig{{}, kStorageDir}, kTestDeadline);
    ASSERT_TRUE(store.ok());
    std::string message;
    if (c.op == 0) message = messageOf(store.value()->Load(kSlot));
    if (c.op == 1) message = messageOf(store.value()->Save(kSlot, "{}"));
    if (c.op == 2) message = messageOf(store.value()->Delete(kSlot));
    EXPECT_EQ(message, kMsgSecretServiceLocked);
    // Exactly one dismissal, for the prompt that interrupted() made. An undismissed prompt would
    // stay open at the service.
    EXPECT_EQ(f.dismissedPaths, std::vector<std::string>{"/org/freedesktop/secrets/prompt/p1"});
    EXPECT_TRUE(InOrder(f.trace, {c.call, "Dismiss"}));
  }
}

// libsecret's asynchronous calls (which its *_sync calls run on a private
// main loop) reach the prompt through prompt_async and prompt_finish.
TEST(LinuxSecretServiceStoreTest, AsynchronousPromptIsDismissedAndFails) {
  SecretFake f;
  const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  SecretFakes fakes(f);
  HostResult<std::unique_ptr<Store>> store = NewSecretServiceStore(HostConfig{{}, kStorageDir}, kTestDeadline);
  ASSERT_TRUE(store.ok());
  FakeObject* prompt = newObject("prompt", "/prompt/async");
  // There is no callback, so the result is not fetched by anyone. The refusal still has to make
  // its task, hand it the error and release it, and the counters show whether it did.
  f.serviceClass.prompt_async(nullptr, reinterpret_cast<SecretPrompt*>(prompt), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(f.dismissedPaths, std::vector<std::string>{"/prompt/async"});
  // The task the refusal returned its error through is released already (the
  // fakes count it); a task as libsecret hands it to prompt_finish:
  FakeObject* task = newObject("task");
  // Set by hand to the state in which g_task_return_error leaves a task, so prompt_finish is
  // tested on its own.
  task->taskError = newError(kPromptQuark, 1);
  GError* error = nullptr;
  EXPECT_EQ(f.serviceClass.prompt_finish(nullptr, reinterpret_cast<GAsyncResult*>(task), &error), nullptr);
  // prompt_finish passes the error on to the caller, who then owns it; the task no longer has it
  // and does not free it again.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, kPromptQuark);
  LiveSecretServiceApi().g_error_free(error);
  LiveSecretServiceApi().g_object_unref(task);
  // The test made the task and the prompt itself and gives up both references here, before the
  // fakes count.
  LiveSecretServiceApi().g_object_unref(prompt);
}

// Delete succeeds only when a fresh search finds nothing.
TEST(LinuxSecretServiceStoreTest, DeleteChecksTheItemIsGone) {
  // A delete that reports success while the item is still there must not be taken as done. Why it
  // is still there decides the sentence.
  struct Case {
    const char* name;
    bool lockedAfter;  // the survivor reads as locked when searched again
    std::string_view message;
  };
  const Case cases[] = {
      {"item survives", false, kMsgCannotRemoveSecretRecord},
      {"locked item survives", true, kMsgSecretServiceLocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecretFake f;
    f.items = {recordItem("/c/1", "{}")};
    f.items[0].survivesDelete = true;
    SecretFakes fakes(f);
    auto store = makeStore();
    // Locked between the two searches: this delete reports success, leaves
    // the item and locks it.
    std::optional<ScopedSecretServiceOverride<decltype(SecretServiceApi::secret_item_delete_sync)>> lockOnDelete;
    if (c.lockedAfter) {
      lockOnDelete.emplace(LiveSecretServiceApi().secret_item_delete_sync,
                           [](SecretItem*, GCancellable*, GError**) -> gboolean {
                             // The replacement does not go through interrupted(), so it has to
                             // record the call for the count below.
                             fake->trace.push_back("secret_item_delete_sync");
                             fake->items[0].locked = true;
                             return TRUE;
                           });
    }
    EXPECT_EQ(messageOf(store->Delete(kSlot)), c.message);
    EXPECT_EQ(CountCalls(f.trace, "secret_item_delete_sync"), 1u);
    // One search to find the items and one to see whether they are gone. The delete itself is not
    // repeated.
    EXPECT_EQ(CountCalls(f.trace, "secret_collection_search_sync"), 2u);
    EXPECT_EQ(f.items.size(), 1u);
  }
}

// Each failing call gives its operation's sentence, or the cause's when the
// store can tell it: the deadline, a lock, a vanished service.
TEST(LinuxSecretServiceStoreTest, EachFailureHasItsSentence) {
  // A case names the operation, the call inside it that fails and the error. Errors with a known
  // cause give the same sentence in each operation; the rest give the operation's own.
  enum Op { kStatus, kLoad, kSave, kDelete };
  struct Case {
    const char* name;
    Op op;
    const char* call;
    Failure failure;  // domain 0: the call hangs until the deadline
    std::string_view message;
  };
  const Failure hang{};
  const Failure other{kOtherQuark, 7};
  const Failure isLocked{kSecretQuark, SECRET_ERROR_IS_LOCKED};
  const Failure gone{kDbusQuark, G_DBUS_ERROR_SERVICE_UNKNOWN};
  const Failure timedOut{kDbusQuark, G_DBUS_ERROR_TIMED_OUT};
  const Failure cancelled{kIoQuark, G_IO_ERROR_CANCELLED};
  // An object or method the bus does not know points to a removed item and not to a missing
  // service. As the item is still found here each time, the load ends with its own sentence and
  // not with kMsgNoSecretService.
  const Failure vanished{kDbusQuark, G_DBUS_ERROR_UNKNOWN_OBJECT};
  const Failure unknownMethod{kDbusQuark, G_DBUS_ERROR_UNKNOWN_METHOD};
  // clang-format off
  const Case cases[] = {
      // name                          op       failing call                      failure    message
      {"status search fails",          kStatus, "secret_collection_search_sync",  other,     kMsgCannotInspectSecretRecord},
      {"status search hangs",          kStatus, "secret_collection_search_sync",  hang,      kMsgSecretServiceTimeout},
      {"status service gone",          kStatus, "secret_collection_search_sync",  gone,      kMsgNoSecretService},
      {"load search fails",            kLoad,   "secret_collection_search_sync",  other,     kMsgCannotReadSecretRecord},
      {"load search hangs",            kLoad,   "secret_collection_search_sync",  hang,      kMsgSecretServiceTimeout},
      {"load secret fails",            kLoad,   "secret_item_load_secret_sync",   other,     kMsgCannotReadSecretRecord},
      {"load secret locked",           kLoad,   "secret_item_load_secret_sync",   isLocked,  kMsgSecretServiceLocked},
      {"load secret hangs",            kLoad,   "secret_item_load_secret_sync",   hang,      kMsgSecretServiceTimeout},
      {"load secret timed out",        kLoad,   "secret_item_load_secret_sync",   timedOut,  kMsgSecretServiceTimeout},
      {"load secret cancelled",        kLoad,   "secret_item_load_secret_sync",   cancelled, kMsgSecretServiceTimeout},
      {"load item gone meanwhile",     kLoad,   "secret_item_load_secret_sync",   vanished,  kMsgCannotReadSecretRecord},
      {"load item answers no method",  kLoad,   "secret_item_load_secret_sync",   unknownMethod, kMsgCannotReadSecretRecord},
      {"load no secret value",         kLoad,   "secret_item_get_secret",         other,     kMsgCannotReadSecretRecord},
      {"save search fails",            kSave,   "secret_collection_search_sync",  other,     kMsgCannotSaveSecretRecord},
      {"save create fails",            kSave,   "secret_item_create_sync",        other,     kMsgCannotSaveSecretRecord},
      {"save create locked",           kSave,   "secret_item_create_sync",        isLocked,  kMsgSecretServiceLocked},
      {"save create hangs",            kSave,   "secret_item_create_sync",        hang,      kMsgSecretServiceTimeout},
      {"save service gone",            kSave,   "secret_item_create_sync",        gone,      kMsgNoSecretService},
      {"delete search fails",          kDelete, "secret_collection_search_sync",  other,     kMsgCannotRemoveSecretRecord},
      {"delete fails",                 kDelete, "secret_item_delete_sync",        other,     kMsgCannotRemoveSecretRecord},
      {"delete locked",                kDelete, "secret_item_delete_sync",        isLocked,  kMsgSecretServiceLocked},
      {"delete hangs",                 kDelete, "secret_item_delete_sync",        hang,      kMsgSecretServiceTimeout},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecretFake f;
    f.items = {recordItem("/c/1", "{\"v\":1}")};
    // The empty domain selects the hang. The others fail at each call of that name, so a store
    // that tries again meets the same error.
    if (c.failure.domain == 0) {
      f.hangOn = c.call;
    } else {
      f.failOn[c.call] = c.failure;
    }
    SecretFakes fakes(f);
    auto store = makeStore();
    const auto started = std::chrono::steady_clock::now();
    std::string message;
    switch (c.op) {
      case kStatus:
        message = messageOf(store->Status(kSlot));
        break;
      case kLoad:
        message = messageOf(store->Load(kSlot));
        break;
      case kSave:
        message = messageOf(store->Save(kSlot, "{\"v\":2}"));
        break;
      case kDelete:
        message = messageOf(store->Delete(kSlot));
        break;
    }
    EXPECT_EQ(message, c.message);
    // The hanging cases would reach kHangLimit if the deadline did not cancel them; the measured
    // time shows that the deadline ended them.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kHangLimit);
    // At least once, not exactly once, since the store repeats some calls after a removal. Zero
    // would mean that the case failed for another reason than the one it names.
    EXPECT_GE(CountCalls(f.trace, c.call), 1u);
    if (c.op == kSave) {
      // A save that fails at its search or its create leaves the old record as it was.
      EXPECT_EQ(f.items[0].secret, "{\"v\":1}");
    }
  }
}

// Another process deletes the record between the search and the read
// (gnome-keyring then answers UnknownMethod for the item's path): the load
// looks again and finds no record, rather than blaming the service.
TEST(LinuxSecretServiceStoreTest, ItemRemovedBeforeItsReadIsNoRecord) {
  SecretFake f;
  f.items = {recordItem("/c/1", "{\"v\":1}")};
  // The search still finds the item; it disappears at the moment its secret is loaded.
  f.removedBeforeRead = true;
  SecretFakes fakes(f);
  auto store = makeStore();
  auto loaded = store->Load(kSlot);
  ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
  // A success without a value, the same answer as for a record that was not there from the
  // beginning.
  EXPECT_FALSE(loaded.value().has_value());
  // The first search found the item, the second made sure that it is gone. An error at the read
  // alone would not prove that.
  EXPECT_EQ(CountCalls(f.trace, "secret_collection_search_sync"), 2u);
}

// A search meets an item another process removes meanwhile: it is asked
// again, up to three times in all, and then fails with the operation's own
// sentence, never "no Secret Service".
TEST(LinuxSecretServiceStoreTest, SearchMeetingARemovalIsAskedAgain) {
  struct Case {
    int removals;
    std::string_view message;  // empty: the record is loaded
  };
  // Two removals and then a search that succeeds, or three removals and no further try. Both cases
  // lie right at the limit.
  for (const Case& c : {Case{2, ""}, Case{3, kMsgCannotReadSecretRecord}}) {
    SCOPED_TRACE(c.removals);
    SecretFake f;
    f.items = {recordItem("/c/1", "{\"v\":1}")};
    f.searchesMeetingARemoval = c.removals;
    SecretFakes fakes(f);
    auto store = makeStore();
    auto loaded = store->Load(kSlot);
    if (c.message.empty()) {
      ASSERT_TRUE(loaded.ok()) << loaded.error().Message();
      ASSERT_TRUE(loaded.value().has_value());
      EXPECT_EQ(std::string_view(*loaded.value()), "{\"v\":1}");
    } else {
      EXPECT_EQ(messageOf(loaded), c.message);
    }
    // The same in both cases: two failures and a success, or three failures. A fourth search would
    // show here.
    EXPECT_EQ(CountCalls(f.trace, "secret_collection_search_sync"), 3u);
  }
}

TEST(LinuxSecretServiceStoreTest, CloseReleasesEverythingAndEndsTheStore) {
  SecretFake f;
  SecretFakes fakes(f);
  auto store = makeStore();
  // The service and the collection from makeStore.
  EXPECT_EQ(f.liveObjects, 2);
  EXPECT_TRUE(store->Close().ok());
  EXPECT_EQ(f.liveObjects, 0);
  // Closing twice is allowed and must not release anything a second time. The destructor runs
  // after it as well.
  EXPECT_TRUE(store->Close().ok());
  // A closed store answers like one without a service. The operations have to look for that first,
  // since the pointers they would use have been released.
  EXPECT_EQ(messageOf(store->Status(kSlot)), kMsgNoSecretService);
  EXPECT_EQ(messageOf(store->Load(kSlot)), kMsgNoSecretService);
  EXPECT_EQ(messageOf(store->Save(kSlot, "{}")), kMsgNoSecretService);
  EXPECT_EQ(messageOf(store->Delete(kSlot)), kMsgNoSecretService);
  // Neither the closing nor the four refused operations reached one of the recorded calls.
  EXPECT_TRUE(f.trace.empty());
}

// The messages follow the host's rule: fixed English sentences, a full stop
// at the end, nothing of a path, a code or input.
TEST(LinuxSecretServiceStoreTest, MessagesAreFixedSentences) {
  // Checks the form and not the wording, so a sentence can be reworded without touching this test.
  // A new message has to be added to the list by hand.
  for (std::string_view m : {kMsgNoLibsecret, kMsgNoSessionBus, kMsgNoSecretService, kMsgNoDefaultCollection,
                             kMsgSecretServiceLocked, kMsgSecretServiceTimeout, kMsgCannotInspectSecretRecord,
                             kMsgCannotReadSecretRecord, kMsgCannotSaveSecretRecord, kMsgCannotRemoveSecretRecord}) {
    SCOPED_TRACE(m);
    EXPECT_EQ(m.back(), '.');
    EXPECT_TRUE(m.front() >= 'A' && m.front() <= 'Z');
    // A slash would be the sign of a path or an address in the text.
    EXPECT_EQ(m.find('/'), std::string_view::npos);
  }
}

}  // namespace
}  // namespace ostrel
