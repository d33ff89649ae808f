// store_driver: the Linux record store from the command line, for the
// process-level tests against a real Secret Service.
//
//   store_driver STORAGE_DIR status|load|save|delete SLOT   (save reads the record from standard input)
//   store_driver STORAGE_DIR measure SLOT ROUNDS [RECORD]   (costs, one line each, in microseconds)
//
// Prints "present" or "absent" (status; load, followed by a newline and the
// record's exact bytes), "ok" (save, delete), or "error CODE MESSAGE" with
// exit status 1 when the store or the operation fails. `measure` makes the
// store, then per round saves a record (the file RECORD, or 65536 bytes), loads
// it and looks it up, and prints the median of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "internal/nativehost/linux/store_linux.h"

namespace {

using Clock = std::chrono::steady_clock;

int fail(const ostrel::HostError& error) {
  std::cout << "error " << error.Code() << " " << error.Message() << "\n";
  return 1;
}

long long micros(Clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - from).count();
}

long long median(std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int measure(const ostrel::HostConfig& config, const std::string& slot, int rounds, const std::string& record) {
  const Clock::time_point start = Clock::now();
  auto made = ostrel::NewSecretServiceStore(config);
  if (!made.ok()) return fail(made.error());
  const long long connect = micros(start);
  ostrel::Store& store = *made.value();
  std::vector<long long> saves, loads, lookups;
  for (int i = 0; i < rounds; ++i) {
    Clock::time_point t = Clock::now();
    if (auto saved = store.Save(slot, record); !saved.ok()) return fail(saved.error());
    saves.push_back(micros(t));
    t = Clock::now();
    auto loaded = store.Load(slot);
    if (!loaded.ok()) return fail(loaded.error());
    loads.push_back(micros(t));
    if (!loaded.value() || std::string_view(*loaded.value()) != record) {
      std::cout << "error MISMATCH the loaded record differs\n";
      return 1;
    }
    t = Clock::now();
    if (auto status = store.Status(slot); !status.ok()) return fail(status.error());
    lookups.push_back(micros(t));
  }
  std::cout << "connect_us " << connect << "\nsave_us " << median(saves) << "\nload_us " << median(loads)
            << "\nlookup_us " << median(lookups) << "\n";
  (void)store.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: store_driver STORAGE_DIR status|load|save|delete|measure SLOT [ROUNDS]\n";
    return 2;
  }
  const ostrel::HostConfig config{{}, argv[1]};
  const std::string op = argv[2];
  const std::string slot = argv[3];
  if (op == "measure") {
    std::string record(65536, 'r');
    if (argc > 5) {
      std::ifstream file(argv[5], std::ios::binary);
      record.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return measure(config, slot, argc > 4 ? std::atoi(argv[4]) : 20, record);
  }

  auto made = ostrel::NewSecretServiceStore(config);
  if (!made.ok()) return fail(made.error());
  ostrel::Store& store = *made.value();
  int status = 0;
  if (op == "status") {
    auto present = store.Status(slot);
    if (!present.ok()) return fail(present.error());
    std::cout << (present.value() ? "present" : "absent") << "\n";
  } else if (op == "load") {
    auto loaded = store.Load(slot);
    if (!loaded.ok()) return fail(loaded.error());
    if (!loaded.value()) {
      std::cout << "absent\n";
    } else {
      std::cout << "present\n";
      std::cout.write(loaded.value()->data(), static_cast<std::streamsize>(loaded.value()->size()));
    }
  } else if (op == "save") {
    const std::string record((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (auto saved = store.Save(slot, record); !saved.ok()) return fail(saved.error());
    std::cout << "ok\n";
  } else if (op == "delete") {
    if (auto deleted = store.Delete(slot); !deleted.ok()) return fail(deleted.error());
    std::cout << "ok\n";
  } else {
    std::cerr << "store_driver: unknown operation\n";
    status = 2;
  }
  (void)store.Close();
  return status;
}
