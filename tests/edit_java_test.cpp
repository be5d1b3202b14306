// Edited containers read back by an independent implementation: mkgmap's
// container reader lists an edited mapset and hands out its subfiles, and
// mkgmap takes an edited map container as an input tile for a new gmapsupp.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "edit_helpers.h"
#include "java_check.h"


TEST(EditJava, MkgmapReadsTheEditedMapsetAndTakesAnEditedTile) {
  std::string jar = find_mkgmap_jar();
  if (jar.empty() || !have_command("javac") || !have_command("java") || !have_command("mkgmap"))
    GTEST_SKIP() << "needs javac, java, mkgmap and its jar";
  std::string dir = make_temp_dir();
  ASSERT_EQ(compile_img_dump(jar, dir), "");
  int status = 0;

  // Every edit at once on the mapset.
  std::string mapset = dir + "/mapset.img";
  write_whole_file(mapset, read_whole_file(test_data("mapset.img")));
  ToolResult r = run_tfg({"-E", "-w", "-e", "500", "-p", "30", "-t", "-m", "A new and longer mapset name", "-h", "-c",
                          "4.2,1", mapset});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ImgLayout img = read_layout(bytes_of_file(mapset));
  ASSERT_EQ(img.problem, "");
  std::string listing = dump_image(jar, dir, mapset, dir, &status);
  ASSERT_EQ(status, 0) << listing;
  std::string expected;
  for (const ImgEntry &e : img.subfiles) expected += e.name.substr(0, 8) + "." + e.name.substr(8) + " " + std::to_string(e.size) + "\n";
  EXPECT_EQ(listing, expected);
  EXPECT_NE(listing.find("00000501.TRE 744\n"), std::string::npos);
  for (const ImgEntry &e : img.subfiles)
    EXPECT_TRUE(bytes_of_file(dir + "/" + e.name.substr(0, 8) + "." + e.name.substr(8)) == entry_data(img, e)) << e.name;

  // A single map container, edited, is an input tile for mkgmap.
  std::string tiles = dir + "/tiles";
  ASSERT_EQ(system(("mkdir '" + tiles + "'").c_str()), 0);
  std::string tile = tiles + "/tile.img";
  write_whole_file(tile, read_whole_file(test_data("12340001.img")));
  r = run_tfg({"-E", "-w", "-e", "777", "-p", "30", tile});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::string log = run_capturing("cd '" + tiles + "' && mkgmap --gmapsupp tile.img 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  ImgLayout edited = read_layout(bytes_of_file(tile));
  ImgLayout gmapsupp = read_layout(bytes_of_file(tiles + "/gmapsupp.img"));
  ASSERT_EQ(gmapsupp.problem, "");
  for (const ImgEntry &e : edited.subfiles) {
    const ImgEntry *taken = find_entry(gmapsupp, e.name);
    ASSERT_NE(taken, nullptr) << e.name << "\n" << log;
    EXPECT_TRUE(entry_data(gmapsupp, *taken) == entry_data(edited, e)) << e.name;
  }
  std::vector<uint8_t> tre = entry_data(gmapsupp, *find_entry(gmapsupp, "00000777TRE"));
  EXPECT_EQ(le32(tre, 0x74), 777u);
  EXPECT_EQ(tre[0x40], 30);
}
