/*
 * Drives the command-line parser in-process and checks what it sets, prints and returns. parse()
 * prepends the program name, resets the one shared Options, captures stdout and walks the returned
 * input list into names. The tests then read the shared Options, or match the result and the first
 * or last printed line. List-file tests write files to temporary directories and check how their
 * lines become input names in place of the -@ option.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/options.h"
#include "img/model.h"
#include "msg/message.h"
#include "tool_runner.h"

namespace {

// What one parse returned: its result, everything it printed to stdout, and the input names in
// list order.
struct Parsed {
  int result;
  std::string printed;
  std::vector<std::string> inputs;
};

// What the last parse read.
Options &parsed_options() {
  // One Options serves all parses, so case predicates holding a reference to it read whatever the
  // latest parse set; parse resets it before each use.
  static Options options;
  return options;
}

Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tfg");
  std::vector<char *> argv;
  // The parser keeps pointers into argv, as the tool does with its own.
  static std::vector<std::vector<std::string>> kept;
  kept.push_back(args);
  for (std::string &a : kept.back()) argv.push_back(a.data());
  argv.push_back(nullptr);
  reset_options(&parsed_options());
  // A case with -P switches the language for later parses, so English is restored every time.
  g_english = true;
  InputFile *head = nullptr;
  testing::internal::CaptureStdout();
  int result = parse_command_line((int)kept.back().size(), argv.data(), &parsed_options(), &head);
  // Flushed before the capture ends so that buffered output is not lost.
  fflush(stdout);
  Parsed parsed{result, testing::internal::GetCapturedStdout(), {}};
  // Records and list-file names stay allocated, as in the tool.
  static auto *records = new std::vector<InputFile *>;  // never destroyed: stays reachable
  // The input list is walked once for its names, and its records are kept reachable afterwards.
  for (InputFile *f = head; f != nullptr; f = f->next) {
    parsed.inputs.push_back(f->name);
    records->push_back(f);
  }
  return parsed;
}

// Drops one trailing newline and returns what follows the last remaining one, or all of it:
// "usage\nMultiple option -b.\n" gives "Multiple option -b.".
std::string last_line(const std::string &text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

// Returns the text up to the first newline, or all of it when there is none.
std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

}  // namespace

// Accepted command lines and what they set.
TEST(Options, AcceptedValues) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool()> holds;
  };
  const Options &o = parsed_options();
  // Letters combine and take their values in order, as -jo and -ob show, and an option's value is
  // taken even when it looks like an option, as with -o -v. The -y cases fit typ_correction adding
  // 1, 2 and 4 for a given family, product and code page, with 0 counting as not given. The -c
  // cases fit presence 3 for a version number and 4 for the flag.
  const Case cases[] = {
      {{"-i", "-v", "-j", "-o", "out.img", "a.img"}, [&] { return o.join && o.information && o.verbose; }},
      {{"-jo", "out.img", "a.img"}, [&] { return o.join && std::string(o.output_name) == "out.img"; }},
      {{"-j", "-ob", "out.img", "8", "a"}, [&] { return std::string(o.output_name) == "out.img" && o.block_size == 8; }},
      {{"-j", "-b", "1024", "a"}, [&] { return o.block_size == 1024; }},
      {{"-w", "-p", " 7", "a"}, [&] { return o.priority == 7; }},
      {{"-w", "-p", "255", "-p", "3", "a"}, [&] { return o.priority == 3; }},
      {{"-j", "-f", "1234", "a"}, [&] { return o.family_id == 1234 && o.product_id == 1 && o.product_ids_given == IdsGiven::family; }},
      {{"-j", "-f", "12,34", "a"}, [&] { return o.family_id == 12 && o.product_id == 34 && o.product_ids_given == IdsGiven::family_and_product; }},
      {{"-w", "-y", "0,0,1250", "a"}, [&] { return o.typ_correction == 4 && o.typ_code_page == 1250; }},
      {{"-w", "-y", "0,7", "a"}, [&] { return o.typ_correction == 2 && o.typ_product_id == 7; }},
      {{"-w", "-y", "9", "a"}, [&] { return o.typ_correction == 1 && o.typ_family_id == 9 && o.typ_product_id == 1; }},
      {{"-w", "-y", "9,8,7", "a"}, [&] { return o.typ_correction == 7; }},
      {{"-j", "-c", ".,1", "a"}, [&] { return o.version.presence == 4 && o.version.mapsource_flag == 1; }},
      {{"-j", "-c", "4.2", "a"}, [&] { return o.version.presence == 3 && o.version.major == 4 && o.version.minor == 2; }},
      {{"-w", "-c", "4.2,1", "a"}, [&] { return o.version.presence == 7 && o.version.mapsource_flag == 1; }},
      {{"-w", "-e", "+00012345", "a"}, [&] { return o.map_id_mode == MapIdChange::add && o.new_map_id == 12345; }},
      {{"-w", "-e", "-5", "a"}, [&] { return o.map_id_mode == MapIdChange::subtract && o.new_map_id == 5; }},
      {{"-w", "-e", "99999999", "a"}, [&] { return o.map_id_mode == MapIdChange::consecutive && o.new_map_id == 99999999; }},
      {{"-S", "-n", "c:name", "a"}, [&] { return std::string(o.mapset_files_name) == "c:name"; }},
      {{"-S", "a"}, [&] { return std::string(o.mapset_files_name) == "mapset" && o.split_kind == SplitKind::mapsource && o.mapsource_split; }},
      {{"-S", "-n", "", "a"}, [&] { return std::string(o.mapset_files_name) == "mapset"; }},
      {{"-S", "-c", "1250", "-L", "a"}, [&] {
         return o.mapset_code_page == 1250 && o.area_limit && o.limit && o.latitude_south == -4171002 &&
                o.longitude_east == 8318702;
       }},
      {{"-S", "-l", "-q", "-r", "-3", "a"}, [&] { return o.limit && !o.area_limit && o.empty_dem && o.marine_tdb && o.tdb_version3; }},
      {{"-w", "-L", "-l", "-1", "a"}, [&] { return o.label_case == LabelCase::words; }},
      {{"-w", "-t", "-n", "-h", "a"}, [&] { return o.transparency == Transparency::opaque && o.refresh_header_date; }},
      {{"-j", "-q", "-h", "-x", "-z", "-a", "a"}, [&] {
         return o.drop_dem && o.drop_routing && o.short_header && o.no_mps && o.nt_conversion && o.use_other_data;
       }},
      {{"-s", "-x", "-t", "a"}, [&] { return o.typ_files_only && o.split_list && o.split_kind == SplitKind::maps; }},
      {{"-G", "a"}, [&] { return o.split_kind == SplitKind::families && o.split_by_family; }},
      {{"-g", "a"}, [&] { return o.split_kind == SplitKind::subfiles && o.split_into_subfiles; }},
      {{"-k", "a"}, [&] { return o.split_kind == SplitKind::empty_maps && o.empty_maps; }},
      {{"-", "-P", "-j", "a"}, [&] { return !g_english; }},
      {{"-j", "-m", "", "a"}, [&] { return o.mapset_name != nullptr && o.mapset_name[0] == 0; }},
      {{"-j", "-o", "-v", "a"}, [&] { return std::string(o.output_name) == "-v" && !o.verbose; }},
  };
  // Each line must parse with result 0 and satisfy its predicate. Its last argument must come out
  // as the last input, so no option swallowed it.
  for (const Case &c : cases) {
    Parsed p = parse(c.args);
    std::string joined;
    for (const std::string &a : c.args) joined += a + " ";
    EXPECT_EQ(p.result, 0) << joined << p.printed;
    EXPECT_TRUE(c.holds()) << joined;
    EXPECT_EQ(p.inputs.back(), c.args.back()) << joined;
  }
}

// Refused command lines: the result and the message.
TEST(Options, RefusedValues) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool usage_before;  // the message is the last line, after a usage
  };
  // Values out of range, malformed or repeated: " 7" is accepted above, but "7 ", an empty value
  // and twenty digits are refused. Cases marked usage_before expect the message after a usage.
  const Case cases[] = {
      {{"-o", "out.img", "-j", "a"}, "Wrong command -o", false},
      {{"-j", "-s", "a"}, "Wrong option -s for command -j", false},
      {{"-j", "-j", "a"}, "Wrong option -j for command -j", false},
      {{"-j", "-b", "3", "a"}, "Wrong block size 3.", false},
      {{"-j", "-b", "2048", "a"}, "Wrong block size 2048.", false},
      {{"-j", "-b", "0", "a"}, "Wrong block size 0.", false},
      {{"-j", "-b", "8", "-b", "8", "a"}, "Multiple option -b.", true},
      {{"-j", "-b"}, "Size missing, opion -b.", true},
      {{"-w", "-p", "7x", "a"}, "Wrong priority 7x.", false},
      {{"-w", "-p", "256", "a"}, "Wrong priority 256.", false},
      {{"-w", "-p", "7 ", "a"}, "Wrong priority 7 .", false},
      {{"-w", "-p", "", "a"}, "Wrong priority .", false},
      {{"-w", "-p", "-1", "a"}, "Wrong priority -1.", false},
      {{"-w", "-p", "99999999999999999999", "a"}, "Wrong priority 99999999999999999999.", false},
      {{"-w", "-p", "1", "-p", "2", "a"}, "Multiple option -p.", true},
      {{"-w", "-p"}, "Priority missing, opion -p.", true},
      {{"-j", "-f", "1234;5", "a"}, "Wrong Family ID or Product ID.", false},
      {{"-j", "-f", "65536", "a"}, "Wrong Family ID.", false},
      {{"-j", "-f", "1,65536", "a"}, "Wrong Family ID or Product ID.", false},
      {{"-j", "-f", "", "a"}, "Wrong Family ID or Product ID.", false},
      {{"-j", "-f", "1", "-f", "2", "a"}, "Multiple option -f.", true},
      {{"-j", "-f"}, "ID missing, opion -f.", true},
      {{"-w", "-y", "12,", "a"}, "Wrong parameters for TYP file.", false},
      {{"-w", "-y", "1;2", "a"}, "Wrong parameters for TYP file.", false},
      {{"-w", "-y", "1,2,3,4", "a"}, "Wrong parameters for TYP file.", false},
      {{"-w", "-y", "70000", "a"}, "Wrong Family ID.", false},
      {{"-w", "-y", "1,70000", "a"}, "Wrong Family ID or Product ID.", false},
      {{"-w", "-y", "1,2,70000", "a"}, "Wrong CodePage.", false},
      {{"-w", "-x", "-y", "1", "a"}, "Excluding options -x and -y.", true},
      {{"-w", "-y", "1", "-x", "a"}, "Excluding options -x and -y.", true},
      {{"-w", "-y", "1", "-y", "2", "a"}, "Multiple option -y.", true},
      {{"-j", "-c", "4,2", "a"}, "Wrong version number.", false},
      {{"-j", "-c", "4", "a"}, "Wrong version number.", false},
      {{"-j", "-c", "256.1", "a"}, "Wrong version number.", false},
      {{"-j", "-c", ".,256", "a"}, "Wrong version number.", false},
      {{"-j", "-c", "1.1", "-c", "1.2", "a"}, "Multiple option -c.", true},
      {{"-j", "-c"}, "Version number missing, opion -c.", true},
      {{"-S", "-c", "65536", "a"}, "Wrong CodePage 65536.", false},
      {{"-S", "-c", "1250", "-c", "1", "a"}, "Multiple option -c.", true},
      {{"-S", "-c"}, "CodePage missing, opion -c.", true},
      {{"-w", "-e", "0", "a"}, "Wrong map ID number 0.", false},
      {{"-w", "-e", "100000000", "a"}, "Wrong map ID number 100000000.", false},
      {{"-w", "-e", "+x", "a"}, "Wrong map ID number x.", false},
      {{"-w", "-e", "1", "-e", "2", "a"}, "Multiple option -e.", true},
      {{"-w", "-e"}, "ID number missing, opion -e.", true},
      {{"-S", "-n", "my/name", "a"}, "Wrong charactes in file name: my/name", true},
      {{"-S", "-n", "a\tb", "a"}, "Wrong charactes in file name: a\tb", true},
      {{"-S", "-n", "x", "-n", "y", "a"}, "Multiple option -n.", true},
      {{"-S", "-n"}, "Name missing, opion -n.", true},
      {{"-j", "-m", "x", "-m", "y", "a"}, "Multiple option -m.", true},
      {{"-j", "-m"}, "Name missing, opion -m.", true},
      {{"-j", "-o", "x", "-o", "y", "a"}, "Multiple option -o.", true},
      {{"-k", "-o"}, "Name missing, opion -o.", true},
      {{"-@"}, "File list missing, opion -@.", true},
      {{"-@", "/nonexistent/list"}, "File list open error, file: /nonexistent/list.", false},
#ifdef _WIN32
      {{"-@", "/"}, "File list open error, file: /.", false},  // a folder does not open as a file there
#else
      {{"-@", "/"}, "File list read error, file: /.", false},
#endif
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.args);
    std::string joined;
    for (const std::string &a : c.args) joined += a + " ";
    // Every refusal returns 1. A message that follows the usage must be the last line, with more
    // than five newlines printed in all; otherwise the message must be the first printed line.
    EXPECT_EQ(p.result, 1) << joined;
    if (c.usage_before) {
      EXPECT_EQ(last_line(p.printed), c.message) << joined;
      EXPECT_GT(std::count(p.printed.begin(), p.printed.end(), '\n'), 5) << joined;
    } else {
      EXPECT_EQ(first_line(p.printed), c.message) << joined;
    }
  }
}

// A letter refused before any command shows the general usage, after a
// command that command's usage; -o's own mistakes show the command's usage.
TEST(Options, UsageFollowsTheCurrentCommand) {
  // -s after -j prints -j's usage, not the general one, and -o with no name after -k prints -k's.
  // An -o before any command gets the general usage.
  Parsed refused = parse({"-j", "-s", "a"});
  EXPECT_EQ(refused.printed.find("usage:"), std::string::npos);
  EXPECT_NE(refused.printed.find("Join maps (-j):"), std::string::npos);
  Parsed o_missing = parse({"-k", "-o"});
  EXPECT_EQ(o_missing.printed.find("usage:"), std::string::npos);
  EXPECT_NE(o_missing.printed.find("Split into empty maps (-k):"), std::string::npos);
  Parsed before = parse({"-o", "x"});
  EXPECT_NE(before.printed.find("usage:"), std::string::npos);
}

TEST(Options, ListFileNamesStandWhereTheOptionStands) {
  std::string dir = make_temp_dir();
  std::string long_name(5000, 'n');
  // Blank and whitespace-only lines are skipped, and tabs, spaces and a CR around names are
  // trimmed. The line of two control bytes gives no name, and the list's names sit between
  // first.img and last.img.
  std::string list = "\n   \n\tsecond.img\t \r\n" + long_name + "\n  third.img\n\x01\x02\n";
  write_whole_file(dir + "/list.txt", list);
  Parsed p = parse({"-i", "first.img", "-@", dir + "/list.txt", "last.img"});
  ASSERT_EQ(p.result, 0) << p.printed;
  // A line longer than the 1199-byte buffer arrives in pieces.
  std::vector<std::string> expected = {"first.img",          "second.img",          long_name.substr(0, 1199),
                                       long_name.substr(1199, 1199), long_name.substr(2398, 1199),
                                       long_name.substr(3597, 1199), long_name.substr(4796),
                                       "third.img",          "last.img"};
  EXPECT_EQ(p.inputs, expected);

  write_whole_file(dir + "/garbage.txt", std::string("\xff\xfe\x00zz\x80\n", 7));
  // The zero byte ends the only name after its first two bytes, and the rest of that line yields
  // nothing; the parse still succeeds.
  Parsed garbage = parse({"-@", dir + "/garbage.txt"});
  EXPECT_EQ(garbage.result, 0);
  EXPECT_EQ(garbage.inputs, std::vector<std::string>{"\xff\xfe"});
}

TEST(Options, ListFileByteOrderMarkIsNoPartOfTheFirstName) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string list;
    std::vector<std::string> inputs;
  } cases[] = {
      {bom + "first.img\r\nsecond.img\r\n", {"first.img", "second.img"}},
      {bom + "  first.img\n", {"first.img"}},
      {bom + "\r\n\r\nfirst.img\n", {"first.img"}},
      {bom, {}},
      // Only the very first bytes of the file can be a mark.
      {"first.img\n" + bom + "second.img\n", {"first.img", bom + "second.img"}},
      {"\xEF\xBB" "first.img\n", {"\xEF\xBB" "first.img"}},
  };
  for (const Case &c : cases) {
    std::string dir = make_temp_dir();
    write_whole_file(dir + "/list.txt", c.list);
    Parsed p = parse({"-i", "-@", dir + "/list.txt"});
    EXPECT_EQ(p.result, 0) << p.printed;
    EXPECT_EQ(p.inputs, c.inputs) << c.list;
  }
}

TEST(Options, VerboseEchoesLaterInputNames) {
  // -v echoes only names given after it, so a.img is not echoed.
  Parsed p = parse({"a.img", "-v", "b.img"});
  EXPECT_EQ(p.printed, "Input file: b.img.\n");
}

TEST(Options, FileNameCheck) {
  // Slash, backslash, double quote, wildcards and control bytes are refused; colon, angle
  // brackets, bar and high bytes pass.
  for (const char *bad : {"a/b", "a\\b", "a\"b", "a*b", "a?b", "a\x1f"}) EXPECT_TRUE(has_bad_file_name_character(bad)) << bad;
  for (const char *good : {"c:name", "a<b>|", "\xe9t\xe9", "plain"}) EXPECT_FALSE(has_bad_file_name_character(good)) << good;
}

// Language letters act where they stand.
TEST(Options, LanguageLettersActInOrder) {
  if (kTextBytesFollowLocale) {
    // With -E then -P the message comes out in Polish, and with -P then -E in English, so the last
    // language letter before the error decides.
    EXPECT_EQ(last_line(parse({"-E", "-P", "-j", "-b", "3"}).printed), polish_text("Zły rozmiar bloku 3."));
  }
  EXPECT_EQ(first_line(parse({"-P", "-E", "-j", "-b", "3"}).printed), "Wrong block size 3.");
  // Run as the tool in the C locale, -P still gives exit code 1, and the output is the banner
  // followed by the Polish message compared as raw bytes.
  ToolResult r = run_tfg({"-P", "-j", "-b", "3"}, "", "C");
  EXPECT_EQ(r.exit_code, 1);
  if (kTextBytesFollowLocale) {
    EXPECT_EQ(r.out, kBanner + "Z\xb3y rozmiar bloku 3.\n");
  }
}
