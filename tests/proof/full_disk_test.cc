// A rewrite that runs out of space: in a private mount namespace the test
// mounts a small tmpfs and fills it, so that writing the new lines or the
// backup fails for lack of space. Where no namespace can be had, a lowered
// RLIMIT_FSIZE makes the writes fail instead. Either way the original stays
// whole, the error names the file, and no temporary file is left.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "proof/proof_support.h"

namespace quillane::proof {
namespace {

struct DiskCase {
  const char* name;
  bool keep_backup;
  std::size_t free_bytes;  // room left on the file system after the files are written
};

void PrintTo(const DiskCase& disk_case, std::ostream* out) { *out << disk_case.name; }

// The file grows by a quarter when its LF breaks become CR LF, so with 100
// KiB free neither it nor its backup fits, and with 350 KiB free one of them
// fits and the other does not.
constexpr std::size_t kFileSystemBytes = 1 << 20;
constexpr std::size_t kFileBytes = 200 << 10;

struct DiskContext {
  DiskCase disk_case;
  fs::path scratch;
};

void Report(int fd, const std::string& key, const std::string& value) {
  std::string line = key + "=" + value + "\n";
  [[maybe_unused]] ssize_t written = write(fd, line.data(), line.size());
}

std::string LinesOfFoo(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "foo " + std::to_string(text.size() % 1000) + "\n";
  return text;
}

// Runs in a child: sets up the full file system, runs run_folder on it and
// describes what it found afterwards, since only this process sees the mount.
void RunOnFullDisk(int report, void* raw_context) {
  auto& context = *static_cast<DiskContext*>(raw_context);
  fs::path folder = context.scratch / "small";
  fs::create_directory(folder);
  std::string mode = "tmpfs";
  std::string options = "size=" + std::to_string(kFileSystemBytes);
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    mode = "rlimit";
  }
  Report(report, "mode", mode);
  fs::path file = folder / "a.txt";
  std::string old_bytes = LinesOfFoo(kFileBytes);
  WriteBytes(file, old_bytes);
  if (mode == "tmpfs") {
    // Fill up to the wanted free space with one file.
    std::size_t used = fs::space(folder).capacity - fs::space(folder).available;
    std::size_t filler = kFileSystemBytes - used - context.disk_case.free_bytes;
    WriteBytes(folder / "filler.dat", std::string(filler, 'x'));
    Report(report, "available", std::to_string(fs::space(folder).available));
  } else {
    // Every file this process and its children write stops at the limit. It
    // holds for each file alone, so here neither file nor backup may fit.
    signal(SIGXFSZ, SIG_IGN);
    rlim_t bytes = std::min(context.disk_case.free_bytes, kFileBytes / 2);
    struct rlimit limit {
      bytes, bytes
    };
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::vector<std::string> arguments{RunFolderProgram(), "--no-undo", "--search", "foo",
                                     "--replace",        "barbaz"};
  if (!context.disk_case.keep_backup) arguments.push_back("--no-backup");
  arguments.push_back(folder.string());
  ProcessOutcome outcome = RunProcess(arguments);
  Report(report, "exit", std::to_string(outcome.exited ? outcome.exit_code : -outcome.signal));
  Report(report, "err", outcome.err.substr(0, outcome.err.find('\n')));
  Report(report, "path", file.string());
  Report(report, "intact", ReadBytes(file) == old_bytes ? "yes" : "no");
  std::string backup_name = "a.txt\xE5\xA4\x87\xE4\xBB\xBD";  // a.txt备份 in UTF-8
  std::string listing;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name == "a.txt" || name == "filler.dat") continue;
    if (name == backup_name) {
      std::string expected_backup;
      for (std::size_t at = 0; at < old_bytes.size();) {
        std::size_t end = old_bytes.find('\n', at);
        expected_backup += old_bytes.substr(at, end - at) + "\r\n";
        at = end + 1;
      }
      Report(report, "backup", ReadBytes(entry.path()) == expected_backup ? "whole" : "broken");
      continue;
    }
    listing += name + " ";
  }
  Report(report, "others", listing);
  if (mode == "tmpfs") umount(folder.c_str());
}

std::string Field(const std::string& report, const std::string& key) {
  std::size_t at = report.find(key + "=");
  if (at == std::string::npos) return "<missing>";
  at += key.size() + 1;
  return report.substr(at, report.find('\n', at) - at);
}

class FullDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(FullDisk, OriginalWholeErrorNamesFileNoTemporaryLeft) {
  ScratchFolder scratch("disk");
  DiskContext context{GetParam(), scratch.path()};
  std::string report = RunInChild(RunOnFullDisk, &context);
  SCOPED_TRACE(report);
  std::string mode = Field(report, "mode");
  std::string reason = mode == "tmpfs" ? std::strerror(ENOSPC) : std::strerror(EFBIG);
  EXPECT_EQ(Field(report, "exit"), "1");
  // The new lines are written aside first and the backup after them, so the
  // error names whichever of the two ran out of room.
  std::string path = Field(report, "path");
  std::string err = Field(report, "err");
  std::string backup_path = path + "\xE5\xA4\x87\xE4\xBB\xBD";  // 备份 in UTF-8
  const std::string write_failed = "写入文件失败 \"";           // run_folder writes UTF-8
  EXPECT_TRUE(err == write_failed + path + "\". " + reason ||
              err == write_failed + backup_path + "\". " + reason)
      << err;
  EXPECT_EQ(Field(report, "intact"), "yes");
  EXPECT_EQ(Field(report, "others"), "") << "temporary files left";
  std::string backup = Field(report, "backup");
  EXPECT_TRUE(backup == "<missing>" || backup == "whole") << backup;
  if (GetParam().free_bytes < kFileBytes) {
    EXPECT_EQ(backup, "<missing>");
  }
  std::printf("[%s] %s: %s\n", mode.c_str(), GetParam().name, Field(report, "err").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDisk,
    ::testing::Values(DiskCase{"NoRoomWithoutBackup", false, 100 << 10},
                      DiskCase{"NoRoomWithBackup", true, 100 << 10},
                      DiskCase{"RoomForOnlyOneOfFileAndBackup", true, 350 << 10}),
    [](const ::testing::TestParamInfo<DiskCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quillane::proof
