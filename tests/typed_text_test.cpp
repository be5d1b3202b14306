// A mapset name typed in a UTF-8 console reaches the files in the maps'
// code page (the header, the MPS, the TDB), and in UTF-8 only where the
// format is UTF-8 (Info.xml, folder names); a character the code page
// cannot hold is refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>

#include "java_check.h"
#include "tool_runner.h"

namespace {

const std::string kTyped = "Forge Z\xC3\xBCrich";  // as a UTF-8 console gives it
const std::string kStored = "Forge Z\xFCrich";     // as code page 1252 holds it

// The bytes of every regular file below `dir` (or of the file itself).
std::string bytes_below(const std::string &dir) {
  std::string all;
  if (std::filesystem::is_regular_file(fs_path(dir))) return read_whole_file(dir);
  for (const auto &entry : std::filesystem::recursive_directory_iterator(fs_path(dir)))
    if (entry.is_regular_file() && entry.path().filename() != "Info.xml") all += read_whole_file(utf8_of(entry.path()));
  return all;
}

size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(TypedText, MapsetNameGoesIntoTheFilesInTheirCodePage) {
  struct Case {
    const char *what;
    std::vector<std::string> args;  // "OUT" stands for the output
    bool output_is_folder;
  };
  std::vector<Case> cases = {
      {"join", {"-j", "-o", "OUT"}, false},
      {"mapset", {"-S", "-o", "OUT"}, true},
      {"bundle", {"-S", "-B", "-o", "OUT"}, true},
      {"edit", {"-w"}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string out = dir.file(c.output_is_folder ? "out" : "out.img");
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(a == "OUT" ? out : a);
    args.insert(args.end(), {"-m", kTyped});
    if (c.args[0] == "-w") {
      write_whole_file(out, read_whole_file(test_data("mapset.img")));
      args.push_back(out);
    } else {
      if (c.output_is_folder) {
        ASSERT_EQ(make_folder(out), 0);
      }
      args.push_back(test_data("mapset.img"));
    }
    ToolResult r = run_tfg(args, "", "C.UTF-8");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string bytes = bytes_below(out);
    EXPECT_GT(count_of(bytes, kStored), 0u);
    EXPECT_EQ(count_of(bytes, "Z\xC3\xBC"), 0u);
  }
}

TEST(TypedText, BundleNamesItsFolderAndInfoXmlInUtf8) {
  TempDir dir;
  ASSERT_EQ(make_folder(dir.file("out")), 0);
  ToolResult r = run_tfg({"-S", "-B", "-m", kTyped, "-o", dir.file("out"), test_data("mapset.img")}, "", "C.UTF-8");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(folder_names(dir.file("out")), std::vector<std::string>{kTyped + ".gmapi"});
  std::string xml = read_whole_file(dir.file("out/" + kTyped + ".gmapi/" + kTyped + ".gmap/Info.xml"));
  EXPECT_EQ(count_of(xml, "<Name>" + kTyped + "</Name>"), 2u) << xml;
}

TEST(TypedText, CharacterTheCodePageLacksIsRefusedAndNothingWritten) {
  TempDir dir;
  std::string edited = dir.file("edited.img");
  std::string original = read_whole_file(test_data("mapset.img"));
  write_whole_file(edited, original);
  const std::string beijing = "Forge \xE5\x8C\x97\xE4\xBA\xAC";
  struct Case {
    std::vector<std::string> args;
    std::string made;  // what must not exist afterwards
  };
  std::vector<Case> cases = {
      {{"-j", "-o", dir.file("j.img"), "-m", beijing, test_data("mapset.img")}, dir.file("j.img")},
      {{"-S", "-B", "-o", dir.path, "-m", beijing, test_data("mapset.img")}, dir.file("Forge \xE5\x8C\x97\xE4\xBA\xAC.gmapi")},
      {{"-w", "-m", beijing, edited}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    ToolResult r = run_tfg(c.args, "", "C.UTF-8");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    if (kTextBytesFollowLocale) {
      EXPECT_NE(r.out.find("\xE5\x8C\x97 (U+5317) of -m has no place in code page 1252"), std::string::npos) << r.out;
    }
    if (!c.made.empty()) {
      EXPECT_FALSE(file_exists_at(c.made));
    }
    EXPECT_TRUE(read_whole_file(edited) == original);
  }
}

TEST(TypedText, LongMapsetNameIsCutToTheFieldWithAWarning) {
  TempDir dir;
  std::string name(60, 'n');
  ToolResult r = run_tfg({"-j", "-o", dir.file("j.img"), "-m", name, test_data("mapset.img")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("== Warning: Mapset name of 60 characters, the field holds 50: the rest is cut."), std::string::npos)
      << r.out;
  std::string bytes = read_whole_file(dir.file("j.img"));
  EXPECT_GT(count_of(bytes, std::string(50, 'n')), 0u);
  EXPECT_EQ(count_of(bytes, std::string(51, 'n')), 0u);
}

// mkgmap, given the same name for tiles in code page 1252, writes the same
// bytes into its TDB and the same UTF-8 name into its Info.xml.
TEST(TypedText, TdbAndInfoXmlHoldTheNameAsMkgmapWritesIt) {
  if (!have_command("mkgmap")) GTEST_SKIP() << "needs mkgmap";
  TempDir dir;
  ASSERT_EQ(make_folder(dir.file("ours")), 0);
  ASSERT_EQ(make_folder(dir.file("theirs")), 0);
  ToolResult r = run_tfg({"-S", "-B", "-f", "1234,1", "-m", kTyped, "-o", dir.file("ours"), test_data("12340001.img")}, "", "C.UTF-8");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  int status = 0;
  std::string log = run_capturing("cd '" + dir.file("theirs") +
                                      "' && LC_ALL=C.UTF-8 mkgmap --gmapi --code-page=1252 --family-id=1234 "
                                      "--product-id=1 --series-name='" + kTyped + "' --family-name='" + kTyped +
                                      "' '" + test_data("12340001.img") + "' 2>&1",
                                  &status);
  ASSERT_EQ(status, 0) << log;
  std::string their_gmap = dir.file("theirs/" + kTyped + ".gmap");
  std::string their_tdb = read_whole_file(their_gmap + "/Product1/osmmap.tdb");
  // The TDB's first record names the series from its ninth byte.
  ASSERT_GT(their_tdb.size(), 9u);
  std::string their_name = their_tdb.substr(9, their_tdb.find('\0', 9) - 9);
  EXPECT_EQ(their_name, kStored);
  std::string our_gmap = dir.file("ours/" + kTyped + ".gmapi/" + kTyped + ".gmap");
  EXPECT_GT(count_of(read_whole_file(our_gmap + "/Product1/mapset.tdb"), their_name + '\0'), 0u);
  std::string their_xml = read_whole_file(their_gmap + "/Info.xml");
  std::string our_xml = read_whole_file(our_gmap + "/Info.xml");
  EXPECT_GT(count_of(their_xml, "<Name>" + kTyped + "</Name>"), 0u);
  EXPECT_GT(count_of(our_xml, "<Name>" + kTyped + "</Name>"), 0u);
}

}  // namespace
