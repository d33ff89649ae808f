// The raw-handle streams: end of input in each form Windows reports it, and
// failures that must stay errors.
#include "internal/nativehost/windows/std_streams_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ostrel {
namespace {

// Exercises HandleReader and HandleWriter over anonymous pipes and a temporary file, so the codes
// they must sort into end of input and failure come from the system and not from a fake. Pipe owns
// both ends: a test closes one early to set up its condition, and the destructor closes what is
// left. CloseRead and CloseWrite null the member, since closing the same handle value twice could
// hit an unrelated object.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  Pipe() { EXPECT_TRUE(CreatePipe(&read, &write, nullptr, 0)); }
  ~Pipe() {
    if (read) CloseHandle(read);
    if (write) CloseHandle(write);
  }
  void CloseRead() {
    CloseHandle(read);
    read = nullptr;
  }
  void CloseWrite() {
    CloseHandle(write);
    write = nullptr;
  }
};

TEST(HandleReaderTest, PipeClosedByWriterEndsInputAfterTheBytes) {
  Pipe pipe;
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(pipe.write, "abc", 3, &put, nullptr));
  pipe.CloseWrite();
  HandleReader reader(pipe.read);
  uint8_t buffer[8];
  // The buffer is larger than the three bytes waiting, so Read must return a short count and not
  // wait for more.
  auto first = reader.Read(buffer);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), 3u);
  EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
  auto second = reader.Read(buffer);  // ERROR_BROKEN_PIPE counts as the end
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), 0u);
}

TEST(HandleReaderTest, FileEndIsEndOfInput) {
  wchar_t dir[MAX_PATH];
  wchar_t path[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
  ASSERT_NE(GetTempFileNameW(dir, L"osr", 0, path), 0u);
  // GetTempFileNameW with number 0 has already created the file; CREATE_ALWAYS opens it again,
  // empty.
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HandleReader reader(file);
  uint8_t buffer[4];
  auto got = reader.Read(buffer);
  // Closed before the assertions, because a failed ASSERT returns from the test and would leave
  // the handle and the file behind.
  CloseHandle(file);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), 0u);
}

TEST(HandleStreamsTest, FailuresAreErrorsNotEndOfInput) {
  Pipe pipe;
  // With no reader left, pipe.write serves two cases: a handle without read access and a write
  // that nobody can receive.
  pipe.CloseRead();
  struct Case {
    const char* name;
    HANDLE handle;
    bool write;
  };
  // clang-format off
  const Case cases[] = {
      // name                       handle                write
      {"read from a null handle",   nullptr,              false},
      {"read from an invalid one",  INVALID_HANDLE_VALUE, false},
      {"read from a write end",     pipe.write,           false},
      {"write to a null handle",    nullptr,              true},
      {"write with reader closed",  pipe.write,           true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[4] = {1, 2, 3, 4};
    if (c.write) {
      HandleWriter writer(c.handle);
      EXPECT_FALSE(writer.Write(buffer).ok());
    } else {
      HandleReader reader(c.handle);
      auto got = reader.Read(buffer);
      ASSERT_FALSE(got.ok());
      EXPECT_FALSE(got.error().IsHostError());
    }
  }
}

TEST(HandleWriterTest, WritesAllBytesInOneCall) {
  Pipe pipe;
  HandleWriter writer(pipe.write);
  // Nothing reads while the write runs, so the bytes have to fit the pipe's buffer or the call
  // would block.
  const std::string bytes(1000, 'x');
  auto put = writer.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(put.ok());
  EXPECT_EQ(put.value(), bytes.size());
}

}  // namespace
}  // namespace ostrel
