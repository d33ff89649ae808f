// The record store interface. The program's only implementation keeps each
// slot as one DPAPI-sealed file (store_windows); tests use in-memory stores.
// Every operation that takes a slot validates it again itself. Every error is
// a HostError.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/nativehost/host_config.h"
#include "internal/nativehost/host_error.h"
#include "internal/nativehost/secret.h"

namespace ostrel {

class Store {
 public:
  virtual ~Store() = default;
  virtual std::string Name() const = 0;
  virtual HostResult<bool> Status(std::string_view slot) = 0;
  // The record text, or std::nullopt when the slot holds no record. The text
  // zeroes itself when released.
  virtual HostResult<std::optional<SecretString>> Load(std::string_view slot) = 0;
  virtual HostResult<void> Save(std::string_view slot, std::string_view record) = 0;
  // Removing an absent record succeeds.
  virtual HostResult<void> Delete(std::string_view slot) = 0;
  // The end of the connection: Serve calls it exactly once on every way out
  // once the factory has made the store, and ignores its result. A store
  // that keeps something between operations (a handle, a lock, a cache)
  // releases it here; the Windows store keeps nothing, so its Close only
  // succeeds.
  virtual HostResult<void> Close() = 0;
};

using StoreFactory = std::function<HostResult<std::unique_ptr<Store>>(const HostConfig&)>;

}  // namespace ostrel
