// run_folder: one replace run from the command line, for measuring and
// scripting. Arguments are UTF-8; the summary goes to standard output.
//
//   run_folder [--ignore-case] [--no-backup] [--subfolders] [--whole-words]
//              --search TEXT --replace TEXT FOLDER

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string_view>

#include "platform/code_page.h"
#include "platform/env.h"
#include "platform/file_error.h"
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
      (argument == "--search" ? settings.SearchText : settings.ReplaceText) =
          TextFromUtf8(argv[++i]);
      (argument == "--search" ? has_search : has_replace) = true;
    } else if (!argument.starts_with("--") && !has_folder) {
      settings.FolderPath = TextFromUtf8(argument);
      has_folder = true;
    } else {
      return std::nullopt;
    }
  }
  if (!has_search || !has_replace || !has_folder) return std::nullopt;
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<quillane::RunSettings> settings = ParseArguments(argc, argv);
  if (!settings) {
    std::cerr << kUsage;
    return 2;
  }
  StderrNotices notices;
  try {
    quillane::RunContext run(quillane::Env::Default(), *settings, notices);
    quillane::RunReplaceAll(run);
  } catch (const quillane::FileError& error) {
    std::cerr << TextToUtf8(error.message()) << '\n';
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
