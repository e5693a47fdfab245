// A whole-file rewrite driven only by an encoding's rules (replace/text_rules.h),
// one line at a time and without streaming: it stands in for the streamed text
// core in tests of the rules, and shows how a rewrite uses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"

namespace quillane::testing {

struct RulesReplaceFlags {
  bool replace_all = true;
  bool ignore_case = false;
  bool whole_words = false;
};

// Lines by the rules' break units: CR LF, a lone CR and a lone LF each end
// one; a last line without a break counts.
template <typename Rules>
std::vector<TextView> SplitLinesByRules(const Rules& rules, TextView text) {
  std::vector<TextView> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at + rules.FindBreak(text.data() + at, text.size() - at);
    lines.push_back(text.substr(at, end - at));
    if (end == text.size()) break;
    at = end;
    bool cr = rules.IsCr(text.data() + at);
    at += Rules::kUnitSize;
    if (cr && at + Rules::kUnitSize <= text.size() && rules.IsLf(text.data() + at)) {
      at += Rules::kUnitSize;
    }
  }
  return lines;
}

// Replaces `search` (already in the encoding) at character starts, walked
// forward from the line's start.
template <typename Rules>
std::size_t ReplaceByRules(const Rules& rules, TextView line, TextView search, TextView replace,
                           RulesReplaceFlags flags, Text& out) {
  if (search.empty()) {
    out.append(line);
    return 0;
  }
  Text scan(line), pattern(search);
  if (flags.ignore_case) {
    rules.UpperCaseSpan(line.data(), line.size(), true, scan.data());
    rules.UpperCaseSpan(search.data(), search.size(), true, pattern.data());
  }
  auto length_at = [&](std::size_t pos) {
    return rules.CharLength(line.data() + pos, line.size() - pos, true);
  };
  std::size_t replaced = 0, copied = 0, previous = TextView::npos;
  for (std::size_t at = 0; at < line.size();) {
    bool match = TextView(scan).substr(at, pattern.size()) == pattern;
    if (match && flags.whole_words) {
      std::size_t end = at + pattern.size();
      bool word_before =
          previous != TextView::npos && rules.IsWordChar(line.data() + previous, at - previous);
      bool word_after = end < line.size() && rules.IsWordChar(line.data() + end, length_at(end));
      match = !word_before && !word_after;
    }
    if (!match) {
      previous = at;
      at += length_at(at);
      continue;
    }
    out.append(line.substr(copied, at - copied));
    out.append(replace);
    ++replaced;
    copied = at + pattern.size();
    if (!flags.replace_all) break;
    // The character before the next candidate is the match's last one.
    std::size_t last = at;
    while (last + length_at(last) < copied) last += length_at(last);
    previous = last;
    at = copied;
  }
  out.append(line.substr(copied));
  return replaced;
}

// The file's byte order mark (`bom_length` bytes) kept in front, every line
// replaced and followed by the rules' written break.
template <typename Rules>
Text RewriteByRules(TextView file, std::size_t bom_length, TextView search, TextView replace,
                    RulesReplaceFlags flags, std::uint64_t* replaced) {
  Rules rules;
  Text out(file.substr(0, bom_length));
  for (TextView line : SplitLinesByRules(rules, file.substr(bom_length))) {
    std::size_t count = ReplaceByRules(rules, line, search, replace, flags, out);
    if (replaced != nullptr) *replaced += count;
    out.append(Rules::kWrittenBreak);
  }
  return out;
}

}  // namespace quillane::testing
