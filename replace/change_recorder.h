// A line matcher around another that, matching exactly as it does, tells a
// ChangeSink of every line in which it replaced something: the line's number,
// its old and new bytes, and where each match lies. Line numbers count the
// lines LineStream passes over too, from the breaks before each candidate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/text.h"
#include "replace/byte_scan.h"
#include "replace/line_change.h"

namespace quillane {

// The line breaks (CR LF, a lone CR, a lone LF) in `size` bytes from a line's
// start. A CR at the end counts: LineStream takes an LF after it as its
// break's second half.
template <typename Rules>
std::uint64_t CountBreaks(const Rules& rules, const char* data, std::size_t size) {
  constexpr std::size_t kUnit = Rules::kUnitSize;
  std::uint64_t breaks = 0;
  if constexpr (kUnit == 1) {
    breaks = CountLineBreaks(data, size);
  } else {
    for (std::size_t at = 0; at + kUnit <= size; at += kUnit) {
      if (rules.IsLf(data + at)) {
        ++breaks;
      } else if (rules.IsCr(data + at)) {
        breaks += at + 2 * kUnit > size || !rules.IsLf(data + at + kUnit);
      }
    }
  }
  return breaks;
}

// What a recorder has counted: the lines passed over, and the matches.
struct RecordedCounts {
  std::uint64_t Lines = 0;
  std::uint64_t Matches = 0;
};

// Meets LineStream's line matcher concept, as `inner` does. A recorder fed
// a piece of a file from a line's start numbers its lines and matches on
// from `before`, what the bytes before the piece hold.
template <typename Rules, typename Matcher>
class ChangeRecorder {
 public:
  ChangeRecorder(Matcher& inner, ChangeSink& sink, std::size_t line_bytes,
                 RecordedCounts before = {})
      : inner_(inner),
        sink_(sink),
        line_bytes_(std::max<std::size_t>(line_bytes, 2 * kUnit)),
        lines_before_(before.Lines),
        next_match_(before.Matches) {}

  // What was counted so far, from `before` on; only while every change was
  // wanted (the sink never said stop, and no line held too many matches).
  RecordedCounts Counts() const { return {lines_before_, next_match_}; }

  template <typename Out>
  std::size_t Feed(TextView piece, bool line_ends, Out& out) {
    Recording<Out> recording{*this, out};
    const std::size_t replaced = inner_.Feed(piece, line_ends, recording);
    if (line_ends) EndLine();
    return replaced;
  }

  bool Found() const { return inner_.Found(); }
  bool SkipsLines() const { return inner_.SkipsLines(); }
  std::size_t NextCandidate(const char* data, std::size_t size) {
    const std::size_t candidate = inner_.NextCandidate(data, size);
    // The lines before the candidate's are kept whole without reaching Feed;
    // once no more changes are wanted, their number is not either.
    if (recording_) lines_before_ += CountBreaks(rules_, data, std::min(candidate, size));
    return candidate;
  }

 private:
  static constexpr std::size_t kUnit = Rules::kUnitSize;
  static constexpr std::size_t kMostMatchesInALine = std::size_t{1} << 16;

  template <typename Out>
  struct Recording {
    ChangeRecorder& self;
    Out& out;
    void Keep(const char* old_bytes, std::size_t size) {
      self.Add(TextView(old_bytes, size), TextView(old_bytes, size));
      out.Keep(old_bytes, size);
    }
    void Replace(const char* old_bytes, std::size_t size, TextView with) {
      self.AddMatch(TextView(old_bytes, size), with);
      out.Replace(old_bytes, size, with);
    }
  };

  void AddMatch(TextView old_bytes, TextView with) {
    if (!recording_) return;
    if (change_.Matches.size() == kMostMatchesInALine) {
      // A line of matches without end: its change is more than is kept.
      recording_ = false;
      sink_.OnChangesCut();
      return;
    }
    if (change_.Matches.empty()) change_.FirstMatch = next_match_;
    ++next_match_;
    change_.Matches.push_back({change_.Old.Size, change_.Old.Size + old_bytes.size(),
                               change_.New.Size, change_.New.Size + with.size()});
    Add(old_bytes, with);
  }

  void Add(TextView old_bytes, TextView new_bytes) {
    if (!recording_) return;
    AddTo(change_.Old, old_bytes);
    AddTo(change_.New, new_bytes);
  }

  // Before the line's first match only its last bytes are held; from there
  // on the bytes up to twice the bound.
  void AddTo(KeptLine& side, TextView bytes) {
    Text& held = side.Bytes;
    side.Size += bytes.size();
    if (change_.Matches.empty()) {
      held.append(bytes);
      if (held.size() > line_bytes_) {
        std::size_t drop = held.size() - line_bytes_ / 2;
        drop -= drop % kUnit;
        held.erase(0, drop);
        side.From += drop;
      }
    } else if (held.size() + bytes.size() <= 2 * line_bytes_) {
      held.append(bytes);
    } else if (held.size() < 2 * line_bytes_) {
      // Cut where a code unit ends.
      std::size_t end = 2 * line_bytes_;
      end -= end % kUnit;
      held.append(bytes.substr(0, end - std::min(end, held.size())));
    }
  }

  void EndLine() {
    ++lines_before_;
    if (recording_ && !change_.Matches.empty()) {
      change_.LineNumber = lines_before_;
      recording_ = sink_.OnChange(change_);
    }
    // The line's buffers keep their room for the lines to come.
    change_.Matches.clear();
    Clear(change_.Old);
    Clear(change_.New);
  }

  static void Clear(KeptLine& side) {
    side.Bytes.clear();
    side.From = side.Size = 0;
  }

  Rules rules_;
  Matcher& inner_;
  ChangeSink& sink_;
  const std::size_t line_bytes_;
  std::uint64_t lines_before_ = 0;
  std::uint64_t next_match_ = 0;
  bool recording_ = true;
  LineChange change_;  // the line in hand
};

}  // namespace quillane
