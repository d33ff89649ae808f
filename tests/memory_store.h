// An in-memory Store for tests of the protocol and the connection loop. It
// can be told to fail any operation or to lie when a saved record is read
// back, and it counts calls to Close.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "internal/nativehost/patterns.h"
#include "internal/nativehost/store.h"

namespace ostrel::testing {

class MemoryStore : public Store {
 public:
  std::string Name() const override { return "memory"; }

  HostResult<bool> Status(std::string_view slot) override {
    if (auto valid = ValidateSlot(slot); !valid.ok()) return valid.error();
    if (fail_status) return *fail_status;
    if (present_after_delete && deleted_) return true;
    return records.count(std::string(slot)) > 0;
  }
  HostResult<std::optional<std::string>> Load(std::string_view slot) override {
    if (auto valid = ValidateSlot(slot); !valid.ok()) return valid.error();
    if (fail_load) return *fail_load;
    auto it = records.find(std::string(slot));
    if (it == records.end() || drop_on_load) return std::optional<std::string>();
    if (alter_on_load) return std::optional<std::string>(it->second + " ");
    return std::optional<std::string>(it->second);
  }
  Result<void, HostError> Save(std::string_view slot, std::string_view record) override {
    if (auto valid = ValidateSlot(slot); !valid.ok()) return valid.error();
    if (fail_save) return *fail_save;
    records[std::string(slot)] = std::string(record);
    return {};
  }
  Result<void, HostError> Delete(std::string_view slot) override {
    if (auto valid = ValidateSlot(slot); !valid.ok()) return valid.error();
    if (fail_delete) return *fail_delete;
    records.erase(std::string(slot));
    deleted_ = true;
    return {};
  }
  Result<void, HostError> Close() override {
    ++closes;
    if (closes_out != nullptr) ++*closes_out;
    return {};
  }

  std::map<std::string, std::string> records;
  std::optional<HostError> fail_status, fail_load, fail_save, fail_delete;
  bool alter_on_load = false;        // read-back returns a different text
  bool drop_on_load = false;         // read-back finds nothing
  bool present_after_delete = false; // Status still reports a record after Delete
  int closes = 0;
  int* closes_out = nullptr;  // also counted here, to outlive the store

 private:
  bool deleted_ = false;
};

}  // namespace ostrel::testing
