// The request and response protocol: Dispatch checks a request's shape, runs
// "status", "save", "load" or "delete" against the store and returns the
// success response; ErrorResponse turns any error into the error response.
#pragma once

#include "internal/nativehost/host_error.h"
#include "internal/nativehost/json.h"
#include "internal/nativehost/store.h"

namespace ostrel {

inline constexpr std::string_view kMsgUnsupportedRequest = "Use a supported operation and the agent storage slot.";
inline constexpr std::string_view kMsgUnexpectedProperty = "Unexpected native request property.";
inline constexpr std::string_view kMsgUnsupportedOperation = "Unsupported native storage operation.";
inline constexpr std::string_view kMsgValueOnlyForSave = "Only the save operation accepts a value.";
inline constexpr std::string_view kMsgValueNotString = "The agent record must be a JSON string.";
inline constexpr std::string_view kMsgSaveUnverified = "The agent connection could not be verified after saving.";
inline constexpr std::string_view kMsgDeleteUnverified = "The agent connection could not be verified after removal.";
inline constexpr std::string_view kMsgStorageUnavailable = "Protected operating system storage is unavailable.";

HostResult<JsonValue> Dispatch(const JsonValue& request, Store& store);
JsonValue ErrorResponse(const Error& error);

}  // namespace ostrel
