// The split by Family ID (-G), into subfiles (-g) and into empty maps (-k).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "split_helpers.h"

namespace {

// Builds a 300-byte TYP subfile whose header carries the given family ID at 0x2F and the value 1
// at 0x31. The split places it by this header field, so the TYP named I0000064 lands in
// FAM_0100.img.
std::vector<uint8_t> typ_of_family(uint16_t family_id) {
  std::vector<uint8_t> d = common_header_subfile("TYP", 0x9C, 300);
  fixture_put16(d, 0x2F, family_id);
  fixture_put16(d, 0x31, 1);
  return d;
}

// Each map record gives product ID, family ID, map number, mapset and description in that order.
// The third record uses product 7 and family 12345, which checks that a five-digit family is
// neither truncated nor padded in the output name.
const std::string kOwnRecord1 = s_map_record(1, 100, 11110001, "Set", "Map one");
const std::string kOwnRecord2 = s_map_record(1, 200, 22220002, "Set", "Map two");
const std::string kOwnRecord3 = s_map_record(7, 12345, 33330003, "Set", "Map three");
// Its own record names family 100; its TRE data say 200.
const std::string kOwnRecord4 = s_map_record(1, 100, 44440004, "Set", "Map four");
// A record of a type the split does not rewrite; every family's MPS must end with it unchanged.
const std::string kOtherRecord = s_record('X', "abc");

// Three families named by 'F' records (100 twice), maps bound to them by
// their own 'L' records, a TYP by its header, and one map of no family.
FixtureLayout two_family_layout() {
  // Family 100 is named twice, and the expected output uses "Family A" with product 1, so the
  // first 'F' record for a family wins. The 'V' record "Old" and the 'P' record are not copied as
  // they are; each output gets its own family's name and IDs instead.
  std::string mps = kOwnRecord1 + kOwnRecord2 + kOwnRecord3 + kOwnRecord4 + s_record('F', s_put16(1) + s_put16(100) + s_text("Family A")) +
                    s_record('F', s_put16(1) + s_put16(200) + s_text("Family B")) +
                    s_record('F', s_put16(2) + s_put16(100) + s_text("Family A two")) +
                    s_record('F', s_put16(7) + s_put16(12345) + s_text("Big")) + s_record('V', s_text("Old") + '\0') +
                    s_record('P', s_put16(1) + s_put16(100) + std::string(6, '\0')) + kOtherRecord;
  FixtureLayout layout;
  // Map 44440004 ends up in FAM_0100 although its TRE says 200, so its own 'L' record outranks the
  // TRE. Map 33330003 has only a TRE and still goes to its family. LOOSE ZZZ belongs to no family
  // and is the one reported as unused.
  layout.subfiles = {
      {"11110001", "TRE", tre_subfile(11110001, kThreeLevels)},
      {"11110001", "RGN", typed_subfile("RGN", 700, 1)},
      {"22220002", "TRE", tre_subfile(22220002, kThreeLevels)},
      {"22220002", "RGN", typed_subfile("RGN", 800, 2)},
      {"33330003", "TRE", tre_subfile(33330003, kThreeLevels)},
      {"44440004", "TRE", tre_of_family(44440004, 200, 3)},
      {"55550005", "TRE", tre_of_family(55550005, 200, 3)},  // no record of its own: the TRE decides
      {"I0000064", "TYP", typ_of_family(100)},
      {"LOOSE   ", "ZZZ", plain_subfile(50, 3)},
      {"MAPSOURC", "MPS", s_bytes(mps)},
  };
  return layout;
}

// Returns an empty list when the container has no MAPSOURCMPS entry, so a missing MPS fails the
// comparison instead of dereferencing null.
std::vector<std::string> mps_in(const ImgLayout &img) {
  const ImgEntry *e = find_entry(img, "MAPSOURCMPS");
  return e == nullptr ? std::vector<std::string>{} : mps_records(entry_data(img, *e));
}

// Joins the 20 header bytes at 0x49..0x5C with the 30 bytes at 0x65..0x82 into one 50-character
// description. For "Big" the expected value is "Big" followed by 47 spaces.
std::string description_of(const ImgLayout &img) {
  return std::string(img.bytes.begin() + 0x49, img.bytes.begin() + 0x5D) +
         std::string(img.bytes.begin() + 0x65, img.bytes.begin() + 0x83);
}

}  // namespace

TEST(SplitFamily, EachFamilyGetsItsContainerAndUnusedMapsAreReported) {
  SplitDir dir;
  FixtureLayout layout = two_family_layout();
  std::string input = write_container(dir, "in.img", layout);
  std::string out = dir.file("out");
  ASSERT_EQ(make_folder(out), 0);
  ToolResult r = run_tfg({"-E", "-G", "-o", out, input});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Each family container prints these seven group lines and then the two lines in finish, so the
  // expected text repeats them once for each of the three families.
  std::string groups =
      "Writing: indexes\nWriting: data MD2\nWriting: data TRF\nWriting: data TYP\nWriting: data MMR\n"
      "Writing: maps NT\nWriting: maps MPC\n";
  std::string finish = "Writing: data MAPSOURC.MPS\nWriting: header\n";
  EXPECT_EQ(r.out, kBanner + "Split file " + input + " into mapsets.\n" + groups + finish + groups + finish + groups +
                       finish +
                       "== Warning: not all maps were used.\n"
                       "== Unused map LOOSE     ? .\n"
                       "\nThere were warnings, result can be faulty.\n");
  // The family ID is zero-padded to four digits, so 100 becomes 0100, while 12345 keeps all five
  // digits.
  EXPECT_EQ(folder_set(out), (std::set<std::string>{"FAM_0100.img", "FAM_0200.img", "FAM_12345.img"}));

  auto in = subfiles_of(input);
  struct Expected {
    const char *file;
    std::vector<std::string> names;
    std::string name;
    uint16_t product_id, family_id;
    std::vector<std::string> map_records;
  };
  // The expected order is the family's TYP first, then its maps in input order, with the MPS last.
  // Map 55550005 has no record of its own, so a record is made for it: product 3 and family 200
  // from its TRE, the family name as mapset, and "Fixture" as description.
  const Expected families[] = {
      {"FAM_0100.img",
       {"I0000064TYP", "11110001TRE", "11110001RGN", "44440004TRE", "MAPSOURCMPS"},
       "Family A",
       1,
       100,
       {kOwnRecord1, kOwnRecord4}},
      {"FAM_0200.img",
       {"22220002TRE", "22220002RGN", "55550005TRE", "MAPSOURCMPS"},
       "Family B",
       1,
       200,
       {kOwnRecord2, s_map_record(3, 200, 55550005, "Family B", "Fixture")}},
      {"FAM_12345.img", {"33330003TRE", "MAPSOURCMPS"}, "Big", 7, 12345, {kOwnRecord3}},
  };
  for (const Expected &f : families) {
    SCOPED_TRACE(f.file);
    ImgLayout img = read_layout(bytes_of_file(out + "/" + f.file));
    expect_sound_container(img);
    EXPECT_EQ(entry_names(img), f.names);
    for (const ImgEntry &e : img.subfiles)
      if (e.name != "MAPSOURCMPS") {
        // Only the MPS is rebuilt; every other subfile must match the input byte for byte.
        EXPECT_TRUE(entry_data(img, e) == in.at(e.name)) << e.name;
      }
    // Two 16-bit little-endian values, product first: product 7, family 12345 gives 07 00 39 30.
    std::string ids = s_put16(f.product_id) + s_put16(f.family_id);
    std::vector<std::string> records = f.map_records;
    // After the family's map records come the renamed 'V', this family's 'P' and a single 'F',
    // then the untouched 'X'. The second 'F' for family 100 and the 'F' records of other families
    // are dropped.
    for (const std::string &r : {s_record('V', s_text(f.name) + '\0'), s_record('P', ids + std::string(6, '\0')),
                                 s_record('F', ids + s_text(f.name)), kOtherRecord})
      records.push_back(r);
    EXPECT_EQ(mps_in(img), records);
    EXPECT_EQ(description_of(img), (f.name + std::string(50, ' ')).substr(0, 50));
  }

  // A second run writes nothing and says so for every family.
  std::string before = read_whole_file(out + "/FAM_0100.img");
  ToolResult again = run_tfg({"-E", "-G", "-o", out, input});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  for (const char *name : {"FAM_0100.img", "FAM_0200.img", "FAM_12345.img"})
    EXPECT_TRUE(has_text(again.out, "Output file already exist, file " + out + "/" + name + ".\n")) << name;
  // An existing output is not overwritten; its bytes must be the same as before the second run.
  EXPECT_EQ(read_whole_file(out + "/FAM_0100.img"), before);
  EXPECT_EQ(folder_set(out).size(), 3u);
}

// Left alone, but not in silence: a run that wrote nothing says why.
TEST(SplitFamily, InputsWithoutProductRecordsAreLeftAloneAndSaySo) {
  SplitDir dir;
  FixtureLayout layout;
  layout.subfiles = {{"11110001", "TRE", tre_subfile(11110001, kThreeLevels)}};
  std::string input = write_container(dir, "in.img", layout);
  std::string typ = test_data("sample.typ");
  // Neither input has Family ID records: the container has only a TRE, and the sample TYP file is
  // given as a second input. Each gets its own message.
  ToolResult r = run_tfg({"-E", "-G", "-o", dir.path, input, typ});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "File " + input + " has no Family ID records, not split.\n" + "File " + typ +
                       " has no Family ID records, not split.\n");
  // Nothing was written, so only the input remains in the folder.
  EXPECT_EQ(folder_set(dir.path), (std::set<std::string>{"in.img"}));

  ToolResult p = run_tfg({"-P", "-G", "-o", dir.path, input}, "", "C.UTF-8");
  EXPECT_EQ(p.exit_code, 0);
  // The Polish text is compared only where the message bytes depend on the locale.
  if (kTextBytesFollowLocale) {
    EXPECT_EQ(p.out, kBanner + "Plik " + input + " nie ma rekordów Family ID, nie został podzielony.\n");
  }
}

TEST(SplitSubfiles, EverySubfileBecomesNameDotTypeByteForByte) {
  SplitDir dir;
  ImgLayout input = read_layout(bytes_of_file(test_data("mapset.img")));
  ToolResult r = run_tfg({"-E", "-g", "-t", "-v", "-o", dir.path, test_data("mapset.img")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string list, lines;
  std::set<std::string> expected = {"split.lst"};
  for (const ImgEntry &e : input.subfiles) {
    // An entry name has 11 characters: an 8-character base and a 3-character type, both stripped
    // of trailing spaces. For example "ABC     RGN" becomes ABC.RGN. The base keeps at least one
    // character, so a base of all spaces is cut to a single space.
    std::string type = e.name.substr(8);
    while (!type.empty() && type.back() == ' ') type.pop_back();
    std::string base = e.name.substr(0, 8);
    while (base.size() > 1 && base.back() == ' ') base.pop_back();
    std::string name = base + "." + type;
    expected.insert(name);
    list += name + "\n";
    char line[96];
    // %9u right-aligns the size in nine columns, matching the tool's verbose line.
    snprintf(line, sizeof line, "Write subfile %s, len. %9u\n", name.c_str(), e.size);
    lines += line;
    EXPECT_TRUE(bytes_of_file(dir.file(name)) == entry_data(input, e)) << name;
  }
  EXPECT_EQ(folder_set(dir.path), expected);
  EXPECT_EQ(read_whole_file(dir.file("split.lst")), list);
  EXPECT_EQ(r.out, kBanner + "Input file: " + test_data("mapset.img") + ".\nOutput path: " + dir.path +
                       "\nCreating file split.lst\n" + lines);

  // The rerun omits -t and -v. Each existing file is reported, and the loop below checks that none
  // of them changed.
  ToolResult again = run_tfg({"-E", "-g", "-o", dir.path, test_data("mapset.img")});
  EXPECT_EQ(again.exit_code, 0);
  for (const std::string &name : expected)
    if (name != "split.lst") {
      EXPECT_TRUE(has_text(again.out, "Output file already exist, file " + dir.file(name) + ".\n")) << name;
    }
  for (const ImgEntry &e : input.subfiles) {
    std::string type = e.name.substr(8);
    while (!type.empty() && type.back() == ' ') type.pop_back();
    std::string base = e.name.substr(0, 8);
    while (base.size() > 1 && base.back() == ' ') base.pop_back();
    EXPECT_TRUE(bytes_of_file(dir.file(base + "." + type)) == entry_data(input, e));
  }
}

TEST(EmptyMaps, LevelsZoomsAndBoundsOfEachMap) {
  SplitDir dir;
  Bounds pole;
  pole.north = 0x400000;  // 90 degrees
  pole.east = 0x800000;   // +180 for an east edge
  pole.south = 0xFFF000;  // just below the equator
  pole.west = 0x800000;   // -180 for a west edge
  FixtureLayout layout;
  // NODRAWN, whose level of 22 bits is marked inherited, and the non-TRE LOOSE produce no .mp
  // file. The printed order 00012345, ABC, I0001234 differs from the input order.
  layout.subfiles = {
      {"I0001234", "TRE", tre_subfile(0x1234, kThreeLevels, pole)},
      {"00012345", "TRE", tre_subfile(12345, {{0x00, 20}, {0x01, 22}})},
      {"ABC     ", "TRE", tre_subfile(99, kThreeLevels)},
      {"NODRAWN ", "TRE", tre_subfile(98, {{0x00, 20}, {0x81, 22}})},
      {"LOOSE   ", "ZZZ", plain_subfile(50, 3)},
  };
  std::string input = write_container(dir, "in.img", layout);
  std::string out = dir.file("out");
  ASSERT_EQ(make_folder(out), 0);
  ToolResult r = run_tfg({"-E", "-k", "-o", out, input});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + "Writing: 00012345.mp\nWriting: ABC.mp\nWriting: I0001234.mp\n");
  EXPECT_EQ(folder_set(out), (std::set<std::string>{"00012345.mp", "ABC.mp", "I0001234.mp"}));

  // The .mp files use CRLF line ends, so expected text written with \n is converted before
  // comparing.
  auto crlf = [](const std::string &text) {
    std::string s;
    for (char c : text) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
  };
  std::string ident = "[IMG ID]\n%IDS%Name=Map %NAME%\n;LBLcoding=9\n;CodePage=0\nPreprocess=N\nTreSize=1024\n"
                      "TreMargin=0.0\nRgnLimit=5000\n;Transparent=Y\n";
  // Replaces the first %IDS% and %NAME% in the template. A template without them would make find
  // return npos and replace throw.
  auto with = [&](std::string text, const std::string &ids, const std::string &name) {
    text.replace(text.find("%IDS%"), 5, ids);
    text.replace(text.find("%NAME%"), 6, name);
    return text;
  };
  // 0x1234 is 4660, hence ;ID=4660. The level table 17,18,22 is written in reverse as Level0=22 to
  // Level2=17. Each zoom drops bit 7, so 0x00, 0x01 and 0x81 give 0, 1, 1. The south edge 0xFFF000
  // is -4096 as a signed 24-bit value, and -4096 × 360 / 2^24 gives -0.0878906.
  EXPECT_EQ(read_whole_file(out + "/I0001234.mp"),
            crlf(with(ident, "ID=I0001234\n;ID=4660\n", "I0001234") +
                 "Levels=3\nLevel0=22\nLevel1=18\nLevel2=17\nZoom0=0\nZoom1=1\nZoom2=1\n[END-IMG ID]\n\n"
                 "[POLYGON]\nType=0x4B\n"
                 "Data0=(-0.0878906,-179.9999678),(89.9999678,-179.9999678),(89.9999678,179.9999678),"
                 "(-0.0878906,179.9999678)\n[END]\n\n"
                 "[POI]\nType=0x28\nData0=(-0.0878906,-179.9999678)\nEndlevel=1\n[END]\n\n"));
  // Every level drawn: one line each, while Levels counts one more.
  std::string digits = read_whole_file(out + "/00012345.mp");
  // A name made of digits puts the decimal ID= second, after ;ID=I0003039, since 12345 is 0x3039.
  // The name I0001234 put its own ID first.
  EXPECT_TRUE(has_text(digits, crlf(with(ident, ";ID=I0003039\nID=00012345\n", "00012345") +
                                    "Levels=3\nLevel0=22\nLevel1=20\nZoom0=1\nZoom1=0\n[END-IMG ID]\n")))
      << digits;
  EXPECT_TRUE(has_text(digits, crlf("Data0=(49.9218750,19.9511719)\nEndlevel=1\n[END]\n")));
  std::string plain = read_whole_file(out + "/ABC.mp");
  // For the base ABC the map number 99 is written as I0000063, because 99 is 0x63, and the name
  // loses its padding spaces.
  EXPECT_TRUE(has_text(plain, crlf("[IMG ID]\nID=I0000063\n;ID=99\nName=Map ABC\n"))) << plain;
}
