// HostConfig: the installed configuration once loaded (config.h reads and
// checks config.json into it). Only types: whatever takes a configuration
// (the origin check, the store factory, the connection) needs this and not
// the loader.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

struct HostConfig {
  std::vector<std::string> AllowedOrigins;  // 1..16 distinct origins, in file order
  std::string StorageDir;                   // absolute, exactly as written
};

}  // namespace ostrel
