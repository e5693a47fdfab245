/*
 * Turns one batch's undo record into text and back, and makes and parses the names used in the
 * undo folder. The text is a version line, the run's header lines, one line per entry, and a
 * closing line with the entry count and a hash of everything above it. Parsing checks that closing
 * line before it reads header or entries. Names and search texts are escaped, so splitting at
 * newlines and spaces cannot cut through one. Writer and reader agree only by field order and
 * count, so a change to one needs the same change in the other.
 */
#include "replace/undo_record.h"

#include <charconv>
#include <cstdio>

#include "platform/path.h"

namespace quillane {
namespace {

constexpr TextView kMagic = "quillane-undo-record";
// 2 added the pattern options (regex, preserve case, masks, exclusions);
// a record of 1 reads with them at their defaults.
constexpr std::uint64_t kVersion = 2;

// Names are bytes: every byte that could end a field or a line, or is not
// printable ASCII, is written as %XX.
Text Escaped(TextView bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // A lone "%" cannot be mistaken for a real percent sign, which is written "%25".
  if (bytes.empty()) return "%";  // a field is never empty
  Text out;
  for (unsigned char byte : bytes) {
    if (byte <= 0x20 || byte >= 0x7F || byte == '%') {
      out.push_back('%');
      // The high four bits come first: a space, 0x20, becomes "%20".
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
  return out;
}

std::optional<Text> Unescaped(TextView field) {
  if (field == "%") return Text();
  Text out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out.push_back(field[i]);
      continue;
    }
    // Two digits must follow. In "%4" the size is 2 and i is 0, so the field is refused before
    // from_chars is given a range past its end.
    if (i + 2 >= field.size()) return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(field.data() + i + 1, field.data() + i + 3, value, 16);
    // from_chars stops at the first character that is not a hex digit: "%4g" gives 4 but ends one
    // short, and is refused.
    if (error != std::errc() || end != field.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  return out;
}

// The 64-bit FNV-1a hash. Another hash or other constants would make the records already on disk
// read as torn.
std::uint64_t Fnv1a(TextView bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

// How many fields AppendStamp writes and ReadStamp reads; ParseEntry relies on it to find the
// second stamp.
constexpr std::size_t kStampFields = 8;

void AppendStamp(Text& out, const FileStamp& stamp) {
  out += ' ' + std::to_string(stamp.Device) + ' ' + std::to_string(stamp.Inode) + ' ' +
         std::to_string(stamp.Size) + ' ' + std::to_string(stamp.ModifiedSeconds) + ' ' +
         std::to_string(stamp.ModifiedNanoseconds) + ' ' + std::to_string(stamp.PermissionBits) +
         ' ' + std::to_string(stamp.Owner) + ' ' + std::to_string(stamp.Group);
}

// The fields of one line, split at single spaces.
std::vector<TextView> Fields(TextView line) {
  // Never comes back empty: an empty line gives one empty field, and two spaces in a row give an
  // empty field between them. Callers may therefore look at the first field unchecked.
  std::vector<TextView> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space == TextView::npos ? TextView::npos : space - start));
    if (space == TextView::npos) return fields;
    start = space + 1;
  }
}

// True only when the whole field is one number that fits the type: "12x" stops early, and a value
// too large is an error.
template <typename Number>
bool ReadNumber(TextView field, Number& value) {
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size() && !field.empty();
}

// The bounds check runs first, so a short line is refused before any field is indexed. On false
// the stamp may be partly filled.
bool ReadStamp(const std::vector<TextView>& fields, std::size_t at, FileStamp& stamp) {
  return at + kStampFields <= fields.size() && ReadNumber(fields[at], stamp.Device) &&
         ReadNumber(fields[at + 1], stamp.Inode) && ReadNumber(fields[at + 2], stamp.Size) &&
         ReadNumber(fields[at + 3], stamp.ModifiedSeconds) &&
         ReadNumber(fields[at + 4], stamp.ModifiedNanoseconds) &&
         ReadNumber(fields[at + 5], stamp.PermissionBits) &&
         ReadNumber(fields[at + 6], stamp.Owner) && ReadNumber(fields[at + 7], stamp.Group);
}

bool ReadFlag(TextView field, bool& flag) {
  if (field != "0" && field != "1") return false;
  flag = field == "1";
  return true;
}

Text OptionalField(const std::optional<std::string>& text) {
  return text ? Escaped(*text) : Text("-");
}

bool ReadOptional(TextView field, std::optional<std::string>& text) {
  if (field == "-") {
    text.reset();
    return true;
  }
  std::optional<Text> value = Unescaped(field);
  if (value) text = std::move(*value);
  return value.has_value();
}

// How many lines after the first a record of `version` gives to its run.
std::size_t HeaderLines(std::uint64_t version) { return version == 1 ? 2 : 4; }

Text NameList(TextView label, const std::vector<Text>& names) {
  Text line(label);
  for (const Text& name : names) line += ' ' + Escaped(name);
  return line + '\n';
}

// The label alone is an empty list; a list with one empty name reads "masks %".
bool ReadNameList(const std::vector<TextView>& fields, TextView label, std::vector<Text>& names) {
  if (fields.empty() || fields[0] != label) return false;
  names.clear();
  for (std::size_t i = 1; i < fields.size(); ++i) {
    std::optional<Text> name = Unescaped(fields[i]);
    if (!name) return false;
    names.push_back(std::move(*name));
  }
  return true;
}

// Indexes `lines` without checking, up to 2 for version 1 and 4 for version 2, so the caller must
// have counted them. On false the header may be partly filled.
bool ParseHeader(std::uint64_t version, const std::vector<TextView>& lines, UndoRunHeader& header) {
  const std::vector<TextView> run = Fields(lines[1]);
  if (run.size() != 6 || run[0] != "run" || run[2] != "batch" || run[4] != "time" ||
      !ReadNumber(run[1], header.Run) || !ReadNumber(run[3], header.Batch) ||
      !ReadNumber(run[5], header.Time)) {
    return false;
  }
  const std::vector<TextView> settings = Fields(lines[2]);
  RunSettings& s = header.Settings;
  // Five fields stand before the flags, so the line has 9 fields in version 1 and 11 in version 2.
  const std::size_t flags = version == 1 ? 4 : 6;
  if (settings.size() != 5 + flags || settings[0] != "settings") return false;
  std::optional<Text> search = Unescaped(settings[1]);
  std::optional<Text> replace = Unescaped(settings[2]);
  if (!search || !replace) return false;
  s.SearchText = std::move(*search);
  s.ReplaceText = std::move(*replace);
  if (!ReadOptional(settings[3], s.SearchUnicode) || !ReadOptional(settings[4], s.ReplaceUnicode) ||
      !ReadFlag(settings[5], s.CaseSensitive) || !ReadFlag(settings[6], s.WholeWords) ||
      !ReadFlag(settings[7], s.IncludeSubfolders) || !ReadFlag(settings[8], s.KeepBackup)) {
    return false;
  }
  if (version == 1) return true;
  return ReadFlag(settings[9], s.Regex) && ReadFlag(settings[10], s.PreserveCase) &&
         ReadNameList(Fields(lines[3]), "masks", s.Masks) &&
         ReadNameList(Fields(lines[4]), "exclusions", s.Exclusions);
}

bool ParseEntry(const std::vector<TextView>& fields, UndoEntry& entry) {
  // Kind, path and kept name, then two stamps of 8: 19 fields.
  if (fields.size() != 3 + 2 * kStampFields || fields[0].size() != 1) return false;
  const char kind = fields[0][0];
  if (kind != 'F' && kind != 'C' && kind != 'R') return false;
  entry.What = static_cast<UndoEntry::Kind>(kind);
  std::optional<Text> path = Unescaped(fields[1]);
  if (!path) return false;
  entry.Path = std::move(*path);
  if (fields[2] == "-") {
    if (entry.What != UndoEntry::Kind::kBackupCreated) return false;
  } else {
    // Only "kept-", digits, a dash and digits pass, so the name holds no slash and stays an entry
    // of the undo folder itself. It is also why this field needs no unescaping.
    if (entry.What == UndoEntry::Kind::kBackupCreated || !RunOfKeptVersion(fields[2])) return false;
    entry.Kept = Text(fields[2]);
  }
  return ReadStamp(fields, 3, entry.Old) && ReadStamp(fields, 3 + kStampFields, entry.New);
}

}  // namespace

// Device and inode tell whether it is the same file; size and modified time stand for its bytes,
// which are not read.
bool IsRecordedVersion(const FileStamp& now, const FileStamp& recorded) {
  return now.Device == recorded.Device && now.Inode == recorded.Inode &&
         now.Size == recorded.Size && now.ModifiedSeconds == recorded.ModifiedSeconds &&
         now.ModifiedNanoseconds == recorded.ModifiedNanoseconds &&
         now.PermissionBits == recorded.PermissionBits && now.Owner == recorded.Owner &&
         now.Group == recorded.Group;
}

Text FormatUndoRecord(const UndoBatchRecord& record) {
  const UndoRunHeader& header = record.Header;
  const RunSettings& s = header.Settings;
  Text text;
  text += Text(kMagic) + ' ' + std::to_string(kVersion) + '\n';
  text += "run " + std::to_string(header.Run) + " batch " + std::to_string(header.Batch) +
          " time " + std::to_string(header.Time) + '\n';
  text += "settings " + Escaped(s.SearchText) + ' ' + Escaped(s.ReplaceText) + ' ' +
          OptionalField(s.SearchUnicode) + ' ' + OptionalField(s.ReplaceUnicode) + ' ' +
          (s.CaseSensitive ? '1' : '0') + ' ' + (s.WholeWords ? '1' : '0') + ' ' +
          (s.IncludeSubfolders ? '1' : '0') + ' ' + (s.KeepBackup ? '1' : '0') + ' ' +
          (s.Regex ? '1' : '0') + ' ' + (s.PreserveCase ? '1' : '0') + '\n';
  text += NameList("masks", s.Masks);
  text += NameList("exclusions", s.Exclusions);
  for (const UndoEntry& entry : record.Entries) {
    text.push_back(static_cast<char>(entry.What));
    text += ' ' + Escaped(entry.Path) + ' ' + (entry.Kept.empty() ? Text("-") : entry.Kept);
    AppendStamp(text, entry.Old);
    AppendStamp(text, entry.New);
    text.push_back('\n');
  }
  char sum[17];
  // Taken before the closing line is added, so it covers everything up to the newline before
  // "end". Sixteen hex digits and the terminating null fill the 17 bytes.
  std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(Fnv1a(text)));
  text += "end " + std::to_string(record.Entries.size()) + ' ' + sum + '\n';
  return text;
}

ParsedUndoRecord ParseUndoRecord(TextView text) {
  // Starts as kTorn, so a plain early return reports a torn record. The entries are gathered in a
  // separate record and moved in only once all have been read.
  ParsedUndoRecord parsed;
  std::vector<TextView> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == TextView::npos) return parsed;  // a last line without its end
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty()) return parsed;
  std::vector<TextView> magic = Fields(lines[0]);
  std::uint64_t version = 0;
  if (magic.size() != 2 || magic[0] != kMagic || !ReadNumber(magic[1], version)) return parsed;
  // Decided from the first line alone, before count and hash, since a newer version may lay out
  // the rest differently. UndoNewestRun refuses such a run with a message of its own.
  if (version > kVersion) {
    parsed.Reading = RecordReading::kNewerVersion;
    return parsed;
  }
  if (version == 0) return parsed;
  const std::size_t header_lines = HeaderLines(version);
  // The first line, the header lines and the closing line must be there: at least 4 lines for
  // version 1 and 6 for version 2. Without this the subtraction in the count check below could
  // wrap.
  if (lines.size() < header_lines + 2) return parsed;
  std::vector<TextView> last = Fields(lines.back());
  // Leaves off the last line and its newline, which gives the bytes FormatUndoRecord summed.
  const std::size_t body_size = text.size() - lines.back().size() - 1;
  std::size_t count = 0;
  char sum[17];
  std::snprintf(sum, sizeof sum, "%016llx",
                static_cast<unsigned long long>(Fnv1a(text.substr(0, body_size))));
  // A version 2 record of three entries has 9 lines, and 9 - 4 - 2 is 3.
  if (last.size() != 3 || last[0] != "end" || !ReadNumber(last[1], count) ||
      count != lines.size() - header_lines - 2 || last[2] != sum) {
    return parsed;
  }
  UndoBatchRecord record;
  if (!ParseHeader(version, lines, record.Header)) return parsed;
  // Entries begin right after the header, at index 5 in version 2, and stop before the closing
  // line.
  for (std::size_t i = header_lines + 1; i + 1 < lines.size(); ++i) {
    UndoEntry entry;
    if (!ParseEntry(Fields(lines[i]), entry)) return parsed;
    record.Entries.push_back(std::move(entry));
  }
  parsed.Reading = RecordReading::kWhole;
  parsed.Record = std::move(record);
  return parsed;
}

Text UndoRecordName(std::uint64_t run, std::uint64_t batch) {
  char name[64];
  // The zeros only pad: a number above 999999 is written in full, and 64 bytes hold two of the
  // largest 64-bit numbers.
  std::snprintf(name, sizeof name, "run-%06llu-%06llu", static_cast<unsigned long long>(run),
                static_cast<unsigned long long>(batch));
  return name;
}

Text UndoRunEndName(std::uint64_t run) {
  char name[64];
  std::snprintf(name, sizeof name, "run-%06llu-end", static_cast<unsigned long long>(run));
  return name;
}

Text KeptVersionName(std::uint64_t run, std::uint64_t index) {
  char name[64];
  std::snprintf(name, sizeof name, "kept-%06llu-%08llu", static_cast<unsigned long long>(run),
                static_cast<unsigned long long>(index));
  return name;
}

namespace {

// "PREFIX<digits>-<digits>".
bool ReadTwoNumbers(TextView name, TextView prefix, std::uint64_t& a, std::uint64_t& b) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  std::size_t dash = name.find('-');
  if (dash == TextView::npos) return false;
  // Both sides of the first dash must be all digits, so "run-000007-end" is not taken for a record
  // name.
  return ReadNumber(name.substr(0, dash), a) && ReadNumber(name.substr(dash + 1), b);
}

}  // namespace

std::optional<RecordName> ParseUndoRecordName(TextView name) {
  RecordName parsed;
  if (!ReadTwoNumbers(name, "run-", parsed.Run, parsed.Batch)) return std::nullopt;
  return parsed;
}

std::optional<std::uint64_t> RunOfUndoRunEnd(TextView name) {
  constexpr TextView kPrefix = "run-", kSuffix = "-end";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  std::uint64_t run = 0;
  // In "run-end" prefix and suffix share the dash, and the length 7 - 4 - 4 wraps to a huge one;
  // substr clips it to "end", which is no number. The name is then built again and compared, so
  // "run-7-end" is refused for lacking its zeros.
  if (!ReadNumber(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()),
                  run) ||
      UndoRunEndName(run) != name) {
    return std::nullopt;
  }
  return run;
}

std::optional<std::uint64_t> RunOfKeptVersion(TextView name) {
  std::uint64_t run = 0, index = 0;
  if (!ReadTwoNumbers(name, "kept-", run, index)) return std::nullopt;
  return run;
}

std::optional<std::vector<Text>> SplitEntryPath(TextView path) {
  std::vector<Text> names;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    TextView name = path.substr(start, slash == TextView::npos ? TextView::npos : slash - start);
    // A leading, trailing or doubled slash shows up as an empty name. The separator check matters
    // where the host's separator is not "/", since such a name would be more than one step there.
    if (name.empty() || name == "." || name == ".." || name.find('\0') != TextView::npos ||
        name.find(kPathSeparator) != TextView::npos) {
      return std::nullopt;
    }
    names.emplace_back(name);
    // At least one name has been added by now, so a caller may take back() of the result as the
    // entry's own name.
    if (slash == TextView::npos) return names;
    start = slash + 1;
  }
}

}  // namespace quillane
