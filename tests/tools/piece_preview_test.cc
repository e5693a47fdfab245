// A preview that reads a large file in pieces on several workers at once
// prints, byte for byte, what it prints reading the file in one go: the
// diff, the JSON and the plain rows, whatever the pieces' size, the file's
// encoding, line breaks and settings.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mem_env.h"
#include "replace/file_rewrite.h"
#include "replace/piece_reader.h"
#include "replace/replace_run.h"
#include "replace/unicode_rules.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"
#include "tools/preview_output.h"

namespace quillane::tools {
namespace {

enum class Form { kDiff, kJson, kRows };

// The rows of a plain preview, each field written out.
class RowText final : public PreviewReport {
 public:
  void OnPreviewed(PreviewedFile file) override {
    text << file.Path << ' ' << static_cast<int>(file.Encoding) << ' ' << file.Replaced << ' '
         << file.OnlyLineBreaks << file.ReadOnly << file.BackupIsTheFile << file.BackupOnly << ' '
         << file.KeptChanges.size() << '\n';
  }
  std::ostringstream text;
};

std::string Previewed(Env& env, const RunSettings& settings, Form form, std::uint64_t piece_bytes,
                      std::size_t run_bytes = kPrintedChanges.RunBytes) {
  std::ostringstream out;
  DiffPrinter diff(env, settings, out, DiffColors{.On = true});
  JsonPrinter json(env, settings, out);
  RowText rows;
  RunParts parts{.MorePreviewWorkers = true, .PreviewPieceBytes = piece_bytes};
  if (form == Form::kRows) {
    parts.Preview = &rows;
  } else {
    parts.Preview = form == Form::kDiff ? static_cast<PreviewReport*>(&diff) : &json;
    parts.KeptChanges = kPrintedChanges;
    parts.KeptChanges->RunBytes = run_bytes;
  }
  testing::CountingNotices notices;
  RunContext run(env, settings, notices, parts);
  EXPECT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  return (form == Form::kRows ? rows.text.str() : out.str()) + "replaced " +
         std::to_string(run.tallies().ReplaceCount);
}

Text Utf16(std::string_view ascii, bool big_endian) {
  Text out = big_endian ? Text("\xFE\xFF") : Text("\xFF\xFE");
  for (char c : ascii) {
    out += big_endian ? '\0' : c;
    out += big_endian ? c : '\0';
  }
  return out;
}

Text Repeated(std::string_view line, int times) {
  Text out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

struct Case {
  const char* name;
  Text bytes;
  std::function<void(RunSettings&)> set = [](RunSettings&) {};
};

std::vector<Case> Cases() {
  const Text mixed = "x foo\nfoo\r\nno match here\rfoo foo\r\n\nfoo";
  return {
      {"LF", Repeated("a foo b\nfoo\nnone\n", 6)},
      {"CR LF", Repeated("a foo b\r\nfoo\r\nnone\r\n", 6)},
      {"lone CR, CR LF and LF mixed, last line unended", Repeated(mixed + "\n", 4) + mixed},
      {"lone CR only: no LF to cut at", Repeated("foo a\r", 20)},
      {"last line without a break", Repeated("foo\n", 10) + "last foo"},
      {"CR LF after every line: only the matches change", Repeated("foo\r\n", 12)},
      {"a line longer than any piece",
       "foo\n" + Repeated("long ", 30) + "foo" + Repeated(" tail", 30) + "\nfoo end\n"},
      {"lines without matches between", "foo\n" + Repeated("nothing here\n", 10) + "foo\n"},
      {"code page 936 on both sides of every cut",
       Repeated("\xD6\xD0\xCE\xC4 foo \xB0\xA1\n\xB0\xA1"
                "foo\xD6\xD0\n",
                5) +
           "\x81\nfoo\x81"},
      {"UTF-8 with a byte order mark",
       "\xEF\xBB\xBF" + Repeated("\xE4\xB8\xAD foo \xE6\x96\x87\nfoo\r\n", 5)},
      {"UTF-16 LE", Utf16(Repeated("a foo\r\nfoo b\nno\r", 5) + "foo", false)},
      {"UTF-16 BE", Utf16(Repeated("a foo\r\nfoo b\nno\r", 5) + "foo", true)},
      {"UTF-16 LE with a last odd byte", Utf16(Repeated("foo\n", 8), false) + "x"},
      {"ignoring case", Repeated("FOO foo\nFoo\n", 5),
       [](RunSettings& s) { s.CaseSensitive = false; }},
      {"keeping the case", Repeated("FOO foo\nFoo\n", 5),
       [](RunSettings& s) {
         s.CaseSensitive = false;
         s.PreserveCase = true;
       }},
      {"whole words, a match at each line's start", Repeated("foo foobar xfoo foo.\nfoo\n", 5),
       [](RunSettings& s) { s.WholeWords = true; }},
      {"a regular expression", Repeated("fo foo fooo\nf\nfoooo\n", 5),
       [](RunSettings& s) {
         s.Regex = true;
         s.SearchText = "fo+";
       }},
      {"a NUL in the last piece: no text", Repeated("foo\n", 10) + Text("a\0b\n", 4)},
  };
}

constexpr std::uint64_t kPieceSizes[] = {1, 2, 3, 4, 5, 7, 8, 13, 16, 31, 64};

TEST(PiecePreviewTest, EveryFormPrintsAsTheFileReadInOneGo) {
  for (const Case& test : Cases()) {
    MemEnv env;
    env.WriteFile("/m/a.txt", test.bytes);
    // A file beside it that is read in one go, before and after.
    env.WriteFile("/m/b.txt", "foo\n");
    RunSettings settings = testing::FooToBar("/m");
    test.set(settings);
    for (const Form form : {Form::kDiff, Form::kJson, Form::kRows}) {
      const std::string whole = Previewed(env, settings, form, 0);
      for (const std::uint64_t piece_bytes : kPieceSizes) {
        SCOPED_TRACE(::testing::Message() << test.name << ", form " << static_cast<int>(form)
                                          << ", pieces of " << piece_bytes);
        EXPECT_EQ(Previewed(env, settings, form, piece_bytes), whole);
      }
    }
  }
}

// Some JSON as a printed preview shows it, to see that the table above
// compares what matters: line numbers and match ordinals from the pieces
// before.
TEST(PiecePreviewTest, NumbersCountFromThePiecesBefore) {
  MemEnv env;
  env.WriteFile("/m/a.txt", "foo\nx\r\nfoo foo\rfoo\n");
  const RunSettings settings = testing::FooToBar("/m");
  const std::string json = Previewed(env, settings, Form::kJson, 2);
  EXPECT_NE(json.find("\"line\":4"), std::string::npos) << json;
  EXPECT_EQ(json, Previewed(env, settings, Form::kJson, 0));
}

// Beyond what the run keeps of changes, a file is read again in its turn:
// its pieces' text is dropped, and the file prints the same.
TEST(PiecePreviewTest, AFileBeyondTheRunsBytesPrintsTheSame) {
  MemEnv env;
  env.WriteFile("/m/a.txt", Repeated("line foo and foo\r\n", 400));
  env.WriteFile("/m/b.txt", Repeated("foo\n", 50));
  const RunSettings settings = testing::FooToBar("/m");
  for (const Form form : {Form::kDiff, Form::kJson}) {
    const std::string whole = Previewed(env, settings, form, 0);
    for (const std::size_t run_bytes : {std::size_t{0}, std::size_t{3000}}) {
      SCOPED_TRACE(::testing::Message()
                   << "form " << static_cast<int>(form) << ", run bytes " << run_bytes);
      EXPECT_EQ(Previewed(env, settings, form, 100, run_bytes), whole);
    }
  }
}

// A line with more matches than a change keeps: the changes after it are
// left out, as reading the file in one go leaves them.
TEST(PiecePreviewTest, ALineOfTooManyMatchesCutsTheSameChanges) {
  MemEnv env;
  env.WriteFile("/m/a.txt", "foo\n" + Repeated("foo", 70000) + "\nfoo\n" + Repeated("a foo\n", 50));
  const RunSettings settings = testing::FooToBar("/m");
  for (const Form form : {Form::kDiff, Form::kJson, Form::kRows}) {
    SCOPED_TRACE(static_cast<int>(form));
    EXPECT_EQ(Previewed(env, settings, form, 4096), Previewed(env, settings, form, 0));
  }
}

// A piece larger than one read (the line that ends it runs on past the
// first): a CR LF whose CR ends that read and whose LF begins the next is
// one line break, so the lines of the pieces after it number on alike.
TEST(PiecePreviewTest, ACrLfCutByTwoReadsIsOneBreak) {
  constexpr std::size_t kRead = ReadSizes{}.chunk;
  const Text cut_line = "foo " + Text(kRead - 5, 'x');
  ASSERT_EQ(cut_line.size() + 1, kRead);  // its CR is the read's last byte
  MemEnv env;
  env.WriteFile("/m/a.txt", cut_line + "\r\n" + Repeated("foo\r\nbar foo\n", 100));
  const RunSettings settings = testing::FooToBar("/m");
  for (const Form form : {Form::kDiff, Form::kJson, Form::kRows}) {
    SCOPED_TRACE(static_cast<int>(form));
    EXPECT_EQ(Previewed(env, settings, form, 256 << 10), Previewed(env, settings, form, 0));
  }
}

// The pieces, each cut by the same rule, follow one another exactly: every
// byte of the text in one piece, each piece but the last ending with an LF,
// a line longer than a piece whole in the one where it begins.
template <typename Rules>
void ExpectPiecesCover(const Text& bytes, std::uint64_t text_start, std::uint64_t piece_bytes,
                       std::size_t chunk) {
  MemEnv env;
  env.WriteFile("/m/a.txt", bytes);
  std::shared_ptr<Folder> folder = env.OpenFolder("/m");
  std::unique_ptr<FileSource> source = folder->OpenSource("a.txt");
  ASSERT_TRUE(source->ReadsAtOffsets());
  const std::uint64_t text = bytes.size() - text_start;
  const std::size_t pieces = static_cast<std::size_t>((text + piece_bytes - 1) / piece_bytes);
  std::vector<char> buffer;
  Text joined;
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    const std::uint64_t from = text_start + piece * piece_bytes;
    const std::optional<std::uint64_t> to =
        piece + 1 < pieces ? std::optional<std::uint64_t>(from + piece_bytes) : std::nullopt;
    PieceReader<Rules> reader(*source, buffer, chunk, from, to, piece == 0);
    for (int pass = 0; pass < 2; ++pass) {
      reader.Again();
      Text read;
      for (TextView bytes_read = reader.Next(); !bytes_read.empty(); bytes_read = reader.Next()) {
        read.append(bytes_read);
      }
      // Where the text goes on, the piece ends just after an LF.
      const bool text_goes_on = text_start + joined.size() + read.size() < bytes.size();
      if (text_goes_on && !read.empty()) {
        EXPECT_TRUE(Rules().IsLf(read.data() + read.size() - Rules::kUnitSize)) << piece;
      }
      if (pass == 0) {
        joined += read;
      } else {
        EXPECT_EQ(joined.substr(joined.size() - read.size()), read) << "read again";
      }
    }
  }
  EXPECT_EQ(joined, bytes.substr(text_start));
}

TEST(PieceReaderTest, PiecesFollowOneAnotherExactly) {
  const Text lines = "a\nbb\r\n\nlong line without a break for a while\rx\ny";
  const Text utf16 = Utf16("a\nbb\r\n\nlong line without a break\rx\ny", false) + "z";
  for (const std::uint64_t piece_bytes : {1, 2, 3, 6, 10, 64}) {
    for (const std::size_t chunk : {std::size_t{2}, std::size_t{5}, std::size_t{1} << 16}) {
      SCOPED_TRACE(::testing::Message() << "pieces of " << piece_bytes << ", reads of " << chunk);
      ExpectPiecesCover<Utf8Rules>(lines, 0, piece_bytes, chunk);
      ExpectPiecesCover<Utf16LeRules>(utf16, 2, piece_bytes + piece_bytes % 2, chunk);
    }
  }
}

// Many files and a few large ones under a low open-file limit: the large
// files' pieces share the workers with the rest, and every file prints as
// read in one go.
TEST(PiecePreviewTest, LargeFilesAmongManyUnderALowOpenFileLimit) {
  MemEnv env;
  env.SetOpenFileLimit(64);
  for (int i = 0; i < 300; ++i) {
    const Text folder = "/m/d" + std::to_string(i % 7);
    env.WriteFile(folder + "/f" + std::to_string(i) + ".txt",
                  i % 60 == 0 ? Repeated("a foo line\r\nb\n", 200) : Text("foo\n"));
  }
  RunSettings settings = testing::FooToBar("/m", true);
  for (const Form form : {Form::kDiff, Form::kJson, Form::kRows}) {
    SCOPED_TRACE(static_cast<int>(form));
    EXPECT_EQ(Previewed(env, settings, form, 64), Previewed(env, settings, form, 0));
  }
}

}  // namespace
}  // namespace quillane::tools
