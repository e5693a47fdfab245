/*
 * Feed gathers bytes in head_ while they may still grow into a byte order mark, then hands them
 * and the rest to Scan. Scan keeps its place within a UTF-8 sequence in members, so the chunks may
 * be cut anywhere. Once decision_ is set nothing changes it; Finish settles whatever the end of
 * the file leaves open.
 */
#include "replace/encoding_detector.h"

#include <algorithm>

#include "replace/utf8_sequence.h"

namespace quillane {
namespace {

constexpr TextEncoding kMarked[] = {TextEncoding::kUtf8, TextEncoding::kUtf16Le,
                                    TextEncoding::kUtf16Be};

// The encoding whose byte order mark `head` starts with, if any.
std::optional<TextEncoding> MarkedEncoding(TextView head) {
  for (TextEncoding encoding : kMarked) {
    if (head.starts_with(ByteOrderMark(encoding))) return encoding;
  }
  return std::nullopt;
}

// Whether more bytes behind `head` could still make a byte order mark.
bool MayBecomeMark(TextView head) {
  return std::any_of(std::begin(kMarked), std::end(kMarked), [&](TextEncoding encoding) {
    TextView mark = ByteOrderMark(encoding);
    return head.size() < mark.size() && mark.starts_with(head);
  });
}

}  // namespace

std::optional<FileEncoding> EncodingDetector::Feed(TextView bytes) {
  if (decision_ || bytes.empty()) return decision_;
  if (!head_checked_) {
    std::size_t taken = 0;
    while (taken < bytes.size()) {
      head_.push_back(bytes[taken++]);
      if (std::optional<TextEncoding> marked = MarkedEncoding(head_)) {
        decision_ = FileEncoding{*marked, true};
        return decision_;
      }
      // The byte that rules out a mark is in the head already and is scanned with it: FF 41 is
      // held at FF, breaks off at 41, and both go to Scan.
      if (!MayBecomeMark(head_)) break;
    }
    if (MayBecomeMark(head_)) return decision_;  // all of `bytes` went into the head
    head_checked_ = true;
    std::string head = std::move(head_);
    // A moved-from string has an unspecified value, and IsAsciiSoFar relies on head_ being empty.
    head_.clear();
    Scan(head);
    bytes.remove_prefix(taken);
  }
  Scan(bytes);
  return decision_;
}

void EncodingDetector::Scan(TextView bytes) {
  if (decision_) return;
  std::size_t at = 0;
  // One compare stops at NUL and at bytes above 0x7F alike: less one, 0x01 to 0x7F give 0x00 to
  // 0x7E, while NUL wraps to 0xFF and 0x80 gives 0x7F.
  if (!seen_non_ascii_) {
    while (at < bytes.size() && static_cast<unsigned char>(bytes[at] - 1) < 0x7F) ++at;
    if (at == bytes.size()) return;
    if (bytes[at] == '\0') {
      decision_ = FileEncoding{TextEncoding::kCodePage936, false};
      return;
    }
    seen_non_ascii_ = true;
  }
  for (; at < bytes.size(); ++at) {
    unsigned char byte = static_cast<unsigned char>(bytes[at]);
    if (continuations_ == 0) {
      // Tested only between characters: a three-byte one begun with checked_ at 4095 is read to
      // its end, at 4098, before UTF-8 is decided.
      if (checked_ >= kUtf8Evidence) break;
      if (byte == 0) {
        decision_ = FileEncoding{TextEncoding::kCodePage936, false};
        return;
      }
      if (byte >= 0x80) {
        Utf8Lead lead = Utf8LeadOf(byte);
        if (lead.length == 0) {
          decision_ = FileEncoding{TextEncoding::kCodePage936, false};
          return;
        }
        continuations_ = lead.length - 1;
        next_low_ = lead.second_low;
        next_high_ = lead.second_high;
      }
    } else {
      if (byte < next_low_ || byte > next_high_) {
        decision_ = FileEncoding{TextEncoding::kCodePage936, false};
        return;
      }
      --continuations_;
      // The lead byte narrows the range of the second byte only.
      next_low_ = 0x80;
      next_high_ = 0xBF;
    }
    ++checked_;
  }
  if (continuations_ == 0 && checked_ >= kUtf8Evidence) {
    decision_ = FileEncoding{TextEncoding::kUtf8, false};
  }
}

FileEncoding EncodingDetector::Finish() {
  if (decision_) return *decision_;
  if (!head_checked_) {
    // A head cut short of any byte order mark is text like any other.
    head_checked_ = true;
    std::string head = std::move(head_);
    head_.clear();
    Scan(head);
    if (decision_) return *decision_;
  }
  // Up to the end of the file: valid UTF-8 unless it ends inside a sequence.
  bool utf8 = seen_non_ascii_ && continuations_ == 0;
  // A file of just EF BB still needs one continuation byte here, so it gets code page 936.
  decision_ = FileEncoding{utf8 ? TextEncoding::kUtf8 : TextEncoding::kCodePage936, false};
  return *decision_;
}

FileEncoding DetectEncoding(TextView data) {
  EncodingDetector detector;
  if (std::optional<FileEncoding> decided = detector.Feed(data)) return *decided;
  return detector.Finish();
}

}  // namespace quillane
