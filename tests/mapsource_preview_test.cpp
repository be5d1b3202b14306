// The preview map source, its coordinate routines and the preview DEM.
#include <cmath>
#include <sstream>

#include "img/dates.h"
#include "io/files.h"
#include "mapsource/preview_map.h"
#include "mapsource_fixture.h"

namespace {

// STEP_18 is the grid step in degrees for 18 bits. HALF_UNIT is half of a 360 / 2^24 map unit.
constexpr double STEP_18 = 360.0 / 262144;  // one grid step at 18 bits
constexpr double HALF_UNIT = 180.0 / 16777216;

// Seven decimals let results reached by different float steps compare equal as text.
std::string degrees(double x) {
  char text[64];
  snprintf(text, sizeof text, "%1.7lf", x);
  return text;
}

// What a writer prints to a stream.
template <typename Write>
std::string printed_by(Write write) {
  // Runs the writer into a temporary stream and then reads it back. After flushing, the stream's
  // position gives the size; rewinding and reading then returns exactly what was written.
  FILE *stream = tmpfile();
  write(stream);
  fflush(stream);
  long size = ftell(stream);
  std::string text((size_t)size, '\0');
  rewind(stream);
  size_t read = fread(text.data(), 1, text.size(), stream);
  text.resize(read);
  fclose(stream);
  return text;
}

struct Piece {
  double south, north, west, east;
};

// The pieces of the polygons in the text, from their Data0 corners, which
// run (south,east),(south,west),(north,west),(north,east).
std::vector<Piece> pieces(const std::string &text) {
  // Lines without all eight numbers are skipped. The checks confirm that each piece is an
  // axis-aligned rectangle: corners 1 and 2 share the south edge, 3 and 4 the north edge, 1 and 4
  // the east edge, and 2 and 3 the west edge.
  std::vector<Piece> found;
  for (const std::string &line : crlf_lines(text)) {
    double v[8];
    if (sscanf(line.c_str(), "Data0=(%lf,%lf),(%lf,%lf),(%lf,%lf),(%lf,%lf)", &v[0], &v[1], &v[2], &v[3], &v[4],
               &v[5], &v[6], &v[7]) != 8)
      continue;
    EXPECT_EQ(v[0], v[2]);
    EXPECT_EQ(v[4], v[6]);
    EXPECT_EQ(v[1], v[7]);
    EXPECT_EQ(v[3], v[5]);
    found.push_back(Piece{v[0], v[4], v[3], v[1]});
  }
  return found;
}

// Expected preview IDs for ranges of map IDs. For 1000..1200: 1200 | 0x7FF = 2047, above the
// maximum, so it is used. For 2000..2047 the OR gives 2047, the maximum itself, so the fallback
// 99999999 is expected.
TEST(PreviewMap, PreviewNumberFollowsTheRangeOfMapIds) {
  struct Case {
    uint32_t min, max, expected;
  } cases[] = {
      {1000, 1200, 2047},
      {100, 4000, 99999999},      // span too wide
      {2000, 2047, 99999999},     // OR 0x7FF changes nothing
      {99999999, 0, 99999999},    // no numbered maps
      {63240001, 63240011, 63240011 | 0x7FF},
  };
  for (const Case &c : cases) {
    MapsetSummary s;
    reset_mapset_summary(&s);
    s.minMapId = c.min;
    s.maxMapId = c.max;
    EXPECT_EQ(choose_preview_map_id(&s), c.expected) << c.min << ".." << c.max;
  }
}

// Each routine shifts a degree value at 18 bits. Plain routines only pull ±90 and ±180 inside by
// one step plus half a unit. Outward routines also move half a step north, south, east or west.
// Values past the far side jump to the opposite end, for example -180 moving east becomes blon.
TEST(PreviewMap, CoordinateRoutinesMoveOutwardAndStayInRange) {
  double blat = 90 - (STEP_18 + HALF_UNIT), blon = 180 - (STEP_18 + HALF_UNIT), u = 180 - (STEP_18 - HALF_UNIT);
  EXPECT_EQ(STEP_18 / 2, 0.0006866455078125);
  struct Case {
    void (*routine)(double &, uint32_t);
    double in, out;
  } cases[] = {
      {latitude_plain, 50, 50},
      {latitude_plain, 90, blat},
      {latitude_plain, -90, -blat},
      {latitude_outward_north, 50, 50 + STEP_18 / 2},
      {latitude_outward_north, 89.9995, blat},
      {latitude_outward_south, 50, 50 - STEP_18 / 2},
      {latitude_outward_south, -89.9995, -blat},
      {longitude_plain, 180, blon},
      {longitude_plain, -180, -blon},
      {longitude_outward_east, 20, 20 + STEP_18 / 2},
      {longitude_outward_east, 179.9995, blon},
      {longitude_outward_east, -180, blon},  // past the far side: to the east end
      {longitude_outward_west, 20, 20 - STEP_18 / 2},
      {longitude_outward_west, -180, -u},
      {longitude_outward_west, 180, -u},  // past the far side: to the west end
  };
  for (const Case &c : cases) {
    double x = c.in;
    c.routine(x, 18);
    EXPECT_EQ(x, c.out) << c.in;
  }
  // At 8 bits the step is 360 / 256 degrees, so the outward move is 0.703125.
  double x = 10;
  latitude_outward_north(x, 8);
  EXPECT_EQ(x, 10 + 360.0 / 256 / 2);
}

// Every box is written as polygons whose Data0 rectangles share their cut edges and together span
// the box, moved half a step outward. Mode 2 cuts 178 degrees east of the west edge; if more than
// 178 degrees remain, it halves the rest.
TEST(PreviewMap, WideBoxesAreCutIntoPieces) {
  int32_t north = units(40), south = units(-40);
  struct Case {
    double west, east;
    int mode;
    size_t count;
  } cases[] = {
      {-100, 100, 2, 2},  // 200 degrees under -l: two pieces, cut 178 east of the west edge
      {-100, 100, 0, 3},  // without -l: three equal pieces
      {-100, 100, 1, 3},
      {10, 20, 2, 1},
      {-179, 179, 2, 3},  // beyond 356 degrees under -l
  };
  for (const Case &c : cases) {
    MapsetSettings o = mapsource_options();
    if (c.mode != 0) set_preview_limits(o, false);
    std::string text = printed_by([&](FILE *out) {
      write_box_polygon(out, "Type=0x4a", "Label=x", "", north, units(c.east), south, units(c.west), c.mode, 18, o.limit);
    });
    std::vector<Piece> p = pieces(text);
    ASSERT_EQ(p.size(), c.count) << c.west << " " << c.east << " mode " << c.mode;
    // A limit clamps the edges in map units before they move outward.
    int32_t west = c.mode != 0 ? std::max(units(c.west), -8318702) : units(c.west);
    int32_t east = c.mode != 0 ? std::min(units(c.east), 8318702) : units(c.east);
    double w = west * DEGREES_PER_UNIT - STEP_18 / 2, e = east * DEGREES_PER_UNIT + STEP_18 / 2;
    EXPECT_EQ(degrees(p.front().west), degrees(w));
    EXPECT_EQ(degrees(p.back().east), degrees(e));
    for (size_t i = 1; i < p.size(); ++i) EXPECT_EQ(p[i].west, p[i - 1].east);
    if (c.mode == 2 && c.count == 2) {
      EXPECT_EQ(degrees(p[0].east), degrees(w + 178));
    }
    if (c.mode != 2 && c.count == 3) {
      EXPECT_EQ(degrees(p[1].east), degrees(w + 2 * (e - w) / 3));
    }
    if (c.mode == 2 && c.count == 3) {
      EXPECT_EQ(degrees(p[0].east), degrees(w + (e - w - 178) / 2));
    }
    EXPECT_EQ(degrees(p[0].north), degrees(units(40) * DEGREES_PER_UNIT + STEP_18 / 2));
    EXPECT_EQ(degrees(p[0].south), degrees(units(-40) * DEGREES_PER_UNIT - STEP_18 / 2));
    std::vector<std::string> lines = crlf_lines(text);
    EXPECT_EQ(lines[0], "[POLYGON]");
    EXPECT_EQ(lines[1], "Type=0x4a");
    EXPECT_EQ(lines[2], "Label=x");
    EXPECT_EQ(lines[4], "[END]");
    EXPECT_EQ(lines.back(), "");
    // Each extra piece adds five lines to the output.
    EXPECT_EQ(lines.size(), 5 * c.count + 1);
  }
}

// The east edge at 179.5 is clamped differently under each option. Under -L it ends at exactly
// 178.5 after the outward move. Under -l it is clamped in units first and then shifted, so it
// lands past 178.5. With no limit, it is just shifted.
TEST(PreviewMap, AreaLimitClampsTheBackgroundAt178Point5) {
  int32_t north = units(60), south = units(50), west = units(170), east = units(179.5);
  MapsetSettings o = mapsource_options();
  set_preview_limits(o, true);  // -L
  std::vector<Piece> limited = pieces(printed_by(
      [&](FILE *out) { write_box_polygon(out, "Type=0x4b", "Background=Y", "", north, east, south, west, 1, 18, o.limit); }));
  ASSERT_EQ(limited.size(), 1u);
  EXPECT_EQ(degrees(limited[0].east), "178.5000000");

  o = mapsource_options();
  set_preview_limits(o, false);  // -l: clamped in map units before the outward shift only
  std::vector<Piece> preview_only = pieces(printed_by(
      [&](FILE *out) { write_box_polygon(out, "Type=0x4b", "Background=Y", "", north, east, south, west, 1, 18, o.limit); }));
  ASSERT_EQ(preview_only.size(), 1u);
  EXPECT_EQ(degrees(preview_only[0].east), degrees(8318702 * DEGREES_PER_UNIT + STEP_18 / 2));
  EXPECT_GT(preview_only[0].east, 178.5);

  o = mapsource_options();  // no limit: the edge as it is, moved outward
  std::vector<Piece> free = pieces(printed_by(
      [&](FILE *out) { write_box_polygon(out, nullptr, nullptr, "", north, east, south, west, 0, 18, o.limit); }));
  EXPECT_EQ(degrees(free[0].east), degrees(east * DEGREES_PER_UNIT + STEP_18 / 2));
}

// A point sits half a step south and west of the given corner. With -L, a point near the
// south-west corner of the world is clamped to -89.5, -178.5, and its null type and label lines
// are left out.
TEST(PreviewMap, PointLiesHalfAStepSouthWestOfTheCorner) {
  MapsetSettings o = mapsource_options();
  std::string text = printed_by([&](FILE *out) {
    write_point(out, "Type=0x0b00", "Label=Tilforge Preview", "", units(50), units(19), false, 18, true, o.limit);
  });
  std::string expected = "[POI]\r\nType=0x0b00\r\nLabel=Tilforge Preview\r\nData0=(" +
                         degrees(units(50) * DEGREES_PER_UNIT - STEP_18 / 2) + "," +
                         degrees(units(19) * DEGREES_PER_UNIT - STEP_18 / 2) + ")\r\n[END]\r\n\r\n";
  EXPECT_EQ(text, expected);

  // With -L a point far west is clamped into the area.
  set_preview_limits(o, true);
  text = printed_by([&](FILE *out) { write_point(out, nullptr, nullptr, "", units(-89.9), units(-180), true, 18, true, o.limit); });
  EXPECT_EQ(text, "[POI]\r\nData0=(-89.5000000,-178.5000000)\r\n[END]\r\n\r\n");
}

// Bounds 49..51 N and 19..21 E with map IDs 1000..1200, which makes the preview ID 2047.
MapsetSummary preview_summary() {
  MapsetSummary s;
  reset_mapset_summary(&s);
  s.minMapId = 1000, s.maxMapId = 1200;
  s.levelBits = 18;
  s.codePage = 1250;
  s.north = units(51), s.east = units(21), s.south = units(49), s.west = units(19);
  return s;
}

// The .mp file starts with the fixed IMG ID header. After it come one 0x4a box per map inside the
// area, with the label "description~[0x1d]name", then the preview point at the south-west corner,
// then the 0x4b background box. The map that lies outside the area gets no box.
TEST(PreviewMap, FileHoldsTheHeaderOneBoxPerMapThePointAndTheBackground) {
  std::string dir = make_temp_dir();
  MapsetSettings o = mapsource_options(dir);
  o.files_name = "preview set";
  FakeMap a;
  a.name = "00001000";
  a.description = "First tile";
  a.north = units(50), a.east = units(20), a.south = units(49), a.west = units(19);
  FakeMap outside = a;
  outside.out_of_area = true;
  FakeMap b = a;
  b.name = "I00004B0";
  b.description = "Second";
  b.north = units(51), b.east = units(21), b.south = units(50), b.west = units(20);
  MapsetSummary s = preview_summary();
  testing::internal::CaptureStdout();
  ASSERT_EQ(write_preview_map(fake_input({a, outside, b}), &s, o), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Write file preview set.mp\nWrite file preview set.img\n");
  EXPECT_EQ(s.previewMapId, 2047u);

  std::string text = read_whole_file(dir + "/preview set.mp");
  std::vector<std::string> lines = crlf_lines(text);
  std::vector<std::string> head = {"[IMG ID]", ";ID=I00007FF", "ID=00002047", "Name=Preview Map", ";LBLcoding=9",
                                   ";CodePage=1250", "Preprocess=N", "Preview=Y", "TreSize=1024", "TreMargin=0.0",
                                   "RgnLimit=5000", "Levels=2", "Level0=18", "Level1=16", "Zoom0=0", "Zoom1=1",
                                   "[END-IMG ID]", ""};
  ASSERT_GE(lines.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + (long)head.size()), head);
  // 16 skips "[END-IMG ID]" (12 characters) plus two CR LF pairs (4 characters).
  std::string rest = text.substr(text.find("[END-IMG ID]\r\n\r\n") + 16);
  std::string expected =
      printed_by([&](FILE *out) {
        write_box_polygon(out, "Type=0x4a", "Label=First tile~[0x1d]00001000", "", a.north, a.east, a.south, a.west,
                          0, 18, o.limit);
        write_box_polygon(out, "Type=0x4a", "Label=Second~[0x1d]I00004B0", "", b.north, b.east, b.south, b.west, 0,
                          18, o.limit);
        write_point(out, "Type=0x0b00", "Label=Tilforge Preview", "", s.south, s.west, false, 18, true, o.limit);
        write_box_polygon(out, "Type=0x4b", "Background=Y", "", s.north, s.east, s.south, s.west, 0, 18, o.limit);
      });
  EXPECT_EQ(rest, expected);
  // No DEM file unless every map has DEM data.
  EXPECT_FALSE(file_exists((dir + "/00002047.DEM").c_str()));
}

// Control bytes in a description or name become spaces, so CR LF gives two spaces and the box
// keeps its shape. DEL, bytes above 0x7F and punctuation stay as they are.
TEST(PreviewMap, ControlBytesOfADescriptionOrNameStayInsideTheLabel) {
  struct Case {
    std::string description, name, label;
  } cases[] = {
      {"North\r\n[END]\r\nsouth", "00001000", "Label=North  [END]  south~[0x1d]00001000"},
      {"Line\nbreak", "00001000", "Label=Line break~[0x1d]00001000"},
      {"Tab\tand\x01\x1f bell\x07!", "00001000", "Label=Tab and   bell !~[0x1d]00001000"},
      {"Plain", std::string("0\r\n01000", 8), "Label=Plain~[0x1d]0  01000"},
      {"Kept: ~!%\"&<>^|\x7f\xe9", "00001000", "Label=Kept: ~!%\"&<>^|\x7f\xe9~[0x1d]00001000"},
  };
  for (const Case &c : cases) {
    std::string dir = make_temp_dir();
    MapsetSettings o = mapsource_options(dir);
    FakeMap map;
    map.name = c.name;
    map.description = c.description;
    map.north = units(50), map.east = units(20), map.south = units(49), map.west = units(19);
    MapsetSummary s = preview_summary();
    testing::internal::CaptureStdout();
    ASSERT_EQ(write_preview_map(fake_input({map}), &s, o), 1);
    testing::internal::GetCapturedStdout();
    std::string text = read_whole_file(dir + "/mapset.mp");
    std::string rest = text.substr(text.find("[END-IMG ID]\r\n\r\n") + 16);
    // The whole box exactly as a label without control bytes gives it: no line added.
    std::string box = printed_by([&](FILE *out) {
      write_box_polygon(out, "Type=0x4a", c.label.c_str(), "", map.north, map.east, map.south, map.west, 0, 18, o.limit);
    });
    EXPECT_EQ(rest.substr(0, box.size()), box) << c.label;
  }
}

// With someDem set, the preview gets a 101-byte DEM: a 41-byte header, then one 60-byte record at
// offset 41. A fixed run time makes the stored date predictable; the header stores the year low
// byte first, then month, day, hour, minute and second. Record corners and sizes are the summary's
// map units times 256.
TEST(PreviewMap, EveryMapWithDemGivesThePreviewADemFile) {
  std::string dir = make_temp_dir();
  MapsetSettings o = mapsource_options(dir);
  g_run_time = RunTimestamp{2026, 12, 13, 1, 2, 3, 0};
  MapsetSummary s = preview_summary();
  s.someDem = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(write_preview_map(fake_input({}), &s, o), 1);
  testing::internal::GetCapturedStdout();
  std::vector<uint8_t> d = file_bytes(dir + "/00002047.DEM");
  ASSERT_EQ(d.size(), 101u);
  const uint8_t *p = d.data();
  size_t n = d.size();
  EXPECT_EQ(get_u16(p, n, 0), 37);
  EXPECT_EQ(std::string((const char *)p + 2, 10), "GARMIN DEM");
  EXPECT_EQ(p[0x0C], 1);
  EXPECT_EQ(std::vector<uint8_t>(d.begin() + 0x0E, d.begin() + 0x15),
            (std::vector<uint8_t>{0xEA, 0x07, 12, 13, 1, 2, 3}));
  EXPECT_EQ(get_u32(p, n, 0x15), 1u);
  EXPECT_EQ(get_u16(p, n, 0x19), 1);
  EXPECT_EQ(get_u16(p, n, 0x1F), 60);
  EXPECT_EQ(get_u32(p, n, 0x21), 41u);
  EXPECT_EQ(get_u32(p, n, 0x25), 0x02000000u);
  const uint8_t *r = p + 41;
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ((int32_t)get_u32(r, 60, 0x28), s.west * 256);
  EXPECT_EQ((int32_t)get_u32(r, 60, 0x2C), s.north * 256);
  EXPECT_EQ((int32_t)get_u32(r, 60, 0x30), (s.north - s.south) * 256);
  EXPECT_EQ((int32_t)get_u32(r, 60, 0x34), (s.east - s.west) * 256);
}

// When the output folder does not exist, write_preview_map returns 0. It prints the create error
// and no "Write file" line.
TEST(PreviewMap, UnwritableFolderFailsTheStep) {
  std::string dir = make_temp_dir();
  MapsetSettings o = mapsource_options(dir + "/absent");
  MapsetSummary s = preview_summary();
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_preview_map(fake_input({}), &s, o), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("Write file"), std::string::npos);
  EXPECT_NE(printed.find("Create output file error, file "), std::string::npos);
}

}  // namespace
