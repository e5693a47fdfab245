// Which matches of a file an applied preview replaces, by their ordinals
// (counted from 0 in the file's order, as ChangeRecorder numbers them), and
// the line matcher around another that replaces only those: every other
// match keeps its old bytes, so the line model, counts and backups are those
// of a run that found only the chosen matches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/text.h"

namespace quillane {

struct MatchChoice {
  // Ordinals left out, ascending.
  std::vector<std::uint64_t> Skipped;
  // Every ordinal from here on is left out too.
  std::uint64_t Upto = std::numeric_limits<std::uint64_t>::max();

  bool IsChosen(std::uint64_t ordinal) const {
    return ordinal < Upto && !std::binary_search(Skipped.begin(), Skipped.end(), ordinal);
  }
  bool ChoosesAll() const {
    return Skipped.empty() && Upto == std::numeric_limits<std::uint64_t>::max();
  }
  // The choice of exactly `chosen` (any order, repeats allowed).
  static MatchChoice Of(std::vector<std::uint64_t> chosen);
};

// Meets LineStream's line matcher concept, as `inner` does.
template <typename Matcher>
class ChosenMatches {
 public:
  ChosenMatches(Matcher& inner, const MatchChoice& choice) : inner_(inner), choice_(choice) {}

  template <typename Out>
  std::size_t Feed(TextView piece, bool line_ends, Out& out) {
    Choosing<Out> choosing{*this, out, 0};
    inner_.Feed(piece, line_ends, choosing);
    return choosing.replaced;
  }

  bool Found() const { return inner_.Found(); }
  bool SkipsLines() const { return inner_.SkipsLines(); }
  std::size_t NextCandidate(const char* data, std::size_t size) {
    return inner_.NextCandidate(data, size);
  }

 private:
  template <typename Out>
  struct Choosing {
    ChosenMatches& self;
    Out& out;
    std::size_t replaced;
    void Keep(const char* old_bytes, std::size_t size) { out.Keep(old_bytes, size); }
    void Replace(const char* old_bytes, std::size_t size, TextView with) {
      if (self.choice_.IsChosen(self.next_match_++)) {
        out.Replace(old_bytes, size, with);
        ++replaced;
      } else {
        out.Keep(old_bytes, size);
      }
    }
  };

  Matcher& inner_;
  const MatchChoice& choice_;
  std::uint64_t next_match_ = 0;
};

}  // namespace quillane
