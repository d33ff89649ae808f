// The names of the store's files, as the installer recognises them.
#include "internal/nativehost/windows/record_files.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Runs IsRecordFileName and IsTemporaryRecordFileName over one table of names: record names must
// match in full and in lower case, with either no suffix or 32 hex digits, and temporary names are
// ".agent-" followed by at least one decimal digit and nothing else.
TEST(RecordFiles, Names) {
  struct Case {
    const char* name;
    bool record;
    bool temporary;
  };
  // clang-format off
  const Case cases[] = {
      // name                                          record  temporary
      {"agent.dpapi",                                  true,   false},
      {"agent-0123456789abcdef0123456789abcdef.dpapi", true,   false},
      {"Agent.dpapi",                                  false,  false},
      {"agent.DPAPI",                                  false,  false},
      {"agent-0123456789ABCDEF0123456789abcdef.dpapi", false,  false},
      {"notes.dpapi",                                  false,  false},
      {".dpapi",                                       false,  false},
      {"agent.dpapi.bak",                              false,  false},
      {".agent-0",                                     false,  true},
      {".agent-4294967295",                            false,  true},
      {".agent-",                                      false,  false},
      {".agent-12a",                                   false,  false},
      {".agent-12.tmp",                                false,  false},
      {"x.agent-12",                                   false,  false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both functions see every name, so a row also shows that a record is not taken for a
    // temporary file, nor the reverse. Names with both columns false must be left alone by both.
    EXPECT_EQ(IsRecordFileName(c.name), c.record);
    EXPECT_EQ(IsTemporaryRecordFileName(c.name), c.temporary);
  }
}

}  // namespace
}  // namespace ostrel
