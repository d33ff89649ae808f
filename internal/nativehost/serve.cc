#include "internal/nativehost/serve.h"

#include "internal/nativehost/dispatch.h"
#include "internal/nativehost/framing.h"
#include "internal/nativehost/patterns.h"

namespace ostrel {
namespace {

// Closes the store exactly once when the connection ends, by any way out:
// a return or a fault unwinding towards the program's guard.
class CloseOnExit {
 public:
  explicit CloseOnExit(Store& store) : store_(store) {}
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;
  ~CloseOnExit() { (void)store_.Close(); }  // its result is not looked at

 private:
  Store& store_;
};

}  // namespace

int Serve(ByteReader& in, ByteWriter& out, const HostConfig& config, std::string_view origin,
          const StoreFactory& factory) {
  if (auto admitted = ValidateOrigin(origin, config); !admitted.ok()) {
    (void)WriteMessage(out, ErrorResponse(admitted.error()));
    return 1;
  }
  auto opened = factory(config);
  if (!opened.ok()) {
    (void)WriteMessage(out, ErrorResponse(opened.error()));
    return 1;
  }
  Store& store = **opened;
  CloseOnExit close(store);

  for (;;) {
    auto request = ReadMessage(in);
    if (!request.ok()) {
      if (!WriteMessage(out, ErrorResponse(request.error())).ok()) return 1;
      // A frame error leaves the stream out of step; anything else was a
      // whole frame, so the next one can be read.
      if (request.error().Code() == kInvalidFrame) return 1;
      continue;
    }
    if (!request->has_value()) return 0;  // clean end of input between frames

    auto response = Dispatch(**request, store);
    const JsonValue body = response.ok() ? std::move(response).value() : ErrorResponse(response.error());
    if (!WriteMessage(out, body).ok()) return 1;
  }
}

}  // namespace ostrel
