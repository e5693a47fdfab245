#include "tools/preview_output.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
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

// `number` in decimal, written into `digits`.
std::string_view Digits(std::uint64_t number, char (&digits)[20]) {
  const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), number);
  return std::string_view(digits, static_cast<std::size_t>(end.ptr - digits));
}

void AppendNumber(std::string& text, std::uint64_t number) {
  char digits[20];
  text += Digits(number, digits);
}

void AppendSigned(std::string& text, std::int64_t number) {
  if (number < 0) text += '-';
  AppendNumber(text, number < 0 ? 0 - static_cast<std::uint64_t>(number)
                                : static_cast<std::uint64_t>(number));
}

// `"name":` and a path's bytes: a JSON string where they are UTF-8, else
// `"name_base64":` and their Base64.
void AppendPathMember(std::string& text, std::string_view name, std::string_view bytes) {
  if (IsValidUtf8(bytes)) {
    AppendJsonString(text, name);
    text += ':';
    AppendJsonString(text, bytes);
    return;
  }
  AppendJsonString(text, std::string(name) + "_base64");
  text += ':';
  AppendJsonString(text, Base64(bytes));
}

std::string PathMember(std::string_view name, std::string_view bytes) {
  std::string member;
  AppendPathMember(member, name, bytes);
  return member;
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

void AppendStamp(std::string& text, const FileStamp& stamp) {
  text += "{\"device\":";
  AppendNumber(text, stamp.Device);
  text += ",\"inode\":";
  AppendNumber(text, stamp.Inode);
  text += ",\"size\":";
  AppendNumber(text, stamp.Size);
  text += ",\"modified\":[";
  AppendSigned(text, stamp.ModifiedSeconds);
  text += ',';
  AppendNumber(text, stamp.ModifiedNanoseconds);
  text += "],\"changed\":[";
  AppendSigned(text, stamp.ChangedSeconds);
  text += ',';
  AppendNumber(text, stamp.ChangedNanoseconds);
  text += "]}";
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

void AppendMarked(std::string& text, const DecodedLine& line, bool color, std::string_view plain,
                  std::string_view marked) {
  if (!color) {
    text += line.Utf8;
    return;
  }
  const std::string_view utf8 = line.Utf8;
  text += plain;
  std::size_t at = 0;
  for (const auto& [begin, end] : line.Marks) {
    if (begin < at) continue;
    text += utf8.substr(at, begin - at);
    text += marked;
    text += utf8.substr(begin, end - begin);
    text += kReset;
    text += plain;
    at = end;
  }
  text += utf8.substr(at);
  text += kReset;
}

std::string TextOrCodePage(const std::optional<std::string>& typed, TextView code_page) {
  return typed ? *typed : TextToUtf8(code_page);
}

}  // namespace

ChangePrinter::ChangePrinter(Env& env, const RunSettings& settings, std::ostream& out)
    : settings_(settings), out_(out), env_(env), options_(RewriteOptionsFor(settings)) {}

void ChangePrinter::Format(const PreviewedFile& file, const std::vector<LineChange>& changes,
                           LineDecoders& decoders, std::string& text) const {
  Begin(file, !changes.empty(), text);
  for (std::size_t index = 0; index < changes.size(); ++index) {
    Add(file.Encoding, index, changes[index], decoders, text);
  }
  End(file, changes.size(), text);
}

void ChangePrinter::Write(std::string& text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  text.clear();
}

namespace {

// A file's text made on the worker that previews it, as its changes come:
// the text of its changes, and once the file is done the head and the tail
// around them.
class PrintedFile final : public PreparedFile {
 public:
  PrintedFile(const ChangePrinter& printer, std::atomic<std::size_t>* run_bytes_left)
      : PreparedFile(run_bytes_left), printer_(printer), run_bytes_left_(run_bytes_left) {}

  void OnFile(TextEncoding encoding, std::uint64_t size) override {
    encoding_ = encoding;
    size_ = size;
  }

  bool OnChange(const LineChange& change) override {
    if (changes_ == kPrintedChanges.Changes) return Stop();
    // Blocks rather than one text that grows: nothing made is copied again.
    // A change goes to a new block when it may not fit in the room left. The
    // first block is a guess from the file's size, and each next one twice
    // as large up to kBlockBytes: small for a small file, so that the
    // thread freeing it takes no lock for it.
    const std::size_t room = RoomFor(change);
    if (Blocks.empty() || Blocks.back().capacity() - Blocks.back().size() < room) {
      std::size_t next =
          kHeadRoom + static_cast<std::size_t>(std::min<std::uint64_t>(size_ / 8, kBlockBytes));
      if (!Blocks.empty()) {
        full_blocks_bytes_ += Blocks.back().capacity();
        next = std::min(2 * Blocks.back().capacity(), kBlockBytes);
      }
      Blocks.emplace_back().reserve(std::max(next, room));
    }
    std::string& block = Blocks.back();
    const std::size_t before = block.size();
    if (!decoders_) decoders_ = std::make_unique<LineDecoders>();
    printer_.Add(encoding_, changes_before_ + changes_, change, *decoders_, block);
    const std::size_t held = full_blocks_bytes_ + block.capacity();
    if (held > Bytes() && (held > kPrintedChanges.Bytes || !Take(held - Bytes()))) {
      // Only what was taken is held: the text of the changes before this
      // one, at its size.
      block = std::string(block.data(), before);
      return Stop();
    }
    ++changes_;
    return true;
  }

  void OnChangesCut() override { all_told_ = false; }

  // A later piece's text is made as the file's own, its changes numbered on;
  // joined, it follows what was made here, unless some change before it
  // was not told (the file is then read again in its turn).
  PieceNumbering NumbersPieces() const override {
    return printer_.NumbersMatches() ? PieceNumbering::kLinesAndMatches : PieceNumbering::kLines;
  }
  std::unique_ptr<ChangeSink> LaterPiece(std::uint64_t changes_before) override {
    auto piece = std::make_unique<PrintedFile>(printer_, run_bytes_left_);
    piece->changes_before_ = changes_before;
    return piece;
  }
  void Join(std::unique_ptr<ChangeSink> later) override {
    auto& piece = static_cast<PrintedFile&>(*later);
    if (!all_told_) return;
    for (std::string& block : piece.Blocks) Blocks.push_back(std::move(block));
    changes_ += piece.changes_;
    all_told_ = piece.all_told_;
    TakeOver(piece);
  }

  void Finish(PreviewedFile file) override {
    // Freed on the thread that made them rather than on the one taking files
    // in order, which would contend for this one's heap.
    decoders_.reset();
    // The head and the tail go into the first and the last block, so that
    // the thread taking files in order writes and frees as little as it may:
    // one block for most files. They are small, and held even where the
    // run's share is out.
    std::string head;
    printer_.Begin(file, changes_ != 0, head);
    if (Blocks.empty()) Blocks.emplace_back();
    auto held = [&] {
      return Blocks.front().capacity() + (Blocks.size() > 1 ? Blocks.back().capacity() : 0);
    };
    const std::size_t before = held();
    Blocks.front().insert(0, head);
    printer_.End(file, changes_, Blocks.back());
    if (held() > before) Take(held() - before);
    if (!all_told_ && file.Replaced != 0) {
      FindAgain = std::make_unique<PreviewedFile>(std::move(file));
    }
  }

  // What was made: the file's whole text, unless its changes are to be found
  // again from FindAgain, for which it is what was kept.
  std::vector<std::string> Blocks;
  std::unique_ptr<PreviewedFile> FindAgain;

 private:
  static constexpr std::size_t kBlockBytes = ChangePrinter::kWrittenAtOnce;
  // Added to the first block's guess: about what the head takes, which is
  // made once the file is done and goes in front.
  static constexpr std::size_t kHeadRoom = 512;

  // About what a change's text takes, a little more in the common case: its
  // lines decoded (code page 936 takes half as much again in UTF-8), its
  // marks and its numbers. A change that takes more than this only grows
  // its block.
  static std::size_t RoomFor(const LineChange& change) {
    return 2 * (change.Old.Bytes.size() + change.New.Bytes.size()) + 64 * change.Matches.size() +
           64;
  }

  bool Stop() {
    all_told_ = false;
    return false;
  }

  const ChangePrinter& printer_;
  std::atomic<std::size_t>* const run_bytes_left_;  // for the pieces
  TextEncoding encoding_ = TextEncoding::kCodePage936;
  std::uint64_t size_ = 0;
  std::uint64_t changes_before_ = 0;  // in the pieces of the file before this one
  std::size_t changes_ = 0;
  bool all_told_ = true;
  std::size_t full_blocks_bytes_ = 0;  // the capacity of the blocks before the last
  std::unique_ptr<LineDecoders> decoders_;
};

// Writes the changes found again from a file as they come, a block at a time.
class WrittenChanges final : public ChangeSink {
 public:
  WrittenChanges(const ChangePrinter& printer, const PreviewedFile& file, LineDecoders& decoders,
                 std::string& text, std::function<void()> write)
      : printer_(printer),
        file_(file),
        decoders_(decoders),
        text_(text),
        write_(std::move(write)) {}
  bool OnChange(const LineChange& change) override {
    if (Told == 0) printer_.Begin(file_, true, text_);
    printer_.Add(file_.Encoding, Told++, change, decoders_, text_);
    if (text_.size() >= ChangePrinter::kWrittenAtOnce) write_();
    return true;
  }
  void OnChangesCut() override { Cut = true; }

  std::size_t Told = 0;
  bool Cut = false;

 private:
  const ChangePrinter& printer_;
  const PreviewedFile& file_;
  LineDecoders& decoders_;
  std::string& text_;
  std::function<void()> write_;
};

}  // namespace

std::unique_ptr<PreparedFile> ChangePrinter::Prepare(
    std::atomic<std::size_t>* run_bytes_left) const {
  return std::make_unique<PrintedFile>(*this, run_bytes_left);
}

void ChangePrinter::OnPrepared(PreparedFile& prepared) {
  auto& printed = static_cast<PrintedFile&>(prepared);
  auto write_made = [&] {
    for (std::string& block : printed.Blocks) Write(block);
  };
  if (printed.FindAgain == nullptr) {
    write_made();
    return;
  }
  WriteFoundAgain(*printed.FindAgain, write_made);
}

void ChangePrinter::OnPreviewed(PreviewedFile file) {
  auto write_kept = [&] {
    Format(file, file.KeptChanges, decoders_, text_);
    Write(text_);
  };
  if (file.AllChangesKept || file.Replaced == 0) {
    write_kept();
    return;
  }
  WriteFoundAgain(file, write_kept);
}

template <typename WriteKept>
void ChangePrinter::WriteFoundAgain(const PreviewedFile& file, WriteKept write_kept) {
  WrittenChanges again(*this, file, decoders_, text_, [this] { Write(text_); });
  if (!FindChangesAgain(env_, options_, file.FolderPath,
                        RelativeToFolder(file.FolderPath, file.Path), file.Stamp, again,
                        kPrintedChanges.LineBytes, buffer_)) {
    // Another program wrote the file while the preview ran: what it kept is
    // all there is to show, and an apply will leave the file.
    write_kept();
    return;
  }
  if (again.Told == 0) Begin(file, false, text_);
  End(file, again.Told, text_);
  Write(text_);
  if (again.Cut) {
    std::cerr << "quillane-replace: \"" << QuotedIfNeeded(file.Path)
              << "\": 一行中的匹配过多，其后的改动未列出 (a line holds more matches than "
                 "are shown; the changes after it are left out)\n";
  }
}

void DiffPrinter::Begin(const PreviewedFile& file, bool any_changes, std::string& text) const {
  if (!any_changes) return;
  const Text relative = RelativeToFolder(settings_.FolderPath, file.Path);
  const std::string a = DiffPath("a/", relative);
  const std::string b = DiffPath("b/", relative);
  if (colors_.On) text += kBold;
  text += "diff --git ";
  text += a;
  text += ' ';
  text += b;
  text += "\n--- ";
  text += a;
  text += "\n+++ ";
  text += b;
  if (colors_.On) text += kReset;
  text += '\n';
}

void DiffPrinter::Add(TextEncoding encoding, std::size_t, const LineChange& change,
                      LineDecoders& decoders, std::string& text) const {
  const bool color = colors_.On;
  if (color) text += kCyan;
  char digits[20];
  const std::string_view line = Digits(change.LineNumber, digits);
  text += "@@ -";
  text += line;
  text += " +";
  text += line;
  text += " @@";
  if (color) text += kReset;
  text += "\n-";
  AppendMarked(text, decoders.Old.Decode(encoding, change, LineSide::kOld), color, kRed, kBoldRed);
  text += "\n+";
  AppendMarked(text, decoders.New.Decode(encoding, change, LineSide::kNew), color, kGreen,
               kBoldGreen);
  text += '\n';
}

void JsonPrinter::Begin(const PreviewedFile& file, bool, std::string& text) const {
  text += '{';
  AppendPathMember(text, "path", file.Path);
  text += ",\"encoding\":\"";
  text += EncodingName(file.Encoding);
  text += "\",\"replacements\":";
  AppendNumber(text, file.Replaced);
  text += ",\"only_line_breaks\":";
  text += Bool(file.OnlyLineBreaks);
  text += ",\"read_only\":";
  text += Bool(file.ReadOnly);
  text += ",\"backup_is_the_file\":";
  text += Bool(file.BackupIsTheFile);
  text += ",\"backup_only\":";
  text += Bool(file.BackupOnly);
  text += ",\"stamp\":";
  AppendStamp(text, file.Stamp);
  text += ",\"changes\":[";
}

void JsonPrinter::Add(TextEncoding encoding, std::size_t index, const LineChange& change,
                      LineDecoders& decoders, std::string& text) const {
  const DecodedLine& old_line = decoders.Old.Decode(encoding, change, LineSide::kOld);
  const DecodedLine& new_line = decoders.New.Decode(encoding, change, LineSide::kNew);
  text += index == 0 ? "{\"line\":" : ",{\"line\":";
  AppendNumber(text, change.LineNumber);
  text += ",\"old\":";
  AppendJsonString(text, old_line.Utf8);
  text += ",\"new\":";
  AppendJsonString(text, new_line.Utf8);
  text += ",\"matches\":[";
  for (std::size_t match = 0; match < change.Matches.size(); ++match) {
    text += match == 0 ? "{\"ordinal\":" : ",{\"ordinal\":";
    AppendNumber(text, change.FirstMatch + match);
    text += ",\"old\":[";
    AppendNumber(text, old_line.Marks[match].first);
    text += ',';
    AppendNumber(text, old_line.Marks[match].second);
    text += "],\"new\":[";
    AppendNumber(text, new_line.Marks[match].first);
    text += ',';
    AppendNumber(text, new_line.Marks[match].second);
    text += "]}";
  }
  text += "]}";
}

void JsonPrinter::End(const PreviewedFile&, std::size_t, std::string& text) const {
  text += "]}\n";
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
