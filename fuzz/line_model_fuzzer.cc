// The tests' line model (tests/lines), the whole-file statement of the rule
// the run streams by, read then written against the reference break rules,
// and the round trip: the lines of written lines are the same lines.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "reference/reference_text.h"
#include "tests/lines/line_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  std::vector<std::string> expected = quillane::reference::SplitLines(data);
  std::string expected_written = quillane::reference::JoinLines(expected);

  std::vector<std::string_view> lines = quillane::SplitLines(data);
  std::string written = quillane::JoinLines(lines);
  std::vector<std::string_view> read_again = quillane::SplitLines(written);

  // The reader's views lie in the data, in order, and it ends having
  // consumed every byte.
  quillane::LineReader reader(data);
  std::size_t consumed = 0;
  bool views_in_order = true;
  for (std::string_view line; reader.Next(line);) {
    if (line.data() < data.data() + consumed || reader.Consumed() <= consumed) {
      views_in_order = false;
    }
    consumed = reader.Consumed();
  }

  bool ok = lines.size() == expected.size() && written == expected_written && read_again == lines &&
            consumed == data.size() && views_in_order &&
            quillane::IsWrittenForm(data) == (expected_written == data) &&
            quillane::IsWrittenForm(written);
  for (std::size_t i = 0; ok && i < lines.size(); ++i) ok = lines[i] == expected[i];
  if (!ok) {
    quillane::fuzz::PrintBytes("data", data);
    quillane::fuzz::PrintBytes("line model wrote", written);
    quillane::fuzz::PrintBytes("reference wrote", expected_written);
    std::fprintf(stderr, "lines: line model %zu, reference %zu; consumed %zu\n", lines.size(),
                 expected.size(), consumed);
    quillane::fuzz::Fail("line model differs from the reference");
  }
  return 0;
}
