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
    if (failStatus) return *failStatus;
    if (presentAfterDelete && deleted_) return true;
    return records.count(std::string(slot)) > 0;
  }
  HostResult<std::optional<SecretString>> Load(std::string_view slot) override {
    if (auto valid = ValidateSlot(slot); !valid.ok()) return valid.error();
    if (failLoad) return *failLoad;
    auto it = records.find(std::string(slot));
    if (it == records.end() || dropOnLoad) return std::optional<SecretString>();
    SecretString text(it->second);
    if (alterOnLoad) text += " ";
    return std::optional<SecretString>(std::move(text));
  }
  HostResult<void> Save(std::string_view slot, std::string_view record) override {
    if (auto valid = ValidateSlot(slot); !valid.ok()) return valid.error();
    if (failSave) return *failSave;
    records[std::string(slot)] = std::string(record);
    return {};
  }
  HostResult<void> Delete(std::string_view slot) override {
    if (auto valid = ValidateSlot(slot); !valid.ok()) return valid.error();
    if (failDelete) return *failDelete;
    records.erase(std::string(slot));
    deleted_ = true;
    return {};
  }
  HostResult<void> Close() override {
    ++closes;
    if (closesOut != nullptr) ++*closesOut;
    return {};
  }

  std::map<std::string, std::string> records;
  std::optional<HostError> failStatus, failLoad, failSave, failDelete;
  bool alterOnLoad = false;         // read-back returns a different text
  bool dropOnLoad = false;          // read-back finds nothing
  bool presentAfterDelete = false;  // Status still reports a record after Delete
  int closes = 0;
  int* closesOut = nullptr;  // also counted here, to outlive the store

 private:
  bool deleted_ = false;
};

}  // namespace ostrel::testing
