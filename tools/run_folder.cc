// quillane-replace: one replace run from the command line, over a folder or
// over the files a list names. Arguments are UTF-8 (on Windows, the system's
// wide command line), except paths on Linux: the file system's bytes, passed
// on unconverted; on Windows they stay UTF-8, the form the Env takes paths
// in. The summary goes to standard output in UTF-8, its lines ending in CR LF.
// With --dry-run nothing is written: each file a run would change comes first,
// one line each (its replacements, a tab, its path). The usage below is what
// the options and exit statuses are; the manual page says the same.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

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
#include "replace/listed_files.h"
#include "replace/replace_run.h"
#include "replace/run_preview.h"
#include "replace/undo_run.h"
#include "tools/file_list.h"
#include "tools/preview_output.h"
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
// Each line ends in CR LF, as the summary's do, or with --null in a NUL.
class DryRunLines final : public quillane::PreviewReport {
 public:
  // `silent` (--quiet): the summary alone.
  DryRunLines(std::string_view line_end, bool silent) : line_end_(line_end), silent_(silent) {}
  void OnPreviewed(quillane::PreviewedFile file) override {
    if (silent_) return;
    // A NUL-ended line needs no quoting: its path is taken as its bytes.
    const std::string path = PathForOutput(file.Path);
    std::cout << file.Replaced << '\t'
              << (line_end_ == "\r\n" ? quillane::tools::QuotedIfNeeded(path) : path);
    if (file.ReadOnly) std::cout << "\t\xE5\x8F\xAA\xE8\xAF\xBB";  // 只读: a run stops here
    // 备份即文件: its backup is the file itself, which a run makes a copy first
    if (file.BackupIsTheFile) {
      std::cout << "\t\xE5\xA4\x87\xE4\xBB\xBD\xE5\x8D\xB3\xE6\x96\x87\xE4\xBB\xB6";
    }
    std::cout << line_end_;
  }

 private:
  std::string_view line_end_;
  bool silent_;
};

constexpr const char* kProgram = "quillane-replace";

// A preview reads a file larger than this in pieces on several workers at
// once: large enough that a piece's few extra reads at its ends and its
// count of what comes before its changes stay small beside it, small enough
// that a few large files keep every worker busy.
constexpr std::uint64_t kPreviewPieceBytes = std::uint64_t{1} << 20;

// The usage in English and Chinese. It is UTF-8, as standard output is, and
// as this file is: the Chinese stands here as it reads.
constexpr const char* kUsage =
    "usage: quillane-replace [OPTION]... --search TEXT --replace TEXT FOLDER\n"
    "       quillane-replace [OPTION]... --search TEXT --replace TEXT --files-from LIST [FOLDER]\n"
    "       quillane-replace [OPTION]... --search TEXT --replace TEXT --apply PLAN FOLDER\n"
    "       quillane-replace --undo [--dry-run] FOLDER\n"
    "       quillane-replace --list-undo FOLDER\n"
    "       (--mask and --exclude do not go with --files-from)\n"
    "Replaces TEXT in every .txt, .ini and .bat file of FOLDER (and below it with\n"
    "--subfolders), or in exactly the files LIST names, keeping a backup NAME备份\n"
    "of each changed file unless --no-backup, then prints how many files of each\n"
    "kind it found and how many replacements it made.\n"
    "  --dry-run          write nothing: list each file a run would change, with its\n"
    "                     replacements (0: only its line breaks), then the summary\n"
    "  --diff             with --dry-run: every change as a unified diff instead, paths\n"
    "                     relative to FOLDER with a/ and b/, lines in UTF-8, one hunk\n"
    "                     without context per changed line (patch -p1 and git apply\n"
    "                     --unidiff-zero take it); the summary goes to standard error\n"
    "  --json             with --dry-run: one JSON object per file instead (path,\n"
    "                     encoding, replacements, stamp, each change with its line\n"
    "                     number, old and new line in UTF-8 and each match's ordinal\n"
    "                     and place in bytes of those lines), then one object with the\n"
    "                     counts and the settings; a path that is not UTF-8 is given\n"
    "                     as path_base64, its bytes in Base64, instead of path\n"
    "  --apply PLAN       apply a plan saved by --dry-run --json ('-': standard input),\n"
    "                     given the same options: only the files and matches still in\n"
    "                     it (drop objects or matches, e.g. with jq, to leave them); a\n"
    "                     file changed since the plan is left and listed as\n"
    "                     预览后已改动，未替换; a file not in it is never opened\n"
    "  --color[=WHEN]     colour --diff: auto (the default: only to a terminal),\n"
    "                     always or never\n"
    "  --ignore-case      match without regard to case\n"
    "  --whole-words      replace only where TEXT stands as a word of its own\n"
    "  --regex            TEXT is a regular expression (PCRE2), matched within each\n"
    "                     line; in the replacement $0 is the match, $1..$99 and\n"
    "                     ${name} its groups, $$ a dollar\n"
    "  --preserve-case    with --ignore-case: a match in capitals gets the replacement\n"
    "                     in capitals, a capitalised match a capitalised replacement\n"
    "  --mask GLOB        rewrite the files matching GLOB (* and ?) instead of *.txt,\n"
    "                     *.ini and *.bat; repeatable, or a list such as \"*.xml;*.conf\",\n"
    "                     each mask one scan of every folder, in the order given\n"
    "  --exclude GLOB     never enter or rewrite a file or folder whose name matches\n"
    "                     GLOB; repeatable, or a list\n"
    "  --subfolders       the folders below FOLDER too\n"
    "  --no-backup        keep no backup NAME备份\n"
    "  --files-from LIST  exactly the files LIST names, one a line ('-': standard\n"
    "                     input), each below FOLDER (default: the current folder);\n"
    "                     the file masks and --subfolders do not apply\n"
    "  --null             LIST is NUL-separated, and so are --dry-run's lines\n"
    "  --no-undo          keep nothing for --undo (a run keeps the old versions of the\n"
    "                     files it changes in FOLDER/.quillane-undo, its last 10 runs)\n"
    "  --undo             take back the newest run of FOLDER not yet undone; a file\n"
    "                     changed since that run is left as it is and reported\n"
    "                     (with --dry-run: only say what would happen)\n"
    "  --list-undo        list the runs of FOLDER kept for --undo, newest first\n"
    "  --quiet            print the summary only\n"
    "  --help, --version  show this, or the version, and exit\n"
    "Exit status: 0 done; 1 a file error (files after it left as they were);\n"
    "2 bad usage, or a PLAN that cannot be read or was made with other options; 3 FOLDER does not "
    "exist, or a name in LIST reached no file;\n"
    "4 nothing to undo.\n"
    "\n"
    "用法同上。在 FOLDER 的每个 .txt、.ini 和 .bat 文件中（加 --subfolders 则含各级子目录），\n"
    "或只在 LIST 所列的文件中，把 TEXT 替换为新文本；除非 --no-backup，每个改动的文件\n"
    "先保存备份 NAME备份；最后显示找到的各类文件数和替换次数。\n"
    "  --dry-run          不写任何文件：列出会改动的文件及其替换次数（0：只改换行），再显示汇总\n"
    "  --diff             与 --dry-run 同用：改为以统一差异格式列出每处改动，路径相对于\n"
    "                     FOLDER 并加 a/ 与 b/，各行为 UTF-8，每个改动行一段、不带上下文\n"
    "                     （patch -p1 与 git apply --unidiff-zero 可用）；汇总写到标准错误\n"
    "  --json             与 --dry-run 同用：改为每个文件一个 JSON 对象（路径、编码、替换次数、\n"
    "                     文件标记、每处改动的行号、UTF-8 的新旧行及各匹配的序号和字节位置），\n"
    "                     最后一个对象为汇总与设置；不是 UTF-8 的路径以 path_base64 给出\n"
    "  --apply PLAN       执行 --dry-run --json 保存的计划（'-'：标准输入），选项须与当时相同：\n"
    "                     只替换计划中仍有的文件和匹配（可用 jq 等删去不要的）；计划后又改动过\n"
    "                     的文件保持原样，并列为“预览后已改动，未替换”；计划外的文件一概不打开\n"
    "  --color[=WHEN]     --diff 的颜色：auto（默认，只在终端上着色）、always 或 never\n"
    "  --ignore-case      不区分大小写\n"
    "  --whole-words      只替换独立成词的 TEXT\n"
    "  --regex            TEXT 为正则表达式（PCRE2），在每行内匹配；替换文本中 $0 为匹配，\n"
    "                     $1..$99 与 ${name} 为分组，$$ 为美元符号\n"
    "  --preserve-case    与 --ignore-case "
    "同用：全大写的匹配换成全大写的替换文本，首字母大写的亦然\n"
    "  --mask GLOB        只处理名字符合 GLOB（* 与 ?）的文件，代替 *.txt、*.ini、*.bat；\n"
    "                     可重复，或写成 \"*.xml;*.conf\" 这样的列表，按所给顺序逐个扫描\n"
    "  --exclude GLOB     名字符合 GLOB 的文件和目录一概不进入、不改写；可重复，或写成列表\n"
    "  --subfolders       包括 FOLDER 下的各级子目录\n"
    "  --no-backup        不保存备份\n"
    "  --files-from LIST  只处理 LIST 所列的文件，每行一个（'-'：标准输入），须在 FOLDER\n"
    "                     （默认：当前目录）之内；不按文件类型筛选，也不用 --subfolders\n"
    "  --null             LIST 与 --dry-run 的各行以 NUL 分隔\n"
    "  --no-undo          不为 --undo 保留旧版本（运行会把改动文件的旧版本保存在\n"
    "                     FOLDER/.quillane-undo 中，保留最近 10 次）\n"
    "  --undo             撤销 FOLDER 最近一次未撤销的替换；替换后又改动过的文件保持原样并说明\n"
    "                     （加 --dry-run：只说明将会怎样）\n"
    "  --list-undo        列出 FOLDER 为 --undo 保留的各次替换，最新的在前\n"
    "  --quiet            只显示汇总\n"
    "  --help, --version  显示本说明或版本后退出\n"
    "退出码：0 完成；1 文件错误（其后的文件未动）；2 用法错误，或 PLAN 读不了、选项与计划不符；\n"
    "3 FOLDER 不存在，或 LIST 中有名字找不到文件；4 没有可撤销的替换。\n";

enum class Color { kAuto, kAlways, kNever };

struct Arguments {
  quillane::RunSettings Settings;
  bool DryRun = false;
  bool Diff = false;
  bool Json = false;
  Color Colors = Color::kAuto;
  bool BadColor = false;
  std::optional<std::string> Apply;
  bool Help = false;
  bool Version = false;
  bool Null = false;
  bool Quiet = false;
  enum class TaskKind { kRun, kUndo, kListUndo } Task = TaskKind::kRun;
  bool HasRunOption = false;  // one that only a run takes
  bool TaskClash = false;     // --undo and --list-undo both
  std::optional<std::string> FilesFrom;
  bool HasSearch = false, HasReplace = false, HasFolder = false;
};

// The text as typed reaches UTF-8 and UTF-16 files whole; the code page form
// is what the summary and older callers see.
void SetText(std::optional<std::string>& unicode, quillane::Text& text, bool& given,
             std::string_view value) {
  unicode = std::string(value);
  text = TextFromUtf8(value);
  given = true;
}

// What follows an option: nothing, or a value (as the next argument or after
// "="), which most options take once and a list option as often as given, or
// a value only after "=" (none: the option's default).
enum class Takes { kNothing, kValueOnce, kValues, kValueAfterEquals };

// One line per option: its name, what follows it, and what it sets.
struct OptionRule {
  std::string_view Name;
  Takes Follows;
  void (*Apply)(Arguments& arguments, std::string_view value);
};

// --undo and --list-undo, given once or again, never both.
void SetTask(Arguments& arguments, Arguments::TaskKind task) {
  if (arguments.Task != Arguments::TaskKind::kRun && arguments.Task != task) {
    arguments.TaskClash = true;
  }
  arguments.Task = task;
}

// What --undo and --list-undo take besides FOLDER: any other option is one of
// a run's.
bool GoesWithUndo(std::string_view option) {
  for (std::string_view name :
       {"--undo", "--list-undo", "--dry-run", "--help", "-h", "--version"}) {
    if (option == name) return true;
  }
  return false;
}

void AddMasks(std::vector<quillane::Text>& list, std::string_view value) {
  for (quillane::Text& mask : quillane::SplitMaskList(std::string(value))) list.push_back(mask);
}

constexpr OptionRule kOptions[] = {
    {"--help", Takes::kNothing, [](Arguments& a, std::string_view) { a.Help = true; }},
    {"-h", Takes::kNothing, [](Arguments& a, std::string_view) { a.Help = true; }},
    {"--version", Takes::kNothing, [](Arguments& a, std::string_view) { a.Version = true; }},
    {"--dry-run", Takes::kNothing, [](Arguments& a, std::string_view) { a.DryRun = true; }},
    {"--ignore-case", Takes::kNothing,
     [](Arguments& a, std::string_view) { a.Settings.CaseSensitive = false; }},
    {"--no-backup", Takes::kNothing,
     [](Arguments& a, std::string_view) { a.Settings.KeepBackup = false; }},
    {"--subfolders", Takes::kNothing,
     [](Arguments& a, std::string_view) { a.Settings.IncludeSubfolders = true; }},
    {"--whole-words", Takes::kNothing,
     [](Arguments& a, std::string_view) { a.Settings.WholeWords = true; }},
    {"--null", Takes::kNothing, [](Arguments& a, std::string_view) { a.Null = true; }},
    {"--quiet", Takes::kNothing, [](Arguments& a, std::string_view) { a.Quiet = true; }},
    {"--no-undo", Takes::kNothing,
     [](Arguments& a, std::string_view) { a.Settings.KeepUndo = false; }},
    {"--undo", Takes::kNothing,
     [](Arguments& a, std::string_view) { SetTask(a, Arguments::TaskKind::kUndo); }},
    {"--list-undo", Takes::kNothing,
     [](Arguments& a, std::string_view) { SetTask(a, Arguments::TaskKind::kListUndo); }},
    {"--search", Takes::kValueOnce,
     [](Arguments& a, std::string_view v) {
       SetText(a.Settings.SearchUnicode, a.Settings.SearchText, a.HasSearch, v);
     }},
    {"--replace", Takes::kValueOnce,
     [](Arguments& a, std::string_view v) {
       SetText(a.Settings.ReplaceUnicode, a.Settings.ReplaceText, a.HasReplace, v);
     }},
    {"--regex", Takes::kNothing, [](Arguments& a, std::string_view) { a.Settings.Regex = true; }},
    {"--preserve-case", Takes::kNothing,
     [](Arguments& a, std::string_view) { a.Settings.PreserveCase = true; }},
    {"--mask", Takes::kValues,
     [](Arguments& a, std::string_view v) { AddMasks(a.Settings.Masks, v); }},
    {"--exclude", Takes::kValues,
     [](Arguments& a, std::string_view v) { AddMasks(a.Settings.Exclusions, v); }},
    {"--files-from", Takes::kValueOnce,
     [](Arguments& a, std::string_view v) { a.FilesFrom = std::string(v); }},
    {"--diff", Takes::kNothing, [](Arguments& a, std::string_view) { a.Diff = true; }},
    {"--json", Takes::kNothing, [](Arguments& a, std::string_view) { a.Json = true; }},
    {"--apply", Takes::kValueOnce,
     [](Arguments& a, std::string_view v) { a.Apply = std::string(v); }},
    {"--color", Takes::kValueAfterEquals,
     [](Arguments& a, std::string_view v) {
       if (v.empty() || v == "auto") {
         a.Colors = Color::kAuto;
       } else if (v == "always") {
         a.Colors = Color::kAlways;
       } else if (v == "never") {
         a.Colors = Color::kNever;
       } else {
         a.BadColor = true;
       }
     }},
};

// The arguments, or a message naming what is wrong with them.
struct ParsedArguments {
  std::optional<Arguments> Parsed;
  std::string Problem;
};

ParsedArguments ParseArguments(int argc, char** argv) {
  Arguments arguments;
  arguments.Settings.KeepUndo = true;
  std::vector<std::string_view> given_once;
  auto problem = [](std::string text) { return ParsedArguments{std::nullopt, std::move(text)}; };
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (!options_ended && argument == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended || !argument.starts_with("-") || argument == "-") {
      if (arguments.HasFolder) return problem("more than one folder: " + std::string(argument));
      // A Linux path is the file system's bytes, whatever their encoding; a
      // Windows path is UTF-8 from the wide command line.
      arguments.Settings.FolderPath = std::string(argument);
      arguments.HasFolder = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const OptionRule* rule = nullptr;
    for (const OptionRule& candidate : kOptions) {
      if (candidate.Name == name) rule = &candidate;
    }
    if (rule == nullptr || (equals != std::string_view::npos && rule->Follows == Takes::kNothing)) {
      return problem("unknown option " + std::string(argument));
    }
    std::string_view value;
    if (rule->Follows == Takes::kValueAfterEquals) {
      if (equals != std::string_view::npos) value = argument.substr(equals + 1);
    } else if (rule->Follows != Takes::kNothing) {
      if (std::find(given_once.begin(), given_once.end(), name) != given_once.end()) {
        return problem(std::string(name) + " is given more than once");
      }
      if (rule->Follows == Takes::kValueOnce) given_once.push_back(rule->Name);
      if (equals != std::string_view::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return problem(std::string(name) + " needs a text after it");
      }
    }
    rule->Apply(arguments, value);
    if (arguments.Help || arguments.Version) return {arguments, {}};
    if (arguments.BadColor) return problem("--color takes auto, always or never");
    if (arguments.TaskClash) return problem("--undo and --list-undo cannot go together");
    if (!GoesWithUndo(rule->Name)) arguments.HasRunOption = true;
  }
  if (arguments.Task != Arguments::TaskKind::kRun) {
    const char* option = arguments.Task == Arguments::TaskKind::kUndo ? "--undo" : "--list-undo";
    if (arguments.HasRunOption) {
      return problem(std::string(option) + " takes only FOLDER" +
                     (arguments.Task == Arguments::TaskKind::kUndo ? " and --dry-run" : ""));
    }
    if (arguments.Task == Arguments::TaskKind::kListUndo && arguments.DryRun) {
      return problem("--list-undo takes only FOLDER");
    }
    if (!arguments.HasFolder) return problem("FOLDER is missing");
    return {arguments, {}};
  }
  if (!arguments.HasSearch) return problem("--search TEXT is missing");
  if (!arguments.HasReplace) return problem("--replace TEXT is missing");
  if (!arguments.HasFolder) {
    if (!arguments.FilesFrom) return problem("FOLDER is missing");
    arguments.Settings.FolderPath = ".";
  }
  if ((arguments.Diff || arguments.Json) && !arguments.DryRun) {
    return problem("--diff and --json go with --dry-run");
  }
  if (arguments.Diff && arguments.Json) return problem("--diff and --json cannot go together");
  if (arguments.Apply && arguments.DryRun) {
    return problem("--apply applies a plan: --dry-run --json makes one");
  }
  const quillane::RunSettings& settings = arguments.Settings;
  if (arguments.FilesFrom && (!settings.Masks.empty() || !settings.Exclusions.empty())) {
    return problem("--mask and --exclude do not go with --files-from, which takes the files named");
  }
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

// A list of masks as the option that gives it: one value, ";" between the
// masks, quoted where it could be misread.
void PrintMaskOption(std::string_view option, const std::vector<quillane::Text>& masks) {
  if (masks.empty()) return;
  std::string joined;
  for (const quillane::Text& mask : masks) {
    if (!joined.empty()) joined += ';';
    joined += PathForOutput(mask);
  }
  std::cout << ' ' << option << ' ' << quillane::tools::QuotedIfNeeded(joined);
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
    if (s.Regex) std::cout << " --regex";
    if (s.PreserveCase) std::cout << " --preserve-case";
    PrintMaskOption("--mask", s.Masks);
    PrintMaskOption("--exclude", s.Exclusions);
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

// Each name of the list that is not simply rewritten gets a line on standard
// error saying why, in Chinese and English; those that reach no file make the
// exit status 3.
// A path is named as the list gave it, before it was put in the folder's frame.
class StderrListedPathNotices final : public quillane::ListedPathNotices {
 public:
  explicit StderrListedPathNotices(std::vector<quillane::Text> as_listed)
      : as_listed_(std::move(as_listed)) {}
  void ReportListedPath(std::size_t index, quillane::TextView,
                        quillane::ListedPathProblem problem) override {
    using quillane::ListedPathProblem;
    std::cerr << kProgram << ": ";
    if (problem == ListedPathProblem::kEmpty) {
      std::cerr << "列表第 " << index + 1 << " 项为空 (entry " << index + 1
                << " of the list is empty)\n";
    } else {
      std::cerr << '"' << PathForOutput(as_listed_[index]) << "\": " << Explanation(problem)
                << '\n';
    }
    if (problem != ListedPathProblem::kRepeated && problem != ListedPathProblem::kNotPlainFile) {
      reached_no_file = true;
    }
  }
  bool reached_no_file = false;

 private:
  std::vector<quillane::Text> as_listed_;
  static const char* Explanation(quillane::ListedPathProblem problem) {
    switch (problem) {
      case quillane::ListedPathProblem::kOutsideFolder:
        return "不在所给目录之内，未处理 (not below the folder given: left alone)";
      case quillane::ListedPathProblem::kThroughLink:
        return "途经链接或已换掉的目录，未进入 (a folder on the way is a link or was replaced: not "
               "entered)";
      case quillane::ListedPathProblem::kMissing:
        return "文件不存在 (no such file)";
      case quillane::ListedPathProblem::kRepeated:
        return "重复列出，只处理一次 (listed before: taken once)";
      case quillane::ListedPathProblem::kNotPlainFile:
        return "不是普通文件，未打开 (not a plain file: never opened)";
      case quillane::ListedPathProblem::kOwnFile:
        return "本程序的临时文件或撤销记录，未处理 (the program's own temporary or undo file: left "
               "alone)";
      case quillane::ListedPathProblem::kEmpty:
        break;
    }
    return "";
  }
};

// Each file an applied plan left, a line of its own before the summary.
class LeftLines final : public quillane::PlanReport {
 public:
  void OnChangedSincePreview(quillane::TextView path) override {
    std::cout << TextToUtf8(quillane::kChangedSincePreviewNote) << '\t'
              << quillane::tools::QuotedIfNeeded(PathForOutput(path)) << "\r\n";
  }
};

// Whether the diff is coloured: as grep and ripgrep decide, "auto" colours
// only a terminal (not one that calls itself "dumb").
bool ColorsOn(Color color) {
  if (color != Color::kAuto) return color == Color::kAlways;
#ifdef _WIN32
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!_isatty(_fileno(stdout)) || !GetConsoleMode(out, &mode)) return false;
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  const char* term = std::getenv("TERM");
  return isatty(STDOUT_FILENO) == 1 && term != nullptr && std::string_view(term) != "dumb";
#endif
}

// Standard output, which a preview writes in many small pieces (a line or a
// diff per file), goes to a file or a pipe in blocks of 64 KiB; a terminal
// still sees each line as it comes.
void WriteStandardOutputInBlocks() {
#ifdef _WIN32
  const bool terminal = _isatty(_fileno(stdout)) != 0;
#else
  const bool terminal = isatty(STDOUT_FILENO) == 1;
#endif
  if (!terminal) std::setvbuf(stdout, nullptr, _IOFBF, std::size_t{64} << 10);
}

int RunFolder(int argc, char** argv) {
  WriteStandardOutputInBlocks();
  ParsedArguments parsed = ParseArguments(argc, argv);
  if (!parsed.Parsed) {
    // The usage is long in two languages: only where to find it.
    std::cerr << kProgram << ": " << parsed.Problem << '\n'
              << "用法见 (usage: see) " << kProgram << " --help\n";
    return 2;
  }
  if (parsed.Parsed->Help) {
    std::cout << kUsage;
    return 0;
  }
  if (parsed.Parsed->Version) {
    std::cout << kProgram << " (Quillane) " << QUILLANE_VERSION << '\n';
    return 0;
  }
  Arguments& arguments = *parsed.Parsed;
  quillane::RunSettings& settings = arguments.Settings;
  std::optional<std::vector<quillane::Text>> listed_paths;
  if (arguments.FilesFrom) {
    listed_paths = quillane_tool::ReadFileList(*arguments.FilesFrom, arguments.Null);
    if (!listed_paths) {
      std::cerr << kProgram << ": cannot read the list " << *arguments.FilesFrom << '\n';
      return 2;
    }
  }
  StderrListedPathNotices listed_notices(listed_paths.value_or(std::vector<quillane::Text>()));
  if (listed_paths) quillane_tool::PutInOneFrame(settings.FolderPath, *listed_paths);
  StderrNotices notices;
  DryRunLines dry_run_lines(arguments.Null ? std::string_view("\0", 1) : "\r\n", arguments.Quiet);
  std::optional<quillane::PreviewPlan> plan;
  if (arguments.Apply) {
    const std::optional<std::string> json = quillane_tool::ReadWholeInput(*arguments.Apply);
    if (!json) {
      std::cerr << kProgram << ": cannot read the plan " << *arguments.Apply << '\n';
      return 2;
    }
    std::string problem;
    plan = quillane::tools::ReadPlan(*json, settings, problem);
    if (!plan) {
      std::cerr << kProgram << ": " << *arguments.Apply << ": " << problem << '\n';
      return 2;
    }
  }
  quillane::RaiseOpenFileLimit();
  quillane::Env& env = quillane::Env::Default();
  if (arguments.Task != Arguments::TaskKind::kRun) {
    try {
      return arguments.Task == Arguments::TaskKind::kUndo
                 ? Undo(env, settings.FolderPath, arguments.DryRun)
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
  const bool shows_changes = arguments.Diff || arguments.Json;
  try {
    std::optional<quillane::tools::DiffPrinter> diff;
    std::optional<quillane::tools::JsonPrinter> json;
    quillane::RunParts parts;
    if (arguments.Diff) {
      parts.Preview = &diff.emplace(env, settings, std::cout,
                                    quillane::tools::DiffColors{.On = ColorsOn(arguments.Colors)});
    } else if (arguments.Json) {
      parts.Preview = &json.emplace(env, settings, std::cout);
    } else if (arguments.DryRun) {
      parts.Preview = &dry_run_lines;
    }
    if (shows_changes) parts.KeptChanges = quillane::tools::kPrintedChanges;
    parts.MorePreviewWorkers = true;
    parts.PreviewPieceBytes = kPreviewPieceBytes;
    LeftLines left;
    if (plan) {
      parts.Plan = &*plan;
      parts.Left = &left;
    }
    quillane::RunContext run(env, settings, notices, parts);
    if (listed_paths) {
      quillane::RunReplaceListed(run, *listed_paths, listed_notices);
    } else {
      quillane::RunReplaceAll(run);
    }
    tallies = run.tallies();
  } catch (const quillane::FileError& error) {
    PrintFileError(error);
    return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << kProgram << ": out of memory\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << kProgram << ": " << error.what() << '\n';
    return 1;
  } catch (...) {
    std::cerr << kProgram << ": unexpected error\n";
    return 1;
  }
  if (arguments.Json) {
    std::cout << quillane::tools::CountsJson(tallies, settings);
  } else {
    // A diff on standard output stays a diff that patch and git apply take.
    (arguments.Diff ? std::cerr : std::cout)
        << TextToUtf8(quillane::FormatRunSummary(tallies)) << "\r\n";
  }
  std::cout.flush();
  return folder_missing || listed_notices.reached_no_file ? 3 : 0;
}

}  // namespace

#ifdef _WIN32
// The arguments as the system holds them, in UTF-16, rather than as the C
// runtime's ANSI copy; in UTF-8 they take the same way into Text as on Linux.
// Standard output is binary, so the summary's CR LF is not written as CR CR LF.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);  // a list's bytes as they are, NULs and CRs too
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
