// A Windows temporary beside the file it is to replace: held open from its
// first moment to its move, and written through a buffer whose flush to disk
// its folder's MakeDurable does for a whole batch at once.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/file_information_windows.h"
#include "platform/handle_windows.h"
#include "platform/parallel_flush_windows.h"
#include "platform/text.h"

namespace quillane {

// A temporary in a folder held open, which keeps its path and its target's
// what they were, held open itself until it is put in place, so that no
// other run takes it for abandoned. Deleted, while still held, unless it was
// put in place.
class HeldTemporary {
 public:
  // `target` is the target's path as errors show it.
  HeldTemporary(std::shared_ptr<const Folder> folder, Handle held, std::wstring path,
                std::wstring target_path, Text target);
  HeldTemporary(HeldTemporary&& other) noexcept;
  HeldTemporary& operator=(HeldTemporary&&) = delete;
  ~HeldTemporary();

  HANDLE handle() const { return held_.get(); }
  const std::wstring& path() const { return path_; }
  const std::wstring& target_path() const { return target_path_; }
  const Text& target() const { return target_; }

  // Moves it over its target, writing through, so that the new name is on
  // disk when the call returns; over a link, the link is replaced, never
  // what it leads to. Still held. Throws FileError kCannotCreate.
  void MoveOverTarget();
  // Put in place by the caller itself, after LetGo.
  void TakenInPlace() { in_place_ = true; }
  // Closes the handle: for a call that opens the temporary itself, or once
  // it is in place.
  void LetGo() { held_.Close(); }

 private:
  std::shared_ptr<const Folder> folder_;  // held while its files are in hand
  Handle held_;
  std::wstring path_;
  std::wstring target_path_;
  Text target_;
  bool in_place_ = false;
};

// A temporary being written: its bytes buffered and written out when it is
// closed; then flushed to disk by its folder's MakeDurable, many at once, or
// else by its own MakeDurable. Errors name the target.
class WrittenTemporary {
 public:
  WrittenTemporary(HeldTemporary temporary, std::shared_ptr<UnflushedFiles> unflushed_files)
      : temporary_(std::move(temporary)), unflushed_files_(std::move(unflushed_files)) {}
  WrittenTemporary(WrittenTemporary&&) = default;
  WrittenTemporary& operator=(WrittenTemporary&&) = delete;
  // No flush uses the handle once the temporary lets go of it.
  ~WrittenTemporary() { Withdraw(); }

  HeldTemporary& temporary() { return temporary_; }
  const HeldTemporary& temporary() const { return temporary_; }

  // Throws FileError kWriteFailed.
  void Append(TextView bytes);
  // Gives it the last-write time `time` once its last byte is written, in
  // place of the time of that writing.
  void KeepModifiedTime(const FILETIME& time) { modified_ = time; }
  // The information it has once closed: what it keeps when a move puts it
  // in place. Its last-write time is set to what it is, so that letting go
  // of the handle, which makes NTFS set the time of a file written through
  // it, leaves it so. False, with the reason in GetLastError, where it
  // cannot be asked.
  bool InformationOnceClosed(DWORD volume, FileInformation& info) const;
  // Writes out whatever is buffered and leaves the flush to MakeDurable. The
  // handle stays open, so that the temporary stays marked as in use.
  void Close();
  // Closed and on disk: flushed here unless MakeDurable did. From here on
  // the handle is this temporary's alone.
  void MakeDurable();

 private:
  static constexpr std::size_t kBufferSize = 1 << 16;

  // Takes it out of its folder's unflushed files, waiting for a flush of it
  // under way; true when that flushed it.
  bool Withdraw();
  void Flush();
  void WriteAll(TextView bytes);

  HeldTemporary temporary_;
  std::shared_ptr<UnflushedFiles> unflushed_files_;  // the folder's
  std::shared_ptr<UnflushedFile> unflushed_;
  Text buffer_;
  std::optional<FILETIME> modified_;
  bool closed_ = false;
};

}  // namespace quillane
