// The request and response protocol: Dispatch checks a request's shape, runs
// "status", "save", "load" or "delete" against the store and returns the
// success response; ErrorResponse turns any error into the error response.
#pragma once

#include "internal/nativehost/host_error.h"
#include "internal/nativehost/json.h"
#include "internal/nativehost/messages.h"
#include "internal/nativehost/store.h"

namespace ostrel {

HostResult<JsonValue> Dispatch(const JsonValue& request, Store& store);
JsonValue ErrorResponse(const Error& error);

}  // namespace ostrel
