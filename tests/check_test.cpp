// The check command (-K): crafted sets with one of each problem, clean sets,
// mkgmap-made files, and the coverage picture read back by a parser.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <array>

#include "split_helpers.h"

namespace {

// A map tile with bounds; a product section naming the family unless it is 0.
std::vector<uint8_t> tile_tre(uint32_t map_id, uint16_t family_id, const Bounds &bounds = {}) {
  if (family_id == 0) return tre_subfile(map_id, kThreeLevels, bounds, 5);
  return tre_of_family(map_id, family_id, 1, bounds);
}

std::vector<uint8_t> typ_of_family_seeded(uint16_t family_id, uint8_t seed) {
  std::vector<uint8_t> d = common_header_subfile("TYP", 0x5B, 200);
  fixture_put16(d, 0x15, 1252);
  fixture_put16(d, 0x2F, family_id);
  fixture_put16(d, 0x31, 1);
  d[0x5B] = seed;  // two TYP files of one family that differ
  return d;
}

struct TileSpec {
  std::string name;
  uint32_t map_id;
  uint16_t family_id;
};

std::vector<uint8_t> container(const std::string &mapset, const std::vector<TileSpec> &tiles,
                               const std::vector<std::vector<uint8_t>> &typs = {}) {
  FixtureLayout layout;
  layout.mapset_name = mapset;
  for (const TileSpec &t : tiles) {
    layout.subfiles.push_back({t.name, "TRE", tile_tre(t.map_id, t.family_id)});
    layout.subfiles.push_back({t.name, "RGN", typed_subfile("RGN", 300, (uint8_t)t.map_id)});
  }
  for (size_t i = 0; i < typs.size(); ++i) layout.subfiles.push_back({"0000000" + std::to_string(i), "TYP", typs[i]});
  return build_fixture(layout).bytes;
}

struct CheckSet {
  TempDir dir;
  void put(const std::string &name, const std::vector<uint8_t> &bytes) {
    write_whole_file(dir.file(name), std::string(bytes.begin(), bytes.end()));
  }
  ToolResult check(std::vector<std::string> args) {
    args.insert(args.begin(), {"-E", "-K"});
    return run_tfg(args, dir.path);
  }
};

}  // namespace

TEST(Check, EveryProblemGivesItsOwnLineAndExitCodeFive) {
  CheckSet set;
  set.put("a.img", container("Alpha", {{"00000100", 100, 500}, {"00000101", 101, 500}, {"00000102", 101, 500}},
                             {typ_of_family_seeded(500, 1)}));
  set.put("b.img", container("Beta", {{"00000200", 200, 500}, {"00000100", 100, 600}}));
  set.put("c.img", container("Gamma", {{"00000300", 300, 0}}, {typ_of_family_seeded(900, 1)}));
  set.put("e.img", container("Alpha", {{"00000400", 400, 500}}, {typ_of_family_seeded(500, 2)}));
  std::vector<uint8_t> cut = container("Delta", {{"00000500", 500, 700}});
  cut.resize(cut.size() - 300);
  set.put("d.img", cut);
  std::vector<uint8_t> large = container("Huge", {{"00000600", 600, 800}});
  set.put("h.img", large);
  std::filesystem::resize_file(fs_path(set.dir.file("h.img")), 4ull << 30);

  set.put("x.img", std::vector<uint8_t>(2048, 0x41));

  ToolResult r = set.check({"-l", "8", "a.img", "b.img", "c.img", "d.img", "e.img", "h.img", "x.img"});
  EXPECT_EQ(r.exit_code, 5) << r.out;
  std::vector<std::string> expected = {
      "Problem: maps without a Family ID in c.img (1): 300.",
      "Problem: d.img is cut short: 3284 bytes, its subfiles need 3372.",
      "Problem: h.img has 4294967296 bytes, 4 GiB or more: a FAT32 card cannot hold it.",
      "Problem: x.img is damaged: header rejected.",
      "Problem: Family ID 500 in a.img and b.img, different mapsets (Alpha, Beta).",
      "Problem: Family ID 500 in a.img and e.img, different TYP files.",
      "Problem: map ID 100 (64) in a.img, b.img.",
      "Problem: map ID 101 (65) 2 times in a.img.",
      "Problem: TYP of Family ID 900 in c.img matches no map.",
      "Problem: 9 maps, more than the 8 a unit of this class loads.",
  };
  EXPECT_EQ(lines_starting(r.out, "Problem: "), expected) << r.out;
  EXPECT_EQ(lines_starting(r.out, "Check: "), std::vector<std::string>{"Check: 10 problems, 7 files, 9 maps."});
  EXPECT_EQ(lines_starting(r.out, "File a.img: "),
            std::vector<std::string>{"File a.img: FID 500, PID 1, mapset Alpha, maps 3, size " +
                                     std::to_string(read_whole_file(set.dir.file("a.img")).size())});
  EXPECT_EQ(lines_starting(r.out, "File ").size(), 7u);
}

TEST(Check, CleanSetsGiveNoProblemAndExitCodeZero) {
  CheckSet set;
  // One mapset in two files: one name, one family, the same TYP, distinct maps.
  set.put("a.img", container("Alpha", {{"00000100", 100, 500}}, {typ_of_family_seeded(500, 1)}));
  set.put("b.img", container("Alpha", {{"00000101", 101, 500}}, {typ_of_family_seeded(500, 1)}));
  set.put("c.img", container("Gamma", {{"00000300", 300, 600}}));
  struct Case {
    std::vector<std::string> args;
    std::string verdict;
  } cases[] = {
      {{"a.img", "b.img", "c.img"}, "Check: no problems, 3 files, 3 maps."},
      {{"-l", "3", "a.img", "b.img", "c.img"}, "Check: no problems, 3 files, 3 maps."},
      {{test_data("typset.img"), test_data("typset.typ")}, "Check: no problems, 2 files, 2 maps."},
      {{"c.img"}, "Check: no problems, 1 file, 1 maps."},
  };
  for (const Case &c : cases) {
    ToolResult r = set.check(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(lines_starting(r.out, "Problem"), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(lines_starting(r.out, "Check: "), std::vector<std::string>{c.verdict}) << r.out;
  }
}

TEST(Check, MkgmapFilesOfOneFamilyUnderTwoNamesClash) {
  CheckSet set;
  write_whole_file(set.dir.file("one.img"), read_whole_file(test_data("typset.img")));
  write_whole_file(set.dir.file("two.img"), read_whole_file(test_data("typset.img")));
  ASSERT_EQ(run_tfg({"-E", "-w", "-m", "Other name", "two.img"}, set.dir.path).exit_code, 0);
  ToolResult r = set.check({"one.img", "two.img", test_data("mapset.img"), test_data("12340001.img")});
  EXPECT_EQ(r.exit_code, 5);
  std::vector<std::string> expected = {
      "Problem: maps without a Family ID in " + test_data("12340001.img") + " (1): 12340001.",
      "Problem: Family ID 777 in one.img and two.img, different mapsets (Zestaw probny, Other name).",
      "Problem: map ID 12340001 (BC4B21) in " + test_data("mapset.img") + ", " + test_data("12340001.img") + ".",
      "Problem: map ID 55500001 (34EDCE1) in one.img, two.img.",
      "Problem: map ID 55500002 (34EDCE2) in one.img, two.img.",
  };
  EXPECT_EQ(lines_starting(r.out, "Problem: "), expected) << r.out;
  EXPECT_EQ(lines_starting(r.out, "File one.img: "),
            std::vector<std::string>{"File one.img: FID 777, PID 2, mapset Zestaw probny, maps 2, size 17920"});
}

TEST(Check, PolishVerdictAndAnUnopenableFileStillStopTheRun) {
  CheckSet set;
  set.put("a.img", container("Alpha", {{"00000100", 100, 500}}));
  ToolResult r = run_tfg({"-P", "-K", "a.img"}, set.dir.path);
  if (kTextBytesFollowLocale) {
    EXPECT_EQ(lines_starting(r.out, "Sprawdzenie: "),
              std::vector<std::string>{"Sprawdzenie: brak problem\xf3w, plik\xf3w 1, map 1."});
  }
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(set.check({"a.img", "missing.img"}).exit_code, 2);
}

namespace {

// Pieces of each map's box, "map_id west south east north", as an
// independent parser reads them out of the SVG or GeoJSON.
const char kReadCoverage[] = R"(
import json, sys, xml.etree.ElementTree as ET
path = sys.argv[1]
boxes = []
if path.endswith('.svg'):
    for r in ET.parse(path).iter('{http://www.w3.org/2000/svg}rect'):
        if r.get('data-map-id') is None:
            continue  # the background, the legend
        x, y, w, h = (float(r.get(k)) for k in ('x', 'y', 'width', 'height'))
        map_id, west, east, south, north = int(r.get('data-map-id')), x, x + w, -(y + h), -y
        # A view around the date line counts on past 180 degrees east.
        if west >= 180:
            west, east = west - 360, east - 360
        if east > 180 + 1e-9:
            boxes.append((map_id, west, south, 180.0, north))
            west, east = -180.0, east - 360
        boxes.append((map_id, west, south, east, north))
else:
    data = json.load(open(path))
    assert data['type'] == 'FeatureCollection'
    for f in data['features']:
        g = f['geometry']
        polygons = [g['coordinates']] if g['type'] == 'Polygon' else g['coordinates']
        for p in polygons:
            xs = [c[0] for c in p[0]]
            ys = [c[1] for c in p[0]]
            boxes.append((f['properties']['map_id'], min(xs), min(ys), max(xs), max(ys)))
    print('features', len(data['features']))
for b in sorted(boxes):
    print('%d %.5f %.5f %.5f %.5f' % b)
)";

// The same from the listing's "map" and "N: S: W: E:" lines of each TRE,
// a box across the date line cut at it.
std::string boxes_from_listing(const std::string &listing) {
  std::vector<std::string> boxes;
  unsigned id = 0;
  std::stringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    unsigned hex, decimal;
    double n, s, w, e;
    if (sscanf(line.c_str(), "\tmap %x (%u)", &hex, &decimal) == 2) id = decimal;
    if (sscanf(line.c_str(), "\tN: %lf, S: %lf, W: %lf, E: %lf", &n, &s, &w, &e) != 4) continue;
    char text[160];
    if (w > e) {
      snprintf(text, sizeof text, "%u %.5f %.5f %.5f %.5f", id, -180.0, s, e, n);
      boxes.push_back(text);
      snprintf(text, sizeof text, "%u %.5f %.5f %.5f %.5f", id, w, s, 180.0, n);
    } else {
      snprintf(text, sizeof text, "%u %.5f %.5f %.5f %.5f", id, w, s, e, n);
    }
    boxes.push_back(text);
  }
  std::sort(boxes.begin(), boxes.end());
  std::string all;
  for (const std::string &b : boxes) all += b + "\n";
  return all;
}

using Box = std::array<double, 5>;  // map ID, west, south, east, north

std::vector<Box> parse_boxes(const std::string &text) {
  std::vector<Box> boxes;
  std::stringstream in(text);
  for (Box b; in >> b[0] >> b[1] >> b[2] >> b[3] >> b[4];) boxes.push_back(b);
  std::sort(boxes.begin(), boxes.end());
  return boxes;
}

// The listing prints single-precision degrees; the pictures carry more digits.
void expect_same_boxes(const std::string &got, const std::string &expected, const std::string &name) {
  std::vector<Box> a = parse_boxes(got), b = parse_boxes(expected);
  ASSERT_EQ(a.size(), b.size()) << name << "\n" << got;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t k = 0; k < 5; ++k) EXPECT_NEAR(a[i][k], b[i][k], 1e-4) << name << " box " << i;
}

}  // namespace

TEST(Check, CoverageParsesWithOneFeaturePerMapAndTheListedBounds) {
  if (!have_command("python3")) GTEST_SKIP() << "needs python3";
  CheckSet set;
  Bounds across;  // from 178.6 east across the date line to 178.6 west
  across.west = 0x7F0000;
  across.east = 0x810000;
  FixtureLayout layout;
  layout.subfiles = {{"00000900", "TRE", tile_tre(900, 500, across)}};
  set.put("dateline.img", build_fixture(layout).bytes);
  write_whole_file(set.dir.file("read.py"), kReadCoverage);
  std::vector<std::string> inputs = {test_data("typset.img"), test_data("dem.img"), "dateline.img"};

  std::vector<std::string> listing_args = {"-E", "-i", "-v"};
  listing_args.insert(listing_args.end(), inputs.begin(), inputs.end());
  std::string expected = boxes_from_listing(run_tfg(listing_args, set.dir.path).out);
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 5) << expected;

  for (const std::string name : {"cover.svg", "cover.geojson"}) {
    std::vector<std::string> args = {"-o", name};
    args.insert(args.end(), inputs.begin(), inputs.end());
    ToolResult r = set.check(args);
    EXPECT_EQ(r.exit_code, 5) << r.out;  // the mkgmap DEM tile names no family
    std::string command = "cd '" + set.dir.path + "' && python3 read.py " + name + " > boxes.txt 2>&1";
    ASSERT_EQ(system(command.c_str()), 0) << read_whole_file(set.dir.file("boxes.txt"));
    std::string boxes = read_whole_file(set.dir.file("boxes.txt"));
    if (name == "cover.geojson") {
      EXPECT_EQ(boxes.substr(0, 11), "features 4\n");
      boxes = boxes.substr(11);
    }
    expect_same_boxes(boxes, expected, name);
  }
  EXPECT_NE(set.check({"-o", "cover.png", "dateline.img"}).out.find("Coverage file must end in .svg or .geojson"),
            std::string::npos);
}

// A container that holds one map more than once (as a join given one input
// twice wrote it): the FAT keeps every copy, the reader takes the last, and
// the check names the map once with the most copies of any of its subfiles.
TEST(Check, MapWrittenTwiceIntoOneContainerIsAProblemOfThatContainer) {
  struct Case {
    const char *what;
    std::vector<TileSpec> tiles;
    std::vector<std::string> problems;
  } cases[] = {
      {"one map twice", {{"00000100", 100, 500}, {"00000100", 100, 500}},
       {"Problem: map 00000100 2 times in d.img."}},
      {"one map three times beside another",
       {{"00000100", 100, 500}, {"00000101", 101, 500}, {"00000100", 100, 500}, {"00000100", 100, 500}},
       {"Problem: map 00000100 3 times in d.img."}},
      {"two maps twice each",
       {{"00000100", 100, 500}, {"00000101", 101, 500}, {"00000100", 100, 500}, {"00000101", 101, 500}},
       {"Problem: map 00000100 2 times in d.img.", "Problem: map 00000101 2 times in d.img."}},
      {"distinct maps", {{"00000100", 100, 500}, {"00000101", 101, 500}}, {}},
  };
  for (const Case &c : cases) {
    CheckSet set;
    set.put("d.img", container("Alpha", c.tiles));
    ToolResult r = set.check({"d.img"});
    EXPECT_EQ(lines_starting(r.out, "Problem: "), c.problems) << c.what << "\n" << r.out;
    EXPECT_EQ(r.exit_code, c.problems.empty() ? 0 : 5) << c.what;
  }

  // Only the subfile of one type repeats: the map still stands twice.
  CheckSet set;
  FixtureLayout layout;
  layout.subfiles = {{"00000100", "TRE", tile_tre(100, 500)},
                     {"00000100", "RGN", typed_subfile("RGN", 300, 1)},
                     {"00000100", "RGN", typed_subfile("RGN", 400, 2)}};
  set.put("d.img", build_fixture(layout).bytes);
  ToolResult r = set.check({"d.img"});
  EXPECT_EQ(lines_starting(r.out, "Problem: "), std::vector<std::string>{"Problem: map 00000100 2 times in d.img."})
      << r.out;
  EXPECT_EQ(lines_starting(r.out, "Check: "), std::vector<std::string>{"Check: 1 problems, 1 file, 1 maps."});
}

// TRE bounds no place on the earth has (north below south, a latitude past
// 90 degrees) are a problem of their map, and the coverage pictures leave
// that map out rather than draw a box of negative height or at latitude 180.
// (A 24-bit longitude as read is always within 180 degrees.)
TEST(Check, ImpossibleBoundsAreAProblemAndStayOutOfThePictures) {
  if (!have_command("python3")) GTEST_SKIP() << "needs python3";
  Bounds good;
  good.north = 0x200000, good.south = 0x100000, good.west = 0x080000, good.east = 0x100000;
  struct Case {
    const char *what;
    uint32_t north, south;
    std::string problem;
  } cases[] = {
      {"north below south", 0x100000, 0x200000,
       "Problem: map ID 701 (2BD) in b.img has impossible bounds: N 22.50000, S 45.00000, W 11.25000, E 22.50000."},
      {"north at 180", 0x800000, 0x238000,
       "Problem: map ID 701 (2BD) in b.img has impossible bounds: N 180.00000, S 49.92188, W 11.25000, E 22.50000."},
      {"south at -135", 0x200000, 0xA00000,
       "Problem: map ID 701 (2BD) in b.img has impossible bounds: N 45.00000, S -135.00000, W 11.25000, E 22.50000."},
  };
  for (const Case &c : cases) {
    CheckSet set;
    Bounds bad = good;
    bad.north = c.north;
    bad.south = c.south;
    FixtureLayout layout;
    layout.subfiles = {{"00000700", "TRE", tile_tre(700, 500, good)}, {"00000701", "TRE", tile_tre(701, 500, bad)}};
    set.put("b.img", build_fixture(layout).bytes);
    write_whole_file(set.dir.file("read.py"), kReadCoverage);
    ToolResult r = set.check({"b.img"});
    EXPECT_EQ(lines_starting(r.out, "Problem: "), std::vector<std::string>{c.problem}) << c.what << "\n" << r.out;
    EXPECT_EQ(r.exit_code, 5) << c.what;
    for (const std::string name : {"cover.svg", "cover.geojson"}) {
      EXPECT_EQ(set.check({"-o", name, "b.img"}).exit_code, 5) << c.what;
      std::string command = "cd '" + set.dir.path + "' && python3 read.py " + name + " > boxes.txt 2>&1";
      ASSERT_EQ(system(command.c_str()), 0) << read_whole_file(set.dir.file("boxes.txt"));
      std::string boxes = read_whole_file(set.dir.file("boxes.txt"));
      if (name == "cover.geojson") {
        EXPECT_EQ(boxes.substr(0, 11), "features 1\n") << c.what;
        boxes = boxes.substr(11);
      }
      expect_same_boxes(boxes, "700 11.25 22.5 22.5 45\n", std::string(c.what) + " " + name);
    }
  }
}

namespace {

// Pixel width and height from the header of a PNG file; 0 when it is none.
std::array<uint32_t, 2> png_size(const std::string &png) {
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  auto big_endian = [&](size_t at) {
    return (uint32_t)(uint8_t)png[at] << 24 | (uint32_t)(uint8_t)png[at + 1] << 16 |
           (uint32_t)(uint8_t)png[at + 2] << 8 | (uint32_t)(uint8_t)png[at + 3];
  };
  return {big_endian(16), big_endian(20)};
}

// The lines of the SVG inside the group that starts with `opening`.
std::vector<std::string> group_lines(const std::string &svg, const std::string &opening) {
  std::vector<std::string> lines;
  size_t at = svg.find(opening);
  if (at == std::string::npos) return lines;
  std::stringstream in(svg.substr(at));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && line != "</g>") lines.push_back(line);
  return lines;
}

// A map of Family ID 500 from `west` to `east` (24-bit map units).
void put_map(FixtureLayout *layout, uint32_t map_id, uint32_t west, uint32_t east, uint32_t north = 0x238E38,
             uint32_t south = 0x238000) {
  Bounds b;
  b.west = west, b.east = east, b.north = north, b.south = south;
  char name[9];
  snprintf(name, sizeof name, "%08u", map_id);
  layout->subfiles.push_back({name, "TRE", tile_tre(map_id, 500, b)});
}

}  // namespace

// The picture is sized in pixels, its text and strokes too: a set across the
// date line is drawn around 180 degrees (not over the whole globe at 800 by
// 1 pixels), and rsvg-convert draws every set without a warning.
TEST(Check, CoveragePictureHasAUsableSizeAndRendersWithoutWarnings) {
  if (!have_command("rsvg-convert")) GTEST_SKIP() << "needs rsvg-convert (librsvg2-bin)";
  struct Case {
    const char *what;
    std::vector<std::array<uint32_t, 5>> maps;  // map ID, west, east, north, south
    std::string input;                          // a file of tests/data instead
    double west_from, west_to, widest;          // the view's west edge and most degrees it may span
    std::vector<std::string> labels;
  } cases[] = {
      {"one map across the date line", {{900, 0x7F0000, 0x810000, 0x0C1600, 0x0C0000}}, "", 178, 179, 4, {"900"}},
      {"three maps around the date line",
       {{901, 0x7E0000, 0x7F0000, 0x238E38, 0x230000},
        {902, 0x7F0000, 0x810000, 0x238E38, 0x230000},
        {903, 0x810000, 0x820000, 0x238E38, 0x230000}},
       "", 177, 178, 6, {"901", "902", "903"}},
      {"a small mkgmap-made set", {}, "typset.img", 19, 20, 1, {"55500001", "55500002"}},
  };
  for (const Case &c : cases) {
    CheckSet set;
    std::string input = c.input.empty() ? "set.img" : test_data(c.input);
    if (c.input.empty()) {
      FixtureLayout layout;
      for (const auto &m : c.maps) put_map(&layout, m[0], m[1], m[2], m[3], m[4]);
      set.put("set.img", build_fixture(layout).bytes);
    }
    set.check({"-o", "cover.svg", input});
    std::string svg = read_whole_file(set.dir.file("cover.svg"));
    ASSERT_FALSE(svg.empty()) << c.what;

    std::string command = "cd '" + set.dir.path + "' && rsvg-convert cover.svg -o cover.png 2> warnings.txt";
    EXPECT_EQ(system(command.c_str()), 0) << c.what;
    EXPECT_EQ(read_whole_file(set.dir.file("warnings.txt")), "") << c.what;
    std::array<uint32_t, 2> size = png_size(read_whole_file(set.dir.file("cover.png")));
    EXPECT_GE(size[0], 200u) << c.what;
    EXPECT_LE(size[0], 1600u) << c.what;
    EXPECT_GE(size[1], 200u) << c.what;
    EXPECT_LE(size[1], 1600u) << c.what;

    // The map's own view, in degrees: only as wide as the set.
    size_t maps = svg.find("<svg id=\"maps\"");
    ASSERT_NE(maps, std::string::npos) << c.what << "\n" << svg;
    double west, top, width, height;
    ASSERT_EQ(sscanf(svg.c_str() + svg.find("viewBox=", maps), "viewBox=\"%lf %lf %lf %lf\"", &west, &top, &width,
                     &height),
              4)
        << c.what;
    EXPECT_GE(west, c.west_from) << c.what;
    EXPECT_LE(west, c.west_to) << c.what;
    EXPECT_LE(width, c.widest) << c.what;
    EXPECT_LE(std::max(width / height, height / width), 4.0 + 1e-9) << c.what;

    // Text in pixels, and a map ID written on each map large enough for it.
    std::vector<std::string> label_lines = group_lines(svg, "<g id=\"labels\" font-size=\"11\"");
    std::vector<std::string> labels;
    for (const std::string &line : label_lines) {
      size_t open = line.find('>'), close = line.find("</text>");
      if (open != std::string::npos && close != std::string::npos) labels.push_back(line.substr(open + 1, close - open - 1));
    }
    EXPECT_EQ(labels, c.labels) << c.what << "\n" << svg;
    EXPECT_NE(svg.find("<g id=\"legend\" font-size=\"13\">"), std::string::npos) << c.what;
  }
}

// File names are bytes on POSIX; the pictures are UTF-8 text that parses,
// each byte that is not UTF-8 shown as U+FFFD, metacharacters and control
// characters escaped (in XML, where they cannot stand, left out). The
// Polish legend is UTF-8 too, whatever the console takes.
TEST(Check, CoverageOfANameThatIsNotUtf8ParsesAsUtf8) {
#ifdef _WIN32
  GTEST_SKIP() << "names reach the program as UTF-8 on Windows";
#else
  if (!have_command("python3")) GTEST_SKIP() << "needs python3";
  // Latin-1 u umlaut, XML and JSON metacharacters, controls, a UTF-8
  // surrogate (not allowed) and U+FFFE (UTF-8, not allowed in XML).
  const std::string name = "z\xfcrich & <\"\x01\x7f\xed\xa0\x80\xef\xbf\xbe.img";
  const char kReadNames[] = R"(
import json, sys, xml.etree.ElementTree as ET
name = 'z\ufffdrich & <"\x01\x7f\ufffd\ufffd\ufffd\ufffe.img'
in_xml = 'z\ufffdrich & <"\ufffd\ufffd\ufffd\ufffd.img'
data = json.load(open('cover.geojson', encoding='utf-8'))
files = [f['properties']['file'] for f in data['features']]
assert files == [name], files
svg = ET.parse('cover.svg')
titles = [t.text for t in svg.iter('{http://www.w3.org/2000/svg}title')]
assert titles == ['900 (384) ' + in_xml], titles
texts = [t.text for t in svg.iter('{http://www.w3.org/2000/svg}text')]
assert in_xml in texts, texts
if sys.argv[1] == '-P':
    assert 'czerwona kraw\u0119d\u017a: powt\u00f3rzony numer ID mapy lub nak\u0142adanie w jednej rodzinie' in texts, texts
print('ok')
)";
  for (const char *language : {"-E", "-P"}) {
    CheckSet set;
    FixtureLayout layout;
    put_map(&layout, 900, 0x0E3000, 0x0E38E3);
    std::vector<uint8_t> bytes = build_fixture(layout).bytes;
    std::ofstream(set.dir.path + "/" + name, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
    write_whole_file(set.dir.file("names.py"), kReadNames);
    for (const char *picture : {"cover.svg", "cover.geojson"})
      EXPECT_EQ(run_tfg({language, "-K", "-o", picture, name}, set.dir.path).exit_code, 0) << language << picture;
    std::string command = "cd '" + set.dir.path + "' && python3 names.py " + language + " > names.txt 2>&1";
    EXPECT_EQ(system(command.c_str()), 0) << language << "\n" << read_whole_file(set.dir.file("names.txt"));
    if (have_command("xmllint")) {
      command = "cd '" + set.dir.path + "' && xmllint --noout cover.svg > xmllint.txt 2>&1";
      EXPECT_EQ(system(command.c_str()), 0) << language << "\n" << read_whole_file(set.dir.file("xmllint.txt"));
    }
  }
#endif
}
