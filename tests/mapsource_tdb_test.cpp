// The TDB writer, read back block by block.
#include <map>
#include <set>

#include "mapsource/tdb.h"
#include "mapsource_fixture.h"
#include "reader_helpers.h"

namespace {

struct Built {
  std::vector<uint8_t> bytes;
  int result;
};

Built build(InputFile *head, const MapsetSummary &s, bool version3 = false) {
  TdbBytes tdb;
  int result = build_tdb(head, &s, version3, &tdb);
  return Built{tdb.bytes, result};
}

MapsetSummary summary_named(const std::string &name) {
  MapsetSummary s;
  reset_mapset_summary(&s);
  snprintf(s.mapsetName, sizeof s.mapsetName, "%s", name.c_str());
  s.mapsetNameLength = (uint32_t)name.size();
  s.familyId = 0x1234;
  s.productId = 7;
  s.previewMapId = 99999999;
  s.codePage = 1250;
  s.levelBits = 18;
  s.firstDrawnLevelBits = 21;
  return s;
}

std::vector<char> block_types(const std::vector<TdbBlock> &blocks) {
  std::vector<char> types;
  for (const TdbBlock &b : blocks) types.push_back(b.type);
  return types;
}

// Runs for an empty, a one-character and a long name because every field after the name moves by L
// or 2L; with "A" (L = 1) the block is 2·1 + 54 = 56 bytes and its body 53.
TEST(Tdb, VersionFourProductBlockField_by_field) {
  mapsource_options();
  for (std::string name : {"", "A", "Mapset of forty characters, give or take"}) {
    MapsetSummary s = summary_named(name);
    s.routable = 1;
    s.someDem = 1;
    s.someWithoutDem = 1;
    // With no input maps, only the P, D, R, B and T blocks appear, so blocks[0] is the product
    // block.
    Built b = build(fake_input({}), s);
    ASSERT_EQ(b.result, 1);
    std::vector<TdbBlock> blocks = tdb_blocks(b.bytes);
    ASSERT_EQ(block_types(blocks), (std::vector<char>{'P', 'D', 'R', 'B', 'T'}));
    const std::vector<uint8_t> &p = blocks[0].body;
    size_t L = name.size();
    // The body excludes the block's 3-byte header, so the body size plus 3 is the whole block; for
    // the empty name that is exactly 54.
    ASSERT_EQ(p.size() + 3, 2 * L + 54);
    // Body offsets are block offsets less 3.
    auto at = [&](size_t block_offset) { return p[block_offset - 3]; };
    EXPECT_EQ(get_u16(p.data(), p.size(), 0), 7);
    EXPECT_EQ(get_u16(p.data(), p.size(), 2), 0x1234);
    EXPECT_EQ(get_u16(p.data(), p.size(), 4), 407);
    // The first copy of the name sits raw at body offset 6 for L bytes; its terminator at body 6 +
    // L is block offset 9 + L, checked next.
    EXPECT_EQ(std::string((const char *)&p[6], L), name);
    EXPECT_EQ(at(9 + L), 0);
    // The 16-bit value follows the first terminator at body 7 + L. The second copy of the name
    // starts two bytes later at body 9 + L, and its terminator is at block offset 12 + 2L.
    EXPECT_EQ(get_u16(p.data(), p.size(), 7 + L), 100);
    EXPECT_EQ(std::string((const char *)&p[9 + L], L), name);
    EXPECT_EQ(at(12 + 2 * L), 0);
    // This byte equals the firstDrawnLevelBits value that summary_named sets, 21.
    EXPECT_EQ(at(14 + 2 * L), 21);
    EXPECT_EQ(at(15 + 2 * L), 1);
    EXPECT_EQ(at(17 + 2 * L), 1);
    EXPECT_EQ(at(23 + 2 * L), 0x18);
    EXPECT_EQ(at(25 + 2 * L), 0);
    EXPECT_EQ(get_u16(p.data(), p.size(), 40 + 2 * L), 1250);
    EXPECT_EQ(at(47 + 2 * L), 0x10);
    EXPECT_EQ(at(48 + 2 * L), 0x27);
    EXPECT_EQ(at(51 + 2 * L), 1);
    EXPECT_EQ(at(52 + 2 * L), 0);  // some maps lack DEM
    EXPECT_EQ(at(53 + 2 * L), 1);
    // Counts every nonzero byte in the fixed-length region after the second name, so that a stray
    // value anywhere in it fails the test even where no single byte is asserted.
    size_t nonzero = 0;
    for (size_t i = 13 + 2 * L; i < 54 + 2 * L; ++i) nonzero += at(i) != 0;
    EXPECT_EQ(nonzero, 11u);  // the bytes above (code page two) and nothing else

    // Compares raw file bytes from the block's offset, so the 3-byte block header is part of these
    // 8 bytes.
    EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin() + blocks[2].offset, b.bytes.begin() + blocks[2].offset + 8),
              (std::vector<uint8_t>{0x52, 0x05, 0x00, 0x01, 0x41, 0x6C, 0x6C, 0x00}));

    const std::vector<uint8_t> &d = blocks[1].body;
    std::string program = "Tilforge 0.6.0.2956\xDF";
    // The D body is two 4-byte groups, the name with its terminator and the program string with
    // its terminator; for the empty name that is 8 + 0 + 1 + program.size() + 1.
    ASSERT_EQ(d.size(), 8 + L + 1 + program.size() + 1);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 4), (std::vector<uint8_t>{6, 1, 0, 0}));
    EXPECT_EQ(std::string((const char *)&d[4]), name);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 5 + L, d.begin() + 9 + L), (std::vector<uint8_t>{6, 1, 0, 0}));
    EXPECT_EQ(std::string((const char *)&d[9 + L]), program);
  }
}

// With marine set and someDem set but not someWithoutDem, the byte at block offset 25 + 2L becomes
// 1 and 52 + 2L becomes 1. Routable is left unset, so 23 + 2L stays 0 where the routable case held
// 0x18. For "Sea" (L = 3) these are body indices 28, 55 and 26.
TEST(Tdb, MarineAndEveryMapWithDemSetTheirBytes) {
  mapsource_options();
  MapsetSummary s = summary_named("Sea");
  s.marine = 1;
  s.someDem = 1;
  Built b = build(fake_input({}), s);
  std::vector<uint8_t> p = tdb_blocks(b.bytes)[0].body;
  size_t L = 3;
  EXPECT_EQ(p[25 + 2 * L - 3], 1);
  EXPECT_EQ(p[52 + 2 * L - 3], 1);
  EXPECT_EQ(p[23 + 2 * L - 3], 0);
}

// Of four inputs (an ordinary map, one out of area, one without TRE and a TYP-kind map), only one
// L block results. This shows that only the ordinary map gets a tile block.
TEST(Tdb, OverviewAndTileBlocksCarryBoundsNumbersAndSubfiles) {
  mapsource_options();
  FakeMap m;
  m.name = "63240011";
  m.subfiles = {{SubfileType::tre, 1111}, {SubfileType::rgn, 2222}, {SubfileType::lbl, 333}, {SubfileType::net, 44}};
  m.north = units(50.5), m.east = units(-0.25), m.south = units(-10), m.west = units(-20);
  m.description = "Tile description";
  m.output_number = 63240011;
  FakeMap outside = m;
  outside.out_of_area = true;
  FakeMap no_tre = m;
  no_tre.with_tre = false;
  FakeMap typ;
  typ.kind = MapKind::typ;
  typ.subfiles = {{SubfileType::typ, 50}};
  InputFile *head = fake_input({m, outside, no_tre, typ});
  MapsetSummary s = summary_named("Set");
  // The tile's parent field is expected to equal this preview ID (see the parent check below).
  s.previewMapId = 63240011 | 0x7FF;
  // East and south are ±8388608, that is ±2^23. The B block stores bounds multiplied by 256, so
  // both become 2^31 and −2^31, which read as u32 are the same 0x80000000.
  s.north = units(60), s.east = 8388608, s.south = -8388608, s.west = units(-170);
  s.totalMaps = 4;
  Built b = build(head, s);
  std::vector<TdbBlock> blocks = tdb_blocks(b.bytes);
  ASSERT_EQ(block_types(blocks), (std::vector<char>{'P', 'D', 'R', 'B', 'L', 'T'}));

  const std::vector<uint8_t> &o = blocks[3].body;
  // The body holds 24 bytes of fixed fields (preview ID, a zero word, four bounds), then "Set" and
  // its terminator: 24 + 4 = 28 = 3 + 25.
  ASSERT_EQ(o.size(), 3u + 25);
  EXPECT_EQ(get_u32(o.data(), o.size(), 0), s.previewMapId);
  EXPECT_EQ(get_u32(o.data(), o.size(), 4), 0u);
  EXPECT_EQ((int32_t)get_u32(o.data(), o.size(), 8), units(60) * 256);
  EXPECT_EQ(get_u32(o.data(), o.size(), 12), 0x80000000u);  // +180 east
  EXPECT_EQ(get_u32(o.data(), o.size(), 16), 0x80000000u);  // -180 south
  EXPECT_EQ(std::string((const char *)&o[24]), "Set");

  TdbTile t = read_tile(blocks[4].body, true);
  EXPECT_EQ(t.number, 63240011u);
  EXPECT_EQ(t.parent, s.previewMapId);
  EXPECT_EQ(t.north, m.north);
  EXPECT_EQ(t.east, m.east);
  EXPECT_EQ(t.south, m.south);
  EXPECT_EQ(t.west, m.west);
  EXPECT_EQ(t.description, "Tile description");
  // The tile lists LBL, RGN, TRE, NET whatever order m.subfiles gives them in (here TRE, RGN, LBL,
  // NET). Each name is the map name plus the type's extension.
  EXPECT_EQ(t.sizes, (std::vector<uint32_t>{333, 2222, 1111, 44}));
  EXPECT_EQ(t.names, (std::vector<std::string>{"63240011.LBL", "63240011.RGN", "63240011.TRE", "63240011.NET"}));
}

// Of ten subfile types, the tile keeps eight, in the order GMP, LBL, RGN, TRE, NET, NOD, SRT, DEM,
// which gives sizes 8 down to 1; MDR and TYP are dropped. A map's added_dem_size appends a DEM
// entry after its own subfiles.
TEST(Tdb, TileListsEveryTypeInItsOrderAndTheAddedDem) {
  mapsource_options();
  FakeMap all;
  all.name = "I0000ABC";
  all.subfiles = {{SubfileType::dem, 1}, {SubfileType::srt, 2}, {SubfileType::nod, 3}, {SubfileType::net, 4},
                  {SubfileType::tre, 5}, {SubfileType::rgn, 6}, {SubfileType::lbl, 7}, {SubfileType::gmp, 8},
                  {SubfileType::mdr, 9}, {SubfileType::typ, 10}};
  FakeMap added;
  added.name = "00000002";
  added.added_dem_size = 101;
  FakeMap nt;
  nt.kind = MapKind::nt;
  nt.name = "00000003";
  nt.subfiles = {{SubfileType::gmp, 500}};
  nt.added_dem_size = 165;
  Built b = build(fake_input({all, added, nt}), summary_named("x"));
  std::vector<TdbBlock> blocks = tdb_blocks(b.bytes);
  // Eight blocks: P, D, R and B, one L per map (three), and the T trailer.
  ASSERT_EQ(blocks.size(), 8u);
  TdbTile t = read_tile(blocks[4].body, true);
  EXPECT_EQ(t.sizes, (std::vector<uint32_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(t.names[0], "I0000ABC.GMP");
  EXPECT_EQ(t.names[7], "I0000ABC.DEM");
  TdbTile a = read_tile(blocks[5].body, true);
  // The first three sizes are those of the subfiles a default FakeMap holds; 101 is the added DEM.
  EXPECT_EQ(a.sizes, (std::vector<uint32_t>{300, 2000, 1000, 101}));
  EXPECT_EQ(a.names.back(), "00000002.DEM");
  TdbTile n = read_tile(blocks[6].body, true);
  EXPECT_EQ(n.names, (std::vector<std::string>{"00000003.GMP", "00000003.DEM"}));
  EXPECT_EQ(n.sizes, (std::vector<uint32_t>{500, 165}));
}

// Version 3 is written only when it is asked for and needsVersion4 is clear; asking with
// needsVersion4 set, or not asking, gives the version-4 layout with R and T blocks.
TEST(Tdb, VersionThreeOnlyWhenAskedAndAllowed) {
  FakeMap plain;
  plain.subfiles = {{SubfileType::lbl, 30}, {SubfileType::tre, 10}, {SubfileType::rgn, 20}, {SubfileType::net, 40}};
  plain.description = "Plain";
  plain.output_number = 12;
  struct Case {
    bool asked;
    bool needs4;
    bool version3;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  for (const Case &c : cases) {
    mapsource_options();
    MapsetSummary s = summary_named("Three");
    s.needsVersion4 = c.needs4;
    Built b = build(fake_input({plain}), s, c.asked);
    std::vector<TdbBlock> blocks = tdb_blocks(b.bytes);
    if (!c.version3) {
      EXPECT_EQ(block_types(blocks), (std::vector<char>{'P', 'D', 'R', 'B', 'L', 'T'}));
      continue;
    }
    ASSERT_EQ(block_types(blocks), (std::vector<char>{'P', 'D', 'B', 'L'}));
    const std::vector<uint8_t> &p = blocks[0].body;
    // For "Three" (L = 5) the version-3 product block is 2·5 + 13 = 23 bytes, much shorter than
    // version 4's 2L + 54.
    EXPECT_EQ(p.size() + 3, 2 * 5 + 13u);
    EXPECT_EQ(get_u16(p.data(), p.size(), 4), 300);
    EXPECT_EQ(std::string((const char *)&p[6]), "Three");
    // The second copy of the name starts at body 14 = 6 + 5 + 1 + 2, after the first copy, its
    // terminator and this 16-bit value.
    EXPECT_EQ(get_u16(p.data(), p.size(), 12), 100);
    EXPECT_EQ(std::string((const char *)&p[14]), "Three");
    // false selects the version-3 tile layout, which lists only RGN, TRE and LBL, so the map's NET
    // is absent.
    TdbTile t = read_tile(blocks[3].body, false);
    EXPECT_EQ(t.number, 12u);
    EXPECT_EQ(t.sizes, (std::vector<uint32_t>{20, 10, 30}));  // RGN, TRE, LBL
  }
  // A map with none of RGN, TRE and LBL has no version-3 block.
  mapsource_options();
  FakeMap bare;
  bare.subfiles = {{SubfileType::net, 4}};
  Built b = build(fake_input({bare}), summary_named("x"), true);
  EXPECT_EQ(block_types(tdb_blocks(b.bytes)), (std::vector<char>{'P', 'D', 'B'}));
}

// The trailer's 20-byte body ends the file, and its offset plus the 3-byte header equals the file
// size. The CRC of all bytes before the trailer is spread over body bytes 2, 9, 12 and 17, most
// significant first, and the other sixteen bytes are zero.
TEST(Tdb, TrailerHoldsTheCrcOfEverythingBeforeIt) {
  mapsource_options();
  FakeMap m;
  Built b = build(fake_input({m, m}), summary_named("Crc"));
  std::vector<TdbBlock> blocks = tdb_blocks(b.bytes);
  ASSERT_EQ(blocks.back().type, 'T');
  ASSERT_EQ(blocks.back().body.size(), 20u);
  size_t trailer = blocks.back().offset;
  EXPECT_EQ(trailer + 23, b.bytes.size());
  const std::vector<uint8_t> &t = blocks.back().body;
  uint32_t stored = (uint32_t)t[2] << 24 | (uint32_t)t[9] << 16 | (uint32_t)t[12] << 8 | t[17];
  EXPECT_EQ(stored, reference_crc32(b.bytes.data(), trailer));
  size_t nonzero = 0;
  for (size_t i = 0; i < 20; ++i)
    if (i != 2 && i != 9 && i != 12 && i != 17) nonzero += t[i] != 0;
  EXPECT_EQ(nonzero, 0u);

  // One changed byte anywhere before the trailer changes it.
  MapsetSummary other = summary_named("Crd");
  // Changing the name from "Crc" to "Crd" alters a byte before the trailer, so the stored CRC must
  // differ.
  Built c = build(fake_input({m, m}), other);
  std::vector<uint8_t> u = tdb_blocks(c.bytes).back().body;
  EXPECT_NE((uint32_t)u[2] << 24 | (uint32_t)u[9] << 16 | (uint32_t)u[12] << 8 | u[17], stored);
}

TEST(Tdb, BufferGrowsPastItsFirstEstimate) {
  mapsource_options();
  // 227-byte blocks: more than the 200 a map is first allowed.
  FakeMap big;
  big.description = std::string(50, 'd');
  big.subfiles = {{SubfileType::gmp, 1}, {SubfileType::lbl, 2}, {SubfileType::rgn, 3}, {SubfileType::tre, 4},
                  {SubfileType::net, 5}, {SubfileType::nod, 6}, {SubfileType::srt, 7}, {SubfileType::dem, 8}};
  // Output numbers 1 to 1000, so block i (from 4 to 1003) holds tile number i − 3.
  std::vector<FakeMap> maps(1000, big);
  for (size_t i = 0; i < maps.size(); ++i) maps[i].output_number = (uint32_t)i + 1;
  MapsetSummary s = summary_named("Big");
  s.totalMaps = 1000;
  Built b = build(fake_input(maps), s);
  ASSERT_EQ(b.result, 1);
  std::vector<TdbBlock> blocks = tdb_blocks(b.bytes);
  // 1005 = four leading blocks, 1000 tiles and the trailer.
  ASSERT_EQ(blocks.size(), 1005u);
  for (size_t i = 4; i < 1004; ++i) {
    EXPECT_EQ(blocks[i].body.size() + 3, 227u);
    EXPECT_EQ(read_tile(blocks[i].body, true).number, i - 3);
  }
  // The total exceeds 200 bytes per map plus 1000, so the buffer had to grow beyond that
  // allowance.
  EXPECT_GT(b.bytes.size(), 200u * 1000 + 1000);
}

TEST(Tdb, FileHoldsExactlyTheContent) {
  std::string out = make_temp_dir();
  MapsetSettings o = mapsource_options(out);
  o.files_name = "my set";
  FakeMap m;
  MapsetSummary s = summary_named("File");
  InputFile *head = fake_input({m});
  write_whole_file(out + "/my set.tdb", std::string(200000, 'o'));  // replaced
  testing::internal::CaptureStdout();
  // The file name is files_name plus ".tdb". Byte equality with the in-memory build below also
  // shows that nothing of the longer 200000-byte file remains.
  EXPECT_EQ(write_tdb(head, &s, o), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Write file my set.tdb\n");
  Built b = build(head, s);
  EXPECT_EQ(file_bytes(out + "/my set.tdb"), b.bytes);

  // A folder that cannot take the file fails the step with the creation message.
  o.split.output_folder = out + "/missing";
  testing::internal::CaptureStdout();
  // write_tdb reports the failure by returning 0.
  EXPECT_EQ(write_tdb(head, &s, o), 0);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Create output file error"), std::string::npos) << printed;
}

// The TDB of real tiles lists each map's subfiles with the sizes their
// containers give them.
TEST(Tdb, SampleTilesListTheirSubfileSizes) {
  mapsource_options();
  InputFile *head = sample_tile_inputs();
  ASSERT_NE(head, nullptr);
  uint32_t number = 1;
  // Numbers tiles 1, 2, … across all maps in file order before building, since the tile blocks
  // read each map's output_number.
  for (InputFile *file = head; file != nullptr; file = file->next)
    for (uint32_t m = 0; m < file->map_count; ++m) file->maps[m].output_number = number++;
  MapsetSummary s;
  reset_mapset_summary(&s);
  collect_mapset_summary(head, &s);
  snprintf(s.mapsetName, sizeof s.mapsetName, "Samples");
  s.mapsetNameLength = 7;
  Built b = build(head, s);
  std::vector<TdbBlock> blocks = tdb_blocks(b.bytes);
  std::vector<TdbTile> tiles;
  for (const TdbBlock &block : blocks)
    if (block.type == 'L') tiles.push_back(read_tile(block.body, true));
  ASSERT_EQ(tiles.size(), 4u);

  // Expected from the FAT: every map subfile of a listed type, by name.
  std::map<std::string, uint32_t> fat_sizes;
  for (InputFile *file = head; file != nullptr; file = file->next)
    for (uint32_t i = 0; i < file->subfile_count; ++i) {
      const Subfile &sub = file->subfiles[i];
      // A FAT name is 8 characters followed by a 3-character type; joining them with a dot matches
      // tile names such as "55500004.DEM".
      std::string name(sub.name, 8);
      fat_sizes[name + "." + std::string(sub.name + 8, 3)] = sub.fat_size;
    }
  std::set<std::string> seen;
  for (const TdbTile &t : tiles) {
    ASSERT_EQ(t.names.size(), t.sizes.size());
    EXPECT_EQ(t.names[0].substr(9), "LBL");  // classic tiles start with LBL
    for (size_t i = 0; i < t.names.size(); ++i) {
      ASSERT_TRUE(fat_sizes.count(t.names[i])) << t.names[i];
      EXPECT_EQ(t.sizes[i], fat_sizes[t.names[i]]) << t.names[i];
      seen.insert(t.names[i]);
    }
  }
  // The DEM tile lists its DEM last; routed tiles their NET and NOD.
  EXPECT_TRUE(seen.count("55500004.DEM"));
  EXPECT_TRUE(seen.count("55500001.NOD"));
  EXPECT_TRUE(seen.count("55500003.NET"));
  // Counts FAT entries of the six types tiles list. Equality with the distinct names seen means
  // every such subfile appears in some tile.
  size_t listed_types = 0;
  for (const auto &entry : fat_sizes) {
    std::string type = entry.first.substr(9);
    if (type == "TRE" || type == "RGN" || type == "LBL" || type == "NET" || type == "NOD" || type == "DEM")
      ++listed_types;
  }
  EXPECT_EQ(seen.size(), listed_types);
}

}  // namespace
