// tfg -S as a user runs it: the per-map containers and the mapset files
// read back, against the containers written and against mkgmap.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "img_check.h"
#include "io/files.h"
#include "java_check.h"
#include "mapsource_fixture.h"

namespace {

// Holds one TDB as read back. `blocks` keeps the file's block order, `tiles` holds the decoded 'L'
// blocks, and `version4` is true only when the first block says 407. It stays at its default of
// true when the file has no blocks.
struct Mapset {
  std::vector<TdbBlock> blocks;
  std::vector<TdbTile> tiles;
  bool version4 = true;
};

// Splits the file into blocks and takes the version from the first block. It then decodes each 'L'
// block with that version. For files this tool wrote (`ours`) in version 4, it also checks the
// trailing 'T' block's CRC. mkgmap's TDB is read with `ours` false, so no CRC is expected there
// and tiles are decoded accordingly.
Mapset read_mapset_tdb(const std::string &path, bool ours = true) {
  Mapset m;
  std::vector<uint8_t> bytes = file_bytes(path);
  m.blocks = tdb_blocks(bytes);
  // With no blocks there is nothing to decode or check; the caller gets an empty mapset marked
  // version 4.
  if (m.blocks.empty()) return m;
  m.version4 = get_u16(m.blocks[0].body.data(), m.blocks[0].body.size(), 4) == 407;
  for (const TdbBlock &b : m.blocks)
    if (b.type == 'L') m.tiles.push_back(read_tile(b.body, m.version4, ours));
  if (ours && m.version4 && m.blocks.back().type == 'T') {
    const std::vector<uint8_t> &t = m.blocks.back().body;
    // The CRC is spread over four bytes of the 'T' body. Byte 2 is the most significant, followed
    // by bytes 9, 12 and 17.
    uint32_t stored = (uint32_t)t[2] << 24 | (uint32_t)t[9] << 16 | (uint32_t)t[12] << 8 | t[17];
    // The CRC covers every byte of the file before the 'T' block's own offset, so the trailer is
    // not part of its own sum.
    EXPECT_EQ(stored, reference_crc32(bytes.data(), m.blocks.back().offset)) << path;
  }
  return m;
}

// Builds a comparable text from the tile number, the four bounds and every subfile size. Names,
// descriptions and the parent are left out because mkgmap's TDB differs from ours in exactly
// those. Tiles from both writers can therefore be matched as sets of keys.
std::string tile_key(const TdbTile &t) {
  std::string key = std::to_string(t.number) + " " + std::to_string(t.north) + " " + std::to_string(t.east) + " " +
                    std::to_string(t.south) + " " + std::to_string(t.west);
  for (uint32_t size : t.sizes) key += " " + std::to_string(size);
  return key;
}

// The product block's flag byte at block offset `at` (the name has L bytes).
uint8_t product_byte(const Mapset &m, size_t block_offset) { return m.blocks[0].body[block_offset - 3]; }

// Reads a mapset index: a 14-byte head starting with the 6 bytes "Midxd\0", then a 32-bit entry
// count at offset 10, then 12-byte entries. Each entry is returned as {u32, u16, u16, u32}, as in
// {55500001, 2, 777, 55500001}. A file of 5 entries must be exactly 14 + 60 = 74 bytes.
std::vector<std::vector<uint32_t>> read_mdx(const std::string &path) {
  std::vector<uint8_t> m = file_bytes(path);
  std::vector<std::vector<uint32_t>> entries;
  EXPECT_GE(m.size(), 14u);
  // A file too short for the head records a failure and yields no entries instead of reading past
  // the end.
  if (m.size() < 14) return entries;
  EXPECT_EQ(std::string((const char *)m.data(), 6), std::string("Midxd\0", 6));
  uint32_t count = le32(m, 10);
  EXPECT_EQ(m.size(), 14 + 12 * (size_t)count);
  // The size check is repeated here so a count larger than the file reports the mismatch above but
  // never reads outside the buffer.
  for (uint32_t i = 0; i < count && 14 + 12 * (size_t)i + 12 <= m.size(); ++i) {
    size_t at = 14 + 12 * (size_t)i;
    entries.push_back({le32(m, at), le16(m, at + 4), le16(m, at + 6), le32(m, at + 8)});
  }
  return entries;
}

// Joins the 20 header bytes at 0x49 with the 30 at 0x65, then drops trailing bytes of value 0x20
// or less. Padding spaces, NULs and control bytes at the end therefore vanish, while spaces inside
// the text stay.
std::string header_description(const std::vector<uint8_t> &container) {
  std::string text((const char *)&container[0x49], 20);
  text += std::string((const char *)&container[0x65], 30);
  while (!text.empty() && (uint8_t)text.back() <= 0x20) text.pop_back();
  return text;
}

// Reads a 24-bit little-endian coordinate, where the edge decides how 0x800000 (180 degrees) is
// read. A high edge (north, east) keeps 0x800000 as +8388608, and a low edge (south, west) turns
// it into -8388608. Every value from 0x800001 up wraps negative on both, so 0xFFFFFF gives -1.
int32_t bound(const std::vector<uint8_t> &tre, size_t at, bool low_edge) {
  int32_t v = (int32_t)(tre[at] | tre[at + 1] << 8 | tre[at + 2] << 16);
  if (low_edge ? v > 0x7FFFFF : v > 0x800000) v -= 0x1000000;
  return v;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// One separate TYP file followed by three container inputs. The first test expects four tiles,
// 55500001 to 55500004, with code pages mixed between 1250 and 1252.
const std::vector<std::string> kSampleInputs = {test_data("typset.typ"), test_data("typset.img"), test_data("dem.img"),
                                                test_data("latin1.img")};

// A full -S run on the samples. It checks the messages, the TDB block layout and product fields,
// each tile against its written container, the index and the batch files. A second run into the
// same folder must leave the TDB and index byte for byte as they were.
TEST(MapsourceRun, SampleTilesBecomeAnInstallableMapset) {
  std::string dir = make_temp_dir();
  std::vector<std::string> args = {"-S", "-o", dir};
  args.insert(args.end(), kSampleInputs.begin(), kSampleInputs.end());
  ToolResult r = run_tfg(args);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The inputs mix code pages, so the run reports the one it chose.
  EXPECT_TRUE(contains(r.out, "Multiple Code Pages, using 1250.\n")) << r.out;
  // The files are written in this order: preview source, preview image, TDB, then index.
  EXPECT_TRUE(contains(r.out, "Write file mapset.mp\nWrite file mapset.img\nWrite file mapset.tdb\nWrite file mapset.mdx\n")) << r.out;

  Mapset m = read_mapset_tdb(dir + "/mapset.tdb");
  std::vector<char> types;
  for (const TdbBlock &b : m.blocks) types.push_back(b.type);
  // Four leading blocks come first, then one 'L' per tile, then the 'T' trailer that
  // read_mapset_tdb checks the CRC of.
  ASSERT_EQ(types, (std::vector<char>{'P', 'D', 'R', 'B', 'L', 'L', 'L', 'L', 'T'}));
  const std::vector<uint8_t> &p = m.blocks[0].body;
  EXPECT_EQ(le16(p, 0), 2u);    // Product ID of the 'F' record
  EXPECT_EQ(le16(p, 2), 777u);  // Family ID
  std::string name = "Zestaw pr\xF3" "bny";  // as the 'F' record holds it, code page 1250
  EXPECT_EQ(std::string((const char *)&p[6]), name);
  // The name is 13 bytes here, since the code-page byte for the accented letter is one byte.
  // Fields past the name sit 2*L further on, so the routable flag is read at body byte 23 + 26 - 3
  // = 46.
  size_t L = name.size();
  EXPECT_EQ(product_byte(m, 23 + 2 * L), 0x18);  // routable
  EXPECT_EQ(product_byte(m, 52 + 2 * L), 0);     // some tiles without DEM
  EXPECT_EQ(le16(p, 40 + 2 * L), 1250u);

  uint32_t preview = 55500004 | 0x7FF;
  EXPECT_EQ(le32(m.blocks[3].body, 0), preview);
  std::set<uint32_t> numbers;
  for (const TdbTile &t : m.tiles) {
    numbers.insert(t.number);
    // Every tile names the preview map as its parent.
    EXPECT_EQ(t.parent, preview);
    char file[32];
    // Each tile's container is named by its number in 8 decimal digits.
    snprintf(file, sizeof file, "%08u.img", t.number);
    ImgLayout img = read_layout(bytes_of_file(dir + "/" + file));
    ASSERT_EQ(img.problem, "") << file;
    EXPECT_EQ(t.description, header_description(img.bytes)) << file;
    // The container holds each listed subfile, under its single name, at the listed size.
    char single[16];
    // Inside the container, subfiles go by a single FAT name: "I" plus the number in 7 hex digits.
    // For example, 55500001 becomes "I34EDCE1".
    snprintf(single, sizeof single, "I%07X", t.number);
    std::set<std::string> listed;
    for (size_t i = 0; i < t.names.size(); ++i) {
      // The TDB keeps the input's subfile names: the decimal number, a separator, then the
      // 3-letter type at 9..11.
      EXPECT_EQ(t.names[i].substr(0, 8), std::to_string(t.number)) << "input names in the TDB";
      std::string type = t.names[i].substr(9, 3);
      const ImgEntry *e = find_entry(img, std::string(single) + type);
      ASSERT_NE(e, nullptr) << file << " " << type;
      EXPECT_EQ(t.sizes[i], e->size) << file << " " << type;
      listed.insert(type);
      // The bounds in the TDB are exactly those in the TRE header, read with bound's edge rules.
      if (type == "TRE") {
        std::vector<uint8_t> tre = entry_data(img, *e);
        EXPECT_EQ(t.north, bound(tre, 0x15, false));
        EXPECT_EQ(t.east, bound(tre, 0x18, false));
        EXPECT_EQ(t.south, bound(tre, 0x1B, true));
        EXPECT_EQ(t.west, bound(tre, 0x1E, true));
      }
    }
    // The reverse check: every subfile in the container is listed in the TDB, so both name the
    // same set of types.
    for (const ImgEntry &e : img.subfiles) EXPECT_TRUE(listed.count(e.name.substr(8))) << file << " " << e.name;
  }
  EXPECT_EQ(numbers, (std::set<uint32_t>{55500001, 55500002, 55500003, 55500004}));

  // One entry per tile carries the product ID 2, the family ID 777 and the number twice. The
  // preview map's entry comes last, with 0 in the final field.
  EXPECT_EQ(read_mdx(dir + "/mapset.mdx"),
            (std::vector<std::vector<uint32_t>>{{55500001, 2, 777, 55500001},
                                                {55500002, 2, 777, 55500002},
                                                {55500003, 2, 777, 55500003},
                                                {55500004, 2, 777, 55500004},
                                                {preview, 2, 777, 0}}));
  // Within install.bat, '%~dp0' makes each registered path relative to the batch file's own
  // folder.
  std::string install = read_whole_file(dir + "/install.bat");
  // The separate TYP file comes first and names the TYP of the family.
  EXPECT_TRUE(contains(install, "reg ADD %KEY%\\Families\\FAMILY_777 /v TYP /t REG_SZ /d \"%~dp0typset.typ\" /f\r\n"));
  EXPECT_TRUE(contains(install, "echo -  Map:  \"" + name + "\"\r\n"));
  // No TRF value is registered for this mapset.
  EXPECT_FALSE(contains(install, "/v TRF"));
  EXPECT_TRUE(contains(read_whole_file(dir + "/uninstall.bat"), "reg DELETE %KEY%\\Families\\FAMILY_777 /f\r\n"));
  std::string preview_map = read_whole_file(dir + "/mapset.mp");
  // `rfind` from 0 tests that the source starts with these lines. They hold the single hex name as
  // a comment, then the decimal ID: I34EDFFF is 55500799.
  EXPECT_EQ(preview_map.rfind("[IMG ID]\r\n;ID=I34EDFFF\r\nID=55500799\r\n", 0), 0u);
  EXPECT_FALSE(file_exists((dir + "/55500799.DEM").c_str()));

  // A second run into the same folder passes over the containers but
  // describes the same mapset.
  std::vector<uint8_t> tdb = file_bytes(dir + "/mapset.tdb"), mdx = file_bytes(dir + "/mapset.mdx");
  ToolResult again = run_tfg(args);
  EXPECT_EQ(again.exit_code, 0) << again.out;
  // The second run finds the containers already written and passes over them. It still uses the
  // TYP input under its original path.
  EXPECT_TRUE(contains(again.out, "Output file already exist, file ")) << again.out;
  EXPECT_TRUE(contains(again.out, "Using original file " + test_data("typset.typ") + " for mapset.\n")) << again.out;
  EXPECT_EQ(file_bytes(dir + "/mapset.tdb"), tdb);
  EXPECT_EQ(file_bytes(dir + "/mapset.mdx"), mdx);
}

// One run's outcome together with the fresh output folder it wrote into.
struct MapsetRun {
  ToolResult result;
  std::string dir;
};

// Puts "-S -o <new temp dir>" in front of the caller's options and the inputs behind them. `args`
// is taken by value, so the caller's list is not changed.
MapsetRun run_mapset(std::vector<std::string> args, const std::vector<std::string> &inputs) {
  MapsetRun run{{}, make_temp_dir()};
  args.insert(args.begin(), {"-S", "-o", run.dir});
  args.insert(args.end(), inputs.begin(), inputs.end());
  run.result = run_tfg(args);
  return run;
}

TEST(MapsourceRun, VersionThreeOnlyWithoutRoutingAndMarineAlwaysFour) {
  // With -3 and a tile without routing data, the TDB stays version 3. Its tile lists RGN, TRE and
  // LBL sizes in that order.
  MapsetRun three = run_mapset({"-3", "-f", "12,3", "-m", "Plain"}, {test_data("12340003.img")});
  ASSERT_EQ(three.result.exit_code, 0) << three.result.out;
  Mapset m = read_mapset_tdb(three.dir + "/mapset.tdb");
  ASSERT_FALSE(m.version4);
  ASSERT_EQ(m.tiles.size(), 1u);
  ImgLayout img = read_layout(bytes_of_file(three.dir + "/12340003.img"));
  std::vector<uint32_t> expected;
  for (const char *type : {"RGN", "TRE", "LBL"}) expected.push_back(find_entry(img, "I0BC4B23" + std::string(type))->size);
  EXPECT_EQ(m.tiles[0].sizes, expected);
  // Counting 3 bytes outside the body, the version-3 product block is 13 bytes plus 2 per name
  // byte: 13 + 10 = 23 for "Plain".
  EXPECT_EQ(m.blocks[0].body.size() + 3, 2 * 5 + 13u);

  // A routable tile forces version 4 even though -3 was given.
  MapsetRun routed = run_mapset({"-3", "-f", "12,3", "-m", "Routed"}, {test_data("latin1.img")});
  ASSERT_EQ(routed.result.exit_code, 0) << routed.result.out;
  EXPECT_TRUE(read_mapset_tdb(routed.dir + "/mapset.tdb").version4);

  // With -r the TDB is version 4 for the same plain tile. The flag byte past the 3-byte name "Sea"
  // is body byte 25 + 6 - 3 = 28, and it must be 1.
  MapsetRun marine = run_mapset({"-3", "-r", "-f", "12,3", "-m", "Sea"}, {test_data("12340003.img")});
  ASSERT_EQ(marine.result.exit_code, 0) << marine.result.out;
  Mapset sea = read_mapset_tdb(marine.dir + "/mapset.tdb");
  ASSERT_TRUE(sea.version4);
  EXPECT_EQ(product_byte(sea, 25 + 2 * 3), 1);
}

// With -q, every tile gets a DEM subfile listed last in the TDB and stored in its container. The
// product's DEM flag turns to 1, and the preview gets its own small DEM file.
TEST(MapsourceRun, EmptyDemForEveryTileGivesThePreviewADem) {
  MapsetRun run = run_mapset({"-q"}, {test_data("typset.img"), test_data("latin1.img")});
  ASSERT_EQ(run.result.exit_code, 0) << run.result.out;
  Mapset m = read_mapset_tdb(run.dir + "/mapset.tdb");
  // These two inputs give three tiles, so the preview number comes from 55500003.
  ASSERT_EQ(m.tiles.size(), 3u);
  for (const TdbTile &t : m.tiles) {
    ASSERT_FALSE(t.names.empty());
    EXPECT_EQ(t.names.back(), std::to_string(t.number) + ".DEM");
    char file[32], single[16];
    snprintf(file, sizeof file, "%08u.img", t.number);
    snprintf(single, sizeof single, "I%07XDEM", t.number);
    ImgLayout img = read_layout(bytes_of_file(run.dir + "/" + file));
    const ImgEntry *dem = find_entry(img, single);
    ASSERT_NE(dem, nullptr) << file;
    EXPECT_EQ(t.sizes.back(), dem->size);
    // A DEM of this kind is a 37-byte part plus a whole number of 64-byte parts.
    EXPECT_EQ((dem->size - 37) % 64, 0u);
  }
  // Same mapset name as in the first test, from the product record of typset.img, so the product
  // block offsets shift by the same 2*L.
  size_t L = std::string("Zestaw pr\xF3" "bny").size();
  EXPECT_EQ(product_byte(m, 52 + 2 * L), 1);  // every map has DEM data now
  // 55500003 | 0x7FF is again 55500799, since both tile numbers sit below the same 0x800 boundary.
  uint32_t preview = 55500003 | 0x7FF;
  char dem_name[32];
  snprintf(dem_name, sizeof dem_name, "/%08u.DEM", preview);
  std::vector<uint8_t> dem = file_bytes(run.dir + dem_name);
  // The preview's DEM is always 101 bytes in this run, with the signature text at offset 2.
  ASSERT_EQ(dem.size(), 101u);
  EXPECT_EQ(std::string((const char *)&dem[2], 10), "GARMIN DEM");
  EXPECT_EQ(le16(dem, 0x19), 1u);
  // The run's date: the same as the header of every container it wrote.
  std::vector<uint8_t> container = bytes_of_file(run.dir + "/55500001.img");
  // The date bytes of the DEM at 0x0E..0x11 equal those of the container header at 0x39..0x3C.
  EXPECT_EQ(le16(dem, 0x0E), le16(container, 0x39));
  EXPECT_EQ(std::vector<uint8_t>(dem.begin() + 0x10, dem.begin() + 0x12),
            std::vector<uint8_t>(container.begin() + 0x3B, container.begin() + 0x3D));
}

// A second run passes over the containers of the first and describes them
// as they are: with the empty DEM only when the first run put it in.
TEST(MapsourceRun, KeptContainersKeepTheirOwnDem) {
  // The same two inputs are used for both runs of each case.
  const std::vector<std::string> inputs = {test_data("typset.img"), test_data("latin1.img")};
  // Gives each tile's subfile names in TDB order, so two reads can be compared as a whole.
  auto names_of = [](const Mapset &m) {
    std::vector<std::vector<std::string>> names;
    for (const TdbTile &t : m.tiles) names.push_back(t.names);
    return names;
  };
  // `first` and `second` are the extra options of the two runs. `dem_listed` tells whether the TDB
  // after the second run lists a DEM for every tile. Adding -q on the second run does not add a
  // DEM to kept containers, and dropping it does not remove one.
  struct Case {
    std::vector<std::string> first, second;
    bool dem_listed;
  } cases[] = {
      {{}, {"-q"}, false},
      {{"-q"}, {"-q"}, true},
      {{"-q"}, {}, true},
  };
  for (const Case &c : cases) {
    // Tags the case as first.size()*2 + second.size(), which gives 1, 3 and 2 for the three rows.
    SCOPED_TRACE(c.first.size() * 2 + c.second.size());
    MapsetRun first = run_mapset(c.first, inputs);
    ASSERT_EQ(first.result.exit_code, 0) << first.result.out;
    Mapset before = read_mapset_tdb(first.dir + "/mapset.tdb");
    // The second run targets the first run's folder; run_mapset would make a new one.
    std::vector<std::string> args = {"-S", "-o", first.dir};
    args.insert(args.end(), c.second.begin(), c.second.end());
    args.insert(args.end(), inputs.begin(), inputs.end());
    ToolResult again = run_tfg(args);
    ASSERT_EQ(again.exit_code, 0) << again.out;
    ASSERT_TRUE(contains(again.out, "Output file already exist, file ")) << again.out;
    Mapset after = read_mapset_tdb(first.dir + "/mapset.tdb");
    ASSERT_EQ(after.tiles.size(), 3u);
    // Same names in the same tile order, which the index pairing below relies on.
    EXPECT_EQ(names_of(after), names_of(before));
    for (const TdbTile &t : after.tiles) {
      EXPECT_EQ(t.names.back() == std::to_string(t.number) + ".DEM", c.dem_listed) << t.number;
      // `&t - after.tiles.data()` is t's index, used to find the same tile in the first run's
      // read.
      EXPECT_EQ(t.sizes, before.tiles[&t - after.tiles.data()].sizes);
    }
  }
}

TEST(MapsourceRun, ProductRecordsDecideOrRefuse) {
  // Two 'F' records over the inputs.
  MapsetRun refused = run_mapset({}, {test_data("typset.img"), test_data("mapset.img")});
  EXPECT_EQ(refused.result.exit_code, 4);
  EXPECT_TRUE(contains(refused.result.out, "Multiple products in img, creating TDB aborted, try opion -f.\n"));
  EXPECT_FALSE(file_exists((refused.dir + "/mapset.tdb").c_str()));

  // With -f the IDs come from the option, and the conflict only gives a warning.
  MapsetRun forced = run_mapset({"-f", "1,2"}, {test_data("typset.img"), test_data("mapset.img")});
  EXPECT_EQ(forced.result.exit_code, 0) << forced.result.out;
  EXPECT_TRUE(contains(forced.result.out, "== Warning: Multiple products in img.\n"));

  // Family ID 0: registered as a product.
  MapsetRun product = run_mapset({"-f", "0,5", "-m", "Product only"}, {test_data("12340003.img")});
  EXPECT_EQ(product.result.exit_code, 0) << product.result.out;
  std::string install = read_whole_file(product.dir + "/install.bat");
  EXPECT_TRUE(contains(install, "reg ADD %KEY%\\Products\\5 /v Tdb /t REG_SZ /d \"%~dp0mapset.tdb\" /f\r\n"));

  // No Family ID anywhere.
  MapsetRun missing = run_mapset({"-m", "Name"}, {test_data("12340003.img")});
  EXPECT_EQ(missing.result.exit_code, 4);
  EXPECT_TRUE(contains(missing.result.out, "FID missing, creating TDB aborted.\n"));
}

TEST(MapsourceRun, NoNumberedMapsNoIndex) {
  // A TYP alone: -n names the mapset files "typonly". With no numbered tiles, no index is written
  // and the TDB has no 'L' blocks. The preview source still gets levels 18 and 16.
  MapsetRun run = run_mapset({"-f", "777", "-m", "Only a TYP", "-n", "typonly"}, {test_data("typset.typ")});
  ASSERT_EQ(run.result.exit_code, 0) << run.result.out;
  EXPECT_FALSE(file_exists((run.dir + "/typonly.mdx").c_str()));
  Mapset m = read_mapset_tdb(run.dir + "/typonly.tdb");
  EXPECT_TRUE(m.tiles.empty());
  EXPECT_TRUE(contains(read_whole_file(run.dir + "/typonly.mp"), "Level0=18\r\nLevel1=16\r\n"));
  EXPECT_TRUE(contains(read_whole_file(run.dir + "/install.bat"), "/v TYP /t REG_SZ /d \"%~dp0typset.typ\" /f"));
}

// A TYP file is written under the very name that install.bat registers, in
// the first run and when a second run finds it there.
TEST(MapsourceRun, TypFileTakesTheNameTheBatchRegisters) {
  // `input` is the file name given to tfg; `written` is the name it must appear under in the
  // output folder. Double quotes become single quotes, tab and CR become spaces, and '&' and '%'
  // stay as they are.
  struct Case {
    std::string input, written;
  } cases[] = {
#ifndef _WIN32  // names Windows cannot hold
      {"my\"style\".typ", "my'style'.typ"},
      {"tab\there\r.typ", "tab here .typ"},
#endif
      {"plain & 100%.typ", "plain & 100%.typ"},
  };
  // The TYP must be copied unchanged whatever its name.
  std::vector<uint8_t> typ = file_bytes(test_data("typset.typ"));
  for (const Case &c : cases) {
    // Each case writes its input into a fresh folder under the case's name.
    std::string input = make_temp_dir() + "/" + c.input;
    write_whole_file(input, read_whole_file(test_data("typset.typ")));
    MapsetRun run = run_mapset({"-f", "777", "-m", "Styled"}, {input});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.out;
    // The overview map stands beside its preview source as mapset.img.
    std::vector<std::string> expected = {"install.bat", "mapset.img", "mapset.mp", "mapset.tdb", c.written,
                                         "uninstall.bat"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_names(run.dir), expected) << c.input;
    // The written TYP matches the source byte for byte.
    EXPECT_EQ(file_bytes(run.dir + "/" + c.written), typ) << c.input;
    // The batch doubles '%'; the command interpreter halves it again.
    std::string registered = c.written;
    // Inserts a second '%' before each one and resumes the search two places on, past both. Take
    // "plain & 100%.typ": the '%' at index 11 becomes "%%", and the search restarts at 13.
    for (size_t at = registered.find('%'); at != std::string::npos; at = registered.find('%', at + 2))
      registered.insert(at, "%");
    std::string line = "reg ADD %KEY%\\Families\\FAMILY_777 /v TYP /t REG_SZ /d \"%~dp0" + registered + "\" /f\r\n";
    EXPECT_TRUE(contains(read_whole_file(run.dir + "/install.bat"), line)) << c.input;

    // A second run into the same folder finds the TYP there. It reports the original path and adds
    // no file, so six files remain.
    ToolResult again = run_tfg({"-S", "-o", run.dir, "-f", "777", "-m", "Styled", input});
    EXPECT_EQ(again.exit_code, 0) << again.out;
    EXPECT_TRUE(contains(again.out, "Using original file " + input + " for mapset.\n")) << again.out;
    EXPECT_EQ(folder_names(run.dir).size(), 6u) << c.input;
  }
}

TEST(MapsourceRun, HostileMapsetNameStaysText) {
  // A -m name carrying quotes and shell commands. In the echo line its double quotes come out as
  // single quotes, so the whole name stays inside the one quoted text.
  MapsetRun run = run_mapset({"-f", "7", "-m", "x\" & del /q C:\\* & echo \""}, {test_data("12340003.img")});
  ASSERT_EQ(run.result.exit_code, 0) << run.result.out;
  std::string install = read_whole_file(run.dir + "/install.bat");
  EXPECT_TRUE(contains(install, "echo -  Map:  \"x' & del /q C:\\* & echo '\"\r\n")) << install;
}

// A copy of latin1.img whose map reaches from 10 degrees west to 179 east.
std::string far_east_tile(const std::string &dir, const std::string &name) {
  // Works on a copy of the sample bytes; only the two bounds below change.
  std::vector<uint8_t> bytes = bytes_of_file(test_data("latin1.img"));
  ImgLayout img = read_layout(bytes);
  const ImgEntry *tre = find_entry(img, "55500003TRE");
  EXPECT_NE(tre, nullptr);
  // The TRE header starts at the first block of the TRE subfile. The east bound sits 0x18 into it,
  // and the west bound 6 bytes further at 0x1E.
  size_t at = (size_t)tre->blocks[0] * img.block_size + 0x18;
  uint32_t east = (uint32_t)units(179.0);
  bytes[at] = (uint8_t)east, bytes[at + 1] = (uint8_t)(east >> 8), bytes[at + 2] = (uint8_t)(east >> 16);
  // The negative west bound is masked to its 24-bit two's-complement form before its three bytes
  // are stored.
  uint32_t west = (uint32_t)units(-10.0) & 0xFFFFFF;
  at += 6;
  bytes[at] = (uint8_t)west, bytes[at + 1] = (uint8_t)(west >> 8), bytes[at + 2] = (uint8_t)(west >> 16);
  std::string path = dir + "/" + name;
  write_whole_file(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

// -L leaves out whole maps beyond 178.5 degrees of longitude. The far tile is neither written nor
// listed, so the index holds only the other tile and the preview. -l only limits the preview, so
// both tiles stay listed.
TEST(MapsourceRun, AreaLimitLeavesOutMapsBeyond178Point5) {
  std::string in = make_temp_dir();
  std::string far = far_east_tile(in, "far.img");
  MapsetRun limited = run_mapset({"-L", "-v", "-f", "1", "-m", "Area"}, {far, test_data("dem.img")});
  ASSERT_EQ(limited.result.exit_code, 0) << limited.result.out;
  EXPECT_TRUE(contains(limited.result.out, "Map 55500003 out of mapset area.\n")) << limited.result.out;
  EXPECT_FALSE(file_exists((limited.dir + "/55500003.img").c_str()));
  Mapset m = read_mapset_tdb(limited.dir + "/mapset.tdb");
  ASSERT_EQ(m.tiles.size(), 1u);
  EXPECT_EQ(m.tiles[0].number, 55500004u);
  EXPECT_EQ(read_mdx(limited.dir + "/mapset.mdx").size(), 2u);

  MapsetRun preview_only = run_mapset({"-l", "-f", "1", "-m", "Area"}, {far, test_data("dem.img")});
  ASSERT_EQ(preview_only.result.exit_code, 0) << preview_only.result.out;
  EXPECT_EQ(read_mapset_tdb(preview_only.dir + "/mapset.tdb").tiles.size(), 2u);
  // The box of the wide map is clamped to 178.5 degrees in map units and
  // cut in two, 178 degrees east of its west edge.
  std::string mp = read_whole_file(preview_only.dir + "/mapset.mp");
  // Finds the preview label for map 55500003. `rest` runs from there to the next blank line, which
  // ends that map's part of the source.
  size_t label = mp.find("~[0x1d]55500003");
  ASSERT_NE(label, std::string::npos);
  std::string rest = mp.substr(label, mp.find("\r\n\r\n", label) - label);
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '['), 2 + 2 * 2 - 1) << rest;  // label mark, 2 x [END], 1 x [POLYGON]

  // A numbered file already in the output folder, beyond the area, is left out whole.
  std::string out = make_temp_dir();
  std::string numbered = far_east_tile(in, "55500003.img");
  write_whole_file(out + "/55500003.img", read_whole_file(numbered));
  ToolResult whole = run_tfg({"-S", "-L", "-f", "1", "-m", "Area", "-o", out, numbered, test_data("dem.img")});
  ASSERT_EQ(whole.exit_code, 0) << whole.out;
  EXPECT_TRUE(contains(whole.out, "File " + numbered + " out of mapset area.\n")) << whole.out;
  EXPECT_EQ(read_mapset_tdb(out + "/mapset.tdb").tiles.size(), 1u);

  // Inside the area, such a file is used as it is.
  std::string reuse_out = make_temp_dir();
  write_whole_file(reuse_out + "/55500003.img", read_whole_file(test_data("latin1.img")));
  std::string inside = in + "/inside/55500003.img";
  // make_folders returns 0 when the folder was made.
  ASSERT_EQ(make_folders(in + "/inside"), 0);
  write_whole_file(inside, read_whole_file(test_data("latin1.img")));
  ToolResult reused = run_tfg({"-S", "-f", "1", "-m", "Reuse", "-o", reuse_out, inside});
  ASSERT_EQ(reused.exit_code, 0) << reused.out;
  EXPECT_TRUE(contains(reused.out, "Using original file " + inside + " for mapset.\n")) << reused.out;
  Mapset r = read_mapset_tdb(reuse_out + "/mapset.tdb");
  ASSERT_EQ(r.tiles.size(), 1u);
  EXPECT_EQ(r.tiles[0].number, 55500003u);
  EXPECT_EQ(r.tiles[0].description, "Tuile latin");
}

// ---------------------------------------------------------------- mkgmap

TEST(MapsourceRun, MkgmapReadsTheTdbAndCompilesThePreview) {
  // Needs javac and java for the TDB dumper, and mkgmap with its jar; otherwise the test is
  // skipped.
  std::string jar = find_mkgmap_jar();
  if (jar.empty() || !have_command("javac") || !have_command("java") || !have_command("mkgmap"))
    GTEST_SKIP() << "needs javac, java, mkgmap and its jar";
  MapsetRun run = run_mapset({}, kSampleInputs);
  ASSERT_EQ(run.result.exit_code, 0) << run.result.out;
  std::string work = make_temp_dir();
  // Builds the TdbDump helper into the work folder; an empty string means it compiled.
  ASSERT_EQ(compile_java_tool(jar, work, "TdbDump"), "");
  int status = 0;

  // mkgmap's TDB reader sees what our reader sees.
  Mapset ours = read_mapset_tdb(run.dir + "/mapset.tdb");
  // What the dumper must print. First comes version 407, then the overview: the first word of the
  // fourth block, a 0, and the four 32-bit values at 8, 12, 16 and 20, shifted down 8 bits as
  // signed numbers.
  std::string expected = "version 407\noverview " + std::to_string(le32(ours.blocks[3].body, 0)) + " 0";
  for (size_t at : {8, 12, 16, 20}) expected += " " + std::to_string((int32_t)le32(ours.blocks[3].body, at) >> 8);
  // The dumper prints text as UTF-8, so the 1250 byte 0xF3 appears as C3 B3.
  expected += "|Zestaw pr\xC3\xB3" "bny\n";  // decoded from code page 1250
  for (const TdbTile &t : ours.tiles) {
    expected += "tile " + std::to_string(t.number) + " " + std::to_string(t.parent) + " " + std::to_string(t.north) +
                " " + std::to_string(t.east) + " " + std::to_string(t.south) + " " + std::to_string(t.west) + "|" +
                t.description + "\n";
    for (size_t i = 0; i < t.names.size(); ++i) expected += "file " + t.names[i] + " " + std::to_string(t.sizes[i]) + "\n";
  }
  // The locale and file.encoding settings make java print UTF-8, to match the expected text.
  std::string dumped = run_capturing("LC_ALL=C.UTF-8 java -Dfile.encoding=UTF-8 -cp '" + jar + ":" + work +
                                         "/classes' TdbDump '" + run.dir + "/mapset.tdb' 2>&1",
                                     &status);
  ASSERT_EQ(status, 0) << dumped;
  EXPECT_EQ(dumped, expected);

  // mkgmap takes every per-map container as an input tile, and the TDB it
  // writes for them lists the same tiles. On purpose they differ in: the
  // subfile names (mkgmap takes the containers' single FAT names "I%07X",
  // ours the input's names), the descriptions (mkgmap adds the number), the
  // overview map number and the order of the tiles (mkgmap's by number).
  std::vector<std::string> tiles;
  for (const TdbTile &t : ours.tiles) {
    char file[32];
    snprintf(file, sizeof file, "/%08u.img", t.number);
    tiles.push_back(run.dir + file);
  }
  // mkgmap gets the same family and product IDs as the sample's product record (777 and 2), so its
  // TDB can match ours.
  std::string command = "cd '" + work + "' && mkgmap --output-dir=mk --tdbfile --family-id=777 --product-id=2";
  for (const std::string &t : tiles) command += " '" + t + "'";
  std::string log = run_capturing(command + " 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_FALSE(contains(log, "SEVERE")) << log;
  Mapset theirs;
  // Takes whichever TDB name mkgmap wrote, and reads it without our CRC rule.
  for (std::string name : {"osmmap.tdb", "mapset.tdb"})
    if (file_exists((work + "/mk/" + name).c_str())) theirs = read_mapset_tdb(work + "/mk/" + name, false);
  ASSERT_EQ(theirs.tiles.size(), ours.tiles.size()) << log;
  std::set<std::string> our_keys, their_keys;
  for (const TdbTile &t : ours.tiles) our_keys.insert(tile_key(t));
  for (const TdbTile &t : theirs.tiles) {
    their_keys.insert(tile_key(t));
    char single[16];
    snprintf(single, sizeof single, "I%07X", t.number);
    // mkgmap's names start with the container's single FAT name, unlike ours.
    for (const std::string &name : t.names) EXPECT_EQ(name.substr(0, 8), single);
  }
  // Sets of keys, so the different tile order does not count.
  EXPECT_EQ(their_keys, our_keys);

  // The preview source compiles.
  std::string compiled_map = run_capturing("cd '" + work + "' && mkgmap --output-dir=preview '" + run.dir +
                                               "/mapset.mp' 2>&1",
                                           &status);
  ASSERT_EQ(status, 0) << compiled_map;
  EXPECT_FALSE(contains(compiled_map, "SEVERE")) << compiled_map;
  EXPECT_FALSE(contains(compiled_map, "ERROR")) << compiled_map;
  std::string listing = run_capturing("ls '" + work + "/preview'", &status);
  EXPECT_TRUE(contains(listing, ".img")) << listing;
}

}  // namespace
