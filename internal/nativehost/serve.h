// Serve: one browser connection, from the caller check to the end of input.
#pragma once

#include <string_view>

#include "internal/nativehost/byte_stream.h"
#include "internal/nativehost/caller.h"
#include "internal/nativehost/host_config.h"
#include "internal/nativehost/store.h"

namespace ostrel {

// Returns the exit status: 0 when input ended cleanly between frames, else 1.
// Once the factory has returned a store, its Close runs exactly once on every
// way out, a fault (C++ exception) passing through included.
int Serve(ByteReader& in, ByteWriter& out, const HostConfig& config, const Caller& caller, const StoreFactory& factory);

}  // namespace ostrel
