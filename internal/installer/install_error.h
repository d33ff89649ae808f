// The installer's one error type: a usage error or a failure, each one line
// for the person at the keyboard. A leaf: it names nothing of the installer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "internal/nativehost/result.h"

namespace ostrel {

// A usage error ends the installer with status 2 and the usage text; a
// failure with status 1. Either is one line for standard error.
struct InstallError {
  enum class Kind : uint8_t { kUsage, kFailure };
  Kind kind;
  std::string message;

  static InstallError Usage(std::string message) { return {Kind::kUsage, std::move(message)}; }
  static InstallError Failure(std::string message) { return {Kind::kFailure, std::move(message)}; }
};

template <class T>
using InstallResult = Result<T, InstallError>;

}  // namespace ostrel
