/*
 * Carries a replacement file from its first buffered byte to its move over the target. Appended
 * bytes pass through a buffer; closing writes out the rest and lists the file for a shared flush,
 * and MakeDurable flushes it alone if that did not happen. A temporary that was not put in place
 * is deleted on destruction.
 */
#include "platform/temporary_windows.h"

#include <utility>

#include "platform/windows_error.h"

namespace quillane {

HeldTemporary::HeldTemporary(std::shared_ptr<const Folder> folder, Handle held, std::wstring path,
                             std::wstring target_path, Text target)
    : folder_(std::move(folder)),
      held_(std::move(held)),
      path_(std::move(path)),
      target_path_(std::move(target_path)),
      target_(std::move(target)) {}

// The source is marked as in place, so that its destructor does not delete the file that now
// belongs to this object.
HeldTemporary::HeldTemporary(HeldTemporary&& other) noexcept
    : folder_(std::move(other.folder_)),
      held_(std::move(other.held_)),
      path_(std::move(other.path_)),
      target_path_(std::move(other.target_path_)),
      target_(std::move(other.target_)),
      in_place_(std::exchange(other.in_place_, true)) {}

// Deleted while still held, then let go of: no moment in which another run
// could take it for abandoned.
HeldTemporary::~HeldTemporary() {
  if (!in_place_) DeleteFileW(path_.c_str());
}

void HeldTemporary::MoveOverTarget() {
  if (!MoveFileExW(path_.c_str(), target_path_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw WindowsError(FileErrorKind::kCannotCreate, target_, GetLastError());
  }
  in_place_ = true;
}

void WrittenTemporary::Append(TextView bytes) {
  // Earlier bytes go out first, which keeps the file in order: with 60,000 buffered and 10,000
  // arriving, the 60,000 are written and the 10,000 take their place in the buffer.
  if (buffer_.size() + bytes.size() > kBufferSize) Flush();
  if (bytes.size() >= kBufferSize) {
    WriteAll(bytes);
  } else {
    buffer_.append(bytes);
  }
}

void WrittenTemporary::Close() {
  if (closed_) return;
  Flush();
  // The swap gives back the buffer's memory, which clear() may keep, while the file waits for its
  // flush.
  Text().swap(buffer_);
  if (modified_ && !SetFileTime(temporary_.handle(), nullptr, nullptr, &*modified_)) {
    throw WindowsError(FileErrorKind::kWriteFailed, temporary_.target(), GetLastError());
  }
  unflushed_ = std::make_shared<UnflushedFile>(temporary_.handle(), temporary_.target());
  unflushed_files_->Add(unflushed_);
  closed_ = true;
}

bool WrittenTemporary::InformationOnceClosed(DWORD volume, FileInformation& info) const {
  return closed_ && InformationOf(temporary_.handle(), volume, info) &&
         SetFileTime(temporary_.handle(), nullptr, nullptr, &info.ftLastWriteTime);
}

void WrittenTemporary::MakeDurable() {
  Close();
  if (Withdraw()) return;
  if (!FlushFileBuffers(temporary_.handle())) {
    throw WindowsError(FileErrorKind::kWriteFailed, temporary_.target(), GetLastError());
  }
}

bool WrittenTemporary::Withdraw() {
  if (!unflushed_) return false;
  unflushed_files_->Remove(unflushed_.get());
  const bool flushed = unflushed_->Withdraw();
  unflushed_.reset();
  return flushed;
}

void WrittenTemporary::Flush() {
  WriteAll(buffer_);
  buffer_.clear();
}

void WrittenTemporary::WriteAll(TextView bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so a 3 GiB text needs at least three rounds.
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(temporary_.handle(), bytes.data(), chunk, &written, nullptr) || written == 0) {
      throw WindowsError(FileErrorKind::kWriteFailed, temporary_.target(), GetLastError());
    }
    bytes.remove_prefix(written);
  }
}

}  // namespace quillane
