#include <gtest/gtest.h>
#ifndef _WIN32
#include <iconv.h>
#endif

#include "tool_runner.h"

// Expected texts: whole standard output of `tfg -E -?`, `tfg -P -j -?` and so
// on, banner included. Polish ones hold code page 1250 bytes.
static std::string golden(const std::string &name) {
  std::string text = read_whole_file(std::string(TFG_TEST_DATA) + "/../golden/" + name);
  EXPECT_EQ(text.substr(0, kBanner.size()), kBanner) << name;
  return text;
}

#ifndef _WIN32
// The console's character set follows the locale here; on Windows it is the
// console's code page.
static std::string cp1250_to(const std::string &text, const char *codeset) {
  iconv_t cd = iconv_open(codeset, "CP1250");
  if (cd == (iconv_t)-1) return "";
  std::string out(text.size() * 3, 0);
  char *in = const_cast<char *>(text.data());
  size_t in_left = text.size();
  char *out_ptr = out.data();
  size_t out_left = out.size();
  size_t done = iconv(cd, &in, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (done == (size_t)-1) return "";
  out.resize(out.size() - out_left);
  return out;
}

static std::string cp1250_to_utf8(const std::string &text) { return cp1250_to(text, "UTF-8"); }
#endif

struct UsageCase {
  std::vector<std::string> args;
  std::string golden_name;
  std::string before;  // printed between the banner and the usage text
  std::string after;   // printed behind the usage text
  int exit_code;
};

TEST(Usage, WholeOutputMatchesTheExpectedText) {
  const UsageCase cases[] = {
      {{"-E", "-?"}, "help_en.txt", "", "", 1},
      {{"-P", "-?"}, "help_pl.txt", "", "", 1},
      {{"-E", "-j", "-?"}, "usage_join_en.txt", "", "", 1},
      {{"-P", "-j", "-?"}, "usage_join_pl.txt", "", "", 1},
      {{"-E", "-S", "-?"}, "usage_mapsource_en.txt", "", "", 1},
      {{"-P", "-S", "-?"}, "usage_mapsource_pl.txt", "", "", 1},
      {{"-E", "-s", "-?"}, "usage_split_en.txt", "", "", 1},
      {{"-P", "-s", "-?"}, "usage_split_pl.txt", "", "", 1},
      {{"-E", "-G", "-?"}, "usage_families_en.txt", "", "", 1},
      {{"-P", "-G", "-?"}, "usage_families_pl.txt", "", "", 1},
      {{"-E", "-g", "-?"}, "usage_subfiles_en.txt", "", "", 1},
      {{"-P", "-g", "-?"}, "usage_subfiles_pl.txt", "", "", 1},
      {{"-E", "-k", "-?"}, "usage_empty_en.txt", "", "", 1},
      {{"-P", "-k", "-?"}, "usage_empty_pl.txt", "", "", 1},
      {{"-E", "-w", "-?"}, "usage_write_en.txt", "", "", 1},
      {{"-P", "-w", "-?"}, "usage_write_pl.txt", "", "", 1},
      {{"-E", "-K", "-?"}, "usage_check_en.txt", "", "", 1},
      {{"-P", "-K", "-?"}, "usage_check_pl.txt", "", "", 1},
      {{"-E", "-K", "-l"}, "usage_en.txt", "", "Map count missing, opion -l.\n", 1},
      {{"-E", "-w", "-F"}, "usage_en.txt", "", "ID missing, opion -F.\n", 1},
      // The form the general usage itself suggests.
      {{"-E", "-j?"}, "usage_join_en.txt", "", "", 1},
      // No input file: the general usage, without option descriptions.
      {{"-E", "-v"}, "usage_en.txt", "", "Input files missing.\n", 3},
      {{"-P", "-v"}, "usage_pl.txt", "", "Brak plikow wejsciowych.\n", 3},
      // Errors: the message first, then the usage of the command in force.
      {{"-E", "-o", "x", "-j", "a"}, "usage_en.txt", "Wrong command -o\n", "", 1},
      {{"-E", "-j", "-s", "a"}, "usage_join_en.txt", "Wrong option -s for command -j\n", "", 1},
      {{"-P", "-j", "-s", "a"}, "usage_join_pl.txt", "Z\xb3" "a opcja -s dla komendy -j\n", "", 1},
      // Missing values: the usage first, then the message.
      {{"-E", "-k", "-o"}, "usage_empty_en.txt", "", "Name missing, opion -o.\n", 1},
      {{"-E", "-j", "-b"}, "usage_en.txt", "", "Size missing, opion -b.\n", 1},
  };
  for (const UsageCase &c : cases) {
    if (!kTextBytesFollowLocale && c.args[0] == "-P") continue;
    std::string text = golden(c.golden_name);
    ASSERT_GT(text.size(), kBanner.size()) << c.golden_name;
    std::string expected = kBanner + c.before + text.substr(kBanner.size()) + c.after;
    ToolResult r = run_tfg(c.args);
    std::string shown;
    for (const std::string &a : c.args) shown += a + " ";
    EXPECT_EQ(r.out, expected) << shown;
    EXPECT_EQ(r.exit_code, c.exit_code) << shown;
    EXPECT_EQ(r.err, "") << shown;
  }
}

// --help and --version answer and end with 0; "--" ends the options, so that
// a file whose name starts with '-' can be given.
TEST(Usage, LongOptionsAnswerAndDoubleDashEndsTheOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string golden_name;  // the text after the banner; none: the banner alone
  } cases[] = {
      {{"-E", "--help"}, "help_en.txt"},
      {{"-E", "-j", "--help"}, "usage_join_en.txt"},
      {{"-E", "-K", "--help"}, "usage_check_en.txt"},
      {{"--version"}, ""},
      {{"-E", "-j", "--version", "-o", "x.img", "a.img"}, ""},
  };
  for (const Case &c : cases) {
    ToolResult r = run_tfg(c.args);
    std::string expected = c.golden_name.empty() ? kBanner : golden(c.golden_name);
    EXPECT_EQ(r.out, expected) << c.args.back();
    EXPECT_EQ(r.exit_code, 0) << c.args.back();
  }
  TempDir dir;
  write_whole_file(dir.file("-x.img"), read_whole_file(test_data("12340001.img")));
  ToolResult listed = run_tfg({"-E", "-i", "--", "-x.img"}, dir.path);
  EXPECT_EQ(listed.exit_code, 0) << listed.out;
  EXPECT_NE(listed.out.find("File:\t\t-x.img, length 15872\n"), std::string::npos) << listed.out;
  // After "--" even "--help" is a file's name.
  ToolResult named = run_tfg({"-E", "-i", "--", "--help"}, dir.path);
  EXPECT_EQ(named.exit_code, 2) << named.out;
  EXPECT_EQ(run_tfg({"-E", "-i", "-x.img"}, dir.path).exit_code, 1) << "without \"--\" it is an option";
}

#ifndef _WIN32
TEST(Usage, PolishOnUtf8ConsoleComesOutAsUtf8) {
  std::string expected = cp1250_to_utf8(golden("help_pl.txt"));
  ASSERT_NE(expected, "");
  ToolResult r = run_tfg({"-P", "-?"}, "", "C.UTF-8");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_code, 1);
}

// Started without arguments from a terminal: the general usage in the
// language of the locale, and the run ends at once, never waiting for a key
// (standard input holds one, which must stay unread).
TEST(Usage, NoArgumentsPrintTheUsageAndEnd) {
  struct NoArgumentCase {
    std::string locale;
    std::string golden_name;
    const char *codeset;  // of the console; none: the stored code page 1250 bytes
  };
  // The language and the console's character set follow the locale's name
  // even where that locale is not installed (pl_PL alone means ISO-8859-2).
  const NoArgumentCase cases[] = {
      {"C", "usage_en.txt", nullptr},
      {"pl_PL", "usage_pl.txt", "ISO-8859-2"},
      {"pl_PL.ISO-8859-2", "usage_pl.txt", "ISO-8859-2"},
      {"pl_PL.UTF-8", "usage_pl.txt", "UTF-8"},
  };
  for (const NoArgumentCase &c : cases) {
    ToolResult r = run_tfg({}, "", c.locale, "\n", 20);
    std::string out = golden(c.golden_name), err;
    if (c.codeset != nullptr) out = cp1250_to(out, c.codeset);
    EXPECT_EQ(r.out, out) << c.locale;
    EXPECT_EQ(r.err, err) << c.locale;
    EXPECT_EQ(r.exit_code, 1) << c.locale;
  }
}
#endif
