// HostError: the one error record that reaches the extension, and Error, the
// wider failure type of the byte streams and the program entry.
//
// A HostError is made only by `problem` and passes unchanged through every
// layer. Any other failure (an operating-system error from a stream, a path
// that cannot be resolved) is an Error that is not a HostError; it becomes the
// generic storage response only at the response boundary (ErrorResponse) and
// its own text never reaches the extension.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/nativehost/result.h"

namespace ostrel {

// Error codes, exactly as the extension sees them.
inline constexpr std::string_view kInvalidFrame = "INVALID_FRAME";
inline constexpr std::string_view kInvalidMessage = "INVALID_MESSAGE";
inline constexpr std::string_view kInvalidConfig = "INVALID_CONFIG";
inline constexpr std::string_view kInvalidValue = "INVALID_VALUE";
inline constexpr std::string_view kUnauthorizedCaller = "UNAUTHORIZED_CALLER";
inline constexpr std::string_view kStorageUnavailable = "STORAGE_UNAVAILABLE";
inline constexpr std::string_view kHostErrorCode = "HOST_ERROR";

class HostError {
 public:
  HostError() = default;
  const std::string& Code() const { return code_; }
  const std::string& Message() const { return message_; }
  // The text form of a HostError: its message.
  const std::string& Error() const { return message_; }

  friend bool operator==(const HostError&, const HostError&) = default;

 private:
  friend HostError problem(std::string_view code, std::string_view message);
  std::string code_;
  std::string message_;
};

// The only way to make a HostError.
HostError problem(std::string_view code, std::string_view message);

// Any failure: a HostError, or another failure described by a text that is
// kept for diagnostics in tests and never sent.
class Error {
 public:
  Error(HostError host) : host_(std::move(host)), isHost_(true) {}  // NOLINT: implicit by design
  static Error Other(std::string text) {
    Error e;
    e.text_ = std::move(text);
    return e;
  }
  bool IsHostError() const { return isHost_; }
  const HostError* AsHostError() const { return isHost_ ? &host_ : nullptr; }
  const std::string& Text() const { return isHost_ ? host_.Message() : text_; }

 private:
  Error() = default;
  HostError host_;
  std::string text_;
  bool isHost_ = false;
};

// The result of everything whose every error is a HostError; HostResult<void>
// when there is no value.
template <class T>
using HostResult = Result<T, HostError>;

}  // namespace ostrel
