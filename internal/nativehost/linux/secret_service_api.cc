// The libsecret function table: the libraries opened by soname and every
// entry found by name, until one attempt succeeds.
#include "internal/nativehost/linux/secret_service_api.h"

#include "internal/nativehost/linux/store_linux.h"

namespace ostrel {
namespace {

// Finds `name` in `library` into `entry` unless the entry is already set
// (by an earlier attempt, or by a test).
template <class Fn>
bool find(SecretServiceApi& api, void* library, const char* name, Fn& entry) {
  if (entry != nullptr) return true;
  if (library == nullptr) return false;
  entry = reinterpret_cast<Fn>(api.dlsym(library, name));
  return entry != nullptr;
}

// The one macro of the file: the entry and its name written once.
#define OSTREL_FIND(library, function) ok = find(api, library, #function, api.function) && ok

bool resolve(SecretServiceApi& api) {
  constexpr int kFlags = RTLD_NOW | RTLD_LOCAL;
  // Never closed: the table keeps pointers into them for the process's life.
  void* const secret = api.dlopen(kLibsecretSoname, kFlags);
  if (secret == nullptr) return false;
  void* const glib = api.dlopen(kGlibSoname, kFlags);
  void* const gobject = api.dlopen(kGobjectSoname, kFlags);
  void* const gio = api.dlopen(kGioSoname, kFlags);

  bool ok = true;
  OSTREL_FIND(glib, g_error_free);
  OSTREL_FIND(glib, g_error_new_literal);
  OSTREL_FIND(glib, g_quark_from_static_string);
  OSTREL_FIND(glib, g_list_free_full);
  OSTREL_FIND(glib, g_hash_table_new);
  OSTREL_FIND(glib, g_hash_table_insert);
  OSTREL_FIND(glib, g_hash_table_unref);
  OSTREL_FIND(glib, g_str_hash);
  OSTREL_FIND(glib, g_str_equal);

  OSTREL_FIND(gobject, g_object_unref);
  OSTREL_FIND(gobject, g_type_register_static_simple);

  OSTREL_FIND(gio, g_io_error_quark);
  OSTREL_FIND(gio, g_dbus_error_quark);
  OSTREL_FIND(gio, g_cancellable_new);
  OSTREL_FIND(gio, g_cancellable_cancel);
  OSTREL_FIND(gio, g_bus_get_sync);
  OSTREL_FIND(gio, g_dbus_connection_set_exit_on_close);
  OSTREL_FIND(gio, g_dbus_proxy_set_default_timeout);
  OSTREL_FIND(gio, g_dbus_proxy_get_object_path);
  OSTREL_FIND(gio, g_dbus_proxy_call);
  OSTREL_FIND(gio, g_task_new);
  OSTREL_FIND(gio, g_task_return_error);
  OSTREL_FIND(gio, g_task_propagate_pointer);

  OSTREL_FIND(secret, secret_error_get_quark);
  OSTREL_FIND(secret, secret_service_get_type);
  OSTREL_FIND(secret, secret_service_open_sync);
  OSTREL_FIND(secret, secret_collection_for_alias_sync);
  OSTREL_FIND(secret, secret_collection_search_sync);
  OSTREL_FIND(secret, secret_collection_get_locked);
  OSTREL_FIND(secret, secret_item_create_sync);
  OSTREL_FIND(secret, secret_item_load_secret_sync);
  OSTREL_FIND(secret, secret_item_get_secret);
  OSTREL_FIND(secret, secret_item_delete_sync);
  OSTREL_FIND(secret, secret_item_get_locked);
  OSTREL_FIND(secret, secret_item_get_created);
  OSTREL_FIND(secret, secret_item_get_modified);
  OSTREL_FIND(secret, secret_value_new);
  OSTREL_FIND(secret, secret_value_get);
  OSTREL_FIND(secret, secret_value_unref);
  return ok;
}

#undef OSTREL_FIND

}  // namespace

SecretServiceApi& LiveSecretServiceApi() {
  static SecretServiceApi api;
  return api;
}

HostResult<void> LoadSecretServiceApi() {
  SecretServiceApi& api = LiveSecretServiceApi();
  if (api.loaded) return {};
  if (!resolve(api)) return problem(kStorageUnavailable, kMsgNoLibsecret);
  api.loaded = true;
  return {};
}

}  // namespace ostrel
