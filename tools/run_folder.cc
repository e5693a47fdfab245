// run_folder: one replace run from the command line, for measuring and
// scripting. Arguments are UTF-8 (on Windows, the system's wide command line),
// except the folder on Linux: the file system's bytes, passed on unconverted;
// on Windows the folder stays UTF-8, the form the Env takes paths in. The
// summary goes to standard output in UTF-8, its lines ending in CR LF; an
// error to standard error in UTF-8, its path as given.
//
//   run_folder [--ignore-case] [--no-backup] [--subfolders] [--whole-words]
//              --search TEXT --replace TEXT FOLDER

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>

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
#include "replace/replace_run.h"

namespace {

using quillane::TextFromUtf8;
using quillane::TextToUtf8;

class StderrNotices final : public quillane::RunNotices {
 public:
  void ReportMissingFolder() override {
    std::cerr << TextToUtf8(quillane::kMissingFolderText) << '\n';
  }
};

constexpr const char* kUsage =
    "usage: run_folder [--ignore-case] [--no-backup] [--subfolders] [--whole-words]\n"
    "                  --search TEXT --replace TEXT FOLDER\n";

std::optional<quillane::RunSettings> ParseArguments(int argc, char** argv) {
  quillane::RunSettings settings;
  bool has_search = false, has_replace = false, has_folder = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--ignore-case") {
      settings.CaseSensitive = false;
    } else if (argument == "--no-backup") {
      settings.KeepBackup = false;
    } else if (argument == "--subfolders") {
      settings.IncludeSubfolders = true;
    } else if (argument == "--whole-words") {
      settings.WholeWords = true;
    } else if ((argument == "--search" || argument == "--replace") && i + 1 < argc) {
      const bool search = argument == "--search";
      // The text as typed reaches UTF-8 and UTF-16 files whole; the code page
      // form is what the summary and older callers see.
      (search ? settings.SearchUnicode : settings.ReplaceUnicode) = std::string(argv[++i]);
      (search ? settings.SearchText : settings.ReplaceText) = TextFromUtf8(argv[i]);
      (argument == "--search" ? has_search : has_replace) = true;
    } else if (!argument.starts_with("--") && !has_folder) {
      // A Linux path is the file system's bytes, whatever their encoding; a
      // Windows path is UTF-8 from the wide command line.
      settings.FolderPath = std::string(argument);
      has_folder = true;
    } else {
      return std::nullopt;
    }
  }
  if (!has_search || !has_replace || !has_folder) return std::nullopt;
  return settings;
}

int RunFolder(int argc, char** argv) {
  std::optional<quillane::RunSettings> settings = ParseArguments(argc, argv);
  if (!settings) {
    std::cerr << kUsage;
    return 2;
  }
  StderrNotices notices;
  quillane::RaiseOpenFileLimit();
  try {
    quillane::RunContext run(quillane::Env::Default(), *settings, notices);
    quillane::RunReplaceAll(run);
  } catch (const quillane::FileError& error) {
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
  std::cout << TextToUtf8(quillane::FormatRunSummary(quillane::Tallies)) << '\n';
  return 0;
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
