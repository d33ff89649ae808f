#include "internal/nativehost/serve.h"

#include "internal/nativehost/dispatch.h"
#include "internal/nativehost/framing.h"
#include "internal/nativehost/scope_exit.h"

namespace ostrel {
int Serve(ByteReader& in, ByteWriter& out, const HostConfig& config, const Caller& caller,
          const StoreFactory& factory) {
  if (auto admitted = ValidateCaller(caller, config); !admitted.ok()) {
    (void)WriteMessage(out, ErrorResponse(admitted.error()));
    return 1;
  }
  HostResult<std::unique_ptr<Store>> opened = factory(config);
  if (!opened.ok()) {
    (void)WriteMessage(out, ErrorResponse(opened.error()));
    return 1;
  }
  Store& store = *opened.value();
  // Closed exactly once when the connection ends, by any way out: a return or
  // a fault unwinding towards the program's guard. Its result is not looked at.
  const ScopeExit close([&] { (void)store.Close(); });

  for (;;) {
    HostResult<std::optional<JsonValue>> request = ReadMessage(in);
    if (!request.ok()) {
      if (!WriteMessage(out, ErrorResponse(request.error())).ok()) return 1;
      // A frame error leaves the stream out of step; anything else was a
      // whole frame, so the next one can be read.
      if (request.error().Code() == kInvalidFrame) return 1;
      continue;
    }
    if (!request.value().has_value()) return 0;  // clean end of input between frames

    HostResult<JsonValue> response = Dispatch(*request.value(), store);
    const JsonValue body = response.ok() ? std::move(response).value() : ErrorResponse(response.error());
    if (!WriteMessage(out, body).ok()) return 1;
  }
}

}  // namespace ostrel
