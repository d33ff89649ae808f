// StrictJSON against RapidJSON on the inputs the host meets: a typical save
// request, a 64 KiB record-like object, 1 MiB frames of ordinary shapes and
// the adversarial 1 MiB shapes of json_shapes.h (the worst cases an allowed
// extension could send).
// RapidJSON reads with UTF-8 validation and numbers kept as strings, its
// closest equivalent. Each StrictJSON run also reports the peak heap in use
// while one input is read (global operator new/delete are counted here).
// SerializeJSON writes the tree read from each input (throughput in bytes
// written). After the runs, the StrictJSON/RapidJSON throughput ratio per
// input is printed, then the time per frame and the peak heap of every
// 1 MiB shape.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bench/json_shapes.h"
#include "internal/nativehost/json.h"
#include "tests/replaced_allocator.h"

// --- heap accounting ----------------------------------------------------------

namespace {

// Heap bytes in use now. Atomic because allocations may come from more than one thread; relaxed
// order is enough, since no other data is published through the counter.
std::atomic<std::size_t> liveBytes{0};
// Highest value of liveBytes since BM_StrictJSON last reset it; it doesn't fall when memory is
// released.
std::atomic<std::size_t> peakBytes{0};
// The peak heap of one StrictJSON read, per input name.
std::map<std::string, double> peakHeap;

}  // namespace

// fetch_add returns the old value, so adding `bytes` gives the level just after this allocation. A
// failed exchange reloads `peak`, and the loop ends once the stored peak is at least `live`, so a
// higher peak from another thread is never lowered.
void OnAllocated(std::size_t bytes) {
  const std::size_t live = liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::size_t peak = peakBytes.load(std::memory_order_relaxed);
  while (live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
}

void OnReleasing(const void*, std::size_t bytes) { liveBytes.fetch_sub(bytes, std::memory_order_relaxed); }

// --- inputs -------------------------------------------------------------------

namespace {

using ostrel::shapes::kFrameBytes;
constexpr std::size_t kRecordObjectBytes = 64 << 10;

// The result includes the enclosing quotes, so callers can place it directly after a colon.
std::string Quote(const std::string& s) { return ostrel::SerializeJSON(ostrel::JsonValue::String(s)); }

// `n` goes into the token, the device id and the label, so records differ. The label holds JSON
// escapes, which gives the reader decoding to do. The text must end with the record's own closing
// brace, because SaveRequest removes that character to add a member.
std::string Record(int n) {
  const std::string id = std::to_string(n);
  return "{\"v\":1,"
         "\"privateKey\":{\"kty\":\"EC\",\"crv\":\"P-256\","
         "\"x\":\"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU\","
         "\"y\":\"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0\","
         "\"d\":\"jpsQnnGQmL-YBIffH1136cspYG6-0iY7X1fCE9-E9LI\"},"
         "\"publicKey\":{\"kty\":\"EC\",\"crv\":\"P-256\","
         "\"x\":\"f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU\","
         "\"y\":\"x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0\"},"
         "\"token\":\"tok_" +
         id +
         "_9f8e7d6c5b4a39281706f5e4d3c2b1a0ffeeddccbbaa99887766554433221100\","
         "\"deviceId\":\"device-" +
         id +
         "-3f2a9c\","
         "\"serverUrl\":\"https://agents.example.com:8443/v1/connect?region=eu-west&tier=standard\","
         "\"label\":\"Work laptop \\u2014 \\\"primary\\\" agent #" +
         id +
         "\","
         "\"vaultId\":\"vault-0a1b2c3d4e5f\",\"code\":\"ABCD-EFGH-IJKL\","
         "\"ownerPublicKey\":{\"kty\":\"EC\",\"crv\":\"P-256\","
         "\"x\":\"WKn-ZIGevcwGIyyrzFoZNBdaq9_TsqzGl96oc0CWuis\","
         "\"y\":\"y77t-RvAHRKTsSGdIYUfweuOvwrvDD-Q3Hv5J0fSKbE\"}}";
}

// The record text as the content of "value", with labels added until the
// request is about 2 KB.
std::string SaveRequest() {
  std::string labels = "\"home\",\"office\",\"travel\"";
  for (int i = 0;; ++i) {
    std::string record = Record(1);
    record.pop_back();
    record += ",\"labels\":[" + labels + "]}";
    // Quoting puts a backslash before each quote of the record, so the size is measured on the
    // finished request. The first added label, ten characters with its comma, adds 12 bytes here.
    std::string req = "{\"op\":\"save\",\"slot\":\"agent\",\"value\":" + Quote(record) + "}";
    if (req.size() >= 2000) return req;
    labels += ",\"label-" + std::to_string(i) + "\"";
  }
}

std::string RecordObject() {
  std::string s = "{";
  // The size is tested before an entry is added, and an entry takes roughly 800 bytes, so the 1024
  // bytes held back keep the result below 64 KiB.
  for (int i = 0; s.size() < kRecordObjectBytes - 1024; ++i) {
    s += "\"entry" + std::to_string(i) + "\":" + Record(i) + ",";
  }
  // Every entry ends in a comma, so the last one becomes the closing brace. This relies on at
  // least one entry having been added.
  s.back() = '}';
  return s;
}

std::string SmallNumbers() {
  std::string s = "[";
  // The text starts at 1 byte and grows by 2, so it ends at 1,048,575 bytes with 524,287 numbers,
  // one byte under a frame.
  for (int i = 0; s.size() < kFrameBytes - 2; ++i) {
    s += static_cast<char>('0' + i % 10);
    s += ',';
  }
  s.back() = ']';
  return s;
}

std::string ShortStrings() {
  static const char* const kWords[] = {"a", "ok", "key", "slot", "agent", "label", "device", "vaultId"};
  std::string s = "[";
  // The longest word, 7 letters, takes 10 bytes with its quotes and comma, so the last addition
  // fits in the 16 bytes held back.
  for (int i = 0; s.size() < kFrameBytes - 16; ++i) {
    s += '"';
    s += kWords[i % 8];
    s += "\",";
  }
  s.back() = ']';
  return s;
}

// Elements enclosed by the outer array plus 31 alternating objects and arrays:
// the innermost scalar sits at the nesting limit.
std::string DeepNesting() {
  std::string open, close;
  for (int level = 0; level < ostrel::kMaxJsonDepth - 1; ++level) {
    if (level % 2 == 0) {
      open += "{\"a\":";
      close += '}';
    } else {
      open += "[";
      close += ']';
    }
  }
  // The closers were collected outermost first but must appear innermost first: two levels open as
  // `{"a":[`, collect `}]` and need `]}`.
  std::reverse(close.begin(), close.end());
  const std::string element = open + "1" + close;
  std::string s = "[";
  while (s.size() + element.size() + 1 < kFrameBytes) s += element + ",";
  s.back() = ']';
  return s;
}

std::string LongString() {
  std::string s = "[\"";
  // The doubled backslashes leave JSON escapes for the reader to decode, while the \x bytes reach
  // it as raw UTF-8. A hex digit placed directly after such a byte would be taken into its escape.
  static const char kChunk[] =
      "Plain text runs of ASCII make up most of it, then escapes: \\n\\t\\\"\\\\\\/ "
      "and \\u00e9\\u2028 and a pair \\ud83d\\ude00 and raw UTF-8 \xc3\xa9\xe2\x82\xac. ";
  while (s.size() + sizeof kChunk + 2 < kFrameBytes) s += kChunk;
  // Only whole chunks are added, so no escape is cut in two. The 2 in the loop's bound leaves room
  // for this ending.
  s += "\"]";
  return s;
}

struct Input {
  // Forms part of the benchmark names and is the key into peakHeap, so it must be unique.
  const char* name;
  std::string text;
  bool frame;  // a 1 MiB frame: report the peak heap
};

// Built once, on the first call. Registered benchmarks keep pointers to the elements, so the
// vector must not grow or shrink afterwards.
std::vector<Input>& Inputs() {
  static std::vector<Input> inputs = [] {
    std::vector<Input> all = {
        {"save_request", SaveRequest(), false},        {"record_object_64k", RecordObject(), false},
        {"frame_small_numbers", SmallNumbers(), true}, {"frame_short_strings", ShortStrings(), true},
        {"frame_deep_nesting", DeepNesting(), true},   {"frame_long_string", LongString(), true},
    };
    for (const ostrel::shapes::Shape& shape : ostrel::shapes::kAdversarialShapes) {
      all.push_back({shape.name, shape.build(), true});
    }
    return all;
  }();
  return inputs;
}

// --- benchmarks ---------------------------------------------------------------

void BM_StrictJSON(benchmark::State& state, const Input* input) {
  const std::string& text = input->text;
  {
    // Bytes already in use, the input texts among them, are subtracted, and the peak restarts from
    // this level. What remains is the extra heap of one read, including its result.
    const std::size_t before = liveBytes.load();
    peakBytes.store(before);
    auto r = ostrel::StrictJSON(text);
    if (!r.ok()) {
      state.SkipWithError("StrictJSON refused the input");
      return;
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(peakBytes.load() - before) / (1 << 20);
    // The library may call this function several times while it settles on an iteration count; the
    // last call's value stays.
    peakHeap[input->name] = state.counters["peak_heap_MiB"];
  }
  for (auto _ : state) {
    // The result is destroyed inside the loop, so freeing it is timed too, as it is for the
    // RapidJSON document.
    auto r = ostrel::StrictJSON(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["input_KiB"] = static_cast<double>(text.size()) / 1024;
}

void BM_SerializeJSON(benchmark::State& state, const Input* input) {
  auto tree = ostrel::StrictJSON(input->text);
  if (!tree.ok()) {
    state.SkipWithError("StrictJSON refused the input");
    return;
  }
  // Every iteration writes the same tree, so the last size stands for all of them.
  std::size_t written = 0;
  for (auto _ : state) {
    std::string text = ostrel::SerializeJSON(tree.value());
    written = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}

void BM_RapidJSON(benchmark::State& state, const Input* input) {
  const std::string& text = input->text;
  // RapidJSON does not validate the encoding by default; without the first flag it would be timed
  // doing less work.
  constexpr unsigned kFlags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
  {
    // An untimed trial parse, so that a refused input is reported instead of being timed as a
    // quick failure.
    rapidjson::Document doc;
    doc.Parse<kFlags>(text.data(), text.size());
    if (doc.HasParseError()) {
      state.SkipWithError("RapidJSON refused the input");
      return;
    }
  }
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse<kFlags>(text.data(), text.size());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["input_KiB"] = static_cast<double>(text.size()) / 1024;
}

// Console output plus the collected throughput and time per iteration of
// every run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The base class still prints the usual table. Runs that share a name overwrite each other, so
  // the last one counts.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // SetBytesProcessed creates this counter; a run without it gets no rate and is left out of
      // the ratio table.
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
      // The adjusted time is in the run's own unit, so it is divided by units per second:
      // 2,500,000 ns / 1e9 = 0.0025 s, later printed as 2.5 ms.
      secondsPerIteration[run.benchmark_name()] = run.GetAdjustedRealTime() /
                                                  benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
  std::map<std::string, double> rates;
  std::map<std::string, double> secondsPerIteration;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Input& input : Inputs()) {
    // Both readers are registered in turn for each input, so their runs on the same text are
    // listed side by side.
    benchmark::RegisterBenchmark((std::string("StrictJSON/") + input.name).c_str(), BM_StrictJSON, &input);
    benchmark::RegisterBenchmark((std::string("RapidJSON/") + input.name).c_str(), BM_RapidJSON, &input);
  }
  for (const Input& input : Inputs()) {
    benchmark::RegisterBenchmark((std::string("SerializeJSON/") + input.name).c_str(), BM_SerializeJSON, &input);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-26s %15s %15s %8s\n", "input", "StrictJSON MB/s", "RapidJSON MB/s", "ratio");
  for (const Input& input : Inputs()) {
    // The key must be spelled exactly as at registration. An input excluded by a command-line
    // filter has no entry and is skipped.
    auto strict = reporter.rates.find(std::string("StrictJSON/") + input.name);
    auto rapid = reporter.rates.find(std::string("RapidJSON/") + input.name);
    if (strict == reporter.rates.end() || rapid == reporter.rates.end()) continue;
    // Rates are in units of 1e6 bytes, not MiB. A ratio above 1 means StrictJSON was faster: 300
    // against 200 MB/s prints 1.50.
    std::printf("%-26s %15.1f %15.1f %8.2f\n", input.name, strict->second / 1e6, rapid->second / 1e6,
                strict->second / rapid->second);
  }

  std::printf("\n%-26s %16s %14s\n", "1 MiB frame", "ms per frame", "peak heap MiB");
  for (const Input& input : Inputs()) {
    auto seconds = reporter.secondsPerIteration.find(std::string("StrictJSON/") + input.name);
    if (!input.frame || seconds == reporter.secondsPerIteration.end()) continue;
    std::printf("%-26s %16.3f %14.2f\n", input.name, seconds->second * 1e3, peakHeap[input.name]);
  }
  return 0;
}
