// Google Benchmark measurements of the engine: ReplaceCounted on long lines
// of several kinds, the decoding of changed lines for showing, and whole runs over a generated tree
// of many small files and a few large ones. Run: build-bench/bench/engine_benchmark

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/env.h"
#include "proof/sample_text.h"
#include "replace/content_rewriter.h"
#include "replace/decoded_line.h"
#include "replace/replace_run.h"
#include "replace/run_records.h"
#include "tests/lines/text_search.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;

std::string Repeat(std::string_view piece, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text.append(piece);
  return text;
}

// The kinds of line, each about range(0) bytes long.
std::string LongLine(int kind, std::size_t bytes) {
  switch (kind) {
    case 0:  // ASCII words, the search word now and then
      return Repeat("some words of a config line foo and more ", bytes);
    case 1:  // Chinese with ASCII, the search word now and then
      return Repeat("\xD6\xD0\xCE\xC4 text \xCC\xE6\xBB\xBB foo \xB2\xE2\xCA\xD4 ", bytes);
    case 2:  // full-width letters whose second bytes are "a": byte matches everywhere, none on a
             // boundary
      return Repeat(
          "\xA3"
          "a",
          bytes);
    default:  // the search word back to back
      return Repeat("foo", bytes);
  }
}

void BM_ReplaceCounted(benchmark::State& state) {
  std::string line =
      LongLine(static_cast<int>(state.range(1)), static_cast<std::size_t>(state.range(0)));
  std::string search = state.range(1) == 2 ? "a" : "foo";
  ReplaceFlags flags{.ReplaceAll = true, .IgnoreCase = state.range(2) != 0};
  for (auto _ : state) {
    std::string result = ReplaceCounted(line, search, "bar", flags);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  static constexpr const char* kKinds[] = {"ascii", "chinese", "second-byte-hits", "back-to-back"};
  state.SetLabel(std::string(kKinds[state.range(1)]) + (state.range(2) ? " ignore-case" : ""));
}
BENCHMARK(BM_ReplaceCounted)
    ->ArgsProduct({{1 << 10, 1 << 16, 1 << 22}, {0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The streamed rewrite of one file, fed in chunks of range(1) bytes, into a
// sink that only counts. Kinds: 0 sample text (lines of ASCII and Chinese,
// CR LF, the word in 5% of lines: a file that changes), 1 the same already in
// written form without the word (a file left in place), 2 one line of
// range(0) bytes (ASCII and Chinese, the word now and then), 3 the sample
// text with LF breaks. range(4): 0 a real run, 1 a preview (the outcome
// only).
class CountingSink final : public ContentSink {
 public:
  void BeginAt(std::uint64_t old_offset) override { bytes += old_offset; }
  void Append(TextView data) override { bytes += data.size(); }
  std::uint64_t bytes = 0;
};

void BM_ContentRewriter(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0));
  const std::size_t chunk = static_cast<std::size_t>(state.range(1));
  const int kind = static_cast<int>(state.range(2));
  std::string file;
  if (kind == 2) {
    file = Repeat("\xD6\xD0\xCE\xC4 text \xCC\xE6\xBB\xBB and some words of a long line ", bytes);
    file += "foo";
  } else {
    std::mt19937 random(1);
    proof::SampleTextOptions options{
        .bytes = bytes,
        .word_per_line = kind == 1 ? 0.0 : 0.05,
        .breaks = kind == 3 ? proof::LineBreaks::kLf : proof::LineBreaks::kCrLf};
    file = proof::SampleText(random, options);
  }
  ReplaceFlags flags{.IgnoreCase = state.range(3) != 0};
  const bool preview = state.range(4) != 0;
  for (auto _ : state) {
    CountingSink sink;
    ContentRewriter rewriter(
        "foo", "bar", flags, ContentPurpose::kNewVersion,
        preview ? PrefixHandling::kOutcomeOnly : PrefixHandling::kCallerCopiesUnchangedPrefix,
        sink);
    for (std::size_t at = 0; at < file.size(); at += chunk) {
      rewriter.Feed(TextView(file).substr(at, chunk));
    }
    rewriter.Finish();
    benchmark::DoNotOptimize(sink.bytes);
    benchmark::DoNotOptimize(rewriter.Outcome());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  static constexpr const char* kKinds[] = {"sample text", "unchanged", "one line", "LF lines"};
  state.SetLabel(std::string(kKinds[kind]) + (state.range(3) ? " ignore-case" : "") +
                 (preview ? " preview" : ""));
}
BENCHMARK(BM_ContentRewriter)
    ->ArgsProduct({{16 << 20}, {1 << 20}, {0, 1, 2, 3}, {0, 1}, {0, 1}})
    ->Args({16 << 20, 4096, 0, 0, 0})
    ->Unit(benchmark::kMillisecond);

// UTF-8 as UTF-16 in the byte order asked for.
std::string Utf16Of(std::string_view utf8, bool big_endian) {
  std::string out;
  auto put = [&](char16_t unit) {
    out.push_back(static_cast<char>(big_endian ? unit >> 8 : unit & 0xFF));
    out.push_back(static_cast<char>(big_endian ? unit & 0xFF : unit >> 8));
  };
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) code = code << 6 | (utf8[at + i] & 0x3F);
    at += length;
    if (code < 0x10000) {
      put(static_cast<char16_t>(code));
    } else {
      put(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      put(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

// Each changed line of a sample text (lines of ASCII and Chinese, the word in
// each) decoded for showing, both sides, by one decoder as a printer reuses
// it. range(0): 0 code page 936, 1 UTF-8, 2 UTF-16 LE; range(1): the lines
// plain, or with ten times as much ASCII before the word.
void BM_DecodeLine(benchmark::State& state) {
  constexpr std::array kEncodings = {TextEncoding::kCodePage936, TextEncoding::kUtf8,
                                     TextEncoding::kUtf16Le};
  const TextEncoding encoding = kEncodings[static_cast<std::size_t>(state.range(0))];
  std::mt19937 random(1);
  const std::string text = proof::SampleText(
      random, {.bytes = 1 << 16, .word_per_line = 1.0, .breaks = proof::LineBreaks::kLf});
  const std::string padding(state.range(1) != 0 ? 400 : 0, 'x');
  std::vector<LineChange> changes;
  std::size_t bytes = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    LineChange change;
    change.Old.Bytes = padding + text.substr(at, end - at);
    at = end + 1;
    if (encoding != TextEncoding::kCodePage936) {
      const std::string utf8 = DecodeLine(TextEncoding::kCodePage936, change, LineSide::kOld).Utf8;
      change.Old.Bytes = encoding == TextEncoding::kUtf8 ? utf8 : Utf16Of(utf8, false);
    }
    const std::size_t unit = encoding == TextEncoding::kUtf16Le ? 2 : 1;
    const std::size_t word = change.Old.Bytes.find(
        encoding == TextEncoding::kUtf16Le ? std::string("f\0o\0o\0", 6) : std::string("foo"));
    if (word == std::string::npos || word % unit != 0) continue;
    change.New.Bytes = change.Old.Bytes;
    change.Old.Size = change.New.Size = change.Old.Bytes.size();
    change.Matches = {{word, word + 3 * unit, word, word + 3 * unit}};
    bytes += 2 * change.Old.Bytes.size();
    changes.push_back(std::move(change));
  }
  LineDecoder decoder;
  for (auto _ : state) {
    for (const LineChange& change : changes) {
      benchmark::DoNotOptimize(decoder.Decode(encoding, change, LineSide::kOld).Utf8.data());
      benchmark::DoNotOptimize(decoder.Decode(encoding, change, LineSide::kNew).Utf8.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2 * changes.size()));
  static constexpr const char* kNames[] = {"cp936", "utf-8", "utf-16le"};
  state.SetLabel(std::string(kNames[state.range(0)]) + (state.range(1) ? " long ascii" : ""));
}
BENCHMARK(BM_DecodeLine)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

// A tree made once per process: 2,000 files of 4 KiB in 20 folders and two
// of 8 MiB.
class Tree {
 public:
  Tree() {
    char pattern[] = "/var/tmp/quillane-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    std::mt19937 random(1);
    proof::SampleTextOptions options{.word_per_line = 0.05};
    for (int i = 0; i < kSmallFiles; ++i) {
      fs::path folder = root_ / ("d" + std::to_string(i % 20));
      fs::create_directories(folder);
      options.bytes = 4096;
      Write(folder / ("f" + std::to_string(i) + ".txt"), proof::SampleText(random, options));
    }
    for (int i = 0; i < 2; ++i) {
      options.bytes = 8 << 20;
      Write(root_ / ("large" + std::to_string(i) + ".txt"), proof::SampleText(random, options));
    }
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file()) bytes_ += entry.file_size();
    }
  }
  ~Tree() { fs::remove_all(root_); }
  static constexpr int kSmallFiles = 2000;
  const fs::path& root() const { return root_; }
  std::uintmax_t bytes() const { return bytes_; }

 private:
  static void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::path root_;
  std::uintmax_t bytes_ = 0;
};

class NoNotices final : public RunNotices {
 public:
  void ReportMissingFolder() override {}
};

// Each run turns "foo" into "bar" or back, so that every run rewrites the
// files that hold the word, as a first run would.
void BM_RunOverTree(benchmark::State& state) {
  static Tree tree;
  NoNotices notices;
  RunSettings settings;
  settings.FolderPath = tree.root().string();
  settings.KeepBackup = state.range(0) != 0;
  settings.IncludeSubfolders = true;
  bool forth = true;
  for (auto _ : state) {
    settings.SearchText = forth ? "foo" : "bar";
    settings.ReplaceText = forth ? "bar" : "foo";
    forth = !forth;
    RunContext run(Env::Default(), settings, notices);
    RunReplaceAll(run);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.bytes()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (Tree::kSmallFiles + 2)));
  state.SetLabel(state.range(0) ? "with backups" : "no backups");
}
BENCHMARK(BM_RunOverTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
}  // namespace quillane

BENCHMARK_MAIN();
