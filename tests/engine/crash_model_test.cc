// Power cuts at every moment of a run over the in-memory Env, on a journaled
// file system and on one that writes names in any order: each file is old or
// new byte for byte, a new file's backup is whole and holds the old lines,
// nothing is lost, and the next run ends where one uninterrupted run ends,
// having parted every backup that was its file under a second name before
// writing anything of that file. And at every moment of a run that keeps its
// old versions, or of its undo: the undo then ends where the tree was before
// the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crash_recorder.h"
#include "platform/mem_env.h"
#include "platform/path.h"
#include "replace/file_rewrite.h"
#include "replace/replace_run.h"
#include "replace/undo_run.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"

namespace quillane {
namespace {

using CrashModel = CrashRecorder::CrashModel;
using CrashPoint = CrashRecorder::CrashPoint;
using testing::CountingNotices;
using testing::FooToBar;

// Every file held, temporaries included, and its bytes.
using Tree = std::map<Text, Text>;

// The tree's paths are written with "/"; the run sees the host's separator.
Text OnHost(std::string_view path) {
  Text host(path);
  std::replace(host.begin(), host.end(), '/', kPathSeparator);
  return host;
}

bool IsTemporary(const Text& path) {
  return path.find(kPathSeparator + Text(".quillane-")) != Text::npos;
}
bool IsBackup(const Text& path) { return path.ends_with(kBackupSuffix); }

Tree FilesOf(const MemEnv& env) {
  Tree tree;
  for (const Text& path : env.AllPaths()) {
    if (std::optional<Text> bytes = env.FileBytes(path)) tree[path] = *bytes;
  }
  return tree;
}

// The files whose backup is the file itself under a second name.
std::set<Text> FilesJoinedToTheirBackups(MemEnv& env, const Tree& tree) {
  std::set<Text> joined;
  for (const auto& [path, bytes] : tree) {
    if (IsBackup(path) || IsTemporary(path)) continue;
    const std::size_t separator = path.rfind(kPathSeparator);
    std::shared_ptr<Folder> folder = env.OpenFolder(path.substr(0, separator));
    const Text name = path.substr(separator + 1);
    if (folder && folder->AreOneFile(name, name + Text(kBackupSuffix))) joined.insert(path);
  }
  return joined;
}

// Notes each file whose new version a run begins while its backup is still
// the file under a second name: whatever the run then wrote to the file, or
// another program after it, would reach the backup.
class JoinedFileWatch final : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  std::set<Text> begun_joined() const {
    std::lock_guard lock(mutex_);
    return begun_joined_;
  }

 private:
  class WatchedFolder final : public FolderWrapper {
   public:
    WatchedFolder(JoinedFileWatch& env, std::shared_ptr<Folder> target)
        : FolderWrapper(env, std::move(target)), watch_(env) {}
    std::unique_ptr<FileReplacement> BeginReplacement(TextView name, const FileSource& original,
                                                      ReplacementRole role) override {
      if (role == ReplacementRole::kNewVersion &&
          target().AreOneFile(name, Text(name) + Text(kBackupSuffix))) {
        std::lock_guard lock(watch_.mutex_);
        watch_.begun_joined_.insert(PathOf(name));
      }
      return FolderWrapper::BeginReplacement(name, original, role);
    }

   private:
    JoinedFileWatch& watch_;
  };
  std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override {
    return std::make_shared<WatchedFolder>(*this, std::move(folder));
  }
  mutable std::mutex mutex_;
  std::set<Text> begun_joined_;
};

struct CrashCase {
  const char* name;
  bool keep_backup;
  bool second_names;  // backups of CR LF files are second names of the old file
  bool subfolders;
  std::size_t open_file_limit;  // a small one makes batches of a few files
  friend void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }
};

// Files rewritten with a copied backup (LF lines), with a backup that may be
// a second name (CR LF lines), left alone, and one whose older backup the
// run replaces.
void WriteTree(MemEnv& env) {
  env.WriteFile(OnHost("/m/top/a.txt"), "foo\n");
  env.WriteFile(OnHost("/m/top/b.txt"), "foo\r\nfoo\r\n");
  env.WriteFile(OnHost("/m/top/c.ini"), "nothing\r\n");
  env.WriteFile(OnHost("/m/top/d.bat"), "foo\r\n");
  env.WriteFile(OnHost("/m/top/d.bat") + Text(kBackupSuffix), "older\r\n");
  env.WriteFile(OnHost("/m/top/e.txt"), "one foo\r\ntwo\r\n");
  env.WriteFile(OnHost("/m/top/sub/f.txt"), "foo\r\n");
  env.WriteFile(OnHost("/m/top/sub/g.ini"), "x\nfoo");
}

RunSettings SettingsOf(const CrashCase& c) {
  RunSettings settings = FooToBar(OnHost("/m/top"), c.subfolders);
  settings.KeepBackup = c.keep_backup;
  return settings;
}

std::unique_ptr<MemEnv> EnvWithTree(const CrashCase& c) {
  auto env = std::make_unique<MemEnv>();
  WriteTree(*env);
  if (c.second_names) env->GiveSecondNames();
  env->SetOpenFileLimit(c.open_file_limit);
  return env;
}

void RunOnce(Env& env, const CrashCase& c) {
  CountingNotices notices;
  RunSettings settings = SettingsOf(c);
  RunContext run(env, settings, notices);
  ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
}

std::string Describe(const CrashPoint& point) {
  std::ostringstream out;
  out << (point.Model == CrashModel::kOrdered ? "ordered" : "unordered") << " crash after "
      << point.Operations << " operations";
  if (point.Model == CrashModel::kUnordered) {
    out << ", names since the last barrier kept: ";
    for (bool kept : point.NamesKept) out << (kept ? '1' : '0');
  }
  return out.str();
}

// What a crash may leave, against the tree before the run and after one
// uninterrupted run. Temporaries are left to the next run's clean-up.
void CheckCrashState(const Tree& before, const Tree& after, const Tree& crashed) {
  for (const auto& [path, new_bytes] : after) {
    if (IsBackup(path) || IsTemporary(path)) continue;
    auto file = crashed.find(path);
    ASSERT_NE(file, crashed.end()) << path << " is lost";
    const Text& old_bytes = before.at(path);
    ASSERT_TRUE(file->second == old_bytes || file->second == new_bytes)
        << path << " is neither old nor new: \"" << file->second << "\"";
    const Text backup = path + Text(kBackupSuffix);
    auto had = before.find(backup);
    auto made = after.find(backup);
    auto left = crashed.find(backup);
    if (file->second == new_bytes && new_bytes != old_bytes && made != after.end()) {
      ASSERT_NE(left, crashed.end()) << path << " is new, its backup is lost";
      ASSERT_EQ(left->second, made->second) << path << " is new, its backup is not whole";
    } else if (left != crashed.end()) {
      const bool whole = (had != before.end() && left->second == had->second) ||
                         (made != after.end() && left->second == made->second);
      ASSERT_TRUE(whole) << backup << " is neither the older backup nor the new one";
    } else {
      ASSERT_EQ(had, before.end()) << backup << ", there before the run, is lost";
    }
  }
  for (const auto& [path, bytes] : crashed) {
    if (IsTemporary(path)) continue;
    ASSERT_TRUE(before.count(path) != 0 || after.count(path) != 0) << path << " came from nowhere";
  }
}

// The subsets of `names` names since the last barrier that an unordered
// crash is tried with: all of them where they are few, else each name lost
// alone and kept alone, and a sample drawn from a printed number.
std::vector<std::vector<bool>> SubsetsOf(std::size_t names, std::mt19937_64& random) {
  std::vector<std::vector<bool>> subsets;
  constexpr std::size_t kAllUpTo = 10;
  if (names <= kAllUpTo) {
    for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << names); ++mask) {
      std::vector<bool> kept(names);
      for (std::size_t i = 0; i < names; ++i) kept[i] = ((mask >> i) & 1) != 0;
      subsets.push_back(std::move(kept));
    }
    return subsets;
  }
  for (std::size_t i = 0; i < names; ++i) {
    std::vector<bool> lost_alone(names, true);
    lost_alone[i] = false;
    subsets.push_back(std::move(lost_alone));
    std::vector<bool> kept_alone(names, false);
    kept_alone[i] = true;
    subsets.push_back(std::move(kept_alone));
  }
  constexpr int kSampled = 256;
  std::bernoulli_distribution coin;
  for (int sample = 0; sample < kSampled; ++sample) {
    std::vector<bool> kept(names);
    for (std::size_t i = 0; i < names; ++i) kept[i] = coin(random);
    subsets.push_back(std::move(kept));
  }
  return subsets;
}

std::uint64_t DrawOfTheRun() {
  if (const char* draw = std::getenv("QUILLANE_CRASH_DRAW")) return std::stoull(draw);
  return std::random_device{}();
}

class CrashModelTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashModelTest, EveryCrashStateIsOldOrNewAndTheNextRunConverges) {
  const CrashCase& c = GetParam();
  std::unique_ptr<MemEnv> untouched = EnvWithTree(c);
  const Tree before = FilesOf(*untouched);
  std::unique_ptr<MemEnv> reference = EnvWithTree(c);
  RunOnce(*reference, c);
  const Tree after = FilesOf(*reference);
  ASSERT_NE(before, after) << "the run changes nothing";

  std::unique_ptr<MemEnv> memory = EnvWithTree(c);
  auto env = std::make_unique<CrashRecorder>(*memory);
  RunOnce(*env, c);
  const std::size_t operations = env->RecordedOperations();

  // What the run reports is on disk: a crash after it changes nothing.
  EXPECT_EQ(env->NamesSinceLastBarrier(operations), 0u) << "names not durable when the run ends";
  for (CrashModel model : {CrashModel::kOrdered, CrashModel::kUnordered}) {
    EXPECT_EQ(FilesOf(*env->Crash({operations, model, {}})), after);
  }

  const std::uint64_t draw = DrawOfTheRun();
  std::mt19937_64 random(draw);
  SCOPED_TRACE("QUILLANE_CRASH_DRAW=" + std::to_string(draw));
  // A state is its bytes and which backups are their files under a second
  // name: the same bytes may be either.
  std::set<std::pair<Tree, std::set<Text>>> seen;
  std::size_t states = 0;
  for (CrashModel model : {CrashModel::kOrdered, CrashModel::kUnordered}) {
    for (std::size_t at = 0; at <= operations; ++at) {
      std::vector<std::vector<bool>> subsets = {{}};
      if (model == CrashModel::kUnordered)
        subsets = SubsetsOf(env->NamesSinceLastBarrier(at), random);
      for (std::vector<bool>& kept : subsets) {
        const CrashPoint point{at, model, std::move(kept)};
        std::unique_ptr<MemEnv> crashed = env->Crash(point);
        const Tree state = FilesOf(*crashed);
        if (!seen.insert({state, FilesJoinedToTheirBackups(*crashed, state)}).second) continue;
        ++states;
        SCOPED_TRACE(Describe(point));
        CheckCrashState(before, after, state);
        if (::testing::Test::HasFatalFailure()) return;
        JoinedFileWatch watch(*crashed);
        RunOnce(watch, c);
        ASSERT_EQ(watch.begun_joined(), std::set<Text>())
            << "the next run wrote a file whose backup was the file";
        ASSERT_EQ(FilesOf(*crashed), after) << "the next run does not end where one run ends";
        ASSERT_EQ(FilesJoinedToTheirBackups(*crashed, after), std::set<Text>())
            << "the next run leaves a backup that is its file";
      }
    }
  }
  EXPECT_GT(states, 2u) << "no crash state in between";
}

Tree WithoutTemporaries(Tree tree) {
  std::erase_if(tree, [](const auto& file) { return IsTemporary(file.first); });
  return tree;
}

void RunKeepingUndo(Env& env, const CrashCase& c) {
  CountingNotices notices;
  RunSettings settings = SettingsOf(c);
  settings.KeepUndo = true;
  RunContext run(env, settings, notices);
  ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
}

// Undoes every run kept; an undo that went to the end leaves no undo folder.
void UndoEverything(MemEnv& env) {
  while (UndoNewestRun(env, OnHost("/m/top"), /*preview=*/false).HadRun) {
  }
}

// A crash at any moment of a run that keeps its old versions, or of the undo
// of a whole run: the undo (started again where it was the undo that
// crashed) leaves every file as it was before the run. The undo folder and
// what it holds counts as temporary here: a later run tidies what a crash
// left of it.
TEST_P(CrashModelTest, EveryCrashOfARunOrOfItsUndoIsUndoneToTheTreeBefore) {
  const CrashCase& c = GetParam();
  std::unique_ptr<MemEnv> untouched = EnvWithTree(c);
  const Tree before = FilesOf(*untouched);
  const std::uint64_t draw = DrawOfTheRun();
  std::mt19937_64 random(draw);
  SCOPED_TRACE("QUILLANE_CRASH_DRAW=" + std::to_string(draw));

  for (const bool crash_the_undo : {false, true}) {
    SCOPED_TRACE(crash_the_undo ? "crash during the undo" : "crash during the run");
    std::unique_ptr<MemEnv> memory = EnvWithTree(c);
    if (crash_the_undo) RunKeepingUndo(*memory, c);
    auto env = std::make_unique<CrashRecorder>(*memory);
    if (crash_the_undo) {
      ASSERT_TRUE(UndoNewestRun(*env, OnHost("/m/top"), /*preview=*/false).HadRun);
    } else {
      RunKeepingUndo(*env, c);
    }
    const std::size_t operations = env->RecordedOperations();
    std::set<Tree> seen;
    for (CrashModel model : {CrashModel::kOrdered, CrashModel::kUnordered}) {
      for (std::size_t at = 0; at <= operations; ++at) {
        std::vector<std::vector<bool>> subsets = {{}};
        if (model == CrashModel::kUnordered)
          subsets = SubsetsOf(env->NamesSinceLastBarrier(at), random);
        for (std::vector<bool>& kept : subsets) {
          const CrashPoint point{at, model, std::move(kept)};
          std::unique_ptr<MemEnv> crashed = env->Crash(point);
          if (!seen.insert(FilesOf(*crashed)).second) continue;
          SCOPED_TRACE(Describe(point));
          UndoEverything(*crashed);
          ASSERT_EQ(WithoutTemporaries(FilesOf(*crashed)), before)
              << "the undo does not end where the tree was before the run";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CrashModelTest,
    ::testing::Values(CrashCase{"CopiedBackupsOneBatch", true, false, true, 1024},
                      CrashCase{"CopiedBackupsSmallBatches", true, false, true, 40},
                      CrashCase{"SecondNamesOneBatch", true, true, true, 1024},
                      CrashCase{"SecondNamesSmallBatches", true, true, true, 40},
                      CrashCase{"NoBackupsSmallBatches", false, true, true, 40},
                      CrashCase{"OneFolderSecondNames", true, true, false, 1024}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quillane
