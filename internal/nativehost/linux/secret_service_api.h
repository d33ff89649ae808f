// The seam between the Linux record store and libsecret: one table of typed
// function pointers, and nothing else of libsecret or GLib reaches the store.
//
// Deliberate choices:
// - Nothing is linked: libsecret and the GLib libraries it is built on are
//   opened at run time (dlopen with RTLD_NOW | RTLD_LOCAL, by their versioned
//   sonames, never unloaded) and every function is found by name. A machine
//   without libsecret, or with one that lacks a function the store calls, gets
//   a fixed sentence (kMsgNoLibsecret in store_linux.h), not a loader error.
// - Only libsecret's lower-level API is in the table (SecretService,
//   SecretCollection, SecretItem, SecretValue). The convenience calls
//   (secret_password_*) and SecretBackend are left out on purpose: they
//   unlock and prompt by themselves and switch to a file store inside Snap
//   and Flatpak sandboxes or when SECRET_BACKEND says so.
// - No GLib macro that calls a function (type checks, G_DBUS_PROXY, the
//   *_TYPE_* macros) is used with the table: it would name a symbol the
//   program does not link. Casts are plain; types come from the table.
// - The table is resolved until it succeeds once: a failed attempt leaves
//   what it found and is tried again by the next factory call; after a
//   success LoadSecretServiceApi only answers.
// - Every entry can be replaced for a test: one entry
//   (ScopedSecretServiceOverride) or the whole table, unresolved or faked
//   (ScopedSecretServiceApi), so every call and argument can be checked and
//   failures injected anywhere, including the loader itself.
#pragma once

#include <dlfcn.h>
#include <libsecret/secret.h>

#include "internal/nativehost/host_error.h"

namespace ostrel {

// Shared object names, opened in this order (libsecret first: the GLib
// libraries are its dependencies and are then already loaded).
inline constexpr const char* kLibsecretSoname = "libsecret-1.so.0";
inline constexpr const char* kGlibSoname = "libglib-2.0.so.0";
inline constexpr const char* kGobjectSoname = "libgobject-2.0.so.0";
inline constexpr const char* kGioSoname = "libgio-2.0.so.0";

struct SecretServiceApi {
  // The loader (dlfcn, linked from the C library): replaceable so a test can
  // take libsecret or one of its functions away.
  decltype(&::dlopen) dlopen = ::dlopen;
  decltype(&::dlsym) dlsym = ::dlsym;

  // Set once every entry below has been found (or by a test that fakes them).
  bool loaded = false;
  // The store's SecretService subclass (prompts refused), registered once on
  // first use; 0 until then. Kept with the table so a fresh table registers
  // again (tests).
  GType refusingServiceType = 0;

  // libglib-2.0
  decltype(&::g_error_free) g_error_free = nullptr;
  decltype(&::g_error_new_literal) g_error_new_literal = nullptr;
  decltype(&::g_quark_from_static_string) g_quark_from_static_string = nullptr;
  decltype(&::g_list_free_full) g_list_free_full = nullptr;
  decltype(&::g_hash_table_new) g_hash_table_new = nullptr;
  decltype(&::g_hash_table_insert) g_hash_table_insert = nullptr;
  decltype(&::g_hash_table_unref) g_hash_table_unref = nullptr;
  decltype(&::g_str_hash) g_str_hash = nullptr;
  decltype(&::g_str_equal) g_str_equal = nullptr;

  // libgobject-2.0
  decltype(&::g_object_unref) g_object_unref = nullptr;
  decltype(&::g_type_register_static_simple) g_type_register_static_simple = nullptr;

  // libgio-2.0
  decltype(&::g_io_error_quark) g_io_error_quark = nullptr;
  decltype(&::g_dbus_error_quark) g_dbus_error_quark = nullptr;
  decltype(&::g_cancellable_new) g_cancellable_new = nullptr;
  decltype(&::g_cancellable_cancel) g_cancellable_cancel = nullptr;
  decltype(&::g_bus_get_sync) g_bus_get_sync = nullptr;
  decltype(&::g_dbus_connection_set_exit_on_close) g_dbus_connection_set_exit_on_close = nullptr;
  decltype(&::g_dbus_proxy_set_default_timeout) g_dbus_proxy_set_default_timeout = nullptr;
  decltype(&::g_dbus_proxy_get_object_path) g_dbus_proxy_get_object_path = nullptr;
  decltype(&::g_dbus_proxy_call) g_dbus_proxy_call = nullptr;
  decltype(&::g_task_new) g_task_new = nullptr;
  decltype(&::g_task_return_error) g_task_return_error = nullptr;
  decltype(&::g_task_propagate_pointer) g_task_propagate_pointer = nullptr;

  // libsecret-1
  decltype(&::secret_error_get_quark) secret_error_get_quark = nullptr;
  decltype(&::secret_service_get_type) secret_service_get_type = nullptr;
  decltype(&::secret_service_open_sync) secret_service_open_sync = nullptr;
  decltype(&::secret_collection_for_alias_sync) secret_collection_for_alias_sync = nullptr;
  decltype(&::secret_collection_search_sync) secret_collection_search_sync = nullptr;
  decltype(&::secret_collection_get_locked) secret_collection_get_locked = nullptr;
  decltype(&::secret_item_create_sync) secret_item_create_sync = nullptr;
  decltype(&::secret_item_load_secret_sync) secret_item_load_secret_sync = nullptr;
  decltype(&::secret_item_get_secret) secret_item_get_secret = nullptr;
  decltype(&::secret_item_delete_sync) secret_item_delete_sync = nullptr;
  decltype(&::secret_item_get_locked) secret_item_get_locked = nullptr;
  decltype(&::secret_item_get_created) secret_item_get_created = nullptr;
  decltype(&::secret_item_get_modified) secret_item_get_modified = nullptr;
  decltype(&::secret_value_new) secret_value_new = nullptr;
  decltype(&::secret_value_get) secret_value_get = nullptr;
  decltype(&::secret_value_unref) secret_value_unref = nullptr;
};

// The live table every call of the store goes through.
SecretServiceApi& LiveSecretServiceApi();

// Opens the libraries and finds every entry that is still empty, through the
// table's own dlopen and dlsym; answers at once when the table is loaded.
// "STORAGE_UNAVAILABLE" with kMsgNoLibsecret when a library or a function
// cannot be found.
HostResult<void> LoadSecretServiceApi();

// Replaces one entry of the live table for the lifetime of the object (tests).
template <class Fn>
class ScopedSecretServiceOverride {
 public:
  ScopedSecretServiceOverride(Fn& entry, Fn replacement) : entry_(entry), saved_(entry) { entry_ = replacement; }
  ~ScopedSecretServiceOverride() { entry_ = saved_; }
  ScopedSecretServiceOverride(const ScopedSecretServiceOverride&) = delete;
  ScopedSecretServiceOverride& operator=(const ScopedSecretServiceOverride&) = delete;

 private:
  Fn& entry_;
  Fn saved_;
};

// Replaces the whole live table for the lifetime of the object (tests):
// with `replacement`, by default a fresh, unresolved table.
class ScopedSecretServiceApi {
 public:
  explicit ScopedSecretServiceApi(const SecretServiceApi& replacement = SecretServiceApi())
      : saved_(LiveSecretServiceApi()) {
    LiveSecretServiceApi() = replacement;
  }
  ~ScopedSecretServiceApi() { LiveSecretServiceApi() = saved_; }
  ScopedSecretServiceApi(const ScopedSecretServiceApi&) = delete;
  ScopedSecretServiceApi& operator=(const ScopedSecretServiceApi&) = delete;

 private:
  SecretServiceApi saved_;
};

}  // namespace ostrel
