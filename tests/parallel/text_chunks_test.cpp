/*
 * Checks the cutting of text into chunks that can be parsed separately, and the reading of lines
 * from an offset in a file. Both are held against a plain split done in the test: the chunks must
 * yield the units of the whole text, none split, lost or repeated, and the reader must give the
 * same lines at the same offsets. Cutting is tried on text in memory and on the same bytes in a
 * file. A further test covers a buffer that may end in the middle of a unit.
 */
#include "parallel/text_chunks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "parallel/loop_pool.h"
#include "parallel/text_lines.h"
#include "test_support.h"

using moxi_test::TempDir;
using moxi_test::write_file;

namespace {

// The units of [b, e) one by one, as a plain loop finds them: a unit runs
// from its start to the next unit start (its separators included).
std::vector<std::string> plain_units(std::string_view text, size_t b, size_t e, TextUnit unit) {
  std::vector<std::string> units;
  size_t start = b;
  // A separator on the last byte opens no new unit, so no empty one follows: for lines, a, feed,
  // b, feed gives two units, the second from the tail below. In a run of separators, each one
  // after the first is a unit by itself.
  for (size_t i = b; i < e; ++i)
    if (ends_text_unit(text[i], unit) && i + 1 < e) {
      units.emplace_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  // An empty range gives no unit, so empty chunks add nothing to the joined list.
  if (start < e) units.emplace_back(text.substr(start, e - start));
  return units;
}

struct TextCase {
  const char* name;
  std::string text;
};

const std::vector<TextCase> kTexts = {
    {"empty", ""},
    {"one byte", "x"},
    {"no separator", std::string(300, 'a')},
    {"only line feeds", std::string(40, '\n')},
    {"lines and comments", "12 3.5 4\n# note\n\n1e3\t-0 nan\n7 8 9\n"},
    {"CR LF ends, no final feed", "1 2\r\n3 4\r\n\r\n5 6"},
    {"leading blanks and a long token", "  \t" + std::string(90, '7') + " 1\n2  3\f4\v5\n"},
    {"one long line among short ones", "a\nb\n" + std::string(200, 'c') + "\nd e f\ng\n"},
};

}  // namespace

// For every text, unit and chunk count: every cut is a unit start at or
// after its even cut, the chunks' units put together are the plain loop's
// units, and the file form cuts where the memory form does.
TEST(TextChunks, CutsAtUnitStartsAndKeepsEveryUnitWhole) {
  TempDir dir;
  for (const TextCase& t : kTexts) {
    const std::string path = dir.path() + "/text";
    write_file(path, t.text);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (TextUnit unit : {TextUnit::kLines, TextUnit::kTokens}) {
      const std::vector<std::string> whole = plain_units(t.text, 0, t.text.size(), unit);
      for (unsigned k = 1; k <= 9; ++k) {
        SCOPED_TRACE(std::string(t.name) + (unit == TextUnit::kLines ? ", lines" : ", tokens") +
                     ", k=" + std::to_string(k));
        // Receives k + 1 offsets; chunk c is the bytes from cut[c] up to cut[c + 1].
        std::vector<size_t> cut;
        cut_text(t.text.data(), t.text.size(), k, unit, cut);
        ASSERT_EQ(cut.size(), k + 1);
        EXPECT_EQ(cut[0], 0u);
        EXPECT_EQ(cut[k], t.text.size());
        std::vector<std::string> joined;
        for (unsigned c = 0; c < k; ++c) {
          ASSERT_LE(cut[c], cut[c + 1]);
          if (c > 0) {
            EXPECT_GE(cut[c], static_cast<size_t>(chunk_begin(static_cast<int64_t>(t.text.size()), k, c)));
            // A cut at 0 has no byte before it, and a cut at the end may follow a text without a
            // final separator. For the 300 letters and k = 3, both inner cuts must be 300, which
            // leaves the later chunks empty.
            if (cut[c] > 0 && cut[c] < t.text.size()) {
              EXPECT_TRUE(ends_text_unit(t.text[cut[c] - 1], unit));
            }
          }
          // A unit cut in two would show up here as two pieces and make the joined list differ.
          for (std::string& u : plain_units(t.text, cut[c], cut[c + 1], unit)) joined.push_back(std::move(u));
        }
        EXPECT_EQ(joined, whole);
        std::vector<int64_t> file_cut;
        // One descriptor serves all 18 calls for a text, so the result must not depend on a file
        // position left by an earlier call.
        ASSERT_TRUE(cut_text_file(fd, static_cast<int64_t>(t.text.size()), k, unit, file_cut));
        EXPECT_EQ(std::vector<int64_t>(cut.begin(), cut.end()), file_cut);
      }
    }
    ::close(fd);
  }
}

TEST(TextChunks, WholeUnitsEndBehindTheLastSeparator) {
  struct Case {
    std::string text;
    // True when no more bytes follow, so that an unfinished last unit counts as whole.
    bool at_end;
    TextUnit unit;
    size_t whole;
  };
  // In the first text the line feed is byte 3, so 4 bytes are whole lines; the last blank is byte
  // 5, so 6 are whole tokens. 12345 gives 0 even for tokens, as more digits could follow.
  const std::vector<Case> cases = {
      {"1 2\n3 4", false, TextUnit::kLines, 4},  {"1 2\n3 4", true, TextUnit::kLines, 7},
      {"1 2\n3 4", false, TextUnit::kTokens, 6}, {"12345", false, TextUnit::kLines, 0},
      {"12345", false, TextUnit::kTokens, 0},    {"1\t2\r", false, TextUnit::kTokens, 4},
      {"", false, TextUnit::kLines, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(whole_text_units(c.text.data(), c.text.size(), c.at_end, c.unit), c.whole) << '"' << c.text << '"';
}

// Lines read from an offset of a file, through buffer refills, are the
// plain split's lines from there; a line too long stops the reader.
TEST(TextLines, LinesFromAnOffsetMatchThePlainSplit) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 30000; ++i) text += std::to_string(i) + (i % 7 == 0 ? " x\r\n" : "\n");
  text += "last";
  const std::string path = dir.path() + "/lines";
  write_file(path, text);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // 12345 is no multiple of 7, so its line ends in a plain line feed, and no other line contains
  // it: the search lands on a line start.
  const size_t from = text.find("12345\n");
  TextLines lines;
  ASSERT_TRUE(lines.start_at(fd, static_cast<int64_t>(from)));
  size_t expect_at = from;
  std::string_view line;
  int64_t at = 0;
  long n = 0;
  while (lines.next(line, at)) {
    ++n;
    ASSERT_EQ(at, static_cast<int64_t>(expect_at));
    const size_t nl = text.find('\n', expect_at);
    std::string expect = text.substr(expect_at, nl == std::string::npos ? std::string::npos : nl - expect_at);
    // The carriage return is dropped from the line but still counts in the offsets, since
    // expect_at moves on from the line feed.
    if (!expect.empty() && expect.back() == '\r') expect.pop_back();
    ASSERT_EQ(line, expect);
    expect_at = nl == std::string::npos ? text.size() : nl + 1;
  }
  EXPECT_EQ(expect_at, text.size());
  // Lines are counted from the starting offset, not from the top of the file: 12345 to 29999 and
  // the final one make 17656.
  EXPECT_EQ(lines.line_number(), n);
  EXPECT_FALSE(lines.failed());
  EXPECT_FALSE(lines.too_long());

  write_file(path, "short\n" + std::string(TextLines::kMaxLine + 1, 'z') + "\nafter\n");
  const int fd2 = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd2, 0);
  ASSERT_TRUE(lines.start_at(fd2, 0));
  ASSERT_TRUE(lines.next(line));
  EXPECT_EQ(line, "short");
  EXPECT_FALSE(lines.next(line));
  EXPECT_TRUE(lines.too_long());
  // start_at began the count again, and the refused line is included: the short line is 1, the
  // long one 2.
  EXPECT_EQ(lines.line_number(), 2);
  ::close(fd);
  ::close(fd2);
}
