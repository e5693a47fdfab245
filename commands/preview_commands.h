// The preview as every window shows it: the command behind "预览", which runs
// a preview hosted like a real run, and what the preview window shows: its
// summary, its rows, their cells and their order, each file's changes and
// the user's choice of them, and the "全换" that applies exactly that
// choice. A window supplies only the PreviewWindow itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/form_commands.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/text_encoding.h"
#include "platform/version_stamp.h"
#include "replace/decoded_line.h"
#include "replace/line_change.h"
#include "replace/preview_plan.h"
#include "replace/replace_run.h"
#include "replace/run_notices.h"
#include "replace/run_records.h"

namespace quillane {

// The preview's texts, in code page 936.
inline constexpr TextView kPreviewCaption = "\xD4\xA4\xC0\xC0";  // 预览: the button and the window
// The window's first line: 预览：未改动任何文件
inline constexpr TextView kPreviewNothingWritten =
    "\xD4\xA4\xC0\xC0\xA3\xBA\xCE\xB4\xB8\xC4\xB6\xAF\xC8\xCE\xBA\xCE\xCE\xC4\xBC\xFE";
inline constexpr TextView kPreviewCancelledLine =
    "\xD4\xA4\xC0\xC0\xD2\xD1\xC8\xA1\xCF\xFB";                              // 预览已取消
inline constexpr TextView kOnlyLineBreaksNote = "\xBD\xF6\xBB\xBB\xD0\xD0";  // 仅换行
inline constexpr TextView kReadOnlyNote = "\xD6\xBB\xB6\xC1";                // 只读
// 备份即文件: the backup is still the file itself, which a run parts first.
inline constexpr TextView kBackupIsTheFileNote = "\xB1\xB8\xB7\xDD\xBC\xB4\xCE\xC4\xBC\xFE";
inline constexpr TextView kPreviewReplaceAllCaption = "\xC8\xAB\xBB\xBB";  // 全换
inline constexpr TextView kPreviewCloseCaption = "\xB9\xD8\xB1\xD5";       // 关闭

// The list's columns, in their order on the screen.
enum class PreviewColumn { kPath, kReplaced, kNote };
inline constexpr int kPreviewColumnCount = 3;
// 文件, 替换, 备注
Text PreviewColumnTitle(PreviewColumn column);

// One row: a file a real run would change, or stop at. A preview of a large
// tree holds one per file, so a row keeps its three paths as one string, its
// stamp packed, and its changes and the user's choice among them apart,
// where it has any.
class PreviewRow {
 public:
  PreviewRow() = default;
  PreviewRow(const PreviewRow& other);
  PreviewRow& operator=(const PreviewRow& other);
  PreviewRow(PreviewRow&&) noexcept = default;
  PreviewRow& operator=(PreviewRow&&) noexcept = default;
  ~PreviewRow() = default;

  // `file_path` whole, as the run showed it, in `folder_path` (the start of
  // it, as the run builds paths), reached from the run's folder
  // `run_folder`.
  void SetPaths(Text file_path, TextView folder_path, TextView run_folder);
  const Text& FilePath() const { return file_path_; }
  // The folder the file is in.
  TextView FolderPath() const { return TextView(file_path_).substr(0, folder_size_); }
  // Below the run's folder, as the run reached it (RelativeToFolder).
  TextView RelativePath() const { return TextView(file_path_).substr(relative_from_); }

  // Its first changes in order; all of them when AllChangesKept (see
  // ChangesOfRow for all of them in any case).
  const std::vector<LineChange>& KeptChanges() const;
  void KeepChanges(std::vector<LineChange> changes);
  // The matches the user unticked, by ascending ordinal (see the functions
  // below, which untick a change's matches together).
  const std::vector<std::uint64_t>& UntickedMatches() const;
  std::vector<std::uint64_t>& MutableUntickedMatches();

  std::uint64_t Replaced = 0;
  VersionStamp Stamp;  // the file as the preview read it
  TextEncoding Encoding = TextEncoding::kCodePage936;
  bool OnlyLineBreaks = false;
  bool ReadOnly = false;
  bool BackupIsTheFile = false;
  bool AllChangesKept = false;
  // The user's choice, everything at first: "全换" replaces in the file when
  // it is ticked, every match except the unticked ones.
  bool Ticked = true;

 private:
  // What few rows have: most rows of a large preview keep no changes (the
  // run's share of kPreviewKeptChanges is soon taken) and are never opened.
  struct Details {
    std::vector<LineChange> KeptChanges;
    std::vector<std::uint64_t> UntickedMatches;
  };
  Details& MutableDetails();

  Text file_path_;
  std::uint32_t folder_size_ = 0;
  std::uint32_t relative_from_ = 0;
  std::unique_ptr<Details> details_;
};

// Memory a window's preview keeps changes in: per file, and for all the files
// together; a file beyond either has its changes found again when it is
// opened (ChangesOfRow).
inline constexpr ChangeBounds kPreviewKeptChanges{
    .LineBytes = 4096, .Changes = 16, .Bytes = 16384, .RunBytes = std::size_t{1} << 20};

// Whether every match of `change` is ticked (a change is ticked or not as a
// whole).
bool IsChangeTicked(const PreviewRow& row, const LineChange& change);
void SetChangeTicked(PreviewRow& row, const LineChange& change, bool ticked);
// Replaced less the unticked matches.
std::uint64_t TickedReplacements(const PreviewRow& row);
// The replacements "全换" will make in the file: its ticked ones, none when
// the file is unticked.
std::uint64_t ReplacementsToMake(const PreviewRow& row);
// Whether "全换" rewrites the file: it is ticked, and when it has matches,
// at least one of them is. (A file with only its line breaks to rewrite has
// none.)
bool IsRowApplied(const PreviewRow& row);

// The cell's text: the relative path, "替换 N 处" with N the replacements
// "全换" will make (ReplacementsToMake: it follows the ticks), or the notes
// that apply ("仅换行", "只读", "备份即文件", those that apply joined by a
// space, or nothing).
Text PreviewCellText(const PreviewRow& row, PreviewColumn column);

// `path` below `folder`, as a run builds paths: the folder's path, then a
// separator unless it ends with one, then the rest; a path elsewhere whole.
Text RelativeToFolder(TextView folder, TextView path);

// The rows of `files`, as a preview over `run_folder` (the path the run was
// given) reported them, in the run's order; a file whose backup alone a run
// would write (PreviewedFile::BackupOnly) is no row.
std::vector<PreviewRow> PreviewRowsOf(TextView run_folder, std::vector<PreviewedFile> files);

// Orders `rows` by `column`: paths byte for byte, replacements (as shown)
// by number, notes read-only last; rows that tie keep their order, so
// sorting by one column and then another orders by both.
// Returns where each row went: the row that was at i is now at the result's
// [i].
std::vector<std::size_t> SortPreviewRows(std::vector<PreviewRow>& rows, PreviewColumn column,
                                         bool ascending);

// What a preview found, and what it was asked, so that "全换" runs with the
// very same settings.
struct PreviewResult {
  RunSettings Settings;
  RunEnd End = RunEnd::kFinished;
  RunTallies Tallies;
  std::vector<PreviewRow> Rows;
  // The files whose backup alone a run would write: no rows, but "全换"
  // writes their backups as a run would.
  PreviewPlan BackupsOnly = {};
};

// Every change of a file, as the window lists them when the file is opened.
struct RowChanges {
  std::vector<LineChange> Changes = {};
  // The file is gone, or is no longer the version the preview read: nothing
  // is listed, and "全换" will leave it.
  bool ChangedSincePreview = false;
  // More changes than kOpenedFileChanges allows: the first of them.
  bool MoreThanListed = false;
};
inline constexpr ChangeBounds kOpenedFileChanges{
    .LineBytes = 4096, .Changes = 100000, .Bytes = std::size_t{64} << 20};

// The row's changes: those kept, or when they are not all kept, the file read
// again through `env`; in either case none, and ChangedSincePreview, when the
// file's stamp is no longer the row's. Throws FileError as a preview does.
RowChanges ChangesOfRow(Env& env, const PreviewResult& result, const PreviewRow& row);

// One side of a change as a window shows it: UTF-16 text, at most about
// kShownLineChars of a longer line, cut around its first match and "…" where
// cut, with each match (old side) or replacement (new side) marked as
// [first, second) in UTF-16 units of Text.
struct ShownLine {
  std::u16string Text;
  std::vector<std::pair<std::size_t, std::size_t>> Marks;
};
inline constexpr std::size_t kShownLineChars = 2000;
ShownLine ShowLine(TextEncoding encoding, const LineChange& change, LineSide side);

// What "全换" in the preview window applies: every row IsRowApplied holds,
// with its stamp and its ticked matches, keyed by its FilePath, and the
// files of BackupsOnly.
PreviewPlan PlanOfPreview(const PreviewResult& result);

// "全换" in the preview window: ReplaceAllWithSettings with the preview's
// settings and PlanOfPreview(result) (see RunParts::Plan: a file the preview
// did not list, or that is no longer the version it read, is not touched).
void ApplyPreview(FormView& view, Env& env, RunNotices& notices, const PreviewResult& result);

// Gathers a preview over `run_folder` into `into` as its files are reported:
// the rows PreviewRowsOf would make, and the files of BackupsOnly, with no
// second list of them held meanwhile.
class PreviewRowList final : public PreviewReport {
 public:
  PreviewRowList(TextView run_folder, PreviewResult& into) : run_folder_(run_folder), into_(into) {}
  void OnPreviewed(PreviewedFile file) override;

 private:
  const Text run_folder_;
  PreviewResult& into_;
};

// The lines at the top of the window, joined by CR LF: kPreviewNothingWritten,
// kPreviewCancelledLine after a cancelled preview, then FormatRunSummary's four.
Text PreviewSummary(const PreviewResult& result);

enum class PreviewChoice { kClose, kReplaceAll };

// The preview window, titled kPreviewCaption, owned by the main window and
// modal to it: PreviewSummary on top, then the rows in a list sortable by each
// column (may reorder `result.Rows`), a double click on a row showing its
// FolderPath in the system's file manager; buttons kPreviewReplaceAllCaption
// and kPreviewCloseCaption. Each row has a check box (PreviewRow::Ticked);
// the selected row's changes (ChangesOfRow, each side through ShowLine) are
// listed with a check box each (SetChangeTicked). Returns once it is
// closed, with the choice; the rows hold the user's choice.
class PreviewWindow {
 public:
  virtual ~PreviewWindow() = default;
  virtual PreviewChoice ShowPreview(PreviewResult& result) = 0;
};

// Preview (the button 预览):
//  1. reads the settings as ReplaceAllFromForm does and runs a preview with
//     them on `env`, hosted by the view (progress box and cancel as for a run),
//     with `notices` on the window's thread; busy while it works. Nothing is
//     written anywhere.
//  2. shows the result in `window`; nothing is appended to any list.
//     The preview keeps changes within kPreviewKeptChanges.
//  3. when the user chose "全换" there, ApplyPreview.
// A FileError ends the command as it ends "全换" (only a file that cannot be
// opened or read is one: a read-only one is a row). A close request during
// the preview closes the window without showing the result; a quit request
// (HostedRun::RequestQuit) ends the command with nothing shown, errors
// included.
void PreviewFromForm(FormView& view, PreviewWindow& window, Env& env, RunNotices& notices);

}  // namespace quillane
