// One direction of glibc's iconv, for this host's conversions between the
// code page and Unicode. Only the POSIX host sources include it.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace quillane {

// iconv descriptors keep shift state, so each thread keeps its own
// (thread_local) converter.
class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Converter() {
    if (handle_ != reinterpret_cast<iconv_t>(-1)) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts `input`. On a sequence that cannot be converted, calls
  // `on_bad(input_left, output)` which must consume at least one input byte
  // (returning how many) or return 0 to give up.
  template <typename OnBad>
  bool Convert(std::string_view input, std::string& output, OnBad on_bad) {
    output.clear();
    if (handle_ == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    char buffer[1024];
    while (in_left > 0) {
      char* out = buffer;
      std::size_t out_left = sizeof buffer;
      std::size_t rc = iconv(handle_, &in, &in_left, &out, &out_left);
      output.append(buffer, static_cast<std::size_t>(out - buffer));
      if (rc != static_cast<std::size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      std::size_t skip = on_bad(std::string_view(in, in_left), output);
      if (skip == 0) return false;
      in += skip;
      in_left -= skip;
    }
    return true;
  }

 private:
  iconv_t handle_;
};

// Converts the whole of `input` or nothing.
inline std::optional<std::string> ConvertExactly(Converter& converter, std::string_view input) {
  std::string output;
  if (!converter.Convert(input, output, [](std::string_view, std::string&) { return 0; })) {
    return std::nullopt;
  }
  return output;
}

}  // namespace quillane
