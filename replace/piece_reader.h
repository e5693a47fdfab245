// One piece of a file that a preview reads on several workers at once, cut
// only where a line ends, so that each piece begins a line afresh: every
// character state (a code page 936 lead byte, a UTF-8 sequence, a UTF-16
// unit, a pending CR) is over after an LF.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/env.h"
#include "platform/text.h"

namespace quillane {

// The piece that starts near `from` and ends near `to`: its bytes begin just
// after the first LF unit that begins in [from, to) (at `from` itself for
// the first piece, the text's start), and end just after the first LF unit
// that begins at or past `to` (at the file's end for the last piece, with no
// `to`). Where no LF begins in [from, to), the piece is empty: its line goes
// on past `to`, and the next piece starts where this one would have. So the
// pieces of a file, each cut by the same rule, follow one another exactly,
// and a line longer than a piece stays whole in the one where it begins.
//
// `from` and `to` lie a whole number of units past the text's start, and so
// does every read, so that a unit is never cut (in UTF-16, an LF unit at an
// odd offset from the text's start is no LF). Reads go through ReadAt, so
// that the pieces of one open file are read at once.
template <typename Rules>
class PieceReader {
 public:
  static constexpr std::size_t kUnit = Rules::kUnitSize;

  // Reads of `chunk` bytes; the first one reaches a little past `to` where
  // the buffer holds that much, so that a piece no larger than the buffer
  // is read in one go, and read again from memory (Again).
  PieceReader(FileSource& source, std::vector<char>& buffer, std::size_t chunk, std::uint64_t from,
              std::optional<std::uint64_t> to, bool first)
      : source_(source),
        buffer_(buffer),
        chunk_(Units(chunk)),
        from_(from),
        to_(to),
        first_(first) {
    if (buffer_.size() < chunk_ + kPastTheEnd) buffer_.resize(chunk_ + kPastTheEnd);
    Again();
  }

  // From the piece's start again.
  void Again() {
    at_ = from_;
    seeking_start_ = !first_;
    done_ = false;
    replaying_ = read_once_;
  }

  // The next bytes of the piece, empty at its end.
  TextView Next() {
    if (replaying_) {
      replaying_ = false;
      done_ = true;
      return once_;
    }
    while (!done_) {
      const std::uint64_t read_at = at_;
      const bool first_read = read_at == from_;
      std::size_t size = chunk_;
      if (first_read && to_) {
        size = std::max(size, Units(static_cast<std::size_t>(std::min<std::uint64_t>(
                                  *to_ - from_ + kPastTheEnd, buffer_.size()))));
      }
      const std::size_t got = source_.ReadAt(read_at, buffer_.data(), size);
      at_ += got;
      if (got == 0) break;
      TextView data(buffer_.data(), got);
      std::uint64_t data_at = read_at;
      if (seeking_start_) {
        // Only an LF that begins before `to` starts this piece.
        const std::size_t limit =
            to_ ? static_cast<std::size_t>(std::min<std::uint64_t>(got, *to_ - read_at)) : got;
        const std::size_t start = LfEndFrom(data.substr(0, limit), 0);
        if (start == TextView::npos) {
          if (to_ && at_ >= *to_) done_ = true;
          continue;
        }
        seeking_start_ = false;
        data.remove_prefix(start);
        data_at += start;
      }
      if (to_ && data_at + data.size() > *to_) {
        const std::size_t from = *to_ > data_at ? static_cast<std::size_t>(*to_ - data_at) : 0;
        const std::size_t end = LfEndFrom(data, from);
        if (end != TextView::npos) {
          data = data.substr(0, end);
          done_ = true;
        }
      }
      if (!data.empty()) {
        if (first_read && done_) {
          read_once_ = true;
          once_ = data;
        }
        return data;
      }
    }
    done_ = true;
    return {};
  }

 private:
  // Just after the first LF unit of `data` that begins at or past `from` (a
  // whole number of units), or npos.
  std::size_t LfEndFrom(TextView data, std::size_t from) const {
    if constexpr (kUnit == 1) {
      const void* lf =
          from < data.size() ? std::memchr(data.data() + from, '\n', data.size() - from) : nullptr;
      if (lf == nullptr) return TextView::npos;
      return static_cast<std::size_t>(static_cast<const char*>(lf) - data.data()) + 1;
    } else {
      for (std::size_t at = from; at + kUnit <= data.size(); at += kUnit) {
        if (rules_.IsLf(data.data() + at)) return at + kUnit;
      }
      return TextView::npos;
    }
  }

  // What the first read takes past `to`, for the line that ends there.
  static constexpr std::size_t kPastTheEnd = std::size_t{16} << 10;

  static std::size_t Units(std::size_t bytes) { return std::max(bytes - bytes % kUnit, kUnit); }

  Rules rules_;
  FileSource& source_;
  std::vector<char>& buffer_;
  const std::size_t chunk_;
  const std::uint64_t from_;
  const std::optional<std::uint64_t> to_;
  const bool first_;
  std::uint64_t at_ = 0;  // where the next read begins
  bool seeking_start_ = false;
  bool done_ = false;
  // The whole piece came in its first read, and is still in the buffer.
  bool read_once_ = false;
  TextView once_;
  bool replaying_ = false;
};

}  // namespace quillane
