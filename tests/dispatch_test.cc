/*
 * Sends parsed requests to Dispatch with an in-memory store and checks the answers and what the
 * store holds afterwards. Requests are built as JSON values, and most answers are compared as
 * serialized text, which also fixes the wire form of errors. The store has switches that make one
 * operation fail or misreport, which is how the checks after a save and a delete are reached. Save
 * relies on a load to compare what was written, and delete on a status to see that the slot is
 * empty. A separate log shows that loaded record texts are wiped.
 */
#include "internal/nativehost/dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/nativehost/patterns.h"
#include "internal/nativehost/record.h"
#include "tests/memory_store.h"
#include "tests/test_support.h"
#include "tests/typical_record.h"

namespace ostrel {
namespace {

using testing::ErrorBody;
using testing::MemoryStore;

constexpr std::string_view kRecord = testing::kTypicalRecord;

// Text that does not parse marks the test as failed and yields a default value, since the value of
// a failed result must not be taken.
JsonValue parse(std::string_view text) {
  auto v = StrictJSON(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : JsonValue();
}

// A save request carrying `record` as the content of the "value" string.
JsonValue saveRequest(std::string_view slot, std::string_view record) {
  // The record is itself JSON text. Setting it as a string value avoids escaping its quotes by
  // hand, as the "save bad record" row has to do.
  JsonValue request = JsonValue::Object();
  request.Set("op", JsonValue::String("save"));
  request.Set("slot", JsonValue::String(slot));
  request.Set("value", JsonValue::String(record));
  return request;
}

// Brings success and failure to one text, so a test can compare either in the same way. The
// expected texts list their members in alphabetical order, not in the order of the request.
std::string respond(const JsonValue& request, MemoryStore& store) {
  auto response = Dispatch(request, store);
  return SerializeJSON(response.ok() ? response.value() : ErrorResponse(response.error()));
}

// Rows with two faults fix the order: an unknown member is reported before a bad slot, and a bad
// slot before a bad operation. Names are matched by case, so "Op" counts as an unknown member and
// "Status" as an unknown operation. A value is refused by its mere presence outside save, even
// when it is null. Only a save with a string value gets as far as the record's own rules.
TEST(Dispatch, RequestShapeChecksInOrder) {
  struct Case {
    const char* name;
    std::string request;
    std::string_view code;
    std::string_view message;
  };
  // clang-format off
  const Case cases[] = {
      {"array",                 "[]",                                        kInvalidMessage, kMsgUnsupportedRequest},
      {"string",                R"("status")",                              kInvalidMessage, kMsgUnsupportedRequest},
      {"number",                "1",                                         kInvalidMessage, kMsgUnsupportedRequest},
      {"boolean",               "true",                                      kInvalidMessage, kMsgUnsupportedRequest},
      {"empty object",          "{}",                                        kInvalidMessage, kMsgInvalidSlot},
      {"only op",               R"({"op":"status"})",                       kInvalidMessage, kMsgInvalidSlot},
      {"extra member",          R"({"op":"status","slot":"agent","x":1})", kInvalidMessage, kMsgUnexpectedProperty},
      {"capitalised op member", R"({"Op":"status","slot":"agent"})",       kInvalidMessage, kMsgUnexpectedProperty},
      {"extra and bad slot",    R"({"op":"status","slot":"bad","Slot":1})", kInvalidMessage, kMsgUnexpectedProperty},
      {"slot not a string",     R"({"op":"status","slot":1})",              kInvalidMessage, kMsgInvalidSlot},
      {"bad slot and bad op",   R"({"op":"nope","slot":"Agent"})",          kInvalidMessage, kMsgInvalidSlot},
      {"capitalised op",        R"({"op":"Status","slot":"agent"})",        kInvalidMessage, kMsgUnsupportedOperation},
      {"unknown op",            R"({"op":"list","slot":"agent"})",          kInvalidMessage, kMsgUnsupportedOperation},
      {"number op",             R"({"op":1,"slot":"agent"})",               kInvalidMessage, kMsgUnsupportedOperation},
      {"no op",                 R"({"slot":"agent"})",                      kInvalidMessage, kMsgUnsupportedOperation},
      {"status with value",     R"({"op":"status","slot":"agent","value":null})", kInvalidMessage, kMsgValueOnlyForSave},
      {"load with value",       R"({"op":"load","slot":"agent","value":"x"})",    kInvalidMessage, kMsgValueOnlyForSave},
      {"delete with value",     R"({"op":"delete","slot":"agent","value":{}})",   kInvalidMessage, kMsgValueOnlyForSave},
      {"save without value",    R"({"op":"save","slot":"agent"})",          kInvalidValue,   kMsgValueNotString},
      {"save null value",       R"({"op":"save","slot":"agent","value":null})", kInvalidValue, kMsgValueNotString},
      {"save object value",     R"({"op":"save","slot":"agent","value":{"v":1}})", kInvalidValue, kMsgValueNotString},
      {"save non-JSON record",  R"({"op":"save","slot":"agent","value":"{"})", kInvalidMessage, kMsgInvalidJson},
      {"save bad record",       R"({"op":"save","slot":"agent","value":"{\"v\":2}"})", kInvalidValue, kMsgRecordVersion},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store;
    auto response = Dispatch(parse(c.request), store);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), problem(c.code, c.message));
    // A refused request must leave nothing behind, not even an empty entry for its slot.
    EXPECT_TRUE(store.records.empty());
  }
}

TEST(Dispatch, SaveLoadStatusDeleteRoundTrip) {
  MemoryStore store;
  // This slot has "agent-" and 32 hexadecimal digits after it, the longer form beside the plain
  // "agent" that other tests use.
  const std::string slot = "agent-0123456789abcdef0123456789abcdef";
  auto request = [&](std::string_view op) {
    return parse(R"({"op":")" + std::string(op) + R"(","slot":")" + slot + R"("})");
  };

  EXPECT_EQ(respond(request("status"), store),
            R"({"available":true,"backend":"memory","ok":true,"op":"status","present":false})");
  // An empty slot is no error for load: the answer is ok, with "present" false and a null value.
  EXPECT_EQ(respond(request("load"), store), R"({"ok":true,"op":"load","present":false,"value":null})");
  EXPECT_EQ(respond(saveRequest(slot, kRecord), store), R"({"ok":true,"op":"save","present":true})");
  // The store receives the record text unchanged, not a reserialized form of it.
  EXPECT_EQ(store.records[slot], kRecord);

  // Calls Dispatch directly to read the value as a string; in serialized form the record's quotes
  // would be escaped.
  auto loaded = Dispatch(request("load"), store);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value().Find("value")->Text(), kRecord);
  EXPECT_TRUE(loaded.value().Find("present")->AsBool());

  EXPECT_EQ(respond(request("status"), store),
            R"({"available":true,"backend":"memory","ok":true,"op":"status","present":true})");
  EXPECT_EQ(respond(request("delete"), store), R"({"ok":true,"op":"delete","present":false})");
  // Deleting an empty slot succeeds with the same answer, so a caller can repeat a delete whose
  // answer it did not receive.
  EXPECT_EQ(respond(request("delete"), store), R"({"ok":true,"op":"delete","present":false})");
  EXPECT_TRUE(store.records.empty());
}

// A failing load also fails a save, since the record is read back, and a failing status also fails
// a delete, since absence is confirmed. Errors of the store pass through with their own code and
// message. A store that reports success but returns a changed record, no record, or a slot still
// in use gets the unverified message instead.
TEST(Dispatch, StoreFailuresAndVerification) {
  // The code is the same as for failed verification, so only the message shows which of the two
  // happened.
  const HostError broken = problem(kStorageUnavailable, "Cannot open the protected agent record.");
  struct Case {
    const char* name;
    std::string op;
    // A plain function pointer takes only lambdas without captures, which is why the error is
    // handed in as a parameter.
    void (*arrange)(MemoryStore&, const HostError&);
    std::string expected;
  };
  const std::string slot = "agent";
  // clang-format off
  const Case cases[] = {
      {"status fails",        "status", [](MemoryStore& s, const HostError& e) { s.failStatus = e; }, ErrorBody(broken.Code(), broken.Message())},
      {"load fails",          "load",   [](MemoryStore& s, const HostError& e) { s.failLoad = e; },   ErrorBody(broken.Code(), broken.Message())},
      {"save fails",          "save",   [](MemoryStore& s, const HostError& e) { s.failSave = e; },   ErrorBody(broken.Code(), broken.Message())},
      {"read-back fails",     "save",   [](MemoryStore& s, const HostError& e) { s.failLoad = e; },   ErrorBody(broken.Code(), broken.Message())},
      {"read-back differs",   "save",   [](MemoryStore& s, const HostError&) { s.alterOnLoad = true; }, ErrorBody(kStorageUnavailable, kMsgSaveUnverified)},
      {"read-back missing",   "save",   [](MemoryStore& s, const HostError&) { s.dropOnLoad = true; },  ErrorBody(kStorageUnavailable, kMsgSaveUnverified)},
      {"delete fails",        "delete", [](MemoryStore& s, const HostError& e) { s.failDelete = e; }, ErrorBody(broken.Code(), broken.Message())},
      {"status after delete", "delete", [](MemoryStore& s, const HostError& e) { s.failStatus = e; }, ErrorBody(broken.Code(), broken.Message())},
      {"still present",       "delete", [](MemoryStore& s, const HostError&) { s.presentAfterDelete = true; }, ErrorBody(kStorageUnavailable, kMsgDeleteUnverified)},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store;
    c.arrange(store, broken);
    // Only save carries a value; a value on the other operations would be refused before the store
    // is reached, and the arranged failure would go untested.
    JsonValue request = c.op == "save" ? saveRequest(slot, kRecord)
                                       : parse(R"({"op":")" + c.op + R"(","slot":"agent"})");
    EXPECT_EQ(respond(request, store), c.expected);
  }
}

// A save that cannot be verified reports an error but does not roll back: the new record stays in
// the store. A caller must not read the error as proof that nothing was written.
TEST(Dispatch, FailedVerificationKeepsWhatWasWritten) {
  MemoryStore store;
  store.alterOnLoad = true;
  EXPECT_EQ(respond(saveRequest("agent", kRecord), store), ErrorBody(kStorageUnavailable, kMsgSaveUnverified));
  EXPECT_EQ(store.records["agent"], kRecord);
}

TEST(Dispatch, LoadRefusesStoredRecordThatBreaksTheRules) {
  MemoryStore store;
  // Writing to the store directly bypasses the checks of save. Load applies the record rules
  // again, so {"v":1}, which has the right version and nothing else, is refused and not returned.
  store.records["agent"] = R"({"v":1})";
  EXPECT_EQ(respond(parse(R"({"op":"load","slot":"agent"})"), store), ErrorBody(kInvalidValue, kMsgRecordIncomplete));
}

// The copy of a record that Dispatch reads back from the store is wiped on
// every way out, after it has been compared or copied into the response.
TEST(Dispatch, WipesTheRecordItLoads) {
  const std::string record(kRecord);
  const std::string refused = R"({"v":1})";
  // One parsed request serves both load rows, as they differ only in what the slot holds.
  const JsonValue load = parse(R"({"op":"load","slot":"agent"})");
  struct Case {
    const char* name;
    JsonValue request;
    std::string stored;  // the slot's record before the request; empty: none
    bool alterOnLoad;
    // For the altered row this is the record with one space added, a text that differs from the
    // one in the request. Its count can then come only from the copy that was read back.
    std::string loaded;  // what the store hands back
    std::string response;
  };
  // clang-format off
  const Case cases[] = {
      // name                    request                         stored   alter  loaded        response
      {"verified save",          saveRequest("agent", record),   "",      false, record,       R"({"ok":true,"op":"save","present":true})"},
      {"unverified save",        saveRequest("agent", record),   "",      true,  record + " ", ErrorBody(kStorageUnavailable, kMsgSaveUnverified)},
      {"load",                   load,                           record,  false, record,       R"({"ok":true,"op":"load","present":true,"value":)" + SerializeJSON(JsonValue::String(record)) + "}"},
      {"load of a bad record",   load,                           refused, false, refused,      ErrorBody(kInvalidValue, kMsgRecordIncomplete)},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store;
    // An empty text here means that the slot has no entry at all, which is different from an entry
    // holding an empty record.
    if (!c.stored.empty()) store.records["agent"] = c.stored;
    store.alterOnLoad = c.alterOnLoad;
    // The log must exist before the request runs, or the wipes made during it would not be seen.
    testing::WipeLog wiped;
    // The answer is checked along with the wipe, because a wipe made too early would spoil the
    // comparison or the returned value.
    EXPECT_EQ(respond(c.request, store), c.response);
    // At least one, not exactly one: further copies of the same text may be wiped too, and that is
    // no failure.
    EXPECT_GE(wiped.Count(c.loaded), 1u);
  }
}

// A host error is shown to the caller with its own code and message. Any other error is replaced
// by a fixed storage message, so the path and system detail in "C:\secret\path: access denied (5)"
// do not reach the response.
TEST(ErrorResponse, HostErrorAndOtherErrors) {
  EXPECT_EQ(SerializeJSON(ErrorResponse(problem(kInvalidFrame, "The native message length is invalid."))),
            R"({"error":{"code":"INVALID_FRAME","message":"The native message length is invalid."},"ok":false})");
  EXPECT_EQ(
      SerializeJSON(ErrorResponse(Error::Other("C:\\secret\\path: access denied (5)"))),
      R"({"error":{"code":"STORAGE_UNAVAILABLE","message":"Protected operating system storage is unavailable."},"ok":false})");
}

}  // namespace
}  // namespace ostrel
