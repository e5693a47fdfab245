#include "platform/folder_lock_windows.h"

#include <windows.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "platform/handle_windows.h"

namespace quillane {
namespace {

// Creates or opens the folder's mutex: in the global namespace, or in the
// session's where the global one may not be made.
HANDLE OpenMutexOf(const FileId& id) {
  wchar_t name[96];
  std::swprintf(name, sizeof name / sizeof name[0], L"Quillane-folder-lock-%llx-%llx",
                static_cast<unsigned long long>(id.Volume),
                static_cast<unsigned long long>(id.Index));
  const std::wstring global = std::wstring(L"Global\\") + name;
  if (HANDLE mutex = CreateMutexW(nullptr, FALSE, global.c_str())) return mutex;
  return CreateMutexW(nullptr, FALSE, name);
}

// The thread that owns the mutex, from taking it to letting it go: a mutex
// is released only by its owner.
class MutexHolder final : public FolderLock {
 public:
  MutexHolder(HANDLE mutex, bool wait) : mutex_(mutex) {
    std::promise<bool> taken;
    std::future<bool> answer = taken.get_future();
    owner_ = std::thread([this, wait, taken = std::move(taken)]() mutable {
      const DWORD waited = WaitForSingleObject(mutex_.get(), wait ? INFINITE : 0);
      // An abandoned mutex is taken: its holder was killed, and whatever it
      // left in the folder is for the next holder to find.
      const bool owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
      taken.set_value(owned);
      if (!owned) return;
      let_go_.get_future().wait();
      ReleaseMutex(mutex_.get());
    });
    owned_ = answer.get();
    if (!owned_) owner_.join();
  }

  ~MutexHolder() override {
    if (!owned_) return;
    let_go_.set_value();
    owner_.join();
  }

  bool owned() const { return owned_; }

 private:
  Handle mutex_;
  std::promise<void> let_go_;
  std::thread owner_;
  bool owned_ = false;
};

}  // namespace

std::unique_ptr<FolderLock> FolderLock::Take(const FileId& id, bool wait) {
  HANDLE mutex = OpenMutexOf(id);
  if (mutex == nullptr) return nullptr;
  auto holder = std::make_unique<MutexHolder>(mutex, wait);
  if (!holder->owned()) return nullptr;
  return holder;
}

}  // namespace quillane
