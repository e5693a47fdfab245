// What the undo tests of the Windows host share: the tree a run is made
// over and undone, the tree as a later look tells it, and this test program
// started again as another process.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <tuple>

#include "platform/text.h"
#include "replace/run_records.h"
#include "tests/support/scratch_folder.h"

namespace quillane::testing {

// A file as a later look tells it: bytes, file index, attribute word and
// last-write time; a folder by its attribute word alone, since its times
// move with the names in it.
using UndoTreeEntry = std::tuple<Text, std::uint64_t, DWORD, std::uint64_t>;
std::map<Text, UndoTreeEntry> TreeOf(const ScratchFolder& root);

// Gives the file a time long past, with ticks below the second, which a copy
// would lose.
void SetOldTime(const Text& path);

// CR LF and LF lines, UTF-16, a subfolder, a file rewritten for its LF, and a
// backup there before the run; attribute words of their own and old times.
void WriteUndoTree(const ScratchFolder& root);

// foo to bar over the folder and its subfolders, keeping the run's versions.
RunSettings KeepingUndo(const Text& folder, bool keep_backup);

// Runs this test program again as another process, with `variable` set to
// `value` and only the test `test` selected; its exit status, or
// kProgramHung when it had not ended after minutes (then it is ended).
constexpr DWORD kProgramHung = 0x7FFFDEAD;
DWORD RunThisProgramAgain(const wchar_t* variable, const Text& value, const char* test);

}  // namespace quillane::testing
