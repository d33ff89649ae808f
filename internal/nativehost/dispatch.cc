#include "internal/nativehost/dispatch.h"

#include <array>

#include "internal/nativehost/patterns.h"
#include "internal/nativehost/record.h"

namespace ostrel {
namespace {

constexpr std::array<std::string_view, 3> kRequestMembers = {"op", "slot", "value"};
constexpr std::string_view kOpStatus = "status";
constexpr std::string_view kOpSave = "save";
constexpr std::string_view kOpLoad = "load";
constexpr std::string_view kOpDelete = "delete";

// The text of a string member; empty text when absent or of another kind.
std::string_view StringMember(const JsonValue& request, std::string_view name) {
  const JsonValue* v = request.Find(name);
  return (v != nullptr && v->IsString()) ? v->Text() : std::string_view();
}

JsonValue Success(std::string_view op) {
  JsonValue response = JsonValue::Object();
  response.Set("ok", JsonValue::Bool(true));
  response.Set("op", JsonValue::String(op));
  return response;
}

HostResult<JsonValue> DoStatus(std::string_view slot, Store& store) {
  auto present = store.Status(slot);
  if (!present.ok()) return std::move(present).error();
  JsonValue response = Success(kOpStatus);
  response.Set("available", JsonValue::Bool(true));
  response.Set("backend", JsonValue::String(store.Name()));
  response.Set("present", JsonValue::Bool(*present));
  return response;
}

HostResult<JsonValue> DoSave(std::string_view slot, const JsonValue* value, Store& store) {
  if (value == nullptr || !value->IsString()) return problem(kInvalidValue, kMsgValueNotString);
  const std::string_view record = value->Text();
  if (auto valid = ValidateValue(record); !valid.ok()) return std::move(valid).error();
  if (auto saved = store.Save(slot, record); !saved.ok()) return std::move(saved).error();

  auto loaded = store.Load(slot);
  if (!loaded.ok()) return std::move(loaded).error();
  const bool same = loaded->has_value() && **loaded == record;
  if (loaded->has_value()) wipe(**loaded);
  if (!same) return problem(kStorageUnavailable, kMsgSaveUnverified);

  JsonValue response = Success(kOpSave);
  response.Set("present", JsonValue::Bool(true));
  return response;
}

HostResult<JsonValue> DoLoad(std::string_view slot, Store& store) {
  auto loaded = store.Load(slot);
  if (!loaded.ok()) return std::move(loaded).error();
  JsonValue response = Success(kOpLoad);
  if (loaded->has_value()) {
    std::string& record = **loaded;
    if (auto valid = ValidateValue(record); !valid.ok()) {
      wipe(record);
      return std::move(valid).error();
    }
    response.Set("present", JsonValue::Bool(true));
    response.Set("value", JsonValue::String(record));
    wipe(record);
  } else {
    response.Set("present", JsonValue::Bool(false));
    response.Set("value", JsonValue::Null());
  }
  return response;
}

HostResult<JsonValue> DoDelete(std::string_view slot, Store& store) {
  if (auto removed = store.Delete(slot); !removed.ok()) return std::move(removed).error();
  auto present = store.Status(slot);
  if (!present.ok()) return std::move(present).error();
  if (*present) return problem(kStorageUnavailable, kMsgDeleteUnverified);
  JsonValue response = Success(kOpDelete);
  response.Set("present", JsonValue::Bool(false));
  return response;
}

}  // namespace

HostResult<JsonValue> Dispatch(const JsonValue& request, Store& store) {
  if (!request.IsObject()) return problem(kInvalidMessage, kMsgUnsupportedRequest);
  for (const JsonValue::Member& member : request.Members()) {
    bool known = false;
    for (std::string_view name : kRequestMembers) known = known || member.name == name;
    if (!known) return problem(kInvalidMessage, kMsgUnexpectedProperty);
  }

  const std::string_view op = StringMember(request, "op");
  const std::string_view slot = StringMember(request, "slot");
  if (auto valid = ValidateSlot(slot); !valid.ok()) return std::move(valid).error();
  if (op != kOpStatus && op != kOpSave && op != kOpLoad && op != kOpDelete) {
    return problem(kInvalidMessage, kMsgUnsupportedOperation);
  }
  const JsonValue* value = request.Find("value");
  if (value != nullptr && op != kOpSave) return problem(kInvalidMessage, kMsgValueOnlyForSave);

  if (op == kOpStatus) return DoStatus(slot, store);
  if (op == kOpSave) return DoSave(slot, value, store);
  if (op == kOpLoad) return DoLoad(slot, store);
  return DoDelete(slot, store);
}

JsonValue ErrorResponse(const Error& error) {
  const HostError* host = error.AsHostError();
  JsonValue detail = JsonValue::Object();
  detail.Set("code", JsonValue::String(host != nullptr ? std::string_view(host->Code()) : kStorageUnavailable));
  detail.Set("message",
             JsonValue::String(host != nullptr ? std::string_view(host->Message()) : kMsgStorageUnavailable));
  JsonValue response = JsonValue::Object();
  response.Set("error", std::move(detail));
  response.Set("ok", JsonValue::Bool(false));
  return response;
}

}  // namespace ostrel
