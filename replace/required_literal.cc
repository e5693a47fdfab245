#include "replace/required_literal.h"

#include <cstddef>
#include <vector>

namespace quillane {
namespace {

bool IsAsciiAlnum(char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
         (byte >= 'A' && byte <= 'Z');
}

bool IsDigit(char byte) { return byte >= '0' && byte <= '9'; }

bool IsHexDigit(char byte) {
  return IsDigit(byte) || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

// Bytes of the UTF-8 sequence that `lead` begins (1 for a stray byte).
std::size_t SequenceLength(char lead) {
  const auto byte = static_cast<unsigned char>(lead);
  if (byte >= 0xF0) return 4;
  if (byte >= 0xE0) return 3;
  if (byte >= 0xC0) return 2;
  return 1;
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

class LiteralReader {
 public:
  LiteralReader(std::string_view pattern, bool caseless) : p_(pattern), caseless_(caseless) {}

  std::vector<std::string> Runs() {
    // An alternation anywhere (even one in a class, or escaped: only a
    // missed chance) leaves no one sequence to read.
    if (p_.find('|') != std::string_view::npos) return {};
    while (at_ < p_.size()) {
      if (!Atom()) return Stopped();
      Quantifier();
    }
    if (!groups_.empty()) return Stopped();
    EndRun();
    return runs_;
  }

 private:
  enum class Last { kLiteral, kGroup, kOther };
  struct OpenGroup {
    std::string run;       // the run when the group opened
    std::size_t runs = 0;  // runs_.size() then
  };

  // Reads one item at at_; false where reading must stop.
  bool Atom() {
    const char c = p_[at_];
    switch (c) {
      case '\\':
        return Escape();
      case '(':
        return Open();
      case ')':
        if (groups_.empty()) {
          // It closes a group the pattern is wrapped in (the whole-word
          // rule's), which may be optional: nothing read so far holds.
          runs_.clear();
          run_.clear();
          return false;
        }
        closed_ = std::move(groups_.back());
        groups_.pop_back();
        last_ = Last::kGroup;
        ++at_;
        return true;
      case '[':
        return Class();
      case '.':
      case '^':
      case '$':
        Other();
        ++at_;
        return true;
      case '*':
      case '+':
      case '?':
      case '{':
      case '}':
        return false;
      default: {
        const std::size_t length = SequenceLength(c);
        Literal(p_.substr(at_, length));
        at_ += length;
        return true;
      }
    }
  }

  bool Escape() {
    if (at_ + 1 >= p_.size()) return false;
    const char c = p_[at_ + 1];
    if (!IsAsciiAlnum(c)) {
      const std::size_t length = SequenceLength(c);
      Literal(p_.substr(at_ + 1, length));
      at_ += 1 + length;
      return true;
    }
    if (c == 'Q') return false;
    Other();
    at_ += 2;
    // The rest of the escape: "\x{..}", "\p{..}", "\g<..>", "\k'..'",
    // "\cX", "\pL", "\g-1", "\12", "\x41".
    if (at_ < p_.size() && (p_[at_] == '{' || p_[at_] == '<' || p_[at_] == '\'')) {
      const char close = p_[at_] == '{' ? '}' : p_[at_] == '<' ? '>' : '\'';
      const std::size_t end = p_.find(close, at_ + 1);
      if (end == std::string_view::npos) return false;
      at_ = end + 1;
    } else if (c == 'c' || c == 'p' || c == 'P') {
      // "\cX" and the one-letter properties "\pL".
      if (at_ >= p_.size()) return false;
      at_ += SequenceLength(p_[at_]);
    } else if (c == 'g') {
      if (at_ < p_.size() && (p_[at_] == '-' || p_[at_] == '+')) ++at_;
      while (at_ < p_.size() && IsDigit(p_[at_])) ++at_;
    } else if (c == 'x') {
      for (int digits = 0; digits < 2 && at_ < p_.size() && IsHexDigit(p_[at_]); ++digits) ++at_;
    } else if (IsDigit(c)) {
      while (at_ < p_.size() && IsDigit(p_[at_])) ++at_;
    }
    return true;
  }

  // "(" and the plain groups, captured or not; any other "(?" or "(*" stops.
  bool Open() {
    std::size_t body = at_ + 1;
    if (body < p_.size() && p_[body] == '*') return false;
    if (body < p_.size() && p_[body] == '?') {
      std::size_t name = body + 1;
      if (name < p_.size() && p_[name] == ':') {
        body = name + 1;
      } else {
        if (name < p_.size() && p_[name] == 'P') ++name;
        if (name + 1 >= p_.size() || (p_[name] != '<' && p_[name] != '\'')) return false;
        const char first = p_[name + 1];
        if (!(IsAsciiAlnum(first) || first == '_') || IsDigit(first)) return false;
        const std::size_t end = p_.find(p_[name] == '<' ? '>' : '\'', name + 1);
        if (end == std::string_view::npos) return false;
        body = end + 1;
      }
    }
    groups_.push_back({run_, runs_.size()});
    last_ = Last::kOther;
    at_ = body;
    return true;
  }

  bool Class() {
    std::size_t end = at_ + 1;
    if (end < p_.size() && p_[end] == '^') ++end;
    if (end < p_.size() && p_[end] == ']') ++end;
    while (end < p_.size() && p_[end] != ']') {
      if (p_[end] == '\\') {
        end += 2;
      } else if (p_.substr(end, 2) == "[:") {
        const std::size_t close = p_.find(":]", end + 2);
        if (close == std::string_view::npos) return false;
        end = close + 2;
      } else {
        ++end;
      }
    }
    if (end >= p_.size()) return false;
    Other();
    at_ = end + 1;
    return true;
  }

  // "{n}", "{n,}" or "{n,m}" at at_: its length, else 0 ("{" is then itself).
  std::size_t BraceQuantifier() const {
    std::size_t end = at_ + 1;
    const std::size_t digits_from = end;
    while (end < p_.size() && IsDigit(p_[end])) ++end;
    if (end == digits_from) return 0;
    if (end < p_.size() && p_[end] == ',') {
      ++end;
      while (end < p_.size() && IsDigit(p_[end])) ++end;
    }
    return end < p_.size() && p_[end] == '}' ? end + 1 - at_ : 0;
  }

  // A quantifier after the item just read: the item may be missing or
  // repeated, so it is no part of a run (a "+" keeps one of it at the run's
  // end).
  void Quantifier() {
    if (at_ >= p_.size()) return;
    const char c = p_[at_];
    std::size_t length = c == '*' || c == '+' || c == '?' ? 1 : c == '{' ? BraceQuantifier() : 0;
    if (length == 0) return;
    if (last_ == Last::kLiteral && c != '+') run_.resize(last_atom_);
    if (last_ == Last::kGroup) {
      runs_.resize(closed_.runs);
      run_ = std::move(closed_.run);
    }
    EndRun();
    last_ = Last::kOther;
    at_ += length;
    if (at_ < p_.size() && (p_[at_] == '?' || p_[at_] == '+')) ++at_;
  }

  void Literal(std::string_view character) {
    const bool ascii = static_cast<unsigned char>(character[0]) < 0x80;
    const bool case_folds_beyond_ascii =
        character == "k" || character == "K" || character == "s" || character == "S";
    if (character == kReplacementCharacter || (caseless_ && (!ascii || case_folds_beyond_ascii))) {
      Other();
      return;
    }
    last_atom_ = run_.size();
    run_.append(character);
    last_ = Last::kLiteral;
  }

  void Other() {
    EndRun();
    last_ = Last::kOther;
  }

  void EndRun() {
    if (!run_.empty()) runs_.push_back(std::move(run_));
    run_.clear();
  }

  // Where reading stops inside groups, nothing of theirs is kept: each may
  // yet turn out optional.
  std::vector<std::string> Stopped() {
    if (!groups_.empty()) {
      runs_.resize(groups_.front().runs);
      run_ = std::move(groups_.front().run);
    }
    EndRun();
    return runs_;
  }

  std::string_view p_;
  const bool caseless_;
  std::size_t at_ = 0;
  std::string run_;
  std::size_t last_atom_ = 0;  // where the last literal begins in run_
  Last last_ = Last::kOther;
  std::vector<std::string> runs_;
  std::vector<OpenGroup> groups_;
  OpenGroup closed_;  // the group ")" just closed
};

}  // namespace

RequiredLiteral RequiredLiteralOf(std::string_view pattern, bool caseless) {
  RequiredLiteral required{.Text = {}, .Ascii = {}, .CaseBlind = caseless};
  for (std::string& run : LiteralReader(pattern, caseless).Runs()) {
    if (caseless) {
      for (char& byte : run) {
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte + ('a' - 'A'));
      }
    }
    if (run.size() > required.Text.size()) required.Text = run;
    for (std::size_t at = 0; at < run.size();) {
      std::size_t end = at;
      while (end < run.size() && static_cast<unsigned char>(run[end]) < 0x80) ++end;
      if (end - at > required.Ascii.size()) required.Ascii = run.substr(at, end - at);
      at = end;
      while (at < run.size() && static_cast<unsigned char>(run[at]) >= 0x80) ++at;
    }
  }
  return required;
}

}  // namespace quillane
