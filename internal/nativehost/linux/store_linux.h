// The record store on Linux (secretServiceStore, NewSecretServiceStore): one
// item per slot in the user's default Secret Service collection, reached
// through libsecret's lower-level API (secret_service_api.h).
//
// Deliberate choices:
// - An item holds exactly the record's bytes as its secret (content type
//   "text/plain"), a label for people ("Ostrel agent record (<slot>)") and
//   three attributes: "application" = "com.ostrel.native_host", "slot" = the
//   slot and "storage_dir" = the configuration's "storage_dir" text, so
//   separate installations (and test runs) never see each other's records.
// - The schema's name is matched (no SECRET_SCHEMA_DONT_MATCH_NAME): libsecret
//   stores it as the "xdg:schema" attribute and every search asks for it, so
//   an item someone made by hand with the same three attributes is never
//   taken for a record, loaded or overwritten.
// - Only the default collection (the "default" alias, resolved once by the
//   factory) is searched, created in and removed from.
// - Never a prompt, never an unlock: searches carry neither SECRET_SEARCH_UNLOCK
//   nor SECRET_SEARCH_LOAD_SECRETS, and the SecretService the store opens is
//   a subclass whose prompt functions dismiss any prompt the service returns
//   and fail; a locked item or collection is "STORAGE_UNAVAILABLE" for load,
//   save and delete (status still reports what the service lists).
// - Never a hang: every operation (and the factory's connection) runs under
//   one deadline, kSecretServiceDeadline, after which a cancellable passed to
//   every call is cancelled; the proxies' own D-Bus timeout is the same.
// - Never an autolaunched bus: the session bus is the one
//   DBUS_SESSION_BUS_ADDRESS names, unless it is unset or names autolaunch;
//   then $XDG_RUNTIME_DIR/bus if that is a socket of this user, else none.
// - Never an unprotected fallback: only SecretService, SecretCollection and
//   SecretItem are used, never secret_password_* or SecretBackend, which
//   switch to a file store in sandboxes or when SECRET_BACKEND says so.
// - Duplicates (left by another provider or an interrupted save) are read and
//   thinned by one rule: the newest item by modification time, then creation
//   time, then object path, is the record; a save removes the others.
// - Record bytes: the loaded copy is a SecretString; libsecret keeps secrets
//   (SecretValue) in its secure memory, which it zeroes when the last
//   reference goes (secret_value_unref). The D-Bus messages that carry the
//   secret (encrypted when the provider agrees to an encrypted session) are
//   GLib's buffers and are not zeroed.
// - Messages never carry a path, a D-Bus error or input.
#pragma once

#include <libsecret/secret.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/nativehost/host_config.h"
#include "internal/nativehost/host_error.h"
#include "internal/nativehost/linux/messages_linux.h"
#include "internal/nativehost/secret.h"
#include "internal/nativehost/store.h"

namespace ostrel {

inline constexpr std::string_view kSecretServiceStoreName = "linux-secret-service";

// The item's schema and attributes, as another program (secret-tool) sees them.
inline constexpr const char* kRecordSchemaName = "com.ostrel.native_host.Record";
inline constexpr const char* kApplicationAttribute = "application";
inline constexpr const char* kSlotAttribute = "slot";
inline constexpr const char* kStorageDirAttribute = "storage_dir";
inline constexpr const char* kApplicationName = "com.ostrel.native_host";
inline constexpr const char* kRecordContentType = "text/plain";

// The time one operation, or the factory's connection, may take in all.
// gnome-keyring answers a save of 64 KiB in about 20 ms and a lookup in a few;
// a provider started by D-Bus activation on first use needs about a second.
// Five seconds leaves room for a loaded desktop and stays far below the
// 25 s D-Bus default and the patience of a person waiting on the browser.
inline constexpr std::chrono::milliseconds kSecretServiceDeadline{5000};

// Messages, code "STORAGE_UNAVAILABLE": the Linux ones of the catalogue
// (internal/nativehost/messages.json), each entry saying when it is sent.

// The schema of every record item: the three string attributes above, the
// schema name matched.
const SecretSchema& RecordSchema();
// The item's label: "Ostrel agent record (<slot>)".
std::string RecordLabel(std::string_view slot);

// The session bus address to use, or std::nullopt when there is none:
// `configured` (DBUS_SESSION_BUS_ADDRESS) when set, non-empty and naming no
// autolaunch transport; otherwise "unix:path=<runtimeDir>/bus" (escaped as
// D-Bus addresses are) when `runtimeDir` (XDG_RUNTIME_DIR) is absolute and
// `isOwnSocket` says the path is a socket of this user.
std::optional<std::string> SessionBusAddress(std::optional<std::string_view> configured,
                                             std::optional<std::string_view> runtimeDir,
                                             const std::function<bool(const std::string&)>& isOwnSocket);

// Makes DBUS_SESSION_BUS_ADDRESS name the bus SessionBusAddress chooses from
// the environment (changing it only when that differs), so GLib never
// autolaunches one. kMsgNoSessionBus when there is none.
HostResult<void> UseSessionBus();

class secretServiceStore final : public Store {
 public:
  // Takes over one reference each to `service` (opened with the prompt-refusing
  // type) and `collection` (its default collection). `storageDir` is the
  // configuration's text, kept exactly.
  secretServiceStore(SecretService* service, SecretCollection* collection, std::string storageDir,
                     std::chrono::milliseconds deadline = kSecretServiceDeadline);
  ~secretServiceStore() override;
  secretServiceStore(const secretServiceStore&) = delete;
  secretServiceStore& operator=(const secretServiceStore&) = delete;

  std::string Name() const override;
  // Whether the collection lists an item for the slot, locked or not.
  HostResult<bool> Status(std::string_view slot) override;
  // The newest item's secret, exactly; kMsgSecretServiceLocked when that item
  // is locked.
  HostResult<std::optional<SecretString>> Load(std::string_view slot) override;
  // Creates the item or replaces its secret (SECRET_ITEM_CREATE_REPLACE), then
  // removes every other item of the slot. Refused without a change when an
  // item of the slot is locked.
  HostResult<void> Save(std::string_view slot, std::string_view record) override;
  // Removes every item of the slot, then searches again: succeeds only when
  // none is left (kMsgSecretServiceLocked when a locked one is).
  HostResult<void> Delete(std::string_view slot) override;
  // Releases the service and the collection; always succeeds. Operations
  // after it fail with kMsgNoSecretService.
  HostResult<void> Close() override;

  // For the installer, beside the store's own operations:
  // whether the default collection is unlocked now (kMsgSecretServiceLocked
  // when not), as the service reported it when the store was made;
  HostResult<void> CheckUnlocked();
  // removes every record item of this storage_dir, whatever its slot.
  // Refused without a change (kMsgSecretServiceLocked) when the collection
  // or one of the items is locked; succeeds only when a fresh search finds
  // none. The number of items it removed.
  HostResult<std::size_t> DeleteAll();

 private:
  SecretService* service_;
  SecretCollection* collection_;
  const std::string storageDir_;
  const std::chrono::milliseconds deadline_;
};

// The store the Linux program's NewStore makes: loads libsecret, chooses the
// session bus, connects, opens a session with the Secret Service and resolves
// its default collection, all within `deadline`. Every failure is
// "STORAGE_UNAVAILABLE" with one sentence per cause (above).
HostResult<std::unique_ptr<Store>> NewSecretServiceStore(const HostConfig& config);
HostResult<std::unique_ptr<Store>> NewSecretServiceStore(const HostConfig& config, std::chrono::milliseconds deadline);
// The same store as its own type, for the installer's questions.
HostResult<std::unique_ptr<secretServiceStore>> OpenSecretServiceStore(
    const HostConfig& config, std::chrono::milliseconds deadline = kSecretServiceDeadline);

}  // namespace ostrel
