// The mapset summary, the decisions taken on it, the area test and the
// reuse test of the split for MapSource.
#include <sys/stat.h>

#include "mapsource/mapset.h"
#include "mapsource_fixture.h"
#include "reader_helpers.h"

namespace {

// Runs decided_summary with stdout captured and stores the summary and result through the
// pointers. It returns what was printed. The fflush moves any text still in the C stdio buffer
// into the capture before it is read back.
std::string captured_decision(InputFile *head, MapsetSummary *s, int *result, const MapsetSettings &settings) {
  testing::internal::CaptureStdout();
  *s = decided_summary(head, result, settings);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The same edge rule as the run test's bound helper: 0x800000 is +180 degrees on the north and
// east edges but -180 on the south and west.
TEST(MapsetSummary, BoundsReadEdgeValuesAsTheirSideOfTheGlobe) {
  struct Case {
    uint32_t raw;
    int32_t north_east;
    int32_t south_west;
  } cases[] = {
      {0x800000, 8388608, -8388608},   // 180 degrees: east edge +180, west edge -180
      {0x800001, -8388607, -8388607},  // just past: negative on both
      {0x7FFFFF, 8388607, 8388607},
      {0x000000, 0, 0},
      {0xFFFFFF, -1, -1},
  };
  for (const Case &c : cases) {
    TreInfo tre{};
    tre.bytes_read = 512;
    // All four bound fields get the same raw value, so one case checks both rules.
    for (size_t at : {0x15, 0x18, 0x1B, 0x1E}) put_u24(tre.header, at, c.raw);
    MapBounds b = map_bounds(&tre);
    EXPECT_EQ(b.north, c.north_east) << std::hex << c.raw;
    EXPECT_EQ(b.east, c.north_east) << std::hex << c.raw;
    EXPECT_EQ(b.south, c.south_west) << std::hex << c.raw;
    EXPECT_EQ(b.west, c.south_west) << std::hex << c.raw;
  }
}

// Two numbered maps fold into one box, with north and east taken as maxima and south and west as
// minima: 51, 20, 50 and 18.5. The out-of-area map and the TYP count only in totalMaps, giving 4
// in all, 2 numbered.
TEST(MapsetSummary, FoldsBoundsIdsLevelsAndSubfileKinds) {
  mapsource_options();
  FakeMap a;
  a.map_id = 1200;
  a.north = units(50.5), a.east = units(20), a.south = units(50), a.west = units(19);
  // Levels are {flag, bits}, where 0x80 in the flag marks a level that is not drawn first.
  // levelBits is the least bits of any first entry: 17 and 15 give 15.
  a.levels = {{0x81, 17}, {0x80, 19}, {0x00, 21}};
  FakeMap b = a;
  b.map_id = 1000;
  b.north = units(51), b.east = units(19.5), b.south = units(50.2), b.west = units(18.5);
  b.levels = {{0x81, 15}, {0x00, 20}};
  b.subfiles = {{SubfileType::tre, 10}, {SubfileType::rgn, 10}, {SubfileType::net, 10}, {SubfileType::dem, 10}};
  FakeMap outside = a;  // flagged maps count only in totalMaps
  outside.out_of_area = true;
  outside.map_id = 5;
  outside.north = units(80);
  FakeMap typ;
  typ.kind = MapKind::typ;
  typ.subfiles = {{SubfileType::typ, 100}};
  InputFile *head = link_inputs({fake_input({a, outside}), fake_input({b, typ})});

  MapsetSummary s;
  reset_mapset_summary(&s);
  collect_mapset_summary(head, &s);
  EXPECT_EQ(s.totalMaps, 4u);
  EXPECT_EQ(s.numberedMaps, 2u);
  EXPECT_EQ(s.minMapId, 1000u);
  EXPECT_EQ(s.maxMapId, 1200u);
  EXPECT_EQ(s.north, units(51));
  EXPECT_EQ(s.east, units(20));
  EXPECT_EQ(s.south, units(50));
  EXPECT_EQ(s.west, units(18.5));
  EXPECT_EQ(s.levelBits, 15);
  // The first level without 0x80 is 21 for `a` and 20 for `b`, and the least of them is kept.
  EXPECT_EQ(s.firstDrawnLevelBits, 20);  // first level not inherited: 21 and 20
  EXPECT_EQ(s.routable, 0);
  // NET and DEM in `b` need version 4 without making the mapset routable, since routable comes
  // only from NOD or an NT map below.
  EXPECT_EQ(s.needsVersion4, 1);  // NET and DEM
  EXPECT_EQ(s.someDem, 1);
  EXPECT_EQ(s.someWithoutDem, 1);
  EXPECT_EQ(s.hasNtMaps, 0);

  FakeMap nt = a;
  nt.kind = MapKind::nt;
  nt.subfiles = {{SubfileType::gmp, 100}};
  FakeMap routed = a;
  routed.subfiles = {{SubfileType::tre, 1}, {SubfileType::nod, 1}};
  // Each map alone: an NT map with a GMP subfile and a classic map with NOD both make the mapset
  // routable and version 4. Only the first sets hasNtMaps.
  for (const FakeMap &m : {nt, routed}) {
    MapsetSummary t;
    reset_mapset_summary(&t);
    collect_mapset_summary(fake_input({m}), &t);
    EXPECT_EQ(t.routable, 1);
    EXPECT_EQ(t.needsVersion4, 1);
    EXPECT_EQ(t.hasNtMaps, m.kind == MapKind::nt ? 1 : 0);
  }
}

// With no maps at all, the summary still succeeds. Levels are clamped to 18 bits and the code page
// falls back to 1252.
TEST(MapsetSummary, EmptyMapsetGivesClampedLevelsAndDefaultCodePage) {
  MapsetSettings o = mapsource_options();
  o.split.mapset_name = "Empty";
  o.split.family_id = 5, o.split.product_id = 1, o.split.ids_given = true;
  int result = 0;
  MapsetSummary s;
  std::string printed = captured_decision(fake_input({}), &s, &result, o);
  EXPECT_EQ(result, 1) << printed;
  EXPECT_EQ(s.levelBits, 18);
  EXPECT_EQ(s.codePage, 1252u);
  EXPECT_EQ(std::string(s.mapsetName), "Empty");
}

// The code page counted most wins, and a tie goes to the one met first. {1250, 1252, 1252, 1250}
// gives 1250; {1252, 1250, 1250} also gives 1250. The message is printed only when more than one
// code page was seen and -c gave none. A code page of 0 is not counted.
TEST(MapsetSummary, CodePageIsTheMostUsedTheEarliestAmongEquals) {
  struct Case {
    std::vector<uint32_t> code_pages;
    uint32_t given;
    uint32_t chosen;
    bool reported;
  } cases[] = {
      {{1250, 1252, 1252, 1250}, 0, 1250, true},
      {{1252, 1250, 1250}, 0, 1250, true},
      {{1251}, 0, 1251, false},
      {{}, 0, 1252, false},
      {{1250, 1252}, 932, 932, false},  // -c decides
      {{0, 0, 1257}, 0, 1257, false},   // maps without a code page do not count
  };
  for (const Case &c : cases) {
    mapsource_options();
    std::vector<FakeMap> maps;
    for (uint32_t cp : c.code_pages) {
      FakeMap m;
      m.code_page = cp;
      maps.push_back(m);
    }
    CodePageTally tally;
    tally_code_pages(fake_input(maps), &tally);
    testing::internal::CaptureStdout();
    uint32_t chosen = choose_code_page(&tally, c.given);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(printed, c.reported ? "Multiple Code Pages, using " + std::to_string(c.chosen) + ".\n" : "");
  }
}

// The tally keeps the first ten distinct code pages. The eleventh is dropped even though it
// appears three times and would outnumber the rest. The out-of-area map's 1003 is still counted at
// index 2. Each kept page then appears once, so the earliest, 1001, wins.
TEST(MapsetSummary, TallyKeepsTenCodePagesAndCountsOutOfAreaMaps) {
  mapsource_options();
  std::vector<FakeMap> maps;
  for (uint32_t cp = 1; cp <= 11; ++cp) {
    FakeMap m;
    m.code_page = 1000 + cp;
    m.out_of_area = cp == 3;
    maps.push_back(m);
    if (cp == 11) {
      maps.push_back(m);  // the eleventh twice: still ignored
      maps.push_back(m);
    }
  }
  CodePageTally tally;
  tally_code_pages(fake_input(maps), &tally);
  ASSERT_EQ(tally.count, 10u);
  EXPECT_EQ(tally.code_pages[2], 1003u);
  EXPECT_EQ(tally.code_pages[9], 1010u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(choose_code_page(&tally, 0), 1001u);
  testing::internal::GetCapturedStdout();
}

// Each row gives the product records of each input file, the options and the expected outcome. A
// -m name is used only up to 497 bytes, or else the 'V' record's name is taken. A long 'V' name is
// cut to 497 bytes, and a 'V' text without its terminating 0 is not used.
TEST(MapsetSummary, IdsAndNameFromOptionsAndProductRecords) {
  FakeMap map;
  std::string long_name(600, 'n');
  std::string name_497(497, 'x');
  struct Case {
    const char *what;
    std::vector<std::vector<FakeRecord>> records;  // per input file
    uint8_t ids_given;  // 0 none, 1 the Family ID, 3 both
    const char *m;
    int result;
    uint32_t family, product;
    std::string name;
    std::string printed;
  } cases[] = {
      {"one F gives IDs and name", {{{'F', f_record_body(3, 700, "Family")}}}, 0, nullptr, 1, 700, 3, "Family", ""},
      {"-m wins over F", {{{'F', f_record_body(3, 700, "Family")}}}, 0, "Given", 1, 700, 3, "Given", ""},
      {"V when F has no text",
       {{{'F', f_record_body(3, 700, "")}, {'V', v_record_body("Version name")}}},
       0, nullptr, 1, 700, 3, "Version name", ""},
      {"two F in two files refused",
       {{{'F', f_record_body(3, 700, "A")}}, {{'F', f_record_body(3, 701, "B")}}},
       0, "x", 0, 0, 0, "",
       "Multiple products in img, creating TDB aborted, try opion -f.\n"},
      {"two F with -f warn",
       {{{'F', f_record_body(3, 700, "A")}}, {{'F', f_record_body(3, 701, "B")}}},
       3, "x", 1, 9, 8, "x", "== Warning: Multiple products in img.\n"},
      {"no F, no -f", {{{'V', v_record_body("Name")}}}, 0, nullptr, 0, 0, 0, "", "FID missing, creating TDB aborted.\n"},
      {"Family ID 0 with a product", {{{'F', f_record_body(4, 0, "P only")}}}, 0, nullptr, 1, 0, 4, "P only", ""},
      {"no name", {{{'F', f_record_body(3, 700, "")}}}, 0, nullptr, 0, 700, 3, "",
       "Mapset name missing, creating TDB aborted.\n"},
      {"-m of 498 bytes not used", {{{'V', v_record_body("From V")}}}, 1, long_name.c_str(), 1, 9, 1, "From V", ""},
      {"-m of 497 bytes used", {{}}, 1, name_497.c_str(), 1, 9, 1, name_497, ""},
      {"long V name cut to the buffer", {{{'V', v_record_body(long_name)}}}, 1, nullptr, 1, 9, 1,
       std::string(497, 'n'), ""},
      {"V without its 0 not used",
       {{{'V', std::vector<uint8_t>{'a', 'b', 'c'}}}},
       1, nullptr, 0, 9, 1, "", "Mapset name missing, creating TDB aborted.\n"},
  };
  for (const Case &c : cases) {
    MapsetSettings o = mapsource_options();
    o.split.ids_given = c.ids_given != 0;
    // Row value 1 gives family 9 and product 1; value 3 gives family 9 and product 8.
    if (c.ids_given != 0) o.split.family_id = 9, o.split.product_id = c.ids_given == 3 ? 8 : 1;
    o.split.mapset_name = c.m;
    std::vector<InputFile *> files;
    for (const auto &records : c.records) files.push_back(fake_input({map}, records));
    uint32_t warnings = g_warning_count;
    int result = -1;
    MapsetSummary s;
    std::string printed = captured_decision(link_inputs(files), &s, &result, o);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(printed, c.printed) << c.what;
    // Two 'F' records with both IDs given must add exactly one to the warning count.
    if (c.ids_given == 3 && c.records.size() > 1) {
      EXPECT_EQ(g_warning_count, warnings + 1) << c.what;
    }
    if (c.result == 0 && !c.name.empty()) continue;
    // IDs are checked on success, and also on a refusal that still found a family ID, as in the
    // "no name" row.
    if (c.result == 1 || c.family != 0) {
      EXPECT_EQ(s.familyId, c.family) << c.what;
      EXPECT_EQ(s.productId, c.product) << c.what;
    }
    if (c.result == 1 && !c.name.empty()) {
      EXPECT_EQ(std::string(s.mapsetName), c.name) << c.what;
      EXPECT_EQ(s.mapsetNameLength, c.name.size()) << c.what;
    }
  }
}

// A blank map with the marine setting still needs version 4.
TEST(MapsetSummary, MarineForcesVersionFour) {
  MapsetSettings o = mapsource_options();
  o.marine = true;
  o.split.mapset_name = "Sea";
  o.split.family_id = 1, o.split.product_id = 1, o.split.ids_given = true;
  int result = 0;
  MapsetSummary s;
  captured_decision(fake_input({FakeMap{}}), &s, &result, o);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(s.marine, 1);
  EXPECT_EQ(s.needsVersion4, 1);
}

TEST(MapsetSummary, Crc32IsTheIeeeOne) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0xCBF43926 is the standard check value of CRC-32 over "123456789"; an empty input gives 0.
  EXPECT_EQ(crc32_ieee(check, sizeof check), 0xCBF43926u);
  EXPECT_EQ(crc32_ieee(nullptr, 0), 0u);
  std::vector<uint8_t> noise(1000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = (uint8_t)(i * 131 + 7);
  EXPECT_EQ(crc32_ieee(noise.data(), noise.size()), reference_crc32(noise.data(), noise.size()));
}

// The seed is the CRC-32 of the first 144 header bytes, ANDed with 0xFFF7FF and then ORed with
// 0x800000. It always has bit 23 set, bit 11 clear and nothing above bit 23. Byte 143 changes it
// while byte 144 does not.
TEST(MapsetSummary, NumberSeedComesFromTheContainerHeader) {
  InputFile file{};
  std::vector<uint8_t> header(1024);
  for (size_t i = 0; i < header.size(); ++i) header[i] = (uint8_t)(i * 7);
  file.header = header.data();
  file.header_buffer_length = (uint32_t)header.size();
  uint32_t expected = (reference_crc32(header.data(), 144) & 0xFFF7FFu) | 0x800000u;
  EXPECT_EQ(mapset_number_seed(&file), expected);
  header[143] ^= 1;  // the 144 bytes decide
  EXPECT_NE(mapset_number_seed(&file), expected);
  header[143] ^= 1;
  header[144] ^= 1;
  EXPECT_EQ(mapset_number_seed(&file), expected);
  EXPECT_EQ(expected & 0x800u, 0u);
  EXPECT_NE(expected & 0x800000u, 0u);
}

// Without limits, only a bound past 90 degrees of latitude is outside. With the preview limits,
// longitude beyond 178.5 and latitude beyond 89.5 are outside too. Passing no limits means never
// outside.
TEST(MapsetSummary, AreaTestWithAndWithoutTheLongitudeLimit) {
  struct Case {
    double north, east, south, west;
    bool outside_plain;
    bool outside_limited;
  } cases[] = {
      {50, 20, 49, 19, false, false},
      {50, 20, 49, -178.6, false, true},   // west edge beyond -178.5
      {50, 179, 49, 178, false, true},
      {89.6, 20, 89, 19, false, true},     // beyond 89.5 but not 90
      {50, 20, -90.01, 19, true, true},    // beyond -90
  };
  for (const Case &c : cases) {
    FakeMap m;
    m.north = units(c.north), m.east = units(c.east), m.south = units(c.south), m.west = units(c.west);
    MapRecord *map = &fake_input({m})->maps[0];
    MapsetSettings o = mapsource_options();
    EXPECT_EQ(is_out_of_mapset_area(map, &o.limit), c.outside_plain) << c.west << " " << c.east;
    set_preview_limits(o, true);
    EXPECT_EQ(is_out_of_mapset_area(map, &o.limit), c.outside_limited) << c.west << " " << c.east;
    // The test belongs to -S only.
    EXPECT_FALSE(is_out_of_mapset_area(map, nullptr));
  }
  // Bounds sit inclusive inside: exactly the limit is in.
  FakeMap edge;
  // At 2^24 units to the full circle, these are 89.5 and 178.5 degrees in map units. A bound
  // exactly on the limit counts as inside.
  edge.north = 4171002, edge.south = -4171002, edge.east = 8318702, edge.west = -8318702;
  MapsetSettings o = mapsource_options();
  set_preview_limits(o, true);
  EXPECT_FALSE(is_out_of_mapset_area(&fake_input({edge})->maps[0], &o.limit));
}

// An input whose header carries a description; `name` is its path.
InputFile *described_input(const std::string &path, const FakeMap &map, const std::string &first20,
                           const std::string &next30) {
  // A 1024-byte header is created, and at most 20 and 30 bytes of the two texts are copied to 0x49
  // and 0x65. Any shorter text leaves the rest of its field as it was.
  InputFile *file = fake_input({map}, {}, path);
  file->header_buffer_length = 1024;
  file->header = kept_array<uint8_t>(1024);
  memcpy(file->header + 0x49, first20.data(), std::min<size_t>(20, first20.size()));
  memcpy(file->header + 0x65, next30.data(), std::min<size_t>(30, next30.size()));
  return file;
}

// A tile is reused only when its input is named as 8 decimal digits plus ".img", in any letter
// case, at most 99999998, and a file of that name is already in the output folder. Any other name
// is split. A TYP is always kept as it is. With -q, a tile without DEM is split so a DEM can be
// added. Under the area limit, a far tile is marked out of area.
TEST(MapsetSummary, ReuseTestTakesNumberedFilesAlreadyInTheOutputFolder) {
  std::string out = make_temp_dir(), in = make_temp_dir();
  for (const char *name : {"00001234.img", "1234.img", "00001234.img.bak", "abcdefgh.img", "99999999.img",
                           "00005678.IMG", "00000042.img", "00000077.img"})
    write_whole_file(out + "/" + name, "x");
  FakeMap map;
  map.north = units(50), map.south = units(49), map.east = units(20), map.west = units(19);
  FakeMap without_dem = map;
  FakeMap typ;
  typ.kind = MapKind::typ;
  typ.subfiles = {{SubfileType::typ, 10}};
  FakeMap far = map;
  far.west = units(-179);
  struct Case {
    const char *name;
    FakeMap map;
    bool empty_dem;
    bool area_limit;
    int answer;
  } cases[] = {
      {"00001234.img", map, false, false, REUSE_FILE},
      {"00005678.IMG", map, false, false, REUSE_FILE},
      {"1234.img", map, false, false, REUSE_SPLIT},
      {"00001234.img.bak", map, false, false, REUSE_SPLIT},
      {"abcdefgh.img", map, false, false, REUSE_SPLIT},
      {"99999999.img", map, false, false, REUSE_SPLIT},  // beyond 99999998
      {"00000055.img", map, false, false, REUSE_SPLIT},  // not in the output folder
      {"abcdefgh.img", typ, false, false, REUSE_FILE},   // not a map tile: kept as it is
      {"00001234.img", without_dem, true, false, REUSE_SPLIT},  // -q must add a DEM
      {"00000042.img", far, false, true, REUSE_OUT_OF_AREA},
      {"00000077.img", far, false, false, REUSE_FILE},
  };
  for (const Case &c : cases) {
    MapsetSettings o = mapsource_options(out);
    o.empty_dem = c.empty_dem;
    if (c.area_limit) set_preview_limits(o, true);
    InputFile *file = described_input(in + "/" + c.name, c.map, "Tile description    ", "and more here\x01   ");
    EXPECT_EQ(reuse_test(file, o), c.answer) << c.name;
    MapRecord *m = &file->maps[0];
    // Only the out-of-area answer sets the map's out_of_area flag.
    EXPECT_EQ(m->out_of_area, c.answer == REUSE_OUT_OF_AREA ? 1 : 0) << c.name;
    if (c.answer != REUSE_SPLIT && c.map.kind == MapKind::classic) {
      EXPECT_EQ(m->output_number, (uint32_t)atoi(c.name)) << c.name;
      EXPECT_EQ(std::string(m->output_name), std::string(c.name, 8)) << c.name;
      // For a reused classic map, the number and name come from the file name. The description is
      // the two header fields joined, with the trailing 0x01 and spaces dropped.
      EXPECT_EQ(std::string(m->description), "Tile description    and more here") << c.name;
    }
  }
  // Two maps in the file: always split.
  InputFile *two = fake_input({map, map}, {}, in + "/00001234.img");
  // A file holding two maps is always split, even under a reusable name.
  EXPECT_EQ(reuse_test(two, mapsource_options(out)), REUSE_SPLIT);
}

// The summary of real tiles agrees with values read straight from their bytes.
TEST(MapsetSummary, SampleTilesFoldAsTheirHeadersSay) {
  mapsource_options();
  InputFile *head = sample_tile_inputs();
  ASSERT_NE(head, nullptr);
  MapsetSummary s;
  reset_mapset_summary(&s);
  collect_mapset_summary(head, &s);

  // The extremes start inverted so the first TRE sets them.
  int32_t north = -8388608, south = 8388608, east = -8388608, west = 8388608;
  uint32_t tiles = 0, total = 0;
  uint8_t least_bits = 24;
  for (InputFile *file = head; file != nullptr; file = file->next) {
    total += file->map_count;
    for (uint32_t i = 0; i < file->subfile_count; ++i) {
      const Subfile &sub = file->subfiles[i];
      if (sub.type != SubfileType::tre) continue;
      std::vector<uint8_t> tre = subfile_bytes(file, sub);
      auto raw = [&](size_t at) { return (int32_t)(tre[at] | tre[at + 1] << 8 | tre[at + 2] << 16); };
      // All four bounds use the low-edge rule here. This differs from the summary's reading only
      // at exactly 0x800000.
      auto low = [&](size_t at) { int32_t v = raw(at); return v > 0x7FFFFF ? v - 0x1000000 : v; };
      north = std::max(north, low(0x15)), east = std::max(east, low(0x18));
      south = std::min(south, low(0x1B)), west = std::min(west, low(0x1E));
      // The TRE header holds the level table's offset at 0x21. The second byte of the first entry
      // is that level's bits.
      uint32_t levels_at = get_u32(tre.data(), tre.size(), 0x21);
      least_bits = std::min<uint8_t>(least_bits, tre[levels_at + 1]);
      ++tiles;
    }
  }
  EXPECT_EQ(tiles, 4u);
  EXPECT_EQ(s.numberedMaps, 4u);
  EXPECT_EQ(s.minMapId, 55500001u);
  EXPECT_EQ(s.maxMapId, 55500004u);
  EXPECT_EQ(s.totalMaps, total);
  EXPECT_EQ(s.north, north);
  EXPECT_EQ(s.east, east);
  EXPECT_EQ(s.south, south);
  EXPECT_EQ(s.west, west);
  EXPECT_EQ(s.levelBits, least_bits);
  EXPECT_EQ(s.routable, 1);
  EXPECT_EQ(s.needsVersion4, 1);
  EXPECT_EQ(s.someDem, 1);
  EXPECT_EQ(s.someWithoutDem, 1);
  // At least one product record was seen among the samples.
  EXPECT_GE(s.fCount, 1u);

  // Three tiles in 1250, the latin one in 1252 and the TYP in 1250.
  CodePageTally tally;
  tally_code_pages(head, &tally);
  testing::internal::CaptureStdout();
  EXPECT_EQ(choose_code_page(&tally, 0), 1250u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Multiple Code Pages, using 1250.\n");
}

}  // namespace
