// The overview map read back by an independent implementation: mkgmap's own
// map reader (tests/java/MapDump.java) lists its levels, points and
// polygons, and the same listing of the preview .mp compiled by mkgmap must
// match it object for object: types, labels, levels and coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "img_check.h"
#include "java_check.h"
#include "mapsource/preview_map.h"
#include "mapsource_fixture.h"

namespace {

// The listing with the objects of each level sorted, as the two writers
// need not order them alike.
std::string sorted_listing(const std::string &listing) {
  std::istringstream in(listing);
  std::string line, out;
  std::vector<std::string> objects;
  auto flush = [&] {
    std::sort(objects.begin(), objects.end());
    for (const std::string &o : objects) out += o + "\n";
    objects.clear();
  };
  while (std::getline(in, line)) {
    if (line.rfind("level ", 0) == 0) {
      flush();
      out += line + "\n";
    } else {
      objects.push_back(line);
    }
  }
  flush();
  return out;
}

// The first byte of the TRE's level table (the top level: zoom and the
// inherited flag), -1 when the container has no TRE.
int top_level_byte(const std::string &image) {
  ImgLayout img = read_layout(bytes_of_file(image));
  for (const ImgEntry &e : img.subfiles)
    if (e.name.size() == 11 && e.name.substr(8) == "TRE") {
      std::vector<uint8_t> tre = entry_data(img, e);
      if (tre.size() < 0x25) return -1;
      uint32_t levels = le32(tre, 0x21);
      return levels < tre.size() ? tre[levels] : -1;
    }
  return -1;
}

struct OverviewCase {
  const char *name;
  std::vector<FakeMap> maps;
  int32_t north, east, south, west;
  uint8_t bits;
  int limits;  // 0 none, 1 -L, 2 -L with an area
};

FakeMap tile(const char *name, const char *description, double north, double east, double south, double west) {
  FakeMap m;
  m.name = name;
  m.description = description;
  m.north = units(north), m.east = units(east), m.south = units(south), m.west = units(west);
  return m;
}

}  // namespace

TEST(OverviewJava, MkgmapReadsTheSameObjectsAsFromThePreviewSource) {
  std::string jar = find_mkgmap_jar();
  if (jar.empty() || !have_command("javac") || !have_command("java") || !have_command("mkgmap"))
    GTEST_SKIP() << "needs javac, java and mkgmap";
  std::string tools = make_temp_dir();
  ASSERT_EQ(compile_java_tool(jar, tools, "MapDump"), "");

  // (mkgmap would drop polygons of fewer than 8 grid steps; ours keeps them.)
  // Small tiles; tiles wide enough for several subdivisions and long
  // deltas; tiles past the 178-degree cut, whose boxes come in pieces; a
  // world that spans the whole grid at the coarsest level.
  std::vector<OverviewCase> cases = {
      {"small", {tile("00001000", "First <tile> & \"1\"", 50, 20, 49, 19), tile("00001001", "Drugi kafel", 51, 21, 50, 20)},
       units(51), units(21), units(49), units(19), 18, 0},
      {"wide",
       {tile("00002000", "West", 60, -100, -30, -170), tile("00002001", "East", 70, 170, -60, 10),
        tile("00002002", "Small", 1, 1, 0, 0)},
       units(70), units(170), units(-60), units(-170), 16, 0},
      {"cut", {tile("00003000", "Band", 80, 179.9, -80, -179.9)}, units(80), units(179.9), units(-80), units(-179.9),
       12, 1},
      {"area", {tile("00004000", "Band", 85, 179, -85, -179), tile("00004001", "Out", 89, 10, 88, 9)}, units(89),
       units(179), units(-85), units(-179), 10, 2},
  };
  for (const OverviewCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = make_temp_dir();
    MapsetSettings o = mapsource_options(dir);
    if (c.limits != 0) set_preview_limits(o, c.limits == 2);
    MapsetSummary s;
    reset_mapset_summary(&s);
    s.minMapId = 1000, s.maxMapId = 4001;
    s.levelBits = c.bits;
    s.codePage = 1252;
    s.north = c.north, s.east = c.east, s.south = c.south, s.west = c.west;
    testing::internal::CaptureStdout();
    ASSERT_EQ(write_preview_map(fake_input(c.maps), &s, o), 1);
    testing::internal::GetCapturedStdout();

    int status = 0;
    std::string compiled = run_capturing("cd '" + dir + "' && mkgmap --code-page=1252 --lower-case --min-size-polygon=1 "
                                         "--mapname=77770001 "
                                         "--output-dir=mk mapset.mp 2>&1",
                                         &status);
    ASSERT_EQ(status, 0) << compiled;
    std::string command = "java -cp '" + jar + ":" + tools + "/classes' MapDump ";
    std::string theirs = run_capturing(command + "'" + dir + "/mk/77770001.img' 2>&1", &status);
    ASSERT_EQ(status, 0) << theirs;
    std::string ours = run_capturing(command + "'" + dir + "/mapset.img' 2>&1", &status);
    ASSERT_EQ(status, 0) << ours;
    EXPECT_NE(ours.find("polygon 0x4a"), std::string::npos) << ours;
    EXPECT_EQ(sorted_listing(ours), sorted_listing(theirs));
    // The top level holds no objects of its own: both mark it inherited.
    EXPECT_EQ(top_level_byte(dir + "/mapset.img"), top_level_byte(dir + "/mk/77770001.img"));
    EXPECT_EQ(top_level_byte(dir + "/mapset.img") & 0x80, 0x80);
  }
}
