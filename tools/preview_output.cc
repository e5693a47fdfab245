#include "tools/preview_output.h"

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "commands/preview_commands.h"
#include "platform/code_page.h"
#include "platform/path.h"
#include "replace/decoded_line.h"
#include "replace/file_rewrite.h"
#include "tools/quoted_path.h"

namespace quillane::tools {
namespace {

constexpr std::string_view kReset = "\x1B[0m";
constexpr std::string_view kBold = "\x1B[1m";
constexpr std::string_view kCyan = "\x1B[36m";
constexpr std::string_view kRed = "\x1B[31m";
constexpr std::string_view kGreen = "\x1B[32m";
constexpr std::string_view kBoldRed = "\x1B[1;31m";
constexpr std::string_view kBoldGreen = "\x1B[1;32m";

// Collects the changes found again from a file.
class AllChanges final : public ChangeSink {
 public:
  bool OnChange(LineChange change) override {
    Changes.push_back(std::move(change));
    return true;
  }
  void OnChangesCut() override { Cut = true; }
  std::vector<LineChange> Changes;
  bool Cut = false;
};

// `"name":` and a path's bytes: a JSON string where they are UTF-8, else
// `"name_base64":` and their Base64.
std::string PathMember(std::string_view name, std::string_view bytes) {
  if (IsValidUtf8(bytes)) return JsonString(name) + ":" + JsonString(bytes);
  return JsonString(std::string(name) + "_base64") + ":" + JsonString(Base64(bytes));
}

std::optional<std::string> PathOf(const JsonValue& object, std::string_view name) {
  if (const JsonValue* plain = object.Find(name)) {
    if (plain->Type == JsonValue::Kind::kString) return plain->Text;
    return std::nullopt;
  }
  const JsonValue* base64 = object.Find(std::string(name) + "_base64");
  if (base64 == nullptr || base64->Type != JsonValue::Kind::kString) return std::nullopt;
  return FromBase64(base64->Text);
}

std::string_view EncodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kCodePage936:
      return "cp936";
    case TextEncoding::kUtf8:
      return "utf-8";
    case TextEncoding::kUtf16Le:
      return "utf-16le";
    case TextEncoding::kUtf16Be:
      return "utf-16be";
  }
  return "";
}

std::string Bool(bool value) { return value ? "true" : "false"; }

std::string StampJson(const FileStamp& stamp) {
  return "{\"device\":" + std::to_string(stamp.Device) +
         ",\"inode\":" + std::to_string(stamp.Inode) + ",\"size\":" + std::to_string(stamp.Size) +
         ",\"modified\":[" + std::to_string(stamp.ModifiedSeconds) + "," +
         std::to_string(stamp.ModifiedNanoseconds) + "],\"changed\":[" +
         std::to_string(stamp.ChangedSeconds) + "," + std::to_string(stamp.ChangedNanoseconds) +
         "]}";
}

std::optional<FileStamp> StampOf(const JsonValue* json) {
  if (json == nullptr) return std::nullopt;
  const JsonValue* device = json->Find("device");
  const JsonValue* inode = json->Find("inode");
  const JsonValue* size = json->Find("size");
  const JsonValue* modified = json->Find("modified");
  const JsonValue* changed = json->Find("changed");
  if (device == nullptr || inode == nullptr || size == nullptr || modified == nullptr ||
      changed == nullptr || modified->Items.size() != 2 || changed->Items.size() != 2) {
    return std::nullopt;
  }
  const auto d = device->AsUnsigned();
  const auto i = inode->AsUnsigned();
  const auto s = size->AsUnsigned();
  const auto ms = modified->Items[0].AsSigned();
  const auto mn = modified->Items[1].AsUnsigned();
  const auto cs = changed->Items[0].AsSigned();
  const auto cn = changed->Items[1].AsUnsigned();
  if (!d || !i || !s || !ms || !mn || !cs || !cn) return std::nullopt;
  FileStamp stamp;
  stamp.Device = *d;
  stamp.Inode = *i;
  stamp.Size = *s;
  stamp.ModifiedSeconds = *ms;
  stamp.ModifiedNanoseconds = static_cast<std::uint32_t>(*mn);
  stamp.ChangedSeconds = *cs;
  stamp.ChangedNanoseconds = static_cast<std::uint32_t>(*cn);
  return stamp;
}

// A diff's path: "a/" or "b/" and the path below the folder, quoted as git
// quotes one that a reader could misread.
std::string DiffPath(std::string_view side, std::string_view relative) {
  std::string path(side);
  for (const char c : relative) path.push_back(c == kPathSeparator ? '/' : c);
  return QuotedIfNeeded(path);
}

void PrintMarked(std::ostream& out, const DecodedLine& line, bool color, std::string_view plain,
                 std::string_view marked) {
  if (!color) {
    out << line.Utf8;
    return;
  }
  out << plain;
  std::size_t at = 0;
  for (const auto& [begin, end] : line.Marks) {
    if (begin < at) continue;
    out << std::string_view(line.Utf8).substr(at, begin - at) << marked
        << std::string_view(line.Utf8).substr(begin, end - begin) << kReset << plain;
    at = end;
  }
  out << std::string_view(line.Utf8).substr(at) << kReset;
}

std::string TextOrCodePage(const std::optional<std::string>& typed, TextView code_page) {
  return typed ? *typed : TextToUtf8(code_page);
}

}  // namespace

ChangePrinter::ChangePrinter(Env& env, const RunSettings& settings, std::ostream& out)
    : out_(out), settings_(settings), env_(env), options_(RewriteOptionsFor(settings)) {}

void ChangePrinter::OnPreviewed(PreviewedFile file) {
  if (file.AllChangesKept || file.Replaced == 0) {
    Print(file, file.KeptChanges);
    return;
  }
  AllChanges again;
  if (!FindChangesAgain(env_, options_, file.FolderPath,
                        RelativeToFolder(file.FolderPath, file.Path), file.Stamp, again,
                        kPrintedChanges.LineBytes, buffer_)) {
    // Another program wrote the file while the preview ran: what it kept is
    // all there is to show, and an apply will leave the file.
    Print(file, file.KeptChanges);
    return;
  }
  Print(file, again.Changes);
  if (again.Cut) {
    std::cerr << "quillane-replace: \"" << QuotedIfNeeded(file.Path)
              << "\": 一行中的匹配过多，其后的改动未列出 (a line holds more matches than "
                 "are shown; the changes after it are left out)\n";
  }
}

void DiffPrinter::Print(const PreviewedFile& file, const std::vector<LineChange>& changes) {
  if (changes.empty()) return;
  const Text relative = RelativeToFolder(settings_.FolderPath, file.Path);
  const std::string a = DiffPath("a/", relative);
  const std::string b = DiffPath("b/", relative);
  const bool color = colors_.On;
  if (color) out_ << kBold;
  out_ << "diff --git " << a << ' ' << b << "\n--- " << a << "\n+++ " << b;
  if (color) out_ << kReset;
  out_ << '\n';
  for (const LineChange& change : changes) {
    if (color) out_ << kCyan;
    out_ << "@@ -" << change.LineNumber << " +" << change.LineNumber << " @@";
    if (color) out_ << kReset;
    out_ << "\n-";
    PrintMarked(out_, DecodeLine(file.Encoding, change, LineSide::kOld), color, kRed, kBoldRed);
    out_ << "\n+";
    PrintMarked(out_, DecodeLine(file.Encoding, change, LineSide::kNew), color, kGreen, kBoldGreen);
    out_ << '\n';
  }
}

void JsonPrinter::Print(const PreviewedFile& file, const std::vector<LineChange>& changes) {
  out_ << '{' << PathMember("path", file.Path) << ",\"encoding\":\"" << EncodingName(file.Encoding)
       << "\",\"replacements\":" << file.Replaced
       << ",\"only_line_breaks\":" << Bool(file.OnlyLineBreaks)
       << ",\"read_only\":" << Bool(file.ReadOnly)
       << ",\"backup_is_the_file\":" << Bool(file.BackupIsTheFile)
       << ",\"backup_only\":" << Bool(file.BackupOnly) << ",\"stamp\":" << StampJson(file.Stamp)
       << ",\"changes\":[";
  for (std::size_t index = 0; index < changes.size(); ++index) {
    const LineChange& change = changes[index];
    const DecodedLine old_line = DecodeLine(file.Encoding, change, LineSide::kOld);
    const DecodedLine new_line = DecodeLine(file.Encoding, change, LineSide::kNew);
    out_ << (index == 0 ? "" : ",") << "{\"line\":" << change.LineNumber
         << ",\"old\":" << JsonString(old_line.Utf8) << ",\"new\":" << JsonString(new_line.Utf8)
         << ",\"matches\":[";
    for (std::size_t match = 0; match < change.Matches.size(); ++match) {
      out_ << (match == 0 ? "" : ",") << "{\"ordinal\":" << change.FirstMatch + match
           << ",\"old\":[" << old_line.Marks[match].first << ',' << old_line.Marks[match].second
           << "],\"new\":[" << new_line.Marks[match].first << ',' << new_line.Marks[match].second
           << "]}";
    }
    out_ << "]}";
  }
  out_ << "]}\n";
}

std::string SettingsJson(const RunSettings& settings) {
  std::string json =
      "{\"search\":" + JsonString(TextOrCodePage(settings.SearchUnicode, settings.SearchText)) +
      ",\"replace\":" + JsonString(TextOrCodePage(settings.ReplaceUnicode, settings.ReplaceText)) +
      "," + PathMember("folder", settings.FolderPath) +
      ",\"ignore_case\":" + Bool(!settings.CaseSensitive) +
      ",\"whole_words\":" + Bool(settings.WholeWords) + ",\"regex\":" + Bool(settings.Regex) +
      ",\"preserve_case\":" + Bool(settings.PreserveCase) +
      ",\"subfolders\":" + Bool(settings.IncludeSubfolders) +
      ",\"backup\":" + Bool(settings.KeepBackup) + ",\"masks\":[";
  for (std::size_t i = 0; i < settings.Masks.size(); ++i) {
    json += (i == 0 ? "{" : ",{") + PathMember("mask", settings.Masks[i]) + "}";
  }
  json += "],\"exclude\":[";
  for (std::size_t i = 0; i < settings.Exclusions.size(); ++i) {
    json += (i == 0 ? "{" : ",{") + PathMember("mask", settings.Exclusions[i]) + "}";
  }
  return json + "]}";
}

std::string CountsJson(const RunTallies& tallies, const RunSettings& settings) {
  std::string json = "{\"txt\":" + std::to_string(tallies.TxtCount) +
                     ",\"ini\":" + std::to_string(tallies.IniCount) +
                     ",\"bat\":" + std::to_string(tallies.BatCount) + ",\"masks\":[";
  for (std::size_t i = 0; i < tallies.MaskCounts.size(); ++i) {
    json += (i == 0 ? "{" : ",{") + PathMember("mask", tallies.MaskCounts[i].first) +
            ",\"files\":" + std::to_string(tallies.MaskCounts[i].second) + "}";
  }
  return json + "],\"replacements\":" + std::to_string(tallies.ReplaceCount) +
         ",\"settings\":" + SettingsJson(settings) + "}\n";
}

std::optional<PreviewPlan> ReadPlan(std::string_view json, const RunSettings& settings,
                                    std::string& problem) {
  const std::optional<std::vector<JsonValue>> values = ParseJsonStream(json, problem);
  if (!values) return std::nullopt;
  std::string unused;
  const JsonValue expected = ParseJsonStream(SettingsJson(settings), unused)->front();
  bool settings_seen = false;
  PreviewPlan plan;
  for (const JsonValue& value : *values) {
    if (value.Type != JsonValue::Kind::kObject) {
      problem = "the plan holds something other than objects";
      return std::nullopt;
    }
    if (const JsonValue* made_with = value.Find("settings")) {
      if (!(*made_with == expected)) {
        problem = "the plan was made with other settings: " + SettingsJson(settings) +
                  " are not those it holds";
        return std::nullopt;
      }
      settings_seen = true;
      continue;
    }
    const std::optional<std::string> path = PathOf(value, "path");
    const std::optional<FileStamp> stamp = StampOf(value.Find("stamp"));
    const JsonValue* changes = value.Find("changes");
    const JsonValue* replacements = value.Find("replacements");
    if (!path || !stamp || changes == nullptr || changes->Type != JsonValue::Kind::kArray) {
      problem = "a file of the plan lacks its path, stamp or changes";
      return std::nullopt;
    }
    std::vector<std::uint64_t> chosen;
    for (const JsonValue& change : changes->Items) {
      const JsonValue* matches = change.Find("matches");
      if (matches == nullptr) continue;
      for (const JsonValue& match : matches->Items) {
        const JsonValue* ordinal = match.Find("ordinal");
        if (ordinal == nullptr || !ordinal->AsUnsigned()) {
          problem = "a match of the plan lacks its ordinal";
          return std::nullopt;
        }
        chosen.push_back(*ordinal->AsUnsigned());
      }
    }
    // Every replacement taken out: the file is left as it is.
    if (chosen.empty() && replacements != nullptr && replacements->AsUnsigned().value_or(0) > 0) {
      continue;
    }
    plan.Files[Text(*path)] = PlannedFile{.Stamp = *stamp, .Matches = MatchChoice::Of(chosen)};
  }
  if (!settings_seen) {
    problem = "the plan lacks its last object, with the settings it was made with";
    return std::nullopt;
  }
  return plan;
}

}  // namespace quillane::tools
