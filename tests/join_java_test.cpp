// A joined container read back by an independent implementation: mkgmap's
// own container reader, driven by tests/java/ImgDump.java, lists it and
// hands out every subfile's bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "fixture.h"
#include "img_check.h"
#include "java_check.h"

// Runs only where the jar, javac and java are all found, and compiles ImgDump once into the temp
// directory for the dump below.
TEST(JoinJava, MkgmapReadsEverySubfileBack) {
  std::string jar = find_mkgmap_jar();
  // find_mkgmap_jar gives "" on Windows and when neither known jar path exists, so those cases
  // skip instead of failing.
  if (jar.empty() || !have_command("javac") || !have_command("java"))
    GTEST_SKIP() << "needs javac, java and mkgmap's jar";

  std::string dir = make_temp_dir();
  // An empty string means javac succeeded; otherwise the assertion prints javac's own output.
  ASSERT_EQ(compile_img_dump(jar, dir), "");
  int status = 0;

  // Real tiles and TYP files, and a subfile long enough for continuation entries.
  std::vector<uint8_t> big(300 * 1024 + 77);
  // At the 1 KiB blocks that -b 1 asks for, 300 KiB + 77 bytes is 301 blocks, more than one FAT
  // entry's 240, so the subfile needs a continuation entry. The i / 1021 term keeps the bytes from
  // repeating every 256.
  for (size_t i = 0; i < big.size(); ++i) big[i] = (uint8_t)(i * 31 + i / 1021);
  FixtureLayout layout;
  layout.subfiles = {{"BIGDATA1", "XYZ", big}};
  std::vector<uint8_t> fixture = build_fixture(layout).bytes;
  write_whole_file(dir + "/big.img", std::string(fixture.begin(), fixture.end()));
  std::vector<std::string> containers = {test_data("mapset.img"), test_data("12340003.img"), test_data("typset.img"),
                                         test_data("dem.img"), dir + "/big.img"};
  std::vector<std::string> typ_files = {test_data("sample.typ"), test_data("typset.typ")};
  std::vector<std::string> args = {"-E", "-j", "-b", "1", "-o", dir + "/out.img"};
  args.insert(args.end(), containers.begin(), containers.end());
  args.insert(args.end(), typ_files.begin(), typ_files.end());
  ToolResult r = run_tfg(args);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Our own parser must find the output sound first, so a failure further down points at the other
  // reader rather than at the container.
  ImgLayout img = read_layout(bytes_of_file(dir + "/out.img"));
  ASSERT_EQ(img.problem, "");

  // ImgDump prints one line per subfile and writes each subfile as dir/NAME.EXT, which the byte
  // checks below read back.
  std::string listing = dump_image(jar, dir, dir + "/out.img", dir, &status);
  ASSERT_EQ(status, 0) << listing;
  std::string expected_listing;
  // FAT names are 8 + 3 characters and the listing puts a dot between them, so "12340003RGN" of
  // 2048 bytes is expected as "12340003.RGN 2048". Order and sizes come from our parser's view of
  // the FAT.
  for (const ImgEntry &e : img.subfiles)
    expected_listing += e.name.substr(0, 8) + "." + e.name.substr(8) + " " + std::to_string(e.size) + "\n";
  EXPECT_EQ(listing, expected_listing);

  // What each subfile should hold: the inputs' subfiles, the TYP file whole.
  std::map<std::string, std::vector<uint8_t>> expected;
  for (const std::string &path : containers) {
    ImgLayout input = read_layout(bytes_of_file(path));
    for (const ImgEntry &e : input.subfiles) expected[e.name.substr(0, 8) + "." + e.name.substr(8)] = entry_data(input, e);
  }
  for (const std::string &typ : typ_files) {
    std::vector<uint8_t> typ_bytes = bytes_of_file(typ);
    char typ_name[16];
    // A TYP file lands under "I", then the 16-bit little-endian value at offset 0x2F as seven hex
    // digits, then ".TYP".
    snprintf(typ_name, sizeof typ_name, "I%07X.TYP", le16(typ_bytes, 0x2F));
    expected[typ_name] = typ_bytes;
  }
  // No input has MAPSOURC.MPS because the join makes it, so its expected bytes come from the
  // output as our parser reads it.
  const ImgEntry *mps = find_entry(img, "MAPSOURCMPS");
  ASSERT_NE(mps, nullptr);
  expected["MAPSOURC.MPS"] = entry_data(img, *mps);

  for (const ImgEntry &e : img.subfiles) {
    std::string name = e.name.substr(0, 8) + "." + e.name.substr(8);
    ASSERT_TRUE(expected.count(name)) << name;
    EXPECT_TRUE(bytes_of_file(dir + "/" + name) == expected[name]) << name << " as mkgmap reads it";
  }
  // The big subfile is also checked against the generated pattern itself, not only against bytes
  // parsed back out of the fixture.
  EXPECT_TRUE(bytes_of_file(dir + "/BIGDATA1.XYZ") == big);
  remove_tree(dir);
}

// With many small tiles the header area needs more FAT entries of its own
// than three; mkgmap's reader takes the header size from the fourth of them
// and, finding 0 there, listed no subfile at all.
TEST(JoinJava, MkgmapReadsAJoinWhoseHeaderAreaHasManyEntries) {
  std::string jar = find_mkgmap_jar();
  if (jar.empty() || !have_command("javac") || !have_command("java"))
    GTEST_SKIP() << "needs javac, java and mkgmap's jar";

  std::string dir = make_temp_dir();
  ASSERT_EQ(compile_img_dump(jar, dir), "");
  FixtureLayout layout;
  // 520 tiles of TRE, RGN and LBL make 1560 small subfiles in one input, enough FAT entries to
  // push the header area past 720 blocks.
  for (int tile = 0; tile < 520; ++tile) {
    char name[9];
    snprintf(name, sizeof name, "%08d", 70000000 + tile);
    for (const char *type : {"TRE", "RGN", "LBL"}) {
      std::vector<uint8_t> data = common_header_subfile(type, 29, 40 + tile % 7);
      // Lengths from 40 to 46 by tile % 7, and a last byte of tile modulo 256, keep neighbouring
      // subfiles apart, so a swapped extraction shows.
      data.back() = (uint8_t)tile;
      layout.subfiles.push_back({name, type, data});
    }
  }
  std::vector<uint8_t> fixture = build_fixture(layout).bytes;
  write_whole_file(dir + "/tiles.img", std::string(fixture.begin(), fixture.end()));
  ToolResult r = run_tfg({"-E", "-j", "-b", "1", "-o", dir + "/out.img", dir + "/tiles.img"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ImgLayout img = read_layout(bytes_of_file(dir + "/out.img"));
  ASSERT_EQ(img.problem, "");
  ASSERT_EQ(img.block_size, 1024u);
  // 720 is three FAT entries of 240 blocks each.
  ASSERT_GT(img.header_blocks.size(), 3u * 240) << "the header area must need a fourth entry";

  int status = 0;
  std::string listing = dump_image(jar, dir, dir + "/out.img", dir, &status);
  ASSERT_EQ(status, 0) << listing;
  std::string expected_listing;
  for (const ImgEntry &e : img.subfiles)
    expected_listing += e.name.substr(0, 8) + "." + e.name.substr(8) + " " + std::to_string(e.size) + "\n";
  // EXPECT_TRUE rather than EXPECT_EQ limits a failure report to the first 400 characters of a
  // 1561-line listing.
  EXPECT_TRUE(listing == expected_listing) << "mkgmap listed:\n" << listing.substr(0, 400);
  ASSERT_EQ(img.subfiles.size(), layout.subfiles.size() + 1);  // and MAPSOURC.MPS
  // Each extracted subfile is compared with the fixture's own bytes, so this check does not rest
  // on our parser.
  for (const FixtureSubfile &s : layout.subfiles)
    EXPECT_TRUE(bytes_of_file(dir + "/" + s.name + "." + s.type) == s.data) << s.name << "." << s.type;
  remove_tree(dir);
}
