// The line handling of a file's rewrite, apart from the matching: the old
// bytes split into lines by the line model as they come, chunk by chunk, each
// line handed to a line matcher in pieces, every break written in the written
// form, and the new bytes gathered for the sink. Pure: no files, no threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/text.h"
#include "replace/byte_scan.h"

namespace quillane {

// Where the new bytes go (the caller's temporary file).
class ContentSink {
 public:
  virtual ~ContentSink() = default;
  // Called once, before the first Append: the new bytes begin with the old
  // bytes [0, old_offset), which the caller copies itself from the file; the
  // bytes that follow them come through Append.
  virtual void BeginAt(std::uint64_t old_offset) = 0;
  virtual void Append(TextView bytes) = 0;
};

struct ContentOutcome {
  // Occurrences replaced in the whole file.
  std::uint64_t replaced = 0;
  // Whether the matcher found what calls for a backup (the literal search:
  // some line holds the search text, blind to ASCII case).
  bool found = false;
  // A NUL byte was seen (in an encoding where that means "not text"): the
  // file is not to be rewritten, and whatever the sink received is dropped.
  bool has_nul = false;
  // The new bytes equal the old bytes exactly. Then, with
  // kCallerCopiesUnchangedPrefix, the sink was never told anything.
  bool unchanged = true;
};

enum class PrefixHandling {
  // The sink hears nothing while the new bytes equal the old ones; at the
  // first difference it gets BeginAt(offset of the change's segment), then
  // every byte after it. A file whose new bytes equal its old ones costs no
  // write, and a change late in a large file costs only a copy of its head.
  kCallerCopiesUnchangedPrefix,
  // BeginAt(0) at once, then every byte through Append.
  kWriteEverything,
  // The sink hears nothing at all: only the outcome is wanted (a preview).
  kOutcomeOnly,
};

// What LineStream asks of a line matcher, the matching and replacing within
// one line:
//   template <typename Out> std::size_t Feed(TextView piece, bool line_ends, Out& out);
//       The next bytes of the current line; `line_ends` says the line ends
//       after them. The line's new form goes to `out` in order, as
//         void Keep(const char* old_bytes, std::size_t size);
//         void Replace(const char* old_bytes, std::size_t size, TextView with);
//       (pointers valid only during the call). Returns how many replacements
//       were decided. A matcher may hold undecided bytes back between pieces.
//   bool Found() const;
//       Whether a backup is due, from what was fed so far.
//   bool SkipsLines() const;
//   std::size_t NextCandidate(const char* data, std::size_t size) const;
//       Where SkipsLines(): from the start of a line at data[0], the offset
//       of the first byte that could begin what the matcher must see (a
//       match, or what decides Found()), or `size` when there is none.
//       Whole lines before it never reach Feed; they are kept as they are.
//
// Usage: construct; Feed every chunk of the file in order (any sizes, empty
// ones too) until it returns false or the file ends; Finish(); read
// Outcome(). Feed returns false once a NUL byte has been seen: the caller
// stops reading and drops the output. The result is byte for byte the same
// for every way of cutting the file into chunks.
template <typename Rules, typename Matcher>
class LineStream {
 public:
  LineStream(Matcher& matcher, PrefixHandling prefix, ContentSink& sink)
      : matcher_(matcher),
        sink_(sink),
        outcome_only_(prefix == PrefixHandling::kOutcomeOnly),
        writing_(prefix == PrefixHandling::kWriteEverything) {
    if (writing_) sink_.BeginAt(0);
  }

  bool Feed(TextView chunk) {
    if (outcome_.has_nul) return false;
    if constexpr (Rules::kNulMeansBinary) {
      if (std::memchr(chunk.data(), 0, chunk.size()) != nullptr) {
        outcome_.has_nul = true;
        return false;
      }
    }
    if constexpr (Rules::kUnitSize > 1) {
      // A code unit cut by the chunk boundary is completed from the next
      // chunk before the rest is split into lines.
      if (partial_unit_size_ > 0) {
        std::size_t take = std::min(Rules::kUnitSize - partial_unit_size_, chunk.size());
        std::memcpy(partial_unit_ + partial_unit_size_, chunk.data(), take);
        partial_unit_size_ += take;
        chunk.remove_prefix(take);
        if (partial_unit_size_ < Rules::kUnitSize) return true;
        partial_unit_size_ = 0;
        SplitLines(TextView(partial_unit_, Rules::kUnitSize));
      }
      std::size_t whole = chunk.size() - chunk.size() % Rules::kUnitSize;
      partial_unit_size_ = chunk.size() - whole;
      std::memcpy(partial_unit_, chunk.data() + whole, partial_unit_size_);
      chunk = chunk.substr(0, whole);
    }
    SplitLines(chunk);
    return true;
  }

  void Finish() {
    if (outcome_.has_nul) return;
    if constexpr (Rules::kUnitSize > 1) {
      // A last odd byte is part of the last line.
      if (partial_unit_size_ > 0) {
        if (cr_pending_) EndBreak(Rules::kUnitSize);
        cr_pending_ = false;
        FeedLine(TextView(partial_unit_, partial_unit_size_), false);
        line_open_ = true;
        partial_unit_size_ = 0;
      }
    }
    if (cr_pending_) {
      EndBreak(Rules::kUnitSize);
    } else if (line_open_) {
      FeedLine(TextView(), true);
      EndBreak(0);
    }
    cr_pending_ = line_open_ = false;
    FlushOut();
    outcome_.unchanged = same_;
  }

  const ContentOutcome& Outcome() const { return outcome_; }

 private:
  // Output as the matcher gives it: while it equals the old bytes, only the
  // old offset is counted.
  struct Output {
    LineStream& self;
    void Keep(const char* old_bytes, std::size_t size) {
      if (self.same_) self.same_offset_ += size;
      if (self.writing_) self.Write(old_bytes, size);
    }
    void Replace(const char* old_bytes, std::size_t size, TextView with) {
      self.Change(TextView(old_bytes, size), with);
    }
  };

  void Change(TextView old_bytes, TextView with) {
    if (same_ && old_bytes != with) {
      same_ = false;
      if (!writing_ && !outcome_only_) {
        writing_ = true;
        sink_.BeginAt(same_offset_);
      }
    }
    if (same_) same_offset_ += old_bytes.size();
    if (writing_) Write(with.data(), with.size());
  }

  // Large pieces go to the sink as they are; small ones are gathered first.
  void Write(const char* data, std::size_t size) {
    if (size >= kGatherBytes) {
      FlushOut();
      sink_.Append(TextView(data, size));
      return;
    }
    out_.append(data, size);
    if (out_.size() >= kGatherBytes) FlushOut();
  }

  void FlushOut() {
    if (out_.empty()) return;
    sink_.Append(out_);
    out_.clear();
  }

  void FeedLine(TextView piece, bool line_ends) {
    Output out{*this};
    outcome_.replaced += matcher_.Feed(piece, line_ends, out);
    outcome_.found = matcher_.Found();
  }

  // The break that ended a line: `old_size` old bytes (one unit for a lone
  // CR or LF, two for CR LF, none at the end of the data) become the written
  // break.
  void EndBreak(std::size_t old_size) {
    if (old_size == 2 * Rules::kUnitSize) {
      Output{*this}.Keep(Rules::kWrittenBreak.data(), Rules::kWrittenBreak.size());
    } else {
      Change(TextView(Rules::kWrittenBreak.data(), old_size), Rules::kWrittenBreak);
    }
  }

  void SplitLines(TextView data) {
    constexpr std::size_t kUnit = Rules::kUnitSize;
    const bool skips_lines = matcher_.SkipsLines();
    std::size_t at = 0;
    // No candidate begins in [at, clear_until): whole lines in there hold
    // nothing the matcher must see, and are kept as they are.
    std::size_t clear_until = 0;
    while (at < data.size()) {
      if (cr_pending_) {
        cr_pending_ = false;
        if (rules_.IsLf(data.data() + at)) {
          at += kUnit;
          EndBreak(2 * kUnit);
          continue;
        }
        EndBreak(kUnit);
      }
      if (skips_lines && !line_open_ && at >= clear_until) {
        clear_until = at + matcher_.NextCandidate(data.data() + at, data.size() - at);
        if constexpr (Rules::kUnitSize == 1) {
          const std::size_t last_lf =
              data.substr(at, std::min(clear_until, data.size()) - at).rfind('\n');
          if (last_lf != TextView::npos && KeepsInOneGo(data.data() + at, last_lf + 1)) {
            Output{*this}.Keep(data.data() + at, last_lf + 1);
            at += last_lf + 1;
            continue;
          }
        }
      }
      std::size_t length = rules_.FindBreak(data.data() + at, data.size() - at);
      bool line_ends = at + length < data.size();
      if (skips_lines && !line_open_ && line_ends && at + length <= clear_until) {
        Output{*this}.Keep(data.data() + at, length);
      } else {
        FeedLine(data.substr(at, length), line_ends);
      }
      at += length;
      line_open_ = !line_ends;
      if (!line_ends) break;
      if (rules_.IsCr(data.data() + at)) {
        cr_pending_ = true;
      } else {
        EndBreak(kUnit);
      }
      at += kUnit;
    }
  }

  // Whether the whole lines in [data, data + size), which hold no candidate,
  // may be kept in one go. They may when every one of them ends in CR LF,
  // since each would be kept as it is. A preview writes nothing: it needs
  // only whether some break there changes, and once the new bytes differ
  // from the old, not even that, so its lines are always kept in one go.
  bool KeepsInOneGo(const char* data, std::size_t size) {
    if (!outcome_only_) return BreaksAreAllCrLf(data, size);
    if (same_ && !BreaksAreAllCrLf(data, size)) same_ = false;
    return true;
  }

  static constexpr std::size_t kGatherBytes = 1 << 18;

  Rules rules_;
  Matcher& matcher_;
  ContentSink& sink_;
  const bool outcome_only_;

  ContentOutcome outcome_;
  bool line_open_ = false;         // bytes of a line without its break yet were fed
  bool cr_pending_ = false;        // a line ended at a CR; an LF may follow in the next chunk
  bool same_ = true;               // the new bytes so far equal the old bytes so far
  std::uint64_t same_offset_ = 0;  // while `same_`: old (= new) bytes so far
  bool writing_;                   // the sink has been told BeginAt
  Text out_;                       // gathered for the sink
  char partial_unit_[Rules::kUnitSize > 1 ? Rules::kUnitSize : 1] = {};
  std::size_t partial_unit_size_ = 0;
};

}  // namespace quillane
