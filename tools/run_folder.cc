// run_folder: one replace run from the command line, for measuring and
// scripting. Arguments are UTF-8 (on Windows, the system's wide command line),
// except the folder on Linux: the file system's bytes, passed on unconverted;
// on Windows the folder stays UTF-8, the form the Env takes paths in. The
// summary goes to standard output in UTF-8, its lines ending in CR LF.
// With --dry-run nothing is written: each file a run would change comes first,
// one line each (its replacements, a tab, its path).
//
//   run_folder [--dry-run] [--ignore-case] [--no-backup] [--subfolders]
//              [--whole-words] --search TEXT --replace TEXT FOLDER
//
// Exit status: 0 done, 1 a file error, 2 bad usage, 3 the folder does not
// exist.

#include <cstdio>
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
    "usage: run_folder [--dry-run] [--ignore-case] [--no-backup] [--subfolders]\n"
    "                  [--whole-words] [--regex] [--preserve-case] [--mask GLOB]...\n"
    "                  [--exclude GLOB]...\n"
    "                  --search TEXT --replace TEXT FOLDER\n"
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
    "  --help         show this and exit\n"
    "Exit status: 0 done, 1 a file error, 2 bad usage, 3 FOLDER does not exist.\n";

struct Arguments {
  quillane::RunSettings Settings;
  bool DryRun = false;
  bool Help = false;
};

// The arguments, or a message naming what is wrong with them.
struct ParsedArguments {
  std::optional<Arguments> Parsed;
  std::string Problem;
};

ParsedArguments ParseArguments(int argc, char** argv) {
  Arguments arguments;
  quillane::RunSettings& settings = arguments.Settings;
  bool has_search = false, has_replace = false, has_folder = false;
  auto problem = [](std::string text) { return ParsedArguments{std::nullopt, std::move(text)}; };
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      arguments.Help = true;
      return {arguments, {}};
    } else if (argument == "--dry-run") {
      arguments.DryRun = true;
    } else if (argument == "--ignore-case") {
      settings.CaseSensitive = false;
    } else if (argument == "--no-backup") {
      settings.KeepBackup = false;
    } else if (argument == "--subfolders") {
      settings.IncludeSubfolders = true;
    } else if (argument == "--whole-words") {
      settings.WholeWords = true;
    } else if (argument == "--regex") {
      settings.Regex = true;
    } else if (argument == "--preserve-case") {
      settings.PreserveCase = true;
    } else if (argument == "--mask" || argument == "--exclude") {
      if (i + 1 >= argc) return problem(std::string(argument) + " needs a mask after it");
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
    std::cout.flush();
#ifdef _WIN32
    // The path as given, whatever its characters; the message's code page
    // form could not hold every name.
    std::cerr << TextToUtf8(quillane::FileErrorHead(error.kind())) << " \"" << error.path()
              << "\". " << TextToUtf8(error.reason()) << '\n';
#else
    std::cerr << TextToUtf8(error.message()) << '\n';
#endif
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
