// The record store: one Secret Service item per slot in the default
// collection, every call through the libsecret table under a deadline.
#include "internal/nativehost/linux/store_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "internal/nativehost/linux/secret_service_api.h"
#include "internal/nativehost/patterns.h"

namespace ostrel {
namespace {

SecretServiceApi& api() { return LiveSecretServiceApi(); }

HostError storageProblem(std::string_view message) { return problem(kStorageUnavailable, message); }

// --- scoped owners -----------------------------------------------------------------

struct ErrorFree {
  void operator()(GError* e) const { api().g_error_free(e); }
};
using ScopedError = std::unique_ptr<GError, ErrorFree>;

template <class T>
struct ObjectUnref {
  void operator()(T* object) const { api().g_object_unref(object); }
};
template <class T>
using ScopedObject = std::unique_ptr<T, ObjectUnref<T>>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { api().g_hash_table_unref(table); }
};
using ScopedHashTable = std::unique_ptr<GHashTable, HashTableUnref>;

// libsecret zeroes the value's secure memory when the last reference goes.
struct ValueUnref {
  void operator()(SecretValue* value) const { api().secret_value_unref(value); }
};
using ScopedValue = std::unique_ptr<SecretValue, ValueUnref>;

// A search's items, each with its own reference.
class ItemList {
 public:
  explicit ItemList(GList* list) : list_(list) {}
  ItemList(ItemList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
  ItemList& operator=(ItemList&&) = delete;
  ~ItemList() {
    if (list_ != nullptr) api().g_list_free_full(list_, api().g_object_unref);
  }
  bool Empty() const { return list_ == nullptr; }
  template <class F>
  void Each(F f) const {
    for (GList* l = list_; l != nullptr; l = l->next) f(static_cast<SecretItem*>(l->data));
  }

 private:
  GList* list_;
};

// --- the deadline ------------------------------------------------------------------

// A cancellable for every call of one operation, cancelled from a watcher
// thread once `limit` has passed. The calls' own D-Bus timeouts are the same
// length; the cancellable also bounds the waits libsecret makes between them.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(api().g_cancellable_new()), watcher_([this, limit] { Watch(limit); }) {}
  ~Deadline() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* Cancellable() const { return cancellable_.get(); }
  bool Passed() const { return passed_.load(); }

 private:
  void Watch(std::chrono::milliseconds limit) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wake_.wait_for(lock, limit, [this] { return done_; })) return;
    }
    passed_.store(true);
    api().g_cancellable_cancel(cancellable_.get());
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> passed_{false};
  const ScopedObject<GCancellable> cancellable_;
  std::thread watcher_;  // last: starts once everything it uses exists
};

// --- prompts refused -----------------------------------------------------------------

// The error a refused prompt gives the call that met it.
GQuark promptRefusedQuark() { return api().g_quark_from_static_string("ostrel-prompt-refused"); }

// Tells the service the prompt will not be performed; the answer is not
// awaited (no callback), so a silent service cannot hold the store here.
void dismiss(SecretPrompt* prompt) {
  api().g_dbus_proxy_call(reinterpret_cast<GDBusProxy*>(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                          static_cast<int>(kSecretServiceDeadline.count()), nullptr, nullptr, nullptr);
}

GError* promptRefused() { return api().g_error_new_literal(promptRefusedQuark(), 1, "prompt refused"); }

GVariant* refusePromptSync(SecretService*, SecretPrompt* prompt, GCancellable*, const GVariantType*, GError** error) {
  dismiss(prompt);
  if (error != nullptr) *error = promptRefused();
  return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType*, GCancellable* cancellable,
                       GAsyncReadyCallback callback, gpointer userData) {
  dismiss(prompt);
  GTask* task = api().g_task_new(self, cancellable, callback, userData);
  api().g_task_return_error(task, promptRefused());
  api().g_object_unref(task);
}

GVariant* refusePromptFinish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(api().g_task_propagate_pointer(reinterpret_cast<GTask*>(result), error));
}

void refusingClassInit(gpointer klass, gpointer) {
  auto* serviceClass = static_cast<SecretServiceClass*>(klass);
  serviceClass->prompt_sync = refusePromptSync;
  serviceClass->prompt_async = refusePromptAsync;
  serviceClass->prompt_finish = refusePromptFinish;
}

// SecretService with every prompt refused; registered once per table. 0 when
// GLib refuses the registration.
GType refusingServiceType() {
  SecretServiceApi& a = api();
  if (a.refusingServiceType == 0) {
    a.refusingServiceType = a.g_type_register_static_simple(a.secret_service_get_type(), "OstrelPromptRefusingService",
                                                            sizeof(SecretServiceClass), refusingClassInit,
                                                            sizeof(SecretService), nullptr, static_cast<GTypeFlags>(0));
  }
  return a.refusingServiceType;
}

// --- errors ----------------------------------------------------------------------------

// The sentence for a failed call: the deadline first (a cancelled call may
// report anything), then the causes the store tells apart, then `other`.
HostError failure(const GError* error, const Deadline& deadline, std::string_view other) {
  if (deadline.Passed()) return storageProblem(kMsgSecretServiceTimeout);
  if (error == nullptr) return storageProblem(other);
  SecretServiceApi& a = api();
  if (error->domain == a.g_io_error_quark() &&
      (error->code == G_IO_ERROR_CANCELLED || error->code == G_IO_ERROR_TIMED_OUT)) {
    return storageProblem(kMsgSecretServiceTimeout);
  }
  if (error->domain == a.g_dbus_error_quark()) {
    switch (error->code) {
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
        return storageProblem(kMsgSecretServiceTimeout);
      // An unknown object is not among them: it is an item another process
      // removed since the search, and the operation's own sentence fits.
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
        return storageProblem(kMsgNoSecretService);
      default:
        break;
    }
  }
  if ((error->domain == a.secret_error_get_quark() && error->code == SECRET_ERROR_IS_LOCKED) ||
      error->domain == promptRefusedQuark()) {
    return storageProblem(kMsgSecretServiceLocked);
  }
  return storageProblem(other);
}

// A call on an item that failed because the item is gone: gnome-keyring
// answers UnknownMethod for the path of an item just removed, other
// providers UnknownObject.
bool itemVanished(const GError* error) {
  return error != nullptr && error->domain == api().g_dbus_error_quark() &&
         (error->code == G_DBUS_ERROR_UNKNOWN_METHOD || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT);
}

// Searches a load makes at most: the first, and one more after its item
// vanished before the read.
constexpr int kLoadSearches = 2;
// Times a search is asked when items keep vanishing under it (another
// process deleting in a loop); each try costs one round trip.
constexpr int kSearchAttempts = 3;

// --- items -----------------------------------------------------------------------------

// The order that makes one item of a slot the record: newest modification,
// then newest creation, then the greatest object path, so that processes
// looking at the same items pick the same one.
auto itemRank(SecretItem* item) {
  SecretServiceApi& a = api();
  const char* path = a.g_dbus_proxy_get_object_path(reinterpret_cast<GDBusProxy*>(item));
  return std::make_tuple(a.secret_item_get_modified(item), a.secret_item_get_created(item),
                         std::string_view(path != nullptr ? path : ""));
}

SecretItem* newest(const ItemList& items) {
  SecretItem* best = nullptr;
  items.Each([&](SecretItem* item) {
    if (best == nullptr || itemRank(item) > itemRank(best)) best = item;
  });
  return best;
}

bool anyLocked(const ItemList& items) {
  bool locked = false;
  items.Each([&](SecretItem* item) { locked = locked || api().secret_item_get_locked(item); });
  return locked;
}

bool isOwnSocket(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
}

// Whether a D-Bus address names the autolaunch transport in any of its entries.
bool namesAutolaunch(std::string_view address) {
  while (true) {
    const std::size_t end = address.find(';');
    const std::string_view entry = address.substr(0, end);
    if (entry.substr(0, entry.find(':')) == "autolaunch") return true;
    if (end == std::string_view::npos) return false;
    address.remove_prefix(end + 1);
  }
}

// A value in a D-Bus address: bytes other than -0-9A-Za-z_/.* as %XX.
std::string escapeAddressValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '-' ||
                       u == '_' || u == '/' || u == '.' || u == '*';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    }
  }
  return out;
}

}  // namespace

// --- schema, label, bus ---------------------------------------------------------------------

const SecretSchema& RecordSchema() {
  static const SecretSchema kSchema = {
      kRecordSchemaName,
      SECRET_SCHEMA_NONE,
      {
          {kApplicationAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {kSlotAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {kStorageDirAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return kSchema;
}

std::string RecordLabel(std::string_view slot) { return std::string("Ostrel agent record (").append(slot).append(")"); }

std::optional<std::string> SessionBusAddress(std::optional<std::string_view> configured,
                                             std::optional<std::string_view> runtimeDir,
                                             const std::function<bool(const std::string&)>& isSocket) {
  if (configured && !configured->empty() && !namesAutolaunch(*configured)) return std::string(*configured);
  if (!runtimeDir || runtimeDir->empty() || runtimeDir->front() != '/') return std::nullopt;
  std::string socket(*runtimeDir);
  if (socket.back() != '/') socket.push_back('/');
  socket.append("bus");
  if (!isSocket(socket)) return std::nullopt;
  return "unix:path=" + escapeAddressValue(socket);
}

HostResult<void> UseSessionBus() {
  const char* configured = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> address =
      SessionBusAddress(configured ? std::optional<std::string_view>(configured) : std::nullopt,
                        runtimeDir ? std::optional<std::string_view>(runtimeDir) : std::nullopt, isOwnSocket);
  if (!address) return storageProblem(kMsgNoSessionBus);
  if (configured == nullptr || *address != configured) {
    if (::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1) != 0) return storageProblem(kMsgNoSessionBus);
  }
  return {};
}

// --- the store ----------------------------------------------------------------------------

namespace {

// The three attributes of a slot's item; without `slot`, the two every item
// of the installation has. The table borrows the texts: the caller keeps
// them alive for as long as the table.
ScopedHashTable recordAttributes(const std::string* slot, const std::string& storageDir) {
  SecretServiceApi& a = api();
  ScopedHashTable attributes(a.g_hash_table_new(a.g_str_hash, a.g_str_equal));
  a.g_hash_table_insert(attributes.get(), const_cast<char*>(kApplicationAttribute),
                        const_cast<char*>(kApplicationName));
  if (slot != nullptr) {
    a.g_hash_table_insert(attributes.get(), const_cast<char*>(kSlotAttribute), const_cast<char*>(slot->c_str()));
  }
  a.g_hash_table_insert(attributes.get(), const_cast<char*>(kStorageDirAttribute),
                        const_cast<char*>(storageDir.c_str()));
  return attributes;
}

// The search of one slot's items in the collection (every slot's when `slot`
// is null): the schema's name and the attributes, locked items included,
// nothing unlocked, no secret loaded.
HostResult<ItemList> searchItems(SecretCollection* collection, const std::string* slot, const std::string& storageDir,
                                 const Deadline& deadline, std::string_view other) {
  SecretServiceApi& a = api();
  const ScopedHashTable attributes = recordAttributes(slot, storageDir);
  // An item removed by another process between the service's answer and the
  // proxy made for it fails the whole search, as a path that names nothing;
  // the search is then asked again.
  for (int attempt = 1;; ++attempt) {
    GError* raw = nullptr;
    GList* found = a.secret_collection_search_sync(collection, &RecordSchema(), attributes.get(), SECRET_SEARCH_ALL,
                                                   deadline.Cancellable(), &raw);
    ItemList items(found);
    const ScopedError error(raw);
    if (error == nullptr && !deadline.Passed()) return items;
    if (!deadline.Passed() && itemVanished(error.get())) {
      if (attempt < kSearchAttempts) continue;
      return storageProblem(other);
    }
    return failure(error.get(), deadline, other);
  }
}

HostResult<ItemList> searchSlot(SecretCollection* collection, std::string_view slot, const std::string& storageDir,
                                const Deadline& deadline, std::string_view other) {
  const std::string slotText(slot);
  return searchItems(collection, &slotText, storageDir, deadline, other);
}

// Deletes each item but `keep` (which may be null). Returns the first failure.
std::optional<HostError> deleteItems(const ItemList& items, SecretItem* keep, const Deadline& deadline) {
  std::optional<HostError> first;
  items.Each([&](SecretItem* item) {
    if (item == keep) return;
    GError* raw = nullptr;
    const bool deleted = api().secret_item_delete_sync(item, deadline.Cancellable(), &raw);
    const ScopedError error(raw);
    if (!deleted && !first) first = failure(error.get(), deadline, kMsgCannotRemoveSecretRecord);
  });
  return first;
}

}  // namespace

secretServiceStore::secretServiceStore(SecretService* service, SecretCollection* collection, std::string storageDir,
                                       std::chrono::milliseconds deadline)
    : service_(service), collection_(collection), storageDir_(std::move(storageDir)), deadline_(deadline) {}

secretServiceStore::~secretServiceStore() { (void)Close(); }

std::string secretServiceStore::Name() const { return std::string(kSecretServiceStoreName); }

HostResult<void> secretServiceStore::Close() {
  if (collection_ != nullptr) api().g_object_unref(std::exchange(collection_, nullptr));
  if (service_ != nullptr) api().g_object_unref(std::exchange(service_, nullptr));
  return {};
}

HostResult<bool> secretServiceStore::Status(std::string_view slot) {
  RETURN_IF_ERROR(ValidateSlot(slot));
  if (collection_ == nullptr) return storageProblem(kMsgNoSecretService);
  const Deadline deadline(deadline_);
  ASSIGN_OR_RETURN(const ItemList items,
                   searchSlot(collection_, slot, storageDir_, deadline, kMsgCannotInspectSecretRecord));
  return !items.Empty();
}

HostResult<std::optional<SecretString>> secretServiceStore::Load(std::string_view slot) {
  RETURN_IF_ERROR(ValidateSlot(slot));
  if (collection_ == nullptr) return storageProblem(kMsgNoSecretService);
  SecretServiceApi& a = api();
  const Deadline deadline(deadline_);
  // Another process may remove the item between the search and the read
  // (a delete or a save's clean-up); the read then fails as for a path that
  // names nothing. The search runs once more: no item left is no record.
  for (int search = 1;; ++search) {
    ASSIGN_OR_RETURN(const ItemList items,
                     searchSlot(collection_, slot, storageDir_, deadline, kMsgCannotReadSecretRecord));
    SecretItem* const item = newest(items);
    if (item == nullptr) return std::optional<SecretString>();
    if (a.secret_item_get_locked(item)) return storageProblem(kMsgSecretServiceLocked);

    GError* raw = nullptr;
    const bool read = a.secret_item_load_secret_sync(item, deadline.Cancellable(), &raw);
    const ScopedError error(raw);
    if (!read && !deadline.Passed() && itemVanished(error.get())) {
      if (search < kLoadSearches) continue;
      return storageProblem(kMsgCannotReadSecretRecord);
    }
    if (!read || deadline.Passed()) return failure(error.get(), deadline, kMsgCannotReadSecretRecord);
    const ScopedValue value(a.secret_item_get_secret(item));
    if (value == nullptr) return storageProblem(kMsgCannotReadSecretRecord);
    gsize length = 0;
    const gchar* bytes = a.secret_value_get(value.get(), &length);
    if (bytes == nullptr && length != 0) return storageProblem(kMsgCannotReadSecretRecord);
    return std::optional<SecretString>(SecretString(bytes != nullptr ? bytes : "", length));
  }
}

HostResult<void> secretServiceStore::Save(std::string_view slot, std::string_view record) {
  RETURN_IF_ERROR(ValidateSlot(slot));
  if (collection_ == nullptr) return storageProblem(kMsgNoSecretService);
  SecretServiceApi& a = api();
  const Deadline deadline(deadline_);
  {
    ASSIGN_OR_RETURN(const ItemList before,
                     searchSlot(collection_, slot, storageDir_, deadline, kMsgCannotSaveSecretRecord));
    if (anyLocked(before)) return storageProblem(kMsgSecretServiceLocked);
  }

  const std::string slotText(slot);
  const std::string label = RecordLabel(slot);
  const ScopedHashTable attributes = recordAttributes(&slotText, storageDir_);
  // Copied into libsecret's secure memory; released (and zeroed) below.
  const ScopedValue value(a.secret_value_new(record.data(), static_cast<gssize>(record.size()), kRecordContentType));
  GError* raw = nullptr;
  const ScopedObject<SecretItem> created(a.secret_item_create_sync(collection_, &RecordSchema(), attributes.get(),
                                                                   label.c_str(), value.get(),
                                                                   SECRET_ITEM_CREATE_REPLACE, deadline.Cancellable(),
                                                                   &raw));
  const ScopedError error(raw);
  if (created == nullptr || deadline.Passed()) return failure(error.get(), deadline, kMsgCannotSaveSecretRecord);

  // Duplicates: the record is the newest item (as Load decides), the rest go.
  // A failure here leaves only older items beside the saved one.
  HostResult<ItemList> after = searchSlot(collection_, slot, storageDir_, deadline, kMsgCannotSaveSecretRecord);
  if (after.ok()) (void)deleteItems(after.value(), newest(after.value()), deadline);
  return {};
}

HostResult<void> secretServiceStore::Delete(std::string_view slot) {
  RETURN_IF_ERROR(ValidateSlot(slot));
  if (collection_ == nullptr) return storageProblem(kMsgNoSecretService);
  const Deadline deadline(deadline_);
  std::optional<HostError> failed;
  {
    ASSIGN_OR_RETURN(const ItemList items,
                     searchSlot(collection_, slot, storageDir_, deadline, kMsgCannotRemoveSecretRecord));
    if (items.Empty()) return {};
    if (anyLocked(items)) return storageProblem(kMsgSecretServiceLocked);
    failed = deleteItems(items, nullptr, deadline);
  }
  // Gone only when a fresh search finds nothing.
  ASSIGN_OR_RETURN(const ItemList left,
                   searchSlot(collection_, slot, storageDir_, deadline, kMsgCannotRemoveSecretRecord));
  if (left.Empty()) return {};
  if (anyLocked(left)) return storageProblem(kMsgSecretServiceLocked);
  return failed ? *failed : storageProblem(kMsgCannotRemoveSecretRecord);
}

HostResult<void> secretServiceStore::CheckUnlocked() {
  if (collection_ == nullptr) return storageProblem(kMsgNoSecretService);
  if (api().secret_collection_get_locked(collection_)) return storageProblem(kMsgSecretServiceLocked);
  return {};
}

HostResult<std::size_t> secretServiceStore::DeleteAll() {
  RETURN_IF_ERROR(CheckUnlocked());
  const Deadline deadline(deadline_);
  std::size_t removed = 0;
  std::optional<HostError> failed;
  {
    ASSIGN_OR_RETURN(const ItemList items,
                     searchItems(collection_, nullptr, storageDir_, deadline, kMsgCannotRemoveSecretRecord));
    if (items.Empty()) return removed;
    if (anyLocked(items)) return storageProblem(kMsgSecretServiceLocked);
    items.Each([&](SecretItem*) { ++removed; });
    failed = deleteItems(items, nullptr, deadline);
  }
  // Gone only when a fresh search finds nothing.
  ASSIGN_OR_RETURN(const ItemList left,
                   searchItems(collection_, nullptr, storageDir_, deadline, kMsgCannotRemoveSecretRecord));
  if (left.Empty()) return removed;
  if (anyLocked(left)) return storageProblem(kMsgSecretServiceLocked);
  return failed ? *failed : storageProblem(kMsgCannotRemoveSecretRecord);
}

// --- the factory ------------------------------------------------------------------------------

HostResult<std::unique_ptr<Store>> NewSecretServiceStore(const HostConfig& config) {
  return NewSecretServiceStore(config, kSecretServiceDeadline);
}

HostResult<std::unique_ptr<Store>> NewSecretServiceStore(const HostConfig& config, std::chrono::milliseconds limit) {
  ASSIGN_OR_RETURN(std::unique_ptr<secretServiceStore> store, OpenSecretServiceStore(config, limit));
  return std::unique_ptr<Store>(std::move(store));
}

HostResult<std::unique_ptr<secretServiceStore>> OpenSecretServiceStore(const HostConfig& config,
                                                                       std::chrono::milliseconds limit) {
  RETURN_IF_ERROR(LoadSecretServiceApi());
  RETURN_IF_ERROR(UseSessionBus());
  SecretServiceApi& a = api();
  const GType serviceType = refusingServiceType();
  if (serviceType == 0) return storageProblem(kMsgNoLibsecret);
  const Deadline deadline(limit);
  const int timeoutMs = static_cast<int>(limit.count());

  GError* raw = nullptr;
  const ScopedObject<GDBusConnection> bus(a.g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.Cancellable(), &raw));
  {
    const ScopedError error(raw);
    if (bus == nullptr) {
      return storageProblem(deadline.Passed() ? kMsgSecretServiceTimeout : kMsgNoSessionBus);
    }
  }
  // A bus that goes away makes the store's calls fail, not GLib end the host.
  a.g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  raw = nullptr;
  ScopedObject<SecretService> service(a.secret_service_open_sync(serviceType, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                                 deadline.Cancellable(), &raw));
  {
    const ScopedError error(raw);
    if (service == nullptr || deadline.Passed()) return failure(error.get(), deadline, kMsgNoSecretService);
  }
  a.g_dbus_proxy_set_default_timeout(reinterpret_cast<GDBusProxy*>(service.get()), timeoutMs);

  raw = nullptr;
  ScopedObject<SecretCollection> collection(a.secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                               SECRET_COLLECTION_NONE,
                                                                               deadline.Cancellable(), &raw));
  {
    const ScopedError error(raw);
    if (error != nullptr || deadline.Passed()) return failure(error.get(), deadline, kMsgNoSecretService);
    if (collection == nullptr) return storageProblem(kMsgNoDefaultCollection);
  }
  a.g_dbus_proxy_set_default_timeout(reinterpret_cast<GDBusProxy*>(collection.get()), timeoutMs);

  return std::make_unique<secretServiceStore>(service.release(), collection.release(), config.StorageDir, limit);
}

}  // namespace ostrel
