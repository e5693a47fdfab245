/*
 * Splits bytes into lines and joins them back, with one forward scan for the next CR or LF serving
 * both the reader and the written-form check.
 */
#include "tests/lines/line_model.h"

namespace quillane {
namespace {

std::size_t FindBreak(TextView data, std::size_t from) {
  for (std::size_t at = from; at < data.size(); ++at) {
    if (data[at] == '\r' || data[at] == '\n') return at;
  }
  return TextView::npos;
}

}  // namespace

bool LineReader::Next(TextView& line) {
  if (at_ >= data_.size()) return false;
  std::size_t end = FindBreak(data_, at_);
  if (end == TextView::npos) end = data_.size();
  line = data_.substr(at_, end - at_);
  at_ = end;
  // Testing CR before LF lets CR LF go as one break: in "a\r\nb" `at_` moves from 1 to 3.
  if (at_ < data_.size() && data_[at_] == '\r') ++at_;
  if (at_ < data_.size() && data_[at_] == '\n') ++at_;
  return true;
}

std::vector<TextView> SplitLines(TextView data) {
  std::vector<TextView> lines;
  LineReader reader(data);
  for (TextView line; reader.Next(line);) lines.push_back(line);
  return lines;
}

Text JoinLines(const std::vector<TextView>& lines) {
  Text data;
  for (TextView line : lines) {
    data.append(line);
    data.append(kLineBreak);
  }
  return data;
}

bool IsWrittenForm(TextView data) {
  for (std::size_t at = 0; at < data.size();) {
    std::size_t end = FindBreak(data, at);
    // At the end of the data `substr` gives fewer than two bytes, so a final lone CR compares
    // unequal.
    if (end == TextView::npos || data.substr(end, 2) != kLineBreak) return false;
    at = end + 2;
  }
  return true;
}

}  // namespace quillane
