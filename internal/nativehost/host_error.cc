#include "internal/nativehost/host_error.h"

namespace ostrel {

HostError problem(std::string_view code, std::string_view message) {
  HostError e;
  e.code_ = std::string(code);
  e.message_ = std::string(message);
  return e;
}

}  // namespace ostrel
