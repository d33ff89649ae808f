// The reader against the JSONTestSuite conformance files: y_ accepted (apart
// from the files that repeat a member name), n_ refused, every i_ file with
// the outcome this reader chooses, and every transform file read without a
// crash, round-tripping through the serialiser when accepted.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "internal/nativehost/json.h"
#include "tests/test_support.h"

namespace ostrel {
namespace {

using testing::ReadJsonExact;

std::string parsingDir() { return testing::VectorsDir() + "/jsontestsuite/test_parsing"; }
std::string transformDir() { return testing::VectorsDir() + "/jsontestsuite/test_transform"; }

// A file that cannot be read is recorded as a failure and then treated as empty text. Without that
// failure an n_ file that was not read could still pass, as empty text is not JSON either. EXPECT
// is used because the ASSERT macros return without a value and so need a void function.
std::string load(const std::string& path) {
  auto bytes = testing::ReadWholeFile(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes.value_or("");
}

HostResult<JsonValue> readFile(const std::string& path) { return ReadJsonExact(load(path)); }

// The serialised form of an accepted tree reads back as the same tree.
void expectRoundTrip(const JsonValue& value) {
  // Serialising sorts the members, so the second tree may list them in another order than the
  // first. The comparison below still holds because equality ignores member order, while number
  // text and array order must match exactly.
  const std::string text = SerializeJSON(value);
  auto again = ReadJsonExact(text);
  // A failed ASSERT leaves only this helper; the calling loop goes on to its next file.
  ASSERT_TRUE(again.ok()) << text;
  EXPECT_TRUE(again.value() == value) << text;
}

constexpr char kFFFD[] = "\xef\xbf\xbd";

// Rows hold bare pointers and own nothing, so whatever they point to must outlive the tables. The
// message carries no length, which means the comparison in check() reads it up to a terminating
// NUL.
struct Expected {
  const char* file;
  bool accepted;
  const char* message;     // the refusal message when not accepted
  const char* serialised;  // when set, the serialised tree of an accepted file
  const char* reason;
};

// clang-format off
// Valid JSON refused on purpose.
const Expected kRefusedValid[] = {
  {"y_object_duplicated_key.json",           false, kMsgDuplicateJson.data(), nullptr, "repeated member name"},
  {"y_object_duplicated_key_and_value.json", false, kMsgDuplicateJson.data(), nullptr, "repeated member name, even with the same value"},
};

// These strings must stay above the table that takes their c_str(): objects in one source file are
// initialised in order of definition, and a row built earlier would point into a string that does
// not exist yet. They are const, so the pointers stay valid. The std::string copy is what lets the
// lines below join pieces with +.
const std::string kF = kFFFD;
// Also the expected text for a lone low surrogate: either half on its own reads as a single
// U+FFFD.
const std::string kLoneHigh = "[\"" + kF + "\"]";
const std::string kFFFDa = "[\"" + kF + "a\"]";
const std::string kFFFDabc = "[\"" + kF + "abc\"]";
const std::string kFFFDnl = "[\"" + kF + "\\n\"]";
const std::string kFFFD2nl = "[\"" + kF + kF + "\\n\"]";
const std::string kFFFD2 = "[\"" + kF + kF + "\"]";
// The bytes e1 88 b4 are U+1234: the escape after the high surrogate is not swallowed with it but
// decoded as its own character.
const std::string kFFFD1234 = "[\"" + kF + "\xe1\x88\xb4\"]";
const std::string kKeyFFFD = "{\"" + kF + "\":0}";

// Files whose outcome the suite leaves open: this reader's choice, and why.
const Expected kImplementationDefined[] = {
  // file                                               accepted message                 serialised          reason
  {"i_number_double_huge_neg_exp.json",                 true,  nullptr,                  "[123.456e-789]",   "numbers are kept as text, never converted"},
  {"i_number_huge_exp.json",                            true,  nullptr,                  nullptr,            "numbers are kept as text, never converted"},
  {"i_number_neg_int_huge_exp.json",                    true,  nullptr,                  "[-1e+9999]",       "numbers are kept as text, never converted"},
  {"i_number_pos_double_huge_exp.json",                 true,  nullptr,                  "[1.5e+9999]",      "numbers are kept as text, never converted"},
  {"i_number_real_neg_overflow.json",                   true,  nullptr,                  "[-123123e100000]", "numbers are kept as text, never converted"},
  {"i_number_real_pos_overflow.json",                   true,  nullptr,                  "[123123e100000]",  "numbers are kept as text, never converted"},
  {"i_number_real_underflow.json",                      true,  nullptr,                  "[123e-10000000]",  "numbers are kept as text, never converted"},
  {"i_number_too_big_neg_int.json",                     true,  nullptr,                  "[-123123123123123123123123123123]", "numbers are kept as text, never converted"},
  {"i_number_too_big_pos_int.json",                     true,  nullptr,                  "[100000000000000000000]", "numbers are kept as text, never converted"},
  {"i_number_very_big_negative_int.json",               true,  nullptr,                  nullptr,            "numbers are kept as text, never converted"},
  {"i_object_key_lone_2nd_surrogate.json",              true,  nullptr,                  kKeyFFFD.c_str(),   "a lone surrogate escape in a name decodes to U+FFFD"},
  {"i_string_1st_surrogate_but_2nd_missing.json",       true,  nullptr,                  kLoneHigh.c_str(),  "a lone high surrogate escape decodes to U+FFFD"},
  {"i_string_1st_valid_surrogate_2nd_invalid.json",     true,  nullptr,                  kFFFD1234.c_str(),  "high surrogate + non-low escape: U+FFFD, then the escape on its own"},
  {"i_string_UTF-16LE_with_BOM.json",                   false, kMsgInvalidJson.data(),   nullptr,            "UTF-16 is not UTF-8 (0xFF 0xFE fails the UTF-8 check)"},
  {"i_string_UTF-8_invalid_sequence.json",              false, kMsgInvalidJson.data(),   nullptr,            "invalid UTF-8, refused by the UTF-8 check"},
  {"i_string_UTF8_surrogate_U+D800.json",               false, kMsgInvalidJson.data(),   nullptr,            "an encoded surrogate is not UTF-8"},
  {"i_string_incomplete_surrogate_and_escape_valid.json", true, nullptr,                 kFFFDnl.c_str(),    "lone high surrogate escape is U+FFFD; the \\n after it decodes on its own"},
  {"i_string_incomplete_surrogate_pair.json",           true,  nullptr,                  kFFFDa.c_str(),     "lone low surrogate escape is U+FFFD"},
  {"i_string_incomplete_surrogates_escape_valid.json",  true,  nullptr,                  kFFFD2nl.c_str(),   "two high surrogate escapes: two U+FFFD"},
  {"i_string_invalid_lonely_surrogate.json",            true,  nullptr,                  kLoneHigh.c_str(),  "a lone high surrogate escape decodes to U+FFFD"},
  {"i_string_invalid_surrogate.json",                   true,  nullptr,                  kFFFDabc.c_str(),   "a high surrogate escape followed by plain text is U+FFFD"},
  {"i_string_invalid_utf-8.json",                       false, kMsgInvalidJson.data(),   nullptr,            "byte 0xFF is not UTF-8"},
  {"i_string_inverted_surrogates_U+1D11E.json",         true,  nullptr,                  kFFFD2.c_str(),     "low then high surrogate escape: each on its own, two U+FFFD"},
  {"i_string_iso_latin_1.json",                         false, kMsgInvalidJson.data(),   nullptr,            "Latin-1 byte 0xE9 is not UTF-8"},
  {"i_string_lone_second_surrogate.json",               true,  nullptr,                  kLoneHigh.c_str(),  "a lone low surrogate escape decodes to U+FFFD"},
  {"i_string_lone_utf8_continuation_byte.json",         false, kMsgInvalidJson.data(),   nullptr,            "a stray continuation byte is not UTF-8"},
  {"i_string_not_in_unicode_range.json",                false, kMsgInvalidJson.data(),   nullptr,            "a code point above U+10FFFF is not UTF-8"},
  {"i_string_overlong_sequence_2_bytes.json",           false, kMsgInvalidJson.data(),   nullptr,            "an overlong form is not UTF-8"},
  {"i_string_overlong_sequence_6_bytes.json",           false, kMsgInvalidJson.data(),   nullptr,            "six-byte forms are not UTF-8"},
  {"i_string_overlong_sequence_6_bytes_null.json",      false, kMsgInvalidJson.data(),   nullptr,            "six-byte forms are not UTF-8"},
  {"i_string_truncated-utf-8.json",                     false, kMsgInvalidJson.data(),   nullptr,            "a truncated sequence is not UTF-8"},
  {"i_string_utf16BE_no_BOM.json",                      false, kMsgInvalidJson.data(),   nullptr,            "UTF-16: the zero bytes are not JSON tokens"},
  {"i_string_utf16LE_no_BOM.json",                      false, kMsgInvalidJson.data(),   nullptr,            "UTF-16: the zero bytes are not JSON tokens"},
  {"i_structure_500_nested_arrays.json",                false, kMsgInvalidJson.data(),   nullptr,            "deeper than the nesting limit"},
  {"i_structure_UTF-8_BOM_empty_object.json",           false, kMsgInvalidJson.data(),   nullptr,            "a byte order mark is not whitespace"},
};
// clang-format on

void check(const std::string& dir, const Expected& e) {
  SCOPED_TRACE(std::string(e.file) + ": " + e.reason);
  auto r = readFile(dir + "/" + e.file);
  // Guards both branches below: past this line error() is asked only of a refused file and value()
  // only of an accepted one.
  ASSERT_EQ(r.ok(), e.accepted);
  if (!e.accepted) {
    EXPECT_EQ(r.error().Code(), kInvalidMessage);
    // Both tables expect the same code, so the message is what separates a repeated member name
    // from malformed input.
    EXPECT_EQ(r.error().Message(), e.message);
    return;
  }
  // A row without a serialised text, such as i_number_huge_exp.json, is held only to acceptance
  // and the round trip.
  if (e.serialised != nullptr) {
    EXPECT_EQ(SerializeJSON(r.value()), e.serialised);
  }
  expectRoundTrip(r.value());
}

// Files are matched with the tables in both directions. Each listed file is judged by its row if
// it has one and otherwise by the first letter of its name; afterwards each row must have met its
// file.
TEST(JSONTestSuite, ParsingFiles) {
  const std::string dir = parsingDir();
  const auto files = testing::ListFiles(dir);
  ASSERT_FALSE(files.empty()) << dir;

  // Keyed by file name, with pointers into the static tables. A name listed twice would keep only
  // its last row.
  std::map<std::string, const Expected*> table;
  for (const auto& e : kRefusedValid) table[e.file] = &e;
  for (const auto& e : kImplementationDefined) table[e.file] = &e;

  std::set<std::string> seen;
  for (const std::string& name : files) {
    auto it = table.find(name);
    // The table has to be asked before the prefix: y_object_duplicated_key.json is refused on
    // purpose and would fail the y branch below.
    if (it != table.end()) {
      seen.insert(name);
      check(dir, *it->second);
      continue;
    }
    SCOPED_TRACE(name);
    // Unlike a failure inside check(), this one ends the whole test, so a new i_ file without a
    // row leaves the files after it unread.
    ASSERT_NE(name[0], 'i') << "an i_ file has no expected outcome in the table";
    auto r = readFile(dir + "/" + name);
    if (name[0] == 'y') {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      expectRoundTrip(r.value());
    } else {
      // With i and y dealt with, only n is left; a stray file with any other first letter fails
      // here instead of being counted as refused.
      ASSERT_EQ(name[0], 'n');
      ASSERT_FALSE(r.ok());
      // Only the code is pinned for n_ files, since no row gives them a message.
      EXPECT_EQ(r.error().Code(), kInvalidMessage);
    }
  }
  // Every row of the tables names a file that exists.
  for (const auto& [name, row] : table) {
    // The loop above walks the files on disk, so a row for a renamed or deleted file would
    // otherwise go unnoticed.
    EXPECT_TRUE(seen.count(name)) << name << " is missing";
  }
}

TEST(JSONTestSuite, TransformFilesReadWithoutCrash) {
  const std::string dir = transformDir();
  const auto files = testing::ListFiles(dir);
  // With an empty listing the loop would check nothing and the test would pass.
  ASSERT_FALSE(files.empty()) << dir;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    auto r = readFile(dir + "/" + name);
    // Either outcome is allowed here, but not without conditions: an accepted file must survive
    // the round trip, and a refused one must carry the invalid-message code.
    if (r.ok()) {
      expectRoundTrip(r.value());
    } else {
      EXPECT_EQ(r.error().Code(), kInvalidMessage);
    }
  }
}

}  // namespace
}  // namespace ostrel
