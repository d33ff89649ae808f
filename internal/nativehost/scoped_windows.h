// Scoped owners for what the storage code acquires from Windows: handles,
// buffers that Windows allocates with LocalAlloc, a temporary file, and byte
// buffers that must be zeroed. Each releases through the Windows seam, so
// tests can see every release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/nativehost/host_error.h"
#include "internal/nativehost/win_api_windows.h"

namespace ostrel {

// A kernel handle closed with CloseHandle. Both null and INVALID_HANDLE_VALUE
// mean "nothing held".
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { (void)Close(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // For the Windows calls that return a handle through a pointer.
  HANDLE* receive() { return &handle_; }
  // Closes the handle now; closing again (or closing nothing) does nothing and
  // reports success.
  bool Close() {
    if (!valid()) return true;
    HANDLE handle = handle_;
    handle_ = nullptr;
    return windowsApi().CloseHandle(handle) != FALSE;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Memory that Windows allocated for a result (a SID string, a security
// descriptor), released with LocalFree.
template <class T>
class ScopedLocalAlloc {
 public:
  ScopedLocalAlloc() = default;
  ~ScopedLocalAlloc() {
    if (ptr_ != nullptr) windowsApi().LocalFree(reinterpret_cast<HLOCAL>(ptr_));
  }
  ScopedLocalAlloc(const ScopedLocalAlloc&) = delete;
  ScopedLocalAlloc& operator=(const ScopedLocalAlloc&) = delete;

  T get() const { return ptr_; }
  T* receive() { return &ptr_; }

 private:
  T ptr_ = nullptr;
};

// A DPAPI output buffer: its bytes are zeroed in place, then it is released
// with LocalFree. Takes over the buffer on the line after the call.
class ScopedSecretLocalAlloc {
 public:
  ScopedSecretLocalAlloc(BYTE* data, DWORD size) : data_(data), size_(size) {}
  ~ScopedSecretLocalAlloc() {
    if (data_ == nullptr) return;
    if (size_ > 0) ::SecureZeroMemory(data_, size_);
    windowsApi().LocalFree(reinterpret_cast<HLOCAL>(data_));
  }
  ScopedSecretLocalAlloc(const ScopedSecretLocalAlloc&) = delete;
  ScopedSecretLocalAlloc& operator=(const ScopedSecretLocalAlloc&) = delete;

 private:
  BYTE* data_;
  DWORD size_;
};

// A temporary file being written: on every way out it is closed (if still
// open) and then deleted by its name; both results are ignored. After a
// successful rename the deletion finds nothing and fails harmlessly.
class ScopedTemporaryFile {
 public:
  ScopedTemporaryFile(HANDLE handle, std::u16string name) : handle_(handle), name_(std::move(name)) {}
  ~ScopedTemporaryFile() {
    (void)handle_.Close();
    (void)windowsApi().DeleteFileW(reinterpret_cast<const wchar_t*>(name_.c_str()));
  }
  ScopedTemporaryFile(const ScopedTemporaryFile&) = delete;
  ScopedTemporaryFile& operator=(const ScopedTemporaryFile&) = delete;

  HANDLE handle() const { return handle_.get(); }
  const std::u16string& name() const { return name_; }
  bool Close() { return handle_.Close(); }

 private:
  ScopedHandle handle_;
  std::u16string name_;
};

// Zeroes a byte buffer (with wipe) when the scope ends.
class ScopedWipe {
 public:
  explicit ScopedWipe(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  ~ScopedWipe() { wipe(bytes_); }
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;

 private:
  std::vector<uint8_t>& bytes_;
};

}  // namespace ostrel
