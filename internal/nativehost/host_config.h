// HostConfig: the installed configuration once loaded (config.h reads and
// checks config.json into it). Only types: whatever takes a configuration
// (the origin check, the store factory, the connection) needs this and not
// the loader.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

struct HostConfig {
  std::vector<std::string> AllowedOrigins;       // up to 16 distinct origins, in file order
  std::string StorageDir;                        // absolute, exactly as written
  std::vector<std::string> AllowedExtensions{};  // up to 16 distinct Firefox add-on IDs, in file order
};

}  // namespace ostrel
