// DPAPI sealing: real round trips and refusals under Wine, and recording
// fakes for what Wine cannot produce (null or oversized outputs) and for the
// exact arguments of every call.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/nativehost/windows/dpapi_windows.h"
#include "internal/nativehost/windows/win_api_windows.h"
#include "tests/windows/windows_test_support.h"

namespace ostrel {
namespace {

// Tests dpapi() in two ways. The real tests seal and unseal through Windows, then feed the unseal
// step data it must refuse. The faked tests replace CryptProtectData, CryptUnprotectData and
// LocalFree with functions that share one DpapiFake, reached through the global dpapiFake: a test
// sets its first fields, runs dpapi() while a DpapiFakes object lives, then reads back the
// recorded calls and arguments. The helpers at the top build byte vectors for inputs and expected
// results.
std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Byte i is (i * 131 + 7) mod 256, so the data starts 7, 138, 13. As 131 is odd, each run of 256
// bytes holds every byte value once, zero included.
std::vector<uint8_t> pattern(std::size_t n) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

TEST(DpapiTest, RealRoundTrip) {
  struct Case {
    const char* name;
    std::vector<uint8_t> plain;
  };
  // The length 4 keeps both zeros of the second case; without it the view would end after the
  // first letter.
  const Case cases[] = {
      {"one byte", bytes("x")},
      {"with zero bytes", bytes(std::string_view("a\0b\0", 4))},
      {"largest record", pattern(65536)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ExactBuffer input(std::string_view(reinterpret_cast<const char*>(c.plain.data()), c.plain.size()));
    HostResult<SecretVector<uint8_t>> sealed = dpapi(input.Span(), DpapiMode::kSeal);
    ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
    // A dpapi() that handed its input back unchanged would pass the round trip below, so the
    // sealed bytes must also differ from the plain ones.
    EXPECT_NE(testing::Plain(sealed.value()), c.plain);
    EXPECT_LE(sealed.value().size(), kMaxDpapiOutputBytes);
    HostResult<SecretVector<uint8_t>> opened = dpapi(sealed.value(), DpapiMode::kUnseal);
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    EXPECT_EQ(testing::Plain(opened.value()), c.plain);
  }
}

// Seals with the real function under another label.
std::vector<uint8_t> sealWithLabel(std::string_view plain, std::string_view label) {
  // DATA_BLOB has no const form, so the casts drop const from what are input parameters only.
  DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  // An empty label becomes a blob of size 0, not a null entropy pointer.
  DATA_BLOB entropy{static_cast<DWORD>(label.size()), reinterpret_cast<BYTE*>(const_cast<char*>(label.data()))};
  DATA_BLOB out{0, nullptr};
  // A failed seal returns an empty vector, which RealRefusals rejects before it tries to unseal.
  if (!LiveWindowsApi().CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return {};
  // Windows allocated the output, so the bytes are copied out before LocalFree releases it.
  std::vector<uint8_t> v(out.pbData, out.pbData + out.cbData);
  LiveWindowsApi().LocalFree(out.pbData);
  return v;
}

// Every case must give the same error, whether the label, the bytes or the whole format is wrong.
// The good seal comes first because two cases are cut from it.
TEST(DpapiTest, RealRefusals) {
  HostResult<SecretVector<uint8_t>> good = dpapi(bytes("record text"), DpapiMode::kSeal);
  ASSERT_TRUE(good.ok());
  std::vector<uint8_t> damaged = testing::Plain(good.value());
  // The integrity check at the end; Wine ignores damage to some header fields.
  if (!damaged.empty()) damaged[damaged.size() - 1] ^= 0x01;
  // Needs a non-empty seal, as end() - 1 would otherwise lie before the start.
  std::vector<uint8_t> truncated(good.value().begin(), good.value().end() - 1);
  std::string otherLabel(kDpapiLabel);
  // Changes one character and keeps the length, so the refusal rests on the label's content and
  // not on its size.
  otherLabel.back() = '!';
  struct Case {
    const char* name;
    std::vector<uint8_t> sealed;
  };
  const Case cases[] = {
      {"other label", sealWithLabel("record text", otherLabel)},
      {"no label", sealWithLabel("record text", "")},
      {"damaged", damaged},
      {"truncated", truncated},
      {"not a DPAPI result", bytes("{\"v\":1}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty vector means that the seal itself failed. dpapi() refuses empty input as well, but
    // with kMsgRecordInvalid, so going on would test the wrong refusal.
    ASSERT_FALSE(c.sealed.empty());
    HostResult<SecretVector<uint8_t>> opened = dpapi(c.sealed, DpapiMode::kUnseal);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), problem(kStorageUnavailable, kMsgDpapiFailed));
  }
}

// --- fakes -------------------------------------------------------------------------

struct DpapiFake {
  // What the fake does.
  BOOL result = TRUE;
  bool nullOutput = false;
  DWORD outputSize = 16;
  // What it saw.
  testing::CallLog calls;
  const BYTE* inputData = nullptr;
  DWORD inputSize = 0;
  bool descriptionNull = false;
  std::string entropy;
  bool reservedNull = false;
  bool promptNull = false;
  DWORD flags = 0;
  // Starts at 1, and the pointer below starts non-null, so the checks for 0 and null pass only if
  // the call really brought a cleared output blob.
  DWORD outputSizeOnEntry = 1;
  const BYTE* outputDataOnEntry = reinterpret_cast<const BYTE*>(1);
  // Stays null when the fake fails or gives a null output, the cases in which nothing may be
  // freed.
  BYTE* output = nullptr;
  std::vector<HLOCAL> freed;
  bool zeroedBeforeFree = false;
};
// The replacement functions capture nothing, so this pointer is their only way to the current
// test's fake. It must be set whenever one of them runs.
DpapiFake* dpapiFake = nullptr;

// Shared body of both crypt fakes. It records the arguments before it decides on a result, so that
// a failing call can be checked like a successful one.
BOOL fakeCall(const char* name, DATA_BLOB* in, bool descriptionNull, DATA_BLOB* entropy, PVOID reserved,
              CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* out) {
  DpapiFake& f = *dpapiFake;
  f.calls.push_back(name);
  f.inputData = in->pbData;
  f.inputSize = in->cbData;
  f.descriptionNull = descriptionNull;
  f.entropy = entropy == nullptr ? "<none>"
                                 : std::string(reinterpret_cast<const char*>(entropy->pbData), entropy->cbData);
  f.reservedNull = reserved == nullptr;
  f.promptNull = prompt == nullptr;
  f.flags = flags;
  f.outputSizeOnEntry = out->cbData;
  f.outputDataOnEntry = out->pbData;
  // The output blob is left as the caller made it, so there is nothing to release.
  if (!f.result) return FALSE;
  // The size is set even when the pointer will be null: the "null output" case reports 16 bytes at
  // no address.
  out->cbData = f.outputSize;
  if (f.nullOutput) {
    out->pbData = nullptr;
    return TRUE;
  }
  // At least one byte, so a size-0 output still has a real pointer.
  f.output = static_cast<BYTE*>(::LocalAlloc(LMEM_FIXED, f.outputSize == 0 ? 1 : f.outputSize));
  // The fill is non-zero, so the later check for zeros can tell whether the buffer was wiped.
  std::memset(f.output, 0xA5, f.outputSize);
  out->pbData = f.output;
  return TRUE;
}

class DpapiFakes {
 public:
  explicit DpapiFakes(DpapiFake& fake) : session_(fake, dpapiFake) {}

 private:
  // Declared first, so it is constructed before the replaced entries and destroyed after them.
  testing::FakeSession<DpapiFake> session_;
  testing::FakeEntry<&WindowsApi::CryptProtectData> protect_{[](DATA_BLOB* in, LPCWSTR description, DATA_BLOB* entropy,
                                                                PVOID reserved, CRYPTPROTECT_PROMPTSTRUCT* prompt,
                                                                DWORD flags, DATA_BLOB* out) -> BOOL {
    return fakeCall("CryptProtectData", in, description == nullptr, entropy, reserved, prompt, flags, out);
  }};
  testing::FakeEntry<&WindowsApi::CryptUnprotectData> unprotect_{
      [](DATA_BLOB* in, LPWSTR* description, DATA_BLOB* entropy, PVOID reserved, CRYPTPROTECT_PROMPTSTRUCT* prompt,
         DWORD flags, DATA_BLOB* out) -> BOOL {
        return fakeCall("CryptUnprotectData", in, description == nullptr, entropy, reserved, prompt, flags, out);
      }};
  testing::FakeEntry<&WindowsApi::LocalFree> free_{[](HLOCAL memory) -> HLOCAL {
    DpapiFake& f = *dpapiFake;
    f.calls.push_back("LocalFree");
    f.freed.push_back(memory);
    // The wipe has to be checked here, while the memory can still be read; after the real
    // LocalFree below it is gone.
    if (memory == f.output) {
      f.zeroedBeforeFree = true;
      // One non-zero byte makes the flag false for good. With outputSize 0 the loop does not run
      // and the flag stays true.
      for (DWORD i = 0; i < f.outputSize; ++i) f.zeroedBeforeFree &= f.output[i] == 0;
    }
    return ::LocalFree(memory);
  }};
};

// Both modes refuse empty input with kMsgRecordInvalid, and the empty call log shows that neither
// a crypt function nor LocalFree ran.
TEST(DpapiTest, EmptyInputNeverReachesWindows) {
  for (DpapiMode mode : {DpapiMode::kSeal, DpapiMode::kUnseal}) {
    DpapiFake fake;
    DpapiFakes fakes(fake);
    HostResult<SecretVector<uint8_t>> r = dpapi({}, mode);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), problem(kStorageUnavailable, kMsgRecordInvalid));
    EXPECT_TRUE(fake.calls.empty());
  }
}

// Runs every row in both modes. An output of 73728 bytes is accepted and one of 73729 refused, yet
// the refused one must still be wiped and freed. An output of size 0 with a real pointer is a
// success, while a null pointer is refused whatever its size.
TEST(DpapiTest, FakedOutputs) {
  struct Case {
    const char* name;
    BOOL result;
    bool nullOutput;
    DWORD outputSize;
    std::string_view message;  // empty: success with outputSize bytes
    bool freed;
  };
  // clang-format off
  const Case cases[] = {
      // name               result nullOutput size    message            freed
      {"ordinary",          TRUE,  false,     16,     "",                true},
      {"empty output",      TRUE,  false,     0,      "",                true},
      {"largest output",    TRUE,  false,     73728,  "",                true},
      {"oversized output",  TRUE,  false,     73729,  kMsgRecordInvalid, true},
      {"null output",       TRUE,  true,      16,     kMsgRecordInvalid, false},
      {"null, size 0",      TRUE,  true,      0,      kMsgRecordInvalid, false},
      {"call fails",        FALSE, false,     16,     kMsgDpapiFailed,   false},
  };
  // clang-format on
  const std::string kCallName[] = {"CryptProtectData", "CryptUnprotectData"};
  for (const Case& c : cases) {
    for (DpapiMode mode : {DpapiMode::kSeal, DpapiMode::kUnseal}) {
      SCOPED_TRACE(std::string(c.name) + (mode == DpapiMode::kSeal ? " / seal" : " / unseal"));
      DpapiFake fake;
      fake.result = c.result;
      fake.nullOutput = c.nullOutput;
      fake.outputSize = c.outputSize;
      testing::ExactBuffer input("some sealed or plain bytes");
      // The lambda ends the life of the fakes before the checks start; only the recorded values in
      // fake are used after it.
      HostResult<SecretVector<uint8_t>> r = [&] {
        DpapiFakes fakes(fake);
        return dpapi(input.Span(), mode);
      }();
      if (c.message.empty()) {
        ASSERT_TRUE(r.ok()) << r.error().Message();
        // The fake's own buffer has been released by now, so the result must hold its own copy of
        // the 0xA5 bytes.
        EXPECT_EQ(testing::Plain(r.value()), std::vector<uint8_t>(c.outputSize, 0xA5));
      } else {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), problem(kStorageUnavailable, c.message));
      }
      // The mode's function is called once; its output, when there is one,
      // is zeroed and then released once.
      EXPECT_EQ(testing::CountCalls(fake.calls, kCallName[mode == DpapiMode::kSeal ? 0 : 1]), 1u);
      EXPECT_EQ(testing::CountCalls(fake.calls, kCallName[mode == DpapiMode::kSeal ? 1 : 0]), 0u);
      if (c.freed) {
        // Only the pointer value is compared, as the memory behind it is already released. The
        // one-element vector also rules out a second free.
        EXPECT_EQ(fake.freed, std::vector<HLOCAL>{fake.output});
        EXPECT_TRUE(fake.zeroedBeforeFree);
      } else {
        EXPECT_TRUE(fake.freed.empty());
      }
      // The seven arguments.
      EXPECT_EQ(fake.inputData, input.Span().data());
      EXPECT_EQ(fake.inputSize, input.Span().size());
      EXPECT_TRUE(fake.descriptionNull);
      EXPECT_EQ(fake.entropy, kDpapiLabel);
      // Fixes the label at 47 bytes with no ending zero. RealRefusals shows that data sealed under
      // another label does not open, so a changed label would lock out existing records.
      EXPECT_EQ(fake.entropy.size(), 47u);
      EXPECT_TRUE(fake.reservedNull);
      EXPECT_TRUE(fake.promptNull);
      EXPECT_EQ(fake.flags, static_cast<DWORD>(CRYPTPROTECT_UI_FORBIDDEN));
      EXPECT_EQ(fake.outputSizeOnEntry, 0u);
      EXPECT_EQ(fake.outputDataOnEntry, nullptr);
    }
  }
}

}  // namespace
}  // namespace ostrel
