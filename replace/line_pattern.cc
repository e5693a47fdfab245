#include "replace/line_pattern.h"

#include <string>

#include "platform/code_page.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace quillane {
namespace {

[[noreturn]] void Refuse(std::string_view what_is_wrong) {
  std::string message = "正则表达式有误：";
  message.append(what_is_wrong);
  throw PatternError(TextFromUtf8(message));
}

bool IsDigit(char byte) { return byte >= '0' && byte <= '9'; }

pcre2_code* Code(void* code) { return static_cast<pcre2_code*>(code); }

// Characters (not bytes) before `offset` in the UTF-8 text.
std::size_t CharactersBefore(std::string_view utf8, std::size_t offset) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < offset && at < utf8.size(); ++at) {
    if ((static_cast<unsigned char>(utf8[at]) & 0xC0) != 0x80) ++characters;
  }
  return characters;
}

// The group a "$" reference at `text[at]` (just past the "$") names, and the
// bytes it takes; group kNoGroup with 0 bytes when it is no reference.
std::pair<std::size_t, std::size_t> GroupReference(const pcre2_code* code, std::string_view text,
                                                   std::size_t at) {
  std::uint32_t group_count = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &group_count);
  auto missing = [&](std::string_view name) {
    Refuse("替换文本引用了不存在的组：$" + std::string(name));
  };
  if (at < text.size() && IsDigit(text[at])) {
    std::size_t digits = at + 1 < text.size() && IsDigit(text[at + 1]) ? 2 : 1;
    std::size_t group = std::stoul(std::string(text.substr(at, digits)));
    if (group > group_count) missing(text.substr(at, digits));
    return {group, digits};
  }
  if (at < text.size() && text[at] == '{') {
    std::size_t close = text.find('}', at);
    if (close == std::string_view::npos) return {ReplacementPiece::kNoGroup, 0};
    std::string name(text.substr(at + 1, close - at - 1));
    int group = -1;
    if (!name.empty() && name.size() <= 2 && IsDigit(name[0]) && IsDigit(name.back())) {
      group = std::stoi(name);
      if (static_cast<std::uint32_t>(group) > group_count) group = -1;
    } else if (!name.empty()) {
      group = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    }
    if (group < 0) missing("{" + name + "}");
    return {static_cast<std::size_t>(group), close + 1 - at};
  }
  return {ReplacementPiece::kNoGroup, 0};
}

std::vector<ReplacementPiece> ParseReplacement(const pcre2_code* code, std::string_view text) {
  std::vector<ReplacementPiece> pieces(1);
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '$') {
      pieces.back().Literal.push_back(text[at++]);
      continue;
    }
    if (at + 1 < text.size() && text[at + 1] == '$') {
      pieces.back().Literal.push_back('$');
      at += 2;
      continue;
    }
    auto [group, length] = GroupReference(code, text, at + 1);
    if (length == 0) {
      pieces.back().Literal.push_back('$');
      ++at;
      continue;
    }
    pieces.push_back({.Literal = {}, .Group = group});
    pieces.push_back({});
    at += 1 + length;
  }
  std::erase_if(pieces, [](const ReplacementPiece& piece) {
    return piece.Group == ReplacementPiece::kNoGroup && piece.Literal.empty();
  });
  return pieces;
}

// Whether the pattern may turn caseless matching on itself: an option
// setting "(?...i...)" or "(?...i...:" anywhere (also inside "\Q...\E",
// which only costs the search for required bytes).
bool HasInlineCaseless(std::string_view pattern) {
  for (std::size_t at = pattern.find("(?"); at != std::string_view::npos;
       at = pattern.find("(?", at + 2)) {
    for (std::size_t i = at + 2; i < pattern.size(); ++i) {
      const char option = pattern[i];
      if (option == 'i') return true;
      if (!((option >= 'a' && option <= 'z') || (option >= 'A' && option <= 'Z') || option == '^' ||
            option == '-')) {
        break;
      }
    }
  }
  return false;
}

// The word rule of whole words, around the user's pattern. "\E" ends a
// "\Q" the pattern may leave open, so that the closing parenthesis counts.
constexpr std::string_view kWordStart = "(?<![A-Za-z0-9_])(?:";
constexpr std::string_view kWordEnd = "\\E)(?![A-Za-z0-9_])";

}  // namespace

std::shared_ptr<const LinePattern> LinePattern::Compile(std::string_view pattern,
                                                        std::string_view replacement,
                                                        PatternFlags flags) {
  std::string source(pattern);
  if (flags.WholeWords) source = std::string(kWordStart) + source + std::string(kWordEnd);
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags.IgnoreCase) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                   options, &error, &error_offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    std::size_t offset = error_offset;
    if (flags.WholeWords) {
      offset = offset > kWordStart.size() ? offset - kWordStart.size() : 0;
      if (offset > pattern.size()) offset = pattern.size();
    }
    Refuse(std::string(reinterpret_cast<const char*>(message)) + "（位置 " +
           std::to_string(CharactersBefore(pattern, offset)) + "）");
  }
  std::shared_ptr<LinePattern> compiled(new LinePattern);
  compiled->code_ = code;
  // Without the JIT (a processor it does not know) the interpreter matches
  // the same, only slower.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  compiled->replacement_ = ParseReplacement(code, replacement);

  // PCRE2 may record a letter of alternatives that differ only in case
  // ("a|Ab") as one unit, compared blind to case: so a letter is a sign of
  // itself in either case. Caseless matching under Unicode rules may also
  // find "k" as the Kelvin sign and "s" as the long s, so with any caseless
  // part a letter is no sign at all.
  const bool may_be_caseless = flags.IgnoreCase || HasInlineCaseless(pattern);
  auto add_required = [&](std::uint32_t type_info, std::uint32_t unit_info) {
    std::uint32_t type = 0;
    std::uint32_t unit = 0;
    pcre2_pattern_info(code, type_info, &type);
    if (type != 1) return;
    pcre2_pattern_info(code, unit_info, &unit);
    const bool letter = (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z');
    if (unit > 0 && unit < 0x80 && (!may_be_caseless || !letter)) {
      compiled->required_.push_back(static_cast<char>(unit));
    }
  };
  add_required(PCRE2_INFO_FIRSTCODETYPE, PCRE2_INFO_FIRSTCODEUNIT);
  add_required(PCRE2_INFO_LASTCODETYPE, PCRE2_INFO_LASTCODEUNIT);
  compiled->literal_ = RequiredLiteralOf(pattern, flags.IgnoreCase);
  return compiled;
}

LinePattern::~LinePattern() { pcre2_code_free(Code(code_)); }

PatternScanner::PatternScanner(const LinePattern& pattern) : pattern_(pattern) {
  match_data_ = pcre2_match_data_create_from_pattern(Code(pattern.code_), nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, kPatternMatchLimit);
  pcre2_set_heap_limit(context, kPatternHeapLimitKiB);
  context_ = context;
}

PatternScanner::~PatternScanner() {
  pcre2_match_context_free(static_cast<pcre2_match_context*>(context_));
  pcre2_match_data_free(static_cast<pcre2_match_data*>(match_data_));
}

void PatternScanner::Start(std::string_view subject) {
  subject_ = subject;
  next_ = 0;
  after_empty_ = false;
  done_ = false;
}

bool PatternScanner::Next() {
  auto* data = static_cast<pcre2_match_data*>(match_data_);
  while (!done_) {
    const std::uint32_t options = after_empty_ ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    int result = pcre2_match(Code(pattern_.code_), reinterpret_cast<PCRE2_SPTR>(subject_.data()),
                             subject_.size(), next_, options, data,
                             static_cast<pcre2_match_context*>(context_));
    if (result == PCRE2_ERROR_NOMATCH) {
      if (!after_empty_ || next_ >= subject_.size()) {
        done_ = true;
        return false;
      }
      // No non-empty match where the empty one was: on one character.
      after_empty_ = false;
      ++next_;
      while (next_ < subject_.size() &&
             (static_cast<unsigned char>(subject_[next_]) & 0xC0) == 0x80) {
        ++next_;
      }
      continue;
    }
    if (result < 0) {
      done_ = true;
      throw PatternLimitError(TextFromUtf8("超出正则表达式的匹配上限"));
    }
    const PCRE2_SIZE* spans = pcre2_get_ovector_pointer(data);
    after_empty_ = spans[0] == spans[1];
    next_ = spans[1];
    return true;
  }
  return false;
}

std::optional<std::pair<std::size_t, std::size_t>> PatternScanner::Group(std::size_t index) const {
  auto* data = static_cast<pcre2_match_data*>(match_data_);
  if (index >= pcre2_get_ovector_count(data)) return std::nullopt;
  const PCRE2_SIZE* spans = pcre2_get_ovector_pointer(data);
  if (spans[2 * index] == PCRE2_UNSET) return std::nullopt;
  return std::pair<std::size_t, std::size_t>(spans[2 * index], spans[2 * index + 1]);
}

}  // namespace quillane
