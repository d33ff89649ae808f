#include "internal/nativehost/dispatch.h"

#include <array>

#include "internal/nativehost/patterns.h"
#include "internal/nativehost/record.h"
#include "internal/nativehost/secret.h"

namespace ostrel {
namespace {

constexpr std::array<std::string_view, 3> kRequestMembers = {"op", "slot", "value"};
constexpr std::string_view kOpStatus = "status";
constexpr std::string_view kOpSave = "save";
constexpr std::string_view kOpLoad = "load";
constexpr std::string_view kOpDelete = "delete";

// The text of a string member; empty text when absent or of another kind.
std::string_view stringMember(const JsonValue& request, std::string_view name) {
  const JsonValue* v = request.Find(name);
  return (v != nullptr && v->IsString()) ? v->Text() : std::string_view();
}

JsonValue success(std::string_view op) {
  JsonValue response = JsonValue::Object();
  response.Set("ok", JsonValue::Bool(true));
  response.Set("op", JsonValue::String(op));
  return response;
}

HostResult<JsonValue> doStatus(std::string_view slot, Store& store) {
  ASSIGN_OR_RETURN(const bool present, store.Status(slot));
  JsonValue response = success(kOpStatus);
  response.Set("available", JsonValue::Bool(true));
  response.Set("backend", JsonValue::String(store.Name()));
  response.Set("present", JsonValue::Bool(present));
  return response;
}

HostResult<JsonValue> doSave(std::string_view slot, const JsonValue* value, Store& store) {
  if (value == nullptr || !value->IsString()) return problem(kInvalidValue, kMsgValueNotString);
  const std::string_view record = value->Text();
  RETURN_IF_ERROR(ValidateValue(record));
  RETURN_IF_ERROR(store.Save(slot, record));

  ASSIGN_OR_RETURN(const std::optional<SecretString> loaded, store.Load(slot));
  if (!loaded.has_value() || std::string_view(*loaded) != record)
    return problem(kStorageUnavailable, kMsgSaveUnverified);
  JsonValue response = success(kOpSave);
  response.Set("present", JsonValue::Bool(true));
  return response;
}

HostResult<JsonValue> doLoad(std::string_view slot, Store& store) {
  ASSIGN_OR_RETURN(const std::optional<SecretString> loaded, store.Load(slot));
  JsonValue response = success(kOpLoad);
  if (!loaded.has_value()) {
    response.Set("present", JsonValue::Bool(false));
    response.Set("value", JsonValue::Null());
    return response;
  }
  // A stored record that no longer meets the record rules is never handed out.
  RETURN_IF_ERROR(ValidateValue(*loaded));
  response.Set("present", JsonValue::Bool(true));
  response.Set("value", JsonValue::String(*loaded));
  return response;
}

HostResult<JsonValue> doDelete(std::string_view slot, Store& store) {
  RETURN_IF_ERROR(store.Delete(slot));
  ASSIGN_OR_RETURN(const bool present, store.Status(slot));
  if (present) return problem(kStorageUnavailable, kMsgDeleteUnverified);
  JsonValue response = success(kOpDelete);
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

  const std::string_view op = stringMember(request, "op");
  const std::string_view slot = stringMember(request, "slot");
  RETURN_IF_ERROR(ValidateSlot(slot));
  if (op != kOpStatus && op != kOpSave && op != kOpLoad && op != kOpDelete) {
    return problem(kInvalidMessage, kMsgUnsupportedOperation);
  }
  const JsonValue* value = request.Find("value");
  if (value != nullptr && op != kOpSave) return problem(kInvalidMessage, kMsgValueOnlyForSave);

  if (op == kOpStatus) return doStatus(slot, store);
  if (op == kOpSave) return doSave(slot, value, store);
  if (op == kOpLoad) return doLoad(slot, store);
  return doDelete(slot, store);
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
