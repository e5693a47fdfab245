// What a preview shows of one changed line: where it is, its old and new
// bytes (bounded for a very long line), and where each match lies in both.
// Each match carries the ordinal by which an applied preview ticks it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/text.h"
#include "platform/text_encoding.h"

namespace quillane {

// One match, in bytes of the whole line (without its break): [OldBegin,
// OldEnd) in the old line, [NewBegin, NewEnd) its replacement in the new.
struct MatchPlace {
  std::uint64_t OldBegin = 0;
  std::uint64_t OldEnd = 0;
  std::uint64_t NewBegin = 0;
  std::uint64_t NewEnd = 0;

  bool operator==(const MatchPlace&) const = default;
};

// The bytes kept of one side of a line: [From, From + Bytes.size()) of a
// line of Size bytes, in the file's encoding.
struct KeptLine {
  Text Bytes;
  std::uint64_t From = 0;
  std::uint64_t Size = 0;

  bool IsWhole() const { return From == 0 && Bytes.size() == Size; }
};

// A line with at least one match.
struct LineChange {
  std::uint64_t LineNumber = 0;  // from 1, as the line model counts lines
  // The ordinal in the file of its first match, counting from 0; its other
  // matches follow it one by one.
  std::uint64_t FirstMatch = 0;
  std::vector<MatchPlace> Matches = {};
  KeptLine Old;
  KeptLine New;
};

// The memory one kept change takes.
inline std::size_t KeptBytesOf(const LineChange& change) {
  return sizeof(LineChange) + change.Old.Bytes.capacity() + change.New.Bytes.capacity() +
         change.Matches.capacity() * sizeof(MatchPlace);
}

// Bounds on what is kept of a file's changes. A line longer than LineBytes
// keeps up to LineBytes before its first match and 2 * LineBytes from there.
struct ChangeBounds {
  std::size_t LineBytes = 4096;
  // The changes of a file kept while a preview runs; the rest are found
  // again on request (FindChangesAgain).
  std::size_t Changes = 64;
  // Kept bytes of all of a file's changes together (KeptBytesOf).
  std::size_t Bytes = 64 * 1024;
  // Kept bytes of all the files of a run together: once they are taken, in
  // whatever order the files are rewritten, no file keeps any more. This
  // bounds what files done early but waiting for their turn hold.
  std::size_t RunBytes = SIZE_MAX;
};

// Takes `bytes` from the run's share of ChangeBounds::RunBytes that is `left`
// (shared by every file of the run); false, taking nothing, when fewer are
// left. Null stands for a share without end.
bool TakeRunBytes(std::atomic<std::size_t>* left, std::size_t bytes);

// Told of each change of a file, in order, on the thread rewriting it.
class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  // Once, before any change: the file's encoding, and its size as opened.
  virtual void OnFile(TextEncoding /*encoding*/, std::uint64_t /*size*/) {}
  // False: no more changes are wanted from this file. The change is the
  // recorder's, valid only during the call: a sink that keeps it copies it.
  virtual bool OnChange(const LineChange& change) = 0;
  // The file has more changes than it tells: a line holds more matches than
  // a change keeps. No more changes follow.
  virtual void OnChangesCut() = 0;

  // A file read in pieces at once (see PieceSplit) tells each later piece's
  // changes to a sink of its own, made here, whose first change is change
  // number `changes_before` of the file; once all are done, each is joined
  // back here in the pieces' order. How a sink numbers them says what the
  // pieces before each must count: the lines alone (then `changes_before`
  // and the matches' ordinals are left at 0), or the matches and changes
  // too. kNone: the sink takes no pieces, and its file is read in one go.
  enum class PieceNumbering { kNone, kLines, kLinesAndMatches };
  virtual PieceNumbering NumbersPieces() const { return PieceNumbering::kNone; }
  virtual std::unique_ptr<ChangeSink> LaterPiece(std::uint64_t /*changes_before*/) {
    return nullptr;
  }
  // What `piece` (made by LaterPiece) was told follows what this one was
  // told so far.
  virtual void Join(std::unique_ptr<ChangeSink> /*piece*/) {}
};

// Keeps a file's first changes within the bounds, and with `run_bytes_left`
// (the run's share of ChangeBounds::RunBytes not taken yet, shared by every
// file of the run) within that too.
class BoundedChangeList final : public ChangeSink {
 public:
  explicit BoundedChangeList(const ChangeBounds& bounds,
                             std::atomic<std::size_t>* run_bytes_left = nullptr)
      : bounds_(bounds), run_bytes_left_(run_bytes_left) {}
  bool OnChange(const LineChange& change) override;
  void OnChangesCut() override { AllKept = false; }

  std::vector<LineChange> Changes;
  bool AllKept = true;

 private:
  const ChangeBounds bounds_;
  std::atomic<std::size_t>* run_bytes_left_;
  std::size_t bytes_ = 0;
};

}  // namespace quillane
