#include "internal/nativehost/caller.h"

#include "internal/nativehost/messages.h"
#include "internal/nativehost/patterns.h"

namespace ostrel {

Caller CallerFromArguments(std::span<const std::string> args, AbsolutePathRule isAbsolutePath) {
  if (!args.empty() && originPattern(args[0])) return {Caller::Kind::kOrigin, args[0]};
  if (args.size() == 2 && isAbsolutePath(args[0]) && addonIdPattern(args[1])) {
    return {Caller::Kind::kAddon, args[1]};
  }
  return {Caller::Kind::kOrigin, args.empty() ? std::string() : args[0]};
}

HostResult<void> ValidateCaller(const Caller& caller, const HostConfig& config) {
  if (caller.kind == Caller::Kind::kOrigin) return ValidateOrigin(caller.name, config);
  if (addonIdPattern(caller.name)) {
    for (const std::string& allowed : config.AllowedExtensions) {
      if (allowed == caller.name) return {};
    }
  }
  return problem(kUnauthorizedCaller, kMsgUnauthorizedCaller);
}

}  // namespace ostrel
