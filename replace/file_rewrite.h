// Rewriting one text file in place: its lines are read, the search text is
// replaced in each, and the lines are written back in the line model's form,
// with a backup of the old lines when asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/env.h"
#include "platform/text.h"
#include "replace/folder_listing.h"
#include "replace/line_change.h"
#include "replace/piece_set.h"
#include "replace/preview_plan.h"
#include "replace/rewrite_options.h"
#include "replace/rewritten_file.h"

namespace quillane {

class UndoKeeper;

// 备份 in UTF-8, the bytes of the host's names on every host: the Windows Env
// takes paths as UTF-8 and hands the system UTF-16, and on Linux paths are
// the file system's bytes.
inline constexpr TextView kBackupSuffix = "\xE5\xA4\x87\xE4\xBB\xBD";

// "a.txt" -> "a.txt备份" (and a path alike): the suffix is appended with no
// separator.
Text BackupPathFor(TextView path);

// How a rewrite reads a file: in chunks of `chunk` bytes, with `copy` bytes
// of room beside them for copying a new version's unchanged head and for
// reading ahead to decide the file's encoding. Tests cut files small.
struct ReadSizes {
  std::size_t chunk = 1 << 20;
  std::size_t copy = 1 << 18;
};

// How a preview reads a large file on several workers at once: a file of
// more than `Bytes` bytes of text is cut into pieces of about that many,
// each ending where a line does, which the workers offered them through
// `Offers` read side by side (see PieceSet). Only a preview that keeps no
// changes, or tells them to a sink that TakesPieces(), and only from a
// source that ReadsAtOffsets(): a real run writes a file's new version in
// one sequence.
struct PieceSplit {
  std::uint64_t Bytes = 0;
  PieceOffers* Offers = nullptr;
};

// Rewrites entry `name` of `folder` as `options` say, and returns how
// many occurrences it replaced and the new versions waiting to be put in
// place:
//  - Nothing happens unless `name` is an existing plain file (see
//    Folder::OpenSource): directories, links, FIFOs, sockets, devices and
//    files last written before 1980 are passed over without a word.
//  - The file's encoding is decided as EncodingDetector says, from its first
//    bytes (reading ahead of the first chunk, and then from the start again,
//    only while those are all ASCII). Its byte order mark, if any, stays in
//    front of the file and of its backup; everything below applies to the
//    text after it, in that encoding, with the options' texts for it.
//  - A file whose encoding cannot hold the search or the replacement text is
//    left as it is: nothing is found, nothing is written, no backup. So is a
//    code page 936 or UTF-8 file holding a NUL byte, which is not text there.
//  - Every line goes through ReplaceCounted with the options' flags. The file
//    comes back with CR LF after every line even when nothing was replaced.
//  - A backup of the old lines, in the same written form, is made when the
//    options keep backups and ContainsText (blind to ASCII case, whatever
//    the flags say; on UTF-16 units for a UTF-16 file) found the search text
//    in some line. It gets the file's rights. When that written form is the
//    file's bytes already and the file itself gets a new version, the backup
//    is the old file under the backup's name where the host allows (see
//    Folder::BeginSecondName): nothing is copied. A file that keeps
//    its bytes gets a copy: a second name would be the live file.
//  - The new versions of the file and its backup come back closed, backup
//    first, for a ReplacementBatch: so the backup is in place before the
//    file is replaced, each is replaced in one step after it is durable on
//    disk, and a failure at any point leaves the file as it was or as it is
//    meant to be, never partly written. A file whose written form equals its
//    bytes already is not written again.
//  - In a preview (RewriteOptions::Preview) the same rewrite runs with its
//    output dropped: nothing is created, nothing comes back waiting, and
//    RewrittenFile::Preview says whether the bytes would change and whether
//    the check a real run makes (CheckReplaceable, of the file and of its
//    backup when one is due) would stop it. With the `listing` the scan made
//    of the folder, a backup's name that the listing did not hold is taken
//    to be free without looking, and the folder's right to create entries
//    is the listing's.
//  - Only reads `options`: several files of a run are rewritten at once, each
//    with a `buffer` of its own thread's for reading.
//  - With a `keeper`, a file that gets new versions has its old versions
//    kept for an undo before they come back (UndoKeeper::Keep).
//  - With `planned` (a file of an applied preview), a file whose stamp is not
//    the planned one, or that is gone, is left as it is and comes back with
//    PreviewFinding::ChangedSincePreview; otherwise only the planned matches
//    are replaced.
//  - In a preview, each change goes to `changes` when given, else, with
//    RewriteOptions::KeptChanges, the first ones to PreviewFinding::KeptChanges.
//  - With `split`, a preview reads a large file in pieces at once, and
//    finds, tells and counts exactly what it would reading it in one go.
// Throws FileError: kCannotOpen when the file cannot be opened, kReadFailed
// when reading it fails; kCannotCreate
// when it or its backup is read-only or cannot be created; kWriteFailed when
// writing fails.
RewrittenFile RewriteFile(const RewriteOptions& options, Folder& folder, TextView name,
                          std::vector<char>& buffer, ReadSizes sizes = {},
                          UndoKeeper* keeper = nullptr, const FolderListing* listing = nullptr,
                          const PlannedFile* planned = nullptr, ChangeSink* changes = nullptr,
                          const PieceSplit* split = nullptr);

// Reads entry `name` of the folder at `folder_path` again as a preview with
// `options` read it, and tells `changes` of each of its changes in order,
// keeping up to `line_bytes` of a long line as ChangeBounds says, reading
// into `buffer` (a caller that reads many files hands the same one). False,
// with nothing told, when the file is gone or is no longer the version
// `stamp` describes. Throws FileError as RewriteFile does.
bool FindChangesAgain(Env& env, const RewriteOptions& options, TextView folder_path, TextView name,
                      const FileStamp& stamp, ChangeSink& changes, std::size_t line_bytes,
                      std::vector<char>& buffer);

// Whether entry `name` of the folder at `folder_path` is still the version
// `stamp` describes, by one status call and without reading it: the check
// FindChangesAgain makes, for a caller that kept the changes already.
bool IsPreviewedVersion(Env& env, TextView folder_path, TextView name, const FileStamp& stamp);

}  // namespace quillane
