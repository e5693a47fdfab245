// A Windows handle that is closed when it goes.
#pragma once

#include <windows.h>

#include <utility>

namespace quillane {

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    // Without this test a self-move would close the handle and then keep the invalid value.
    if (this != &other) {
      Close();
      handle_ = other.release();
    }
    return *this;
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void Close() {
    // The member is emptied before CloseHandle runs, so a second Close, or the destructor after
    // one, finds nothing left to close.
    if (valid()) CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE handle_;
};

}  // namespace quillane
