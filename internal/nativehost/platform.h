// What every platform provides, exactly once. The portable core names no
// platform and includes no operating-system header; each platform's folder
// (internal/nativehost/windows/, internal/nativehost/linux/) defines every
// function below, and a program built without one of them fails to link.
//
// Only UTF-8 text, byte spans, results and secret types cross here: no
// handle, descriptor or operating-system error type.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/nativehost/byte_stream.h"
#include "internal/nativehost/host_config.h"
#include "internal/nativehost/host_error.h"
#include "internal/nativehost/store.h"

namespace ostrel {

// The process's standard streams, read and written without buffering or
// read-ahead. They belong to the process and live until it ends.
ByteReader& StandardInput();
ByteWriter& StandardOutput();
ByteWriter& StandardError();

// The folder that holds the program's own file, every link on the way to it
// resolved, ending in the platform's separator. An Error that is not a
// HostError when the file or its links cannot be found.
Result<std::string, Error> RealProgramDirectory();

// The platform's half of the fault guard (fault_guard.h): switches off every
// dialog or report the system would show for a fault, and routes hardware
// faults (access violations, stack overflow, bus errors) to EndAfterFault.
void InstallPlatformFaultHandlers();

// Ends the process at once with `status`, running no exit handler; safe to
// call from a fault handler.
[[noreturn]] void EndProcessNow(int status);

// The platform's rule for config.json's "storage_dir".
bool IsValidStorageDir(std::string_view dir);

// The platform's rule for an absolute path: the first of the two arguments
// Firefox starts a host with is its manifest's path (caller.h).
bool IsAbsolutePath(std::string_view path);

// Opens the file at `path` (UTF-8), reads at most kMaxConfigBytes + 1 bytes
// and checks them with ParseConfig and IsValidStorageDir (config.h); the file
// is closed after the result is built. A file that cannot be opened, for any
// reason, gives kMsgConfigUnavailable; a read failure or an oversized file
// kMsgConfigInvalid. Every error has the code "INVALID_CONFIG".
HostResult<HostConfig> LoadConfig(std::string_view path);

// "--install-linux ARGUMENT": what this platform does with it. Returns the
// process's exit status.
int InstallLinux(std::string_view argument);

// The platform's record store for the configuration (the program's
// StoreFactory).
HostResult<std::unique_ptr<Store>> NewStore(const HostConfig& config);

}  // namespace ostrel
