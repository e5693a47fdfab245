// run_folder: one replace run from the command line, for measuring and
// scripting. Arguments are UTF-8 (on Windows, the system's wide command line),
// except the folder on Linux: the file system's bytes, passed on unconverted;
// on Windows the folder stays UTF-8, the form the Env takes paths in. The
// summary goes to standard output in UTF-8, its lines ending in CR LF.
// With --dry-run nothing is written: each file a run would change comes first,
// one line each (its replacements, a tab, its path). A run keeps what it
// replaces for --undo unless --no-undo.
//
//   run_folder [--dry-run] [--ignore-case] [--no-backup] [--no-undo]
//              [--subfolders] [--whole-words] --search TEXT --replace TEXT FOLDER
//   run_folder --undo [--dry-run] FOLDER
//   run_folder --list-undo FOLDER
//
// Exit status: 0 done, 1 a file error, 2 bad usage, 3 the folder does not
// exist, 4 nothing to undo.

#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#include <vector>
#endif

#include "platform/code_page.h"
#include "platform/env.h"
#include "platform/file_error.h"
#include "platform/open_file_limit.h"
#include "replace/file_selection.h"
#include "replace/line_pattern.h"
#include "replace/replace_run.h"
#include "replace/run_preview.h"
#include "replace/undo_run.h"
#include "tools/quoted_path.h"

namespace {

using quillane::TextFromUtf8;
using quillane::TextToUtf8;

// A path as the user gave it, on standard output or error: on Linux its bytes
// as they are, on Windows the UTF-8 it is held in.
std::string PathForOutput(quillane::TextView path) { return std::string(path); }

// Each notice names the run's folder when it is the one missing, so that a
// script reading standard error can tell which; a folder that vanishes during
// the run gives the notice alone, as the window does.
class StderrNotices final : public quillane::RunNotices {
 public:
  void ReportMissingFolder() override {
    std::cerr << TextToUtf8(quillane::kMissingFolderText);
    if (!missing_run_folder.empty()) std::cerr << " \"" << missing_run_folder << '"';
    std::cerr << '\n';
  }
  std::string missing_run_folder;
};

// The lines of --dry-run, written as the run takes each file in order.
class DryRunLines final : public quillane::PreviewReport {
 public:
  void OnPreviewed(quillane::PreviewedFile file) override {
    std::cout << file.Replaced << '\t' << quillane::tools::QuotedIfNeeded(PathForOutput(file.Path));
    if (file.ReadOnly) std::cout << "\t\xE5\x8F\xAA\xE8\xAF\xBB";  // 只读: a run stops here
    // 备份即文件: its backup is the file itself, which a run makes a copy first
    if (file.BackupIsTheFile)
      std::cout << "\t\xE5\xA4\x87\xE4\xBB\xBD\xE5\x8D\xB3\xE6\x96\x87\xE4\xBB\xB6";
    std::cout << "\r\n";
  }
};

constexpr const char* kUsage =
    "usage: run_folder [--dry-run] [--ignore-case] [--no-backup] [--no-undo]\n"
    "                  [--subfolders] [--whole-words] [--regex] [--preserve-case]\n"
    "                  [--mask GLOB]... [--exclude GLOB]...\n"
    "                  --search TEXT --replace TEXT FOLDER\n"
    "       run_folder --undo [--dry-run] FOLDER\n"
    "       run_folder --list-undo FOLDER\n"
    "Replaces TEXT in every .txt, .ini and .bat file of FOLDER (and below it with\n"
    "--subfolders), keeping NAME\xE5\xA4\x87\xE4\xBB\xBD backups unless --no-backup, and prints\n"
    "how many files of each kind it found and how many replacements it made.\n"
    "  --dry-run      write nothing: list each file a run would change, with its\n"
    "                 replacements (0: only its line breaks), then the summary\n"
    "  --ignore-case  match without regard to case\n"
    "  --whole-words  replace only where TEXT stands as a word of its own\n"
    "  --regex        TEXT is a regular expression (PCRE2), matched within each\n"
    "                 line; in the replacement $0 is the match, $1..$99 and\n"
    "                 ${name} its groups, $$ a dollar\n"
    "  --preserve-case with --ignore-case: a match in capitals gets the replacement\n"
    "                 in capitals, a capitalised match a capitalised replacement\n"
    "  --mask GLOB    rewrite the files matching GLOB (* and ?) instead of *.txt,\n"
    "                 *.ini and *.bat; repeatable, or a list such as \"*.xml;*.conf\",\n"
    "                 each mask one scan of every folder, in the order given\n"
    "  --exclude GLOB never enter or rewrite a file or folder whose name matches\n"
    "                 GLOB; repeatable, or a list\n"
    "  --no-undo      keep nothing for --undo (a run keeps the old versions of the\n"
    "                 files it changes in FOLDER/.quillane-undo, its last 10 runs)\n"
    "  --undo         take back the newest run of FOLDER not yet undone; a file\n"
    "                 changed since that run is left as it is and reported\n"
    "                 (with --dry-run: only say what would happen)\n"
    "  --list-undo    list the runs of FOLDER kept for --undo, newest first\n"
    "  --help         show this and exit\n"
    "Exit status: 0 done, 1 a file error, 2 bad usage, 3 FOLDER does not exist,\n"
    "4 nothing to undo.\n";

struct Arguments {
  quillane::RunSettings Settings;
  bool DryRun = false;
  bool Help = false;
  enum class Task { kRun, kUndo, kListUndo } Task = Task::kRun;
};

// The arguments, or a message naming what is wrong with them.
struct ParsedArguments {
  std::optional<Arguments> Parsed;
  std::string Problem;
};

ParsedArguments ParseArguments(int argc, char** argv) {
  Arguments arguments;
  quillane::RunSettings& settings = arguments.Settings;
  settings.KeepUndo = true;
  bool has_run_option = false;  // one that only a run takes
  bool has_search = false, has_replace = false, has_folder = false;
  auto problem = [](std::string text) { return ParsedArguments{std::nullopt, std::move(text)}; };
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      arguments.Help = true;
      return {arguments, {}};
    } else if (argument == "--dry-run") {
      arguments.DryRun = true;
    } else if (argument == "--undo" || argument == "--list-undo") {
      const auto task = argument == "--undo" ? Arguments::Task::kUndo : Arguments::Task::kListUndo;
      if (arguments.Task != Arguments::Task::kRun && arguments.Task != task) {
        return problem("--undo and --list-undo cannot go together");
      }
      arguments.Task = task;
    } else if (argument == "--ignore-case") {
      settings.CaseSensitive = false;
      has_run_option = true;
    } else if (argument == "--no-backup") {
      settings.KeepBackup = false;
      has_run_option = true;
    } else if (argument == "--no-undo") {
      settings.KeepUndo = false;
      has_run_option = true;
    } else if (argument == "--subfolders") {
      settings.IncludeSubfolders = true;
      has_run_option = true;
    } else if (argument == "--whole-words") {
      settings.WholeWords = true;
      has_run_option = true;
    } else if (argument == "--regex") {
      settings.Regex = true;
      has_run_option = true;
    } else if (argument == "--preserve-case") {
      settings.PreserveCase = true;
      has_run_option = true;
    } else if (argument == "--mask" || argument == "--exclude") {
      if (i + 1 >= argc) return problem(std::string(argument) + " needs a mask after it");
      has_run_option = true;
      std::vector<quillane::Text>& list =
          argument == "--mask" ? settings.Masks : settings.Exclusions;
      for (quillane::Text& mask : quillane::SplitMaskList(argv[++i])) list.push_back(mask);
    } else if (argument == "--search" || argument == "--replace") {
      if (i + 1 >= argc) return problem(std::string(argument) + " needs a text after it");
      const bool search = argument == "--search";
      if (search ? has_search : has_replace) {
        return problem(std::string(argument) + " is given more than once");
      }
      // The text as typed reaches UTF-8 and UTF-16 files whole; the code page
      // form is what the summary and older callers see.
      (search ? settings.SearchUnicode : settings.ReplaceUnicode) = std::string(argv[++i]);
      (search ? settings.SearchText : settings.ReplaceText) = TextFromUtf8(argv[i]);
      (search ? has_search : has_replace) = true;
    } else if (argument.starts_with("-") && argument != "-") {
      return problem("unknown option " + std::string(argument));
    } else if (has_folder) {
      return problem("more than one folder: " + std::string(argument));
    } else {
      // A Linux path is the file system's bytes, whatever their encoding; a
      // Windows path is UTF-8 from the wide command line.
      settings.FolderPath = std::string(argument);
      has_folder = true;
    }
  }
  if (arguments.Task != Arguments::Task::kRun) {
    const char* option = arguments.Task == Arguments::Task::kUndo ? "--undo" : "--list-undo";
    if (has_run_option || has_search || has_replace) {
      return problem(std::string(option) + " takes only FOLDER" +
                     (arguments.Task == Arguments::Task::kUndo ? " and --dry-run" : ""));
    }
    if (arguments.Task == Arguments::Task::kListUndo && arguments.DryRun) {
      return problem("--list-undo takes only FOLDER");
    }
    if (!has_folder) return problem("FOLDER is missing");
    return {arguments, {}};
  }
  if (!has_search) return problem("--search TEXT is missing");
  if (!has_replace) return problem("--replace TEXT is missing");
  if (!has_folder) return problem("FOLDER is missing");
  if (settings.Regex) {
    // Refused before any file or folder is opened.
    try {
      quillane::RewriteOptionsFor(settings);
    } catch (const quillane::PatternError& error) {
      return problem(TextToUtf8(error.message()));
    }
  }
  return {arguments, {}};
}

// What an undo does with each file, as its line says.
std::string_view ActionText(quillane::UndoAction action) {
  switch (action) {
    case quillane::UndoAction::kFileBack:
      return "还原";
    case quillane::UndoAction::kFileChanged:
      return "已改动，未撤销";
    case quillane::UndoAction::kKeptVersionGone:
      return "旧版本已不在，未撤销";
    case quillane::UndoAction::kBackupRemoved:
      return "删除备份";
    case quillane::UndoAction::kBackupRestored:
      return "还原备份";
    case quillane::UndoAction::kBackupLeft:
      return "备份已改动，未撤销";
  }
  return "";
}

std::string TimeText(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &time);
#else
  gmtime_r(&time, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// The texts of a kept run as typed, where the record has them.
std::string TypedText(const std::optional<std::string>& typed, quillane::TextView code_page) {
  return typed ? *typed : TextToUtf8(code_page);
}

void PrintFileError(const quillane::FileError& error) {
  std::cout.flush();
#ifdef _WIN32
  // The path as given, whatever its characters; the message's code page
  // form could not hold every name.
  std::cerr << TextToUtf8(quillane::FileErrorHead(error.kind())) << " \"" << error.path() << "\". "
            << TextToUtf8(error.reason()) << '\n';
#else
  std::cerr << TextToUtf8(error.message()) << '\n';
#endif
}

int ListUndo(quillane::Env& env, quillane::TextView folder) {
  if (!env.OpenFolder(folder)) {
    std::cerr << TextToUtf8(quillane::kMissingFolderText) << " \"" << PathForOutput(folder)
              << "\"\n";
    return 3;
  }
  const std::vector<quillane::KeptRunSummary> runs = quillane::ListKeptRuns(env, folder);
  for (const quillane::KeptRunSummary& run : runs) {
    const quillane::RunSettings& s = run.Settings;
    std::cout << run.Run << '\t' << TimeText(run.Time) << '\t' << run.Files << " 个文件\t"
              << run.Backups << " 个备份\t" << TypedText(s.SearchUnicode, s.SearchText) << " -> "
              << TypedText(s.ReplaceUnicode, s.ReplaceText);
    if (!s.CaseSensitive) std::cout << " --ignore-case";
    if (s.WholeWords) std::cout << " --whole-words";
    if (s.IncludeSubfolders) std::cout << " --subfolders";
    if (!s.KeepBackup) std::cout << " --no-backup";
    if (run.Damaged) std::cout << "\t记录已损坏";
    std::cout << "\r\n";
  }
  return runs.empty() ? 4 : 0;
}

int Undo(quillane::Env& env, quillane::TextView folder, bool dry_run) {
  if (!env.OpenFolder(folder)) {
    std::cerr << TextToUtf8(quillane::kMissingFolderText) << " \"" << PathForOutput(folder)
              << "\"\n";
    return 3;
  }
  const quillane::UndoOutcome outcome = quillane::UndoNewestRun(env, folder, dry_run);
  if (!outcome.HadRun) {
    std::cout << "没有可撤销的替换\r\n";
    return 4;
  }
  if (dry_run) std::cout << "预览：未改动任何文件\r\n";
  for (const quillane::UndoItem& item : outcome.Items) {
    std::cout << ActionText(item.Action) << '\t' << PathForOutput(item.Path) << "\r\n";
  }
  std::cout << "已撤销 " << outcome.FilesBack << " 个文件\r\n";
  std::cout << outcome.FilesLeft << " 个文件在替换后已改动，未撤销\r\n";
  std::cout << "删除备份 " << outcome.BackupsRemoved << " 个，还原备份 " << outcome.BackupsRestored
            << " 个\r\n";
  if (dry_run) std::cout << "旧版本共占 " << outcome.KeptBytes << " 字节\r\n";
  return 0;
}

int RunFolder(int argc, char** argv) {
  const ParsedArguments parsed = ParseArguments(argc, argv);
  if (!parsed.Parsed) {
    std::cerr << "run_folder: " << parsed.Problem << '\n' << kUsage;
    return 2;
  }
  if (parsed.Parsed->Help) {
    std::cout << kUsage;
    return 0;
  }
  const quillane::RunSettings& settings = parsed.Parsed->Settings;
  StderrNotices notices;
  DryRunLines dry_run_lines;
  quillane::RaiseOpenFileLimit();
  quillane::Env& env = quillane::Env::Default();
  if (parsed.Parsed->Task != Arguments::Task::kRun) {
    try {
      return parsed.Parsed->Task == Arguments::Task::kUndo
                 ? Undo(env, settings.FolderPath, parsed.Parsed->DryRun)
                 : ListUndo(env, settings.FolderPath);
    } catch (const quillane::FileError& error) {
      PrintFileError(error);
      return 1;
    }
  }
  // The run resolves the folder itself; this look first only names it in the
  // notices. A folder that appears in between is simply run over.
  const bool folder_missing = env.OpenFolder(settings.FolderPath) == nullptr;
  if (folder_missing) notices.missing_run_folder = PathForOutput(settings.FolderPath);
  quillane::RunTallies tallies;
  try {
    quillane::RunContext run(env, settings, notices, nullptr,
                             parsed.Parsed->DryRun ? &dry_run_lines : nullptr);
    quillane::RunReplaceAll(run);
    tallies = run.tallies();
  } catch (const quillane::FileError& error) {
    PrintFileError(error);
    return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "run_folder: out of memory\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "run_folder: " << error.what() << '\n';
    return 1;
  } catch (...) {
    std::cerr << "run_folder: unexpected error\n";
    return 1;
  }
  std::cout << TextToUtf8(quillane::FormatRunSummary(tallies)) << "\r\n";
  std::cout.flush();
  return folder_missing ? 3 : 0;
}

}  // namespace

#ifdef _WIN32
// The arguments as the system holds them, in UTF-16, rather than as the C
// runtime's ANSI copy; in UTF-8 they take the same way into Text as on Linux.
// Standard output is binary, so the summary's CR LF is not written as CR CR LF.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), size, nullptr, nullptr);
    utf8.pop_back();  // the terminating NUL
    arguments.push_back(std::move(utf8));
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return RunFolder(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return RunFolder(argc, argv); }
#endif
