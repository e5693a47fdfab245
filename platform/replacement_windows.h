// What a Windows folder puts in place of a file, each a FileReplacement of
// its own: the new version of a file read (ReplaceFileW, after the check that
// the file is still the version read), a backup copy written anew (moved
// over whatever has its name), and a backup that is the file read under a
// second name (the name moved, after the same check).
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

#include "platform/env.h"
#include "platform/temporary_windows.h"
#include "platform/text.h"

namespace quillane {

// What a new version must be given before a plain move puts it in place, so
// that it has what ReplaceFileW would have kept of the file where the
// process may set it, besides its access list, which every new version gets
// at once: its creation time and attribute word.
struct KeptByHand {
  FILETIME created{};
  DWORD attributes = 0;
};

// Gives the temporary `temp` (open with FILE_WRITE_ATTRIBUTES) the creation
// time and attributes the file had. Best effort: neither widens any right.
void GiveWhatTheFileHad(HANDLE temp, const KeptByHand& kept);

// Wine's ReplaceFileW moves the file aside, deletes it and then moves the new
// version in: for a moment there is no file at the name at all, and nothing
// of what ReplaceFileW promises is kept. There a plain move, which is one
// step, does better.
bool ReplaceFileKeepsTheFile();

// The file a commit holds a replacement to: the version it must still be,
// shared with its source (see its Expected) and with whatever else the run
// puts in place of it, and its path, which a kChanged names.
struct FileAsRead {
  std::shared_ptr<FileStamp> must_still_be;
  Text path;
};

class WindowsNewVersion final : public FileReplacement {
 public:
  // `volume` is the folder's; `kept` is given to the new version where a
  // plain move puts it in place.
  WindowsNewVersion(WrittenTemporary written, DWORD volume, FileAsRead file, KeptByHand kept)
      : written_(std::move(written)), volume_(volume), file_(std::move(file)), kept_(kept) {}

  void Append(TextView bytes) override { written_.Append(bytes); }
  void Close() override { written_.Close(); }
  // The temporary's own: a move, and ReplaceFileW, keep the moved file's
  // identity, size and last-write time; ReplaceFileW gives it the file's
  // attribute word, which a plain move had it take when it was begun.
  std::optional<FileStamp> WrittenStamp() const override;
  void Commit() override;

 private:
  // The file at the target must still be the version that was read: the same
  // file (volume and index), of the same size, last written and last changed
  // in its attributes or security at the same time.
  void CheckUnchanged() const;
  void PutInPlace();

  WrittenTemporary written_;
  DWORD volume_;
  FileAsRead file_;
  KeptByHand kept_;
};

// Also a file of the undo's own (see Folder::BeginPrivateFile), put in
// place the same way.
class WindowsBackupCopy final : public FileReplacement {
 public:
  WindowsBackupCopy(WrittenTemporary written, DWORD volume)
      : written_(std::move(written)), volume_(volume) {}

  void Append(TextView bytes) override { written_.Append(bytes); }
  bool TakeModifiedTime(const FileStamp& stamp) override;
  void Close() override { written_.Close(); }
  ReplacementRole Role() const override { return ReplacementRole::kBackup; }
  // The temporary's own, which its move keeps.
  std::optional<FileStamp> WrittenStamp() const override;
  void Commit() override;

 private:
  WrittenTemporary written_;
  DWORD volume_;
};

// `link` is the second name, held open for reading; `file` the file read.
class WindowsSecondName final : public FileReplacement {
 public:
  WindowsSecondName(HeldTemporary link, DWORD volume, FileAsRead file, SecondName entries)
      : link_(std::move(link)),
        volume_(volume),
        file_(std::move(file)),
        entries_(std::move(entries)) {}

  // A second name holds no bytes of its own. Throws FileError kWriteFailed.
  void Append(TextView bytes) override;
  // Its entry names, for a batch stopped part-way to part them again.
  std::optional<SecondName> AsSecondName() const override { return entries_; }
  ReplacementRole Role() const override { return ReplacementRole::kBackup; }
  // The file as read, which it is.
  std::optional<FileStamp> WrittenStamp() const override { return *file_.must_still_be; }
  void Commit() override;

 private:
  HeldTemporary link_;
  DWORD volume_;
  FileAsRead file_;
  SecondName entries_;
};

}  // namespace quillane
