// The builder driven directly, as the split commands drive it: an empty DEM
// for a real tile, in its own name and in single-name mode.
#include <gtest/gtest.h>

#include "app/options.h"
#include "write/builder.h"
#include "fixture.h"
#include "img_check.h"
#include "reader_helpers.h"

namespace {

// Reads a 24-bit little-endian coordinate as signed; only 0x800000 itself differs by edge. Bytes
// 00 00 80 give +8388608 for north or east and -8388608 for south or west.
int32_t bound(const std::vector<uint8_t> &tre, size_t at, bool low_edge) {
  int32_t v = (int32_t)(tre[at] | tre[at + 1] << 8 | tre[at + 2] << 16);
  if (low_edge ? v >= 0x800000 : v > 0x800000) v -= 0x1000000;
  return v;
}

// The empty DEM a tile's TRE calls for, laid out from the TRE's own bytes.
std::vector<uint8_t> expected_empty_dem(const std::vector<uint8_t> &tre) {
  uint32_t levels_offset = le32(tre, 0x21), levels_size = le32(tre, 0x25);
  uint32_t levels = 0;
  while (levels < levels_size / 4 && (tre[levels_offset + levels_size - 4 * (levels + 1)] & 0x80) == 0) ++levels;
  int32_t north = bound(tre, 0x15, false), east = bound(tre, 0x18, false);
  int32_t south = bound(tre, 0x1B, true), west = bound(tre, 0x1E, true);
  // A 37-byte header, 4 table bytes per level and a 60-byte record per level, so 2 levels make 165
  // bytes.
  std::vector<uint8_t> d(37 + 64 * levels, 0);
  fixture_put16(d, 0, 37);
  memcpy(&d[2], "GARMIN DEM", 10);
  d[0x0C] = 1;
  for (int i = 0; i < 7; ++i) d[0x0E + i] = tre[0x0E + i];
  fixture_put32(d, 0x15, 1);
  fixture_put16(d, 0x19, levels);
  fixture_put16(d, 0x1F, 60);
  // The level records start right after the header and the 4-byte-per-level table.
  fixture_put32(d, 0x21, 37 + 4 * levels);
  for (uint32_t i = 0; i < levels; ++i) fixture_put32(d, 0x25 + 4 * i, 0x02000000);
  for (uint32_t i = 0; i < levels; ++i) {
    size_t r = 37 + 4 * levels + 60 * i;
    d[r + 1] = (uint8_t)i;
    fixture_put32(d, r + 0x02, 64);
    fixture_put32(d, r + 0x06, 64);
    fixture_put32(d, r + 0x0A, 2);
    fixture_put32(d, r + 0x0E, 2);
    fixture_put16(d, r + 0x1C, 16);
    fixture_put16(d, r + 0x1E, 4);
    fixture_put32(d, r + 0x20, 37 + 4 * i);
    fixture_put32(d, r + 0x24, 41 + 4 * i);
    // Bounds are scaled by 256; a negative result keeps its two's-complement bits in the cast.
    fixture_put32(d, r + 0x28, (uint32_t)(west * 256));
    fixture_put32(d, r + 0x2C, (uint32_t)(north * 256));
    fixture_put32(d, r + 0x30, (uint32_t)((north - south) * 256));
    fixture_put32(d, r + 0x34, (uint32_t)((east - west) * 256));
  }
  return d;
}

}  // namespace

TEST(Builder, EmptyDemFollowsTheTilesLevelsAndBounds) {
  std::string input = test_data("12340003.img");
  Analysis a = analyse_path(input);
  ASSERT_EQ(a.result, 1) << a.printed;
  MapRecord *map = nullptr;
  for (uint32_t m = 0; m < a.file->map_count; ++m)
    if (a.file->maps[m].kind == MapKind::classic) map = &a.file->maps[m];
  ASSERT_NE(map, nullptr);
  ASSERT_NE(map->tre, nullptr);

  ImgLayout in = read_layout(bytes_of_file(input));
  const ImgEntry *tre = find_entry(in, "12340003TRE");
  ASSERT_NE(tre, nullptr);
  std::vector<uint8_t> expected = expected_empty_dem(entry_data(in, *tre));
  ASSERT_GT(expected.size(), 37u) << "the tile has levels of its own";

  SizePlan plan;
  // Arguments in order: header base 4096, nothing dropped, no NT packing, a mapset name length of
  // 1 to match "T", and a fixed 1 KB block.
  ASSERT_EQ(plan_image(a.file, 4096, SubfileTypes{}, false, 1, 1, false, false, &plan), 1);
  std::string path = make_temp_dir() + "/dem.img";
  ImgBuilder b = {};
  ASSERT_EQ(allocate_builder(&b, &plan), 1);
  b.output_name = path.c_str();
  OutputFile output;
  ASSERT_EQ(create_output_at(&output, path.c_str(), true), 1);
  b.output = output.stream;
  b.mapset_name = "T";
  // begin_image comes before any DEM is written, and write_header comes only after the last one,
  // as the header and FAT go into room reserved at the start.
  ASSERT_EQ(begin_image(&b), 1);
  ASSERT_EQ(write_empty_dem(&b, a.file, map), 1);
  // The second call writes the same DEM under the name SINGLE01; the 9 copied bytes include the
  // terminator.
  b.single_name = true;
  memcpy(b.name, "SINGLE01", 9);
  ASSERT_EQ(write_empty_dem(&b, a.file, map), 1);

  // A tile whose last level is inherited needs no DEM: nothing is written.
  TreInfo inherited = {};
  // The only level byte has 0x80 set, so the count is zero and the call succeeds without writing a
  // DEM.
  inherited.levels_size = 4;
  inherited.levels[0] = 0x80;
  MapRecord bare = {};
  bare.kind = MapKind::classic;
  bare.tre = &inherited;
  ASSERT_EQ(write_empty_dem(&b, a.file, &bare), 1);
  EXPECT_EQ(bare.added_dem_size, 0u);

  ASSERT_EQ(write_header(&b), 1);
  ASSERT_EQ(finish_output(&output), 1);
  // The tile's map records the length of the DEM written for it.
  EXPECT_EQ(map->added_dem_size, expected.size());
  EXPECT_TRUE(map->has_dem);

  ImgLayout out = read_layout(bytes_of_file(path));
  expect_sound_container(out);
  // Only the two DEMs are present, which shows that the bare map added none.
  EXPECT_EQ(entry_names(out), (std::vector<std::string>{"12340003DEM", "SINGLE01DEM"}));
  for (const ImgEntry &e : out.subfiles) EXPECT_TRUE(entry_data(out, e) == expected) << e.name;
  release_input(a.file);
  remove_tree(path.substr(0, path.rfind('/')));
}
