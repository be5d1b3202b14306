/*
 * Drives the tool's join mode end to end. Each test builds its inputs from test-data containers,
 * TYP files, build_fixture containers or raw data files, and runs them through run_join, which
 * puts "-E -j -o out.img" before the options and inputs. It then inspects the exit code, the
 * printed output and the output container as parsed by read_layout. The helpers in the anonymous
 * namespaces assemble MPS records byte for byte and derive expected FAT names, contents and
 * descriptions from the inputs themselves. Several tests also read the result with analyse_path,
 * whose file is freed with release_input afterwards.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "write/join.h"
#include "fixture.h"
#include "img/mps.h"
#include "img_check.h"
#include "reader_helpers.h"

namespace {

// Holds the run's exit code and output together with the parsed output; img stays
// default-constructed when the run wrote no out.img.
struct Joined {
  ToolResult run;
  ImgLayout img;
};

// Options follow the fixed "-E -j -o out.img" and come before the inputs. The output is parsed
// only when it exists, so refusal tests still get the exit code and printed text.
Joined run_join(const TempDir &dir, const std::vector<std::string> &options, const std::vector<std::string> &inputs) {
  std::vector<std::string> args{"-E", "-j", "-o", dir.file("out.img")};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), inputs.begin(), inputs.end());
  Joined j{run_tfg(args), {}};
  if (access(dir.file("out.img").c_str(), F_OK) == 0) j.img = read_layout(bytes_of_file(dir.file("out.img")));
  return j;
}

// Little-endian: put16(0x1234) gives the bytes 0x34, 0x12, and put32 writes its low half first.
std::string put16(uint32_t v) { return std::string{(char)(v & 0xFF), (char)(v >> 8 & 0xFF)}; }
std::string put32(uint32_t v) { return put16(v & 0xFFFF) + put16(v >> 16); }
// An MPS record is a type character, a 16-bit body length and the body; record('V', text("AB") +
// '\0') is the seven bytes 'V', 4, 0, 'A', 'B', 0, 0.
std::string record(char type, const std::string &body) { return std::string(1, type) + put16((uint32_t)body.size()) + body; }
std::string text(const std::string &s) { return s + std::string(1, '\0'); }

// A generated map record: IDs, number, mapset name, description, mapset name, number, 0.
std::string map_record(uint32_t pid, uint32_t fid, uint32_t number, const std::string &mapset,
                       const std::string &description) {
  // Both IDs are 16 bits and both numbers 32 bits; text adds each string's terminating zero, and
  // the record ends in four zero bytes.
  return record('L', put16(pid) + put16(fid) + put32(number) + text(mapset) + text(description) + text(mapset) +
                         put32(number) + put32(0));
}

// The subfiles of an input container whose name starts with `prefix`, in FAT order.
std::vector<std::string> names_in(const ImgLayout &input, const std::string &prefix) {
  // Matches by prefix only, so "1234000" takes both 12340001 and 12340002, and an empty prefix
  // takes every subfile.
  std::vector<std::string> names;
  for (const ImgEntry &e : input.subfiles)
    if (e.name.compare(0, prefix.size(), prefix) == 0) names.push_back(e.name);
  return names;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> groups) {
  std::vector<std::string> all;
  // Concatenates the groups in the order given, which spells out an expected FAT order.
  for (const auto &g : groups) all.insert(all.end(), g.begin(), g.end());
  return all;
}

// The header description of a container: 20 + 30 characters, up to a zero
// byte, trailing blanks removed.
std::string description_of(const std::vector<uint8_t> &header) {
  // Reads header bytes 0x49 to 0x5C and 0x65 to 0x82, so the header must hold at least 0x83 bytes.
  // Without a zero byte, find gives npos and substr keeps all 50. Trailing bytes up to 0x20 are
  // dropped, control characters included.
  std::string d = std::string(header.begin() + 0x49, header.begin() + 0x5D) +
                  std::string(header.begin() + 0x65, header.begin() + 0x83);
  d = d.substr(0, d.find('\0'));
  while (!d.empty() && (unsigned char)d.back() <= 0x20) d.pop_back();
  return d;
}

// Blank-pads or cuts to exactly n: padded("ab", 4) is "ab  " and padded("abcdef", 4) is "abcd".
std::string padded(const std::string &s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }

// Gives the FAT form without the dot: a value of 77 at offset 0x2F yields "I000004DTYP".
std::string typ_fat_name(const std::vector<uint8_t> &typ) {
  char name[16];
  snprintf(name, sizeof name, "I%07X", le16(typ, 0x2F));
  return std::string(name) + "TYP";
}

// Inputs are read under "MAKEGMAPMPS" and the join's output under the default; a missing entry
// gives an empty vector.
std::vector<uint8_t> mps_of(const ImgLayout &img, const std::string &name = "MAPSOURCMPS") {
  const ImgEntry *e = find_entry(img, name);
  return e == nullptr ? std::vector<uint8_t>{} : entry_data(img, *e);
}

// The subfiles of an input, by 11-character name, each with its bytes.
std::map<std::string, std::vector<uint8_t>> contents_of(const std::vector<std::string> &paths) {
  std::map<std::string, std::vector<uint8_t>> all;
  for (const std::string &path : paths) {
    std::vector<uint8_t> bytes = bytes_of_file(path);
    // Only a lowercase ".typ" ending counts as a TYP file, stored whole under its FAT name. Every
    // other path is parsed as a container, and a name seen again keeps the later bytes.
    if (path.size() > 4 && path.substr(path.size() - 4) == ".typ") {
      all[typ_fat_name(bytes)] = bytes;
      continue;
    }
    ImgLayout input = read_layout(bytes);
    for (const ImgEntry &e : input.subfiles) all[e.name] = entry_data(input, e);
  }
  return all;
}

// The check runs one way only: every output subfile except the generated MPS must match an input
// byte for byte. Input subfiles missing from the output are not noticed here; presence and order
// are checked through entry_names.
void expect_same_contents(const ImgLayout &out, const std::map<std::string, std::vector<uint8_t>> &inputs) {
  for (const ImgEntry &e : out.subfiles) {
    if (e.name == "MAPSOURCMPS") continue;
    auto found = inputs.find(e.name);
    ASSERT_NE(found, inputs.end()) << e.name;
    EXPECT_TRUE(entry_data(out, e) == found->second) << e.name << " differs from its input";
  }
}

// A subfile of `size` bytes full of a pattern that differs per seed.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  // 13 * i alone repeats every 256 bytes, and the i / 509 term shifts each later stretch. With
  // seed 3 the data start 3, 16, 29.
  for (size_t i = 0; i < size; ++i) data[i] = (uint8_t)(seed + i * 13 + i / 509);
  return data;
}

std::string write_fixture(const TempDir &dir, const std::string &name, const FixtureLayout &layout) {
  write_bytes(dir.file(name), build_fixture(layout).bytes);
  return dir.file(name);
}

// A TRE header of 188 bytes with a one-level levels section behind it, at
// `at` inside `d`; section offsets count from the start of `d`.
void put_tre_header(std::vector<uint8_t> &d, size_t at, uint32_t map_id) {
  // Section offsets are absolute within d: with at = 64 the levels sit at 252. The caller must
  // give d at least at + 191 bytes.
  fixture_put16(d, at, 188);
  memcpy(&d[at + 2], "GARMIN TRE", 10);
  fixture_put16(d, at + 0x0E, 2011);
  fixture_put32(d, at + 0x21, (uint32_t)(at + 188));
  fixture_put32(d, at + 0x25, 4);
  fixture_put32(d, at + 0x74, map_id);
  d[at + 188] = 0x00;
  d[at + 189] = 0x18;
  d[at + 190] = 1;
}

// The trailer printed after a run that had warnings; tests look for it at the very end of the
// output.
const std::string kWarningEnd = "\n\nThere were warnings, result can be faulty.\n";

bool ends_with(const std::string &s, const std::string &end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The progress lines of the group phases in order, expected verbatim between the banner and the
// MPS line when no warning is printed.
const std::string kGroupLines =
    "Writing: indexes\nWriting: data MD2\nWriting: data TRF\nWriting: data TYP\nWriting: data MMR\n"
    "Writing: maps NT\nWriting: maps MPC\n";

}  // namespace

TEST(Join, RealTilesAreCopiedWholeInGroupOrderWithANewMps) {
  TempDir dir;
  std::string mapset = test_data("mapset.img"), tile = test_data("12340003.img"), typ = test_data("sample.typ");
  Joined j = run_join(dir, {}, {mapset, tile, typ});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  // The output must be exactly the banner, the phases and the header line, so a warning of any
  // kind fails here.
  EXPECT_EQ(j.run.out, kBanner + kGroupLines + "Writing: data MAPSOURC.MPS\nWriting: header\n");
  expect_sound_container(j.img);

  ImgLayout in_mapset = read_layout(bytes_of_file(mapset)), in_tile = read_layout(bytes_of_file(tile));
  std::vector<uint8_t> typ_bytes = bytes_of_file(typ);
  // Indexes, then TYP, then the classic maps input by input, MPS last.
  EXPECT_EQ(entry_names(j.img), joined({names_in(in_mapset, "00001234"), {typ_fat_name(typ_bytes)},
                                        names_in(in_mapset, "12340001"), names_in(in_mapset, "12340002"),
                                        names_in(in_tile, "12340003"), {"MAPSOURCMPS"}}));
  expect_same_contents(j.img, contents_of({mapset, tile, typ}));

  const std::vector<uint8_t> &h = j.img.bytes;
  // Without -h the FAT starts at 4096; the -h case expects 1024.
  EXPECT_EQ(j.img.fat_offset, 4096u);
  // The description is "Tilforge All" blank-padded to 50 characters across its two header fields.
  EXPECT_EQ(std::string(h.begin() + 0x49, h.begin() + 0x5D) + std::string(h.begin() + 0x65, h.begin() + 0x83),
            padded("Tilforge All", 50));
  // Bytes 0x08, 0x09 and 0x0E stay 0 unless -c sets them, as the options test shows.
  EXPECT_EQ(h[0x08], 0);
  EXPECT_EQ(h[0x09], 0);
  EXPECT_EQ(h[0x0E], 0);
  EXPECT_EQ(h[0x0A], h[0x3B]) << "update month is the creation month";
  // The same holds for the year: the byte at 0x0B counts from 1900, while 0x39 holds the full
  // year.
  EXPECT_EQ(h[0x0B] + 1900u, le16(h, 0x39));
  // The 16-bit fields at 0x18 and 0x1A are repeated, in swapped order, at 0x5F and 0x5D. The
  // 32-bit value at 0x1CA is the product of the three fields at 0x18, 0x1A and 0x1C.
  EXPECT_EQ(le16(h, 0x18), le16(h, 0x5F));
  EXPECT_EQ(le16(h, 0x1A), le16(h, 0x5D));
  EXPECT_EQ(le32(h, 0x1CA), le16(h, 0x18) * le16(h, 0x1A) * le16(h, 0x1C));
  // The byte at 0x62 is a shift applied to 512: 1 gives 1024-byte blocks and 11 gives 1 MiB.
  EXPECT_EQ(512u << h[0x62], j.img.block_size);

  // The input's own map records first, unchanged; then the one made for the
  // tile that had none; then V, and the input's F (its V is dropped).
  std::vector<std::string> in_records = mps_records(mps_of(in_mapset, "MAKEGMAPMPS"));
  // The input MPS holds four records, with L, L and F first; the fourth one is not carried into
  // the output.
  ASSERT_EQ(in_records.size(), 4u);
  ASSERT_EQ(in_records[0][0], 'L');
  ASSERT_EQ(in_records[1][0], 'L');
  ASSERT_EQ(in_records[2][0], 'F');
  // Without -f the generated record has IDs 0 and 0, the tile's map number and the tile header's
  // own description.
  std::vector<std::string> expected = {
      in_records[0], in_records[1],
      map_record(0, 0, 12340003, "Tilforge All", description_of(bytes_of_file(tile))),
      record('V', text("Tilforge All") + std::string(1, '\0')), in_records[2]};
  EXPECT_EQ(mps_records(mps_of(j.img)), expected);

  // The tool's own reader takes the result back: same subfiles, and each
  // map finds its record in the new MPS.
  Analysis a = analyse_path(dir.file("out.img"));
  ASSERT_EQ(a.result, 1) << a.printed;
  EXPECT_EQ(a.printed, "");
  EXPECT_EQ(a.file->subfile_count, j.img.subfiles.size());
  EXPECT_EQ(a.file->mps_record_count, 5u);
  uint32_t bound = 0;
  // Only classic maps need a record, and three are expected to bind, each to a record with its own
  // map ID.
  for (uint32_t m = 0; m < a.file->map_count; ++m) {
    const MapRecord &map = a.file->maps[m];
    if (map.kind != MapKind::classic) continue;
    ASSERT_NE(map.mps_record, nullptr) << map.name;
    EXPECT_EQ(mps_record_map_id(map.mps_record), map.map_id) << map.name;
    ++bound;
  }
  EXPECT_EQ(bound, 3u);
  release_input(a.file);
}

TEST(Join, IndexTypAndElevationTilesUnderQ) {
  TempDir dir;
  std::string set = test_data("typset.img"), dem = test_data("dem.img"), typ = test_data("typset.typ");
  // -q is given without -f, so generated records still carry IDs 0 and 0.
  Joined j = run_join(dir, {"-q"}, {set, dem, typ});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  expect_sound_container(j.img);
  expect_same_contents(j.img, contents_of({set, dem, typ}));

  // The TYP inside the container comes before the separate one (input
  // order within the group); NOD and DEM are left out of every classic map.
  ImgLayout in_set = read_layout(bytes_of_file(set)), in_dem = read_layout(bytes_of_file(dem));
  std::vector<std::string> expected;
  for (const std::string &name : joined({names_in(in_set, "00000777"), names_in(in_set, "00TYPSET"),
                                         {typ_fat_name(bytes_of_file(typ))}, names_in(in_set, "55500001"),
                                         names_in(in_set, "55500002"), names_in(in_dem, "55500004"),
                                         {"MAPSOURCMPS"}}))
    if (name.substr(8) != "NOD" && name.substr(8) != "DEM") expected.push_back(name);
  EXPECT_EQ(entry_names(j.img), expected);
  // Guards the order check: if the elevation tile had no DEM, leaving DEM out would prove nothing.
  ASSERT_EQ(names_in(in_dem, "55500004DEM").size(), 1u) << "the elevation tile had a DEM to drop";

  std::vector<std::string> in_records = mps_records(mps_of(in_set, "MAKEGMAPMPS"));
  ASSERT_EQ(in_records.size(), 4u);
  // Only the elevation tile 55500004 lacks an input record, so it alone gets a generated one,
  // placed between the input's L records and the V.
  std::vector<std::string> records = {in_records[0], in_records[1],
                                      map_record(0, 0, 55500004, "Tilforge All", description_of(bytes_of_file(dem))),
                                      record('V', text("Tilforge All") + std::string(1, '\0')), in_records[2]};
  EXPECT_EQ(mps_records(mps_of(j.img)), records);
}

TEST(Join, MpsRecordsOfTheInputsAreSortedIntoTheNewOne) {
  TempDir dir;
  auto ids = [](uint32_t pid, uint32_t fid) { return put16(pid) + put16(fid); };
  std::string own = map_record(1, 50, 77, "Old", "Old tile");
  std::string p50 = record('P', ids(1, 50) + std::string(6, '\0'));
  std::string m = record('M', put32(77) + put32(0x1234) + std::string{0, 1});
  std::string d = record('D', put32(5) + std::string{0, 1});
  std::string stray = map_record(1, 50, 99, "Old", "No such tile");
  // The old MPS mixes its records out of order: M, the tile's own L, P, F "A", V, D, the same P
  // again, F "B" with the same IDs, and an L for map 99, which no input holds.
  std::string old_mps = m + own + p50 + record('F', ids(1, 50) + text("A")) + record('V', text("Old") + '\0') + d +
                        p50 + record('F', ids(1, 50) + text("B")) + stray;
  FixtureLayout layout;
  // The RGN named 00000077 is map 77, the number in the tile's own L record, so that record stays
  // bound.
  layout.subfiles = {{"00000077", "RGN", common_header_subfile("RGN", 29, 100)},
                   {"MAPSOURC", "MPS", std::vector<uint8_t>(old_mps.begin(), old_mps.end())}};
  Joined j = run_join(dir, {"-f", "123"}, {write_fixture(dir, "old.img", layout)});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  expect_sound_container(j.img);

  // The tile keeps its own record (the -f IDs do not touch it); the stray
  // 'L' and the old 'V' go; equal 'P' and 'F' records are kept once.
  std::vector<std::string> records = mps_records(mps_of(j.img));
  // Eight records: the tile's own L, the new V, the P and F from -f 123, one F with IDs 1 and 50,
  // then M, one P and D.
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[0], own);
  EXPECT_EQ(records[1], record('V', text("Tilforge All") + '\0'));
  EXPECT_EQ(records[2], record('P', ids(1, 123) + std::string(6, '\0')));
  EXPECT_EQ(records[3], record('F', ids(1, 123) + text("Tilforge All")));
  // F "A" and F "B" differ only in their one-letter name. Comparing type, length and IDs (seven
  // bytes) therefore does not pin which of the two is kept.
  EXPECT_EQ(records[4].substr(0, 7), record('F', ids(1, 50) + text("A")).substr(0, 7));
  EXPECT_EQ(records[5], m);
  EXPECT_EQ(records[6], p50);
  EXPECT_EQ(records[7], d);
}

namespace {

// One options case: the options passed to run_join, and a check given the run and the input mapset
// layout. The loop below runs every case on the same three inputs in a fresh TempDir.
struct OptionCase {
  std::string label;
  std::vector<std::string> options;
  std::function<void(const Joined &, const ImgLayout &mapset)> check;
};

}  // namespace

TEST(Join, OptionsShapeTheContainer) {
  std::string mapset = test_data("mapset.img"), tile = test_data("12340003.img"), typ = test_data("sample.typ");
  ImgLayout in_mapset = read_layout(bytes_of_file(mapset)), in_tile = read_layout(bytes_of_file(tile));
  std::vector<std::string> in_records = mps_records(mps_of(in_mapset, "MAKEGMAPMPS"));
  ASSERT_EQ(in_records.size(), 4u);
  std::string typ_name = typ_fat_name(bytes_of_file(typ));
  std::string long_name(60, 'x');
  // 60 letters run A to Z over and over, so the cut at 50 ends mid-alphabet, on "X".
  for (size_t i = 0; i < long_name.size(); ++i) long_name[i] = (char)('A' + i % 26);

  const OptionCase cases[] = {
      {"-x: no MPS, inputs in their own order",
       {"-x"},
       [&](const Joined &j, const ImgLayout &) {
         // -x writes a single "other" phase and no MPS, and keeps the command-line order with the
         // TYP file last.
         EXPECT_EQ(j.run.out, kBanner + "Writing: other\nWriting: header\n");
         EXPECT_EQ(entry_names(j.img), joined({names_in(in_mapset, "00001234"), names_in(in_mapset, "12340001"),
                                               names_in(in_mapset, "12340002"), names_in(in_tile, "12340003"),
                                               {typ_name}}));
         EXPECT_EQ(description_of(j.img.bytes), "Tilforge All");
       }},
      {"-q: classic maps lose NOD and DEM",
       {"-q"},
       [&](const Joined &j, const ImgLayout &) {
         std::vector<std::string> expected;
         // "1234000" takes both 12340001 and 12340002 of the mapset.
         for (const std::string &name : joined({names_in(in_mapset, "00001234"), {typ_name},
                                                names_in(in_mapset, "1234000"), names_in(in_tile, "12340003"),
                                                {"MAPSOURCMPS"}}))
           if (name.substr(8) != "NOD" && name.substr(8) != "DEM") expected.push_back(name);
         EXPECT_EQ(entry_names(j.img), expected);
         EXPECT_LT(expected.size(), 17u) << "the inputs had NOD subfiles to drop";
       }},
      {"-f: P and F records, IDs of generated map records",
       {"-f", "123"},
       [&](const Joined &j, const ImgLayout &) {
         // -f 123 sets IDs 1 and 123 in the generated record and adds P and F records under the
         // mapset name, ahead of the input's F.
         std::vector<std::string> expected = {
             in_records[0], in_records[1],
             map_record(1, 123, 12340003, "Tilforge All", description_of(bytes_of_file(tile))),
             record('V', text("Tilforge All") + std::string(1, '\0')),
             record('P', put16(1) + put16(123) + std::string(6, '\0')),
             record('F', put16(1) + put16(123) + text("Tilforge All")), in_records[2]};
         EXPECT_EQ(mps_records(mps_of(j.img)), expected);
       }},
      {"-f equal to an input's family keeps one F record",
       {"-f", std::to_string(le16(std::vector<uint8_t>(in_records[2].begin(), in_records[2].end()), 5)) + "," +
                  std::to_string(le16(std::vector<uint8_t>(in_records[2].begin(), in_records[2].end()), 3))},
       [&](const Joined &j, const ImgLayout &) {
         std::vector<std::string> records = mps_records(mps_of(j.img));
         int families = 0;
         for (const std::string &r : records) families += r[0] == 'F';
         EXPECT_EQ(families, 1);
         // Six records: the two input L records, the generated L, V, P, and a single F whose IDs
         // equal the input's.
         ASSERT_EQ(records.size(), 6u);
         EXPECT_EQ(records[3][0], 'V');
         EXPECT_EQ(records[4][0], 'P');
         EXPECT_EQ(records[5].substr(3, 4), in_records[2].substr(3, 4)) << "F record with the same IDs";
       }},
      {"-m longer than 50 characters is cut",
       {"-m", long_name},
       [&](const Joined &j, const ImgLayout &) {
         // The 50-character cut applies to the header description and to both mapset names, in the
         // generated L and in the V record.
         std::string name50 = long_name.substr(0, 50);
         EXPECT_EQ(std::string(j.img.bytes.begin() + 0x49, j.img.bytes.begin() + 0x5D) +
                       std::string(j.img.bytes.begin() + 0x65, j.img.bytes.begin() + 0x83),
                   name50);
         std::vector<std::string> records = mps_records(mps_of(j.img));
         ASSERT_EQ(records.size(), 5u);
         EXPECT_EQ(records[2], map_record(0, 0, 12340003, name50, description_of(bytes_of_file(tile))));
         EXPECT_EQ(records[3], record('V', text(name50) + std::string(1, '\0')));
       }},
      {"-c major.minor,flag",
       {"-c", "4.2,1"},
       [&](const Joined &j, const ImgLayout &) {
         // "4.2,1" sets 0x08 to 4, 0x09 to 2 and 0x0E to 1; in ".,7" the empty version leaves 0
         // and 0.
         EXPECT_EQ(j.img.bytes[0x08], 4);
         EXPECT_EQ(j.img.bytes[0x09], 2);
         EXPECT_EQ(j.img.bytes[0x0E], 1);
       }},
      {"-c with the flag only",
       {"-c", ".,7"},
       [&](const Joined &j, const ImgLayout &) {
         EXPECT_EQ(j.img.bytes[0x08], 0);
         EXPECT_EQ(j.img.bytes[0x09], 0);
         EXPECT_EQ(j.img.bytes[0x0E], 7);
       }},
      {"-b 16", {"-b", "16"}, [&](const Joined &j, const ImgLayout &) { EXPECT_EQ(j.img.block_size, 16384u); }},
      {"-b 1024", {"-b", "1024"}, [&](const Joined &j, const ImgLayout &) { EXPECT_EQ(j.img.bytes[0x62], 11); }},
      {"-h: short header",
       {"-h"},
       [&](const Joined &j, const ImgLayout &) {
         // With -h the FAT moves from 4096 to 1024, and the half-KiB just before it must stay
         // zero.
         EXPECT_EQ(j.img.bytes[0x40], 2);
         EXPECT_EQ(j.img.fat_offset, 1024u);
         EXPECT_EQ(j.img.block_size, 1024u);
         for (size_t i = 0x200; i < 0x400; ++i) ASSERT_EQ(j.img.bytes[i], 0) << i;
       }},
  };
  for (const OptionCase &c : cases) {
    // SCOPED_TRACE tags any failure with the case label, and each case gets its own TempDir, so no
    // output carries over.
    SCOPED_TRACE(c.label);
    TempDir dir;
    Joined j = run_join(dir, c.options, {mapset, tile, typ});
    ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
    expect_sound_container(j.img);
    expect_same_contents(j.img, contents_of({mapset, tile, typ}));
    c.check(j, in_mapset);
  }
}

TEST(Join, OtherDataNeedsOptionA) {
  TempDir dir;
  std::vector<uint8_t> notes = pattern(1500 * 1024 + 3, 9);  // more than one copy chunk
  write_bytes(dir.file("notes.bin"), notes);
  write_bytes(dir.file("empty.dat"), {});
  std::vector<std::string> inputs = {test_data("12340003.img"), dir.file("notes.bin"), dir.file("empty.dat")};

  Joined refused = run_join(dir, {}, inputs);
  // Without -a, inputs that are neither containers nor TYP files are refused with exit code 2.
  EXPECT_EQ(refused.run.exit_code, 2);

  Joined j = run_join(dir, {"-a"}, inputs);
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  // Other data gets its own phase, after the map phases and before the MPS.
  EXPECT_NE(j.run.out.find("Writing: maps MPC\nWriting: other\nWriting: data MAPSOURC.MPS\n"), std::string::npos)
      << j.run.out;
  expect_sound_container(j.img);
  // The empty file gets neither blocks nor an entry.
  ImgLayout tile = read_layout(bytes_of_file(test_data("12340003.img")));
  // The FAT name keeps the base blank-padded to eight characters and the extension as given, in
  // lower case: "notes.bin" becomes "notes   bin".
  EXPECT_EQ(entry_names(j.img), joined({names_in(tile, "12340003"), {"notes   bin", "MAPSOURCMPS"}}));
  const ImgEntry *e = find_entry(j.img, "notes   bin");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(entry_data(j.img, *e) == notes);
}

TEST(Join, VerboseReportsPlanAndEveryCopy) {
  TempDir dir;
  Joined j = run_join(dir, {"-v", "-b", "1"}, {test_data("12340003.img"), test_data("sample.typ")});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  expect_sound_container(j.img);
  const std::string &out = j.run.out;
  // The plan line reports block 1024 for -b 1 and the header length parsed from the output.
  EXPECT_NE(out.find("Size: block 1024, header " + std::to_string(j.img.header_length) + ", file "), std::string::npos)
      << out;
  const ImgEntry *typ = find_entry(j.img, typ_fat_name(bytes_of_file(test_data("sample.typ"))));
  ASSERT_NE(typ, nullptr);
  char data_line[128];
  // File offsets are the first block times 1024, and FAT offsets are those of the first entry,
  // both in fixed-width lowercase hex.
  snprintf(data_line, sizeof data_line, "data %s,  file %9xh,  fat %5xh\n", typ->name.c_str(),
           typ->blocks[0] * 1024, typ->entry_offsets[0]);
  EXPECT_NE(out.find(data_line), std::string::npos) << out;
  const ImgEntry *rgn = find_entry(j.img, "12340003RGN");
  ASSERT_NE(rgn, nullptr);
  char map_line[128];
  // A map line counts its subfiles: three for tile 12340003.
  snprintf(map_line, sizeof map_line, "map  12340003,  file %9xh,  fat %5xh,  sub-files  3\n", rgn->blocks[0] * 1024,
           rgn->entry_offsets[0]);
  EXPECT_NE(out.find(map_line), std::string::npos) << out;
  EXPECT_NE(out.find("file " + test_data("12340003.img") + "\n"), std::string::npos);
}


TEST(Join, SubfileOfMoreThan240BlocksGetsContinuationEntries) {
  TempDir dir;
  // 2561 blocks of 1 KiB: ten full entries and one of 161 blocks, copied in
  // several chunks.
  std::vector<uint8_t> big = pattern(2560 * 1024 + 100, 3);
  FixtureLayout layout;
  layout.subfiles = {{"BIGDATA1", "XYZ", big}};
  Joined j = run_join(dir, {"-b", "1"}, {write_fixture(dir, "big.img", layout)});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  expect_sound_container(j.img);
  const ImgEntry *e = find_entry(j.img, "BIGDATA1XYZ");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->blocks.size(), 2561u);
  ASSERT_EQ(e->entry_offsets.size(), 11u);
  const std::vector<uint8_t> &b = j.img.bytes;
  // Only the first entry carries the size, at offset 12. The part number at 0x11 counts 0 to 10,
  // and the later entries hold size 0.
  EXPECT_EQ(le32(b, e->entry_offsets[0] + 12), big.size());
  for (unsigned part = 0; part < 11; ++part) {
    EXPECT_EQ(b[e->entry_offsets[part] + 0x11], part);
    if (part > 0) {
      EXPECT_EQ(le32(b, e->entry_offsets[part] + 12), 0u);
    }
  }
  // Block numbers start at offset 32, two bytes each: slot 160 of the last part is used, and slot
  // 161 holds 0xFFFF.
  EXPECT_NE(le16(b, e->entry_offsets[10] + 32 + 2 * 160), 0xFFFFu) << "161 blocks in the last part";
  EXPECT_EQ(le16(b, e->entry_offsets[10] + 32 + 2 * 161), 0xFFFFu);
  EXPECT_TRUE(entry_data(j.img, *e) == big);
}

TEST(Join, ScrambledAndScatteredInputBlocksAreCopiedAsTheirData) {
  TempDir dir;
  std::vector<uint8_t> rgn = common_header_subfile("RGN", 29, 1500);
  // Bytes after the 29-byte common header become i * 7, so the RGN content is not constant.
  for (size_t i = 29; i < rgn.size(); ++i) rgn[i] = (uint8_t)(i * 7);
  std::vector<uint8_t> other = pattern(1100, 5);
  FixtureLayout layout;
  layout.subfiles = {{"00000077", "RGN", rgn}, {"00000078", "XYZ", other}};
  FixtureContainer c = build_fixture(layout);
  // Store the three blocks of the RGN in the order 2, 0, 1.
  unsigned first = le16(c.bytes, c.entry_offsets[0] + 32), bs = c.block_size;
  std::vector<uint8_t> moved = c.bytes;
  const unsigned order[3] = {first + 1, first + 2, first};  // where block i of the subfile now lives
  for (unsigned i = 0; i < 3; ++i) {
    // Each block moves to order[i] and its FAT slot is rewritten to match: block 0 goes to first +
    // 1, block 1 to first + 2, and block 2 to first.
    memcpy(&moved[(size_t)order[i] * bs], &c.bytes[(size_t)(first + i) * bs], bs);
    fixture_put16(moved, c.entry_offsets[0] + 32 + 2 * i, order[i]);
  }
  // Then every byte of the file, header and FAT included, is XORed with 0x5A; the join must still
  // produce the plain subfile bytes.
  for (uint8_t &byte : moved) byte ^= 0x5A;
  write_bytes(dir.file("scrambled.img"), moved);

  Joined j = run_join(dir, {}, {dir.file("scrambled.img")});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  expect_sound_container(j.img);
  const ImgEntry *e = find_entry(j.img, "00000077RGN");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(entry_data(j.img, *e) == rgn);
  e = find_entry(j.img, "00000078XYZ");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(entry_data(j.img, *e) == other);
}

TEST(Join, SubfileLackingItsSignatureFailsTheJoin) {
  TempDir dir;
  FixtureLayout layout;
  // 100 pattern bytes under a TRE name lack the TRE signature.
  layout.subfiles = {{"00000077", "TRE", pattern(100, 1)}};
  std::string input = write_fixture(dir, "bad.img", layout);
  Joined j = run_join(dir, {}, {input});
  // Exit code 4 with the read error, and no warnings trailer, since this is an error rather than a
  // warning.
  EXPECT_EQ(j.run.exit_code, 4);
  EXPECT_NE(j.run.out.find("Read, wrong data in file " + input + ".\n"), std::string::npos) << j.run.out;
  EXPECT_EQ(j.run.out.find("There were warnings"), std::string::npos);
}

TEST(Join, PlanRefusalCreatesNoOutput) {
  TempDir dir;
  // 70 MiB of other data cannot fit in 65528 blocks of 1 KiB.
  write_whole_file(dir.file("huge.bin"), "");
  // resize_file gives 70 << 20 bytes without writing them: 71680 KiB against at most 65528 KiB of
  // blocks.
  std::filesystem::resize_file(fs_path(dir.file("huge.bin")), 70 << 20);
  Joined j = run_join(dir, {"-a", "-b", "1"}, {dir.file("huge.bin")});
  EXPECT_EQ(j.run.exit_code, 4);
  EXPECT_TRUE(ends_with(j.run.out, "\nTotal file length too big.\n")) << j.run.out;
  // The refusal happens at planning, so out.img is never created.
  EXPECT_NE(access(dir.file("out.img").c_str(), F_OK), 0);
}

TEST(Join, HeaderOfMoreThan240BlocksListsItselfInSeveralEntries) {
  TempDir dir;
  FixtureLayout layout;
  for (int i = 0; i < 500; ++i) {
    char name[16];
    // Names S0000000 to S0000499 with 20 to 26 bytes each: 500 FAT entries, enough to push the
    // header area past 240 blocks, as checked below.
    snprintf(name, sizeof name, "S%07d", i);
    layout.subfiles.push_back({name, "XYZ", pattern(20 + i % 7, (uint8_t)i)});
  }
  std::string input = write_fixture(dir, "many.img", layout);
  Joined j = run_join(dir, {"-b", "1"}, {input});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  expect_sound_container(j.img);
  EXPECT_GT(j.img.header_blocks.size(), 240u);
  // 501 counts the generated MPS.
  EXPECT_EQ(j.img.subfiles.size(), 501u);
  expect_same_contents(j.img, contents_of({input}));

  Analysis a = analyse_path(dir.file("out.img"));
  ASSERT_EQ(a.result, 1) << a.printed;
  EXPECT_EQ(a.file->subfile_count, 501u);
  // The analyser must agree with our parser on the header length.
  EXPECT_EQ(a.file->header_length, j.img.header_length);
  release_input(a.file);
}

TEST(Join, RepeatedMapIdsWarnOncePerPair) {
  TempDir dir;
  std::string mapset = test_data("mapset.img"), tile = test_data("12340001.img");
  Joined j = run_join(dir, {}, {mapset, tile});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  // The ID is shown in decimal and in hex: 12340001 is 0xBC4B21. Only this one pair of files is
  // named, right after the banner.
  std::string warning =
      "\n== Warning: repeated map ID number.\n== Map ID 12340001 (BC4B21), file " + mapset + ", file " + tile + ".\n\n";
  EXPECT_EQ(j.run.out.substr(0, kBanner.size() + warning.size()), kBanner + warning);
  // A second "== Warning" anywhere after the first would mean the pair was reported twice.
  EXPECT_EQ(j.run.out.find("== Warning", kBanner.size() + 5), std::string::npos) << "one warning only";
  EXPECT_TRUE(ends_with(j.run.out, kWarningEnd)) << j.run.out;
  expect_sound_container(j.img);

  // 77 is both 00000077 and I000004D: three such maps give two warnings,
  // and two in one file name that file once.
  auto rgn_map = [](const std::string &name) {
    FixtureLayout layout;
    layout.subfiles = {{name, "RGN", common_header_subfile("RGN", 29, 100)}};
    return layout;
  };
  std::string a = write_fixture(dir, "a.img", rgn_map("00000077")), b = write_fixture(dir, "b.img", rgn_map("I000004D"));
  std::string c = write_fixture(dir, "c.img", rgn_map("00000077"));
  j = run_join(dir, {}, {a, b, c});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  std::string head = "\n== Warning: repeated map ID number.\n== Map ID 77 (4D)";
  std::string two = head + ", file " + a + ", file " + b + ".\n\n" + head + ", file " + b + ", file " + c + ".\n\n";
  // Warnings follow input order, each naming two files that share the ID: a with b, then b with c.
  EXPECT_EQ(j.run.out.substr(kBanner.size(), two.size()), two);

  FixtureLayout both;
  both.subfiles = {{"00000077", "RGN", common_header_subfile("RGN", 29, 100)},
                   {"I000004D", "RGN", common_header_subfile("RGN", 29, 100)}};
  std::string one = write_fixture(dir, "one.img", both);
  j = run_join(dir, {}, {one});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  // With both names in one file, that file is named once, and the warning still comes before the
  // first phase.
  std::string once = kBanner + head + ", file " + one + ".\n\nWriting: indexes\n";
  EXPECT_EQ(j.run.out.substr(0, once.size()), once);
}

TEST(Join, ReportOfRepeatedIdsNamesOnlyTheFilesItHas) {
  InputFile files[4] = {};
  // The first field is the ID that gets printed: only ID 5 repeats, and the row with no name is
  // left out of the file list.
  MapIdRow rows[] = {{9, "b", nullptr, &files[0]}, {5, nullptr, nullptr, &files[1]}, {5, "x", nullptr, &files[2]},
                     {7, "y", nullptr, &files[3]}};
  // g_english fixes the wording; the global warning count is restored afterwards, so later tests
  // see it unchanged.
  g_english = true;
  uint32_t warnings = g_warning_count;
  testing::internal::CaptureStdout();
  report_repeated_ids(rows, 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n== Warning: repeated map ID number.\n== Map ID 5 (5), file x.\n\n");
  EXPECT_EQ(g_warning_count, warnings + 1);
  g_warning_count = warnings;
}

TEST(Join, ExistingOutputIsReplacedSilently) {
  TempDir dir;
  // A 3 MiB file of 0xAB stands where the output goes; an output under 1 MiB proves it was
  // replaced rather than written over in place.
  write_bytes(dir.file("out.img"), std::vector<uint8_t>(3 << 20, 0xAB));
  Joined j = run_join(dir, {}, {test_data("12340003.img")});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  // Nothing containing "exist" is printed, so there is no question or notice about the old file.
  EXPECT_EQ(j.run.out.find("exist"), std::string::npos);
  expect_sound_container(j.img);
  EXPECT_LT(j.img.bytes.size(), (size_t)1 << 20);
}

TEST(Join, OutputNamingAnInputIsRefusedAndTheInputKept) {
  TempDir dir;
  std::string input = dir.file("tiles.img");
  std::string original = read_whole_file(test_data("12340003.img"));
  write_whole_file(input, original);
  std::error_code error;
#ifdef _WIN32
  // A link takes a privilege there; a second name of the same file does not.
  std::filesystem::create_hard_link(fs_path(input), fs_path(dir.file("link.img")), error);
#else
  std::filesystem::create_symlink(fs_path(input), fs_path(dir.file("link.img")), error);
#endif
  ASSERT_FALSE(error) << error.message();
  // Three spellings of one file: the plain path, a link to it, and a path through "./". Each must
  // be refused with exit code 4 and a message naming the output as given, and the input must be
  // left unchanged.
  for (const std::string &output : {input, dir.file("link.img"), dir.path + "/./tiles.img"}) {
    ToolResult r = run_tfg({"-E", "-j", "-o", output, test_data("12340001.img"), input});
    EXPECT_EQ(r.exit_code, 4) << output;
    EXPECT_NE(r.out.find("Output file is one of the input files, file " + output + ".\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_whole_file(input), original);
  }
}

TEST(Join, InputBlocksBeyondFourGigabytesAreRead) {
  TempDir dir;
  std::vector<uint8_t> data = pattern(3000, 11);
  FixtureLayout layout;
  // Exponent 11 makes 1 MiB blocks (512 << 11), so block 4200 starts past 4 GiB, which is 4096
  // MiB.
  layout.block_exponent = 11;
  layout.subfiles = {{"00000099", "XYZ", data}};
  FixtureContainer c = build_fixture(layout);
  const unsigned far_block = 4200;  // 4200 MiB into the file
  fixture_put16(c.bytes, c.entry_offsets[0] + 32, far_block);
  FILE *f = fopen(dir.file("far.img").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(c.bytes.data(), 1, c.header_length, f), c.header_length);
  // The file holds only the header and the far data, with a gap between them that is never
  // written.
  ASSERT_EQ(fseeko(f, (off_t)far_block << 20, SEEK_SET), 0);
  ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
  fclose(f);

  Joined j = run_join(dir, {}, {dir.file("far.img")});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  expect_sound_container(j.img);
  const ImgEntry *e = find_entry(j.img, "00000099XYZ");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(entry_data(j.img, *e) == data);
}

TEST(Join, NtMapKeepsDemAndNodUnderQWithAWarningEach) {
  TempDir dir;
  std::vector<uint8_t> gmp = common_header_subfile("GMP", 0x3D, 400);
  // The GMP's common header is 0x3D bytes long. Its four 32-bit offsets point at the TRE header
  // placed at 64, at that header's levels at 252, and at 300 and 340.
  fixture_put32(gmp, 0x19, 64);
  fixture_put32(gmp, 0x1D, 64 + 188);
  fixture_put32(gmp, 0x29, 300);
  fixture_put32(gmp, 0x2D, 340);
  put_tre_header(gmp, 64, 500);
  FixtureLayout layout;
  layout.subfiles = {{"00000500", "GMP", gmp}};
  std::string input = write_fixture(dir, "nt.img", layout);
  // The tool's analyser must first be shown to see DEM and NOD in this map; otherwise the -q
  // warnings would prove nothing.
  Analysis a = analyse_path(input);
  ASSERT_EQ(a.result, 1) << a.printed;
  ASSERT_EQ(a.file->map_count, 1u);
  EXPECT_TRUE(a.file->maps[0].has_dem && a.file->maps[0].has_nod) << "the fixture's GMP names DEM and NOD data";
  release_input(a.file);

  Joined j = run_join(dir, {"-q"}, {input});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  // Under -q the NT map keeps both, with one warning each, printed inside the NT phase before MPC.
  EXPECT_NE(j.run.out.find("Writing: maps NT\n==Warning: DEM data not removed from NT map 00000500.\n"
                           "==Warning: NOD data not removed from NT map 00000500.\nWriting: maps MPC\n"),
            std::string::npos)
      << j.run.out;
  EXPECT_TRUE(ends_with(j.run.out, kWarningEnd)) << j.run.out;
  expect_sound_container(j.img);
  const ImgEntry *e = find_entry(j.img, "00000500GMP");
  ASSERT_NE(e, nullptr);
  // The GMP is copied unchanged, and the generated record takes map number 500 from the embedded
  // TRE header.
  EXPECT_TRUE(entry_data(j.img, *e) == gmp);
  EXPECT_EQ(mps_records(mps_of(j.img))[0], map_record(0, 0, 500, "Tilforge All", "Fixture"));
}

TEST(Join, SeparateTreFileGetsAMapRecord) {
  TempDir dir;
  std::vector<uint8_t> tre(200, 0);
  put_tre_header(tre, 0, 777);
  write_bytes(dir.file("tile.tre"), tre);
  Analysis a = analyse_path(dir.file("tile.tre"));
  ASSERT_EQ(a.result, 1) << a.printed;
  EXPECT_NE(a.file->separate.tre, nullptr) << "the file's TRE header is read";
  release_input(a.file);

  Joined j = run_join(dir, {"-f", "55"}, {dir.file("tile.tre")});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  expect_sound_container(j.img);
  // A separate file's FAT name is its base blank-padded to eight characters with its extension in
  // upper case.
  const ImgEntry *e = find_entry(j.img, "tile    TRE");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(entry_data(j.img, *e) == tre);
  // -f 55 gives IDs 1 and 55, the number 777 comes from the TRE header, and the padded base name
  // serves as the description.
  EXPECT_EQ(mps_records(mps_of(j.img))[0], map_record(1, 55, 777, "Tilforge All", "tile    "));
}

// mkgmap leaves an overview work file (ovm_NNNNNNNN.img) beside each tile
// of a mapset: a container of the same map name holding the overview's TRE,
// RGN and LBL. Joined together with the tile ("tfg -j -o x.img *.img"), the
// map must come whole from the first input that brings it, never TRE, RGN
// and LBL from one and NET and NOD from the other; plain, in volumes and
// packed for NT alike.
TEST(Join, MapInTwoInputsIsTakenWholeFromTheFirst) {
  TempDir dir;
  std::string tile = dir.file("12340001.img");
  write_whole_file(tile, read_whole_file(test_data("12340001.img")));
  // copy.img holds the tile's exact bytes, the case where no warning is due.
  std::string copy = dir.file("copy.img");
  write_whole_file(copy, read_whole_file(tile));
  // The overview: real TRE, RGN and LBL of another map under this map's name.
  ImgLayout mapset = read_layout(bytes_of_file(test_data("mapset.img")));
  FixtureLayout overview;
  for (const char *type : {"TRE", "RGN", "LBL"})
    overview.subfiles.push_back({"12340001", type, entry_data(mapset, *find_entry(mapset, std::string("12340002") + type))});
  std::string ovm = write_fixture(dir, "ovm_12340001.img", overview);
  // Two maps of 600 KB: with them a join into volumes of 1 MB needs two.
  FixtureLayout large;
  for (const char *name : {"00000101", "00000102"}) {
    std::vector<uint8_t> rgn = pattern(600 * 1024, (uint8_t)name[7]);
    std::vector<uint8_t> head = common_header_subfile("RGN", 29, 29);
    // The first 29 bytes of each RGN are overwritten with a common header; the rest stays pattern.
    std::copy(head.begin(), head.end(), rgn.begin());
    large.subfiles.push_back({name, "TRE", common_header_subfile("TRE", 188, 700)});
    large.subfiles.push_back({name, "RGN", rgn});
  }
  std::string filler = write_fixture(dir, "large.img", large);

  // The warning names the kept file first, then the one left out.
  auto differ = [](const std::string &kept, const std::string &left_out) {
    return "\n== Warning: map 12340001 in two files with different contents.\n== Kept from file " + kept +
           ", left out from file " + left_out + ".\n\n";
  };
  struct Case {
    const char *label;
    std::vector<std::string> options;
    std::vector<std::string> inputs;
    std::string kept;
    std::string warning;  // none when both inputs hold the same bytes
    int volumes;
  } cases[] = {
      {"tile first", {}, {tile, ovm}, tile, differ(tile, ovm), 1},
      {"overview first", {}, {ovm, tile}, ovm, differ(ovm, tile), 1},
      {"volumes", {"-d", "1"}, {tile, ovm, filler}, tile, differ(tile, ovm), 2},
      {"NT", {"-z"}, {tile, ovm}, tile, differ(tile, ovm), 1},
      {"same bytes", {}, {tile, copy}, tile, "", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Joined j = run_join(dir, c.options, c.inputs);
    ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
    if (!c.warning.empty()) {
      EXPECT_NE(j.run.out.find(c.warning), std::string::npos) << j.run.out;
      EXPECT_TRUE(ends_with(j.run.out, kWarningEnd)) << j.run.out;
    }
    size_t mentions = 0;
    // Counts every "different contents": exactly one when the inputs differ, none when they match.
    for (size_t at = j.run.out.find("different contents"); at != std::string::npos;
         at = j.run.out.find("different contents", at + 1))
      ++mentions;
    EXPECT_EQ(mentions, c.warning.empty() ? 0u : 1u) << j.run.out;

    // The map's subfiles in every volume written, by name.
    std::map<std::string, std::vector<uint8_t>> written;
    int volumes = 0;
    // Volumes are out.img, out2.img and so on, up to the first missing one. Each is removed after
    // reading, so the next case does not count it.
    for (int v = 1;; ++v) {
      std::string path = v == 1 ? dir.file("out.img") : dir.file("out" + std::to_string(v) + ".img");
      if (access(path.c_str(), F_OK) != 0) break;
      ++volumes;
      ImgLayout img = read_layout(bytes_of_file(path));
      expect_sound_container(img);
      for (const ImgEntry &e : img.subfiles)
        if (e.name.compare(0, 8, "12340001") == 0) {
          // A map subfile found in two volumes would mean the map was split or doubled.
          EXPECT_EQ(written.count(e.name), 0u) << e.name << " written twice";
          written[e.name] = entry_data(img, e);
        }
      remove_tree(path);
    }
    EXPECT_EQ(volumes, c.volumes);
    std::map<std::string, std::vector<uint8_t>> expected;
    // Under -z the map's subfiles are repacked, so the expectation is the kept input joined alone
    // with -z. That out.img is then removed, so the volume loop of the next case does not see it.
    if (c.options == std::vector<std::string>{"-z"}) {
      Joined alone = run_join(dir, {"-z"}, {c.kept});
      ASSERT_EQ(alone.run.exit_code, 0) << alone.run.out;
      for (const ImgEntry &e : alone.img.subfiles)
        if (e.name.compare(0, 8, "12340001") == 0) expected[e.name] = entry_data(alone.img, e);
      remove_tree(dir.file("out.img"));
    } else {
      ImgLayout input = read_layout(bytes_of_file(c.kept));
      for (const ImgEntry &e : input.subfiles) expected[e.name] = entry_data(input, e);
    }
    // Every subfile of the kept input must be written, with the same count and the same bytes
    // under each name.
    EXPECT_EQ(written.size(), expected.size());
    for (const auto &[name, bytes] : written) EXPECT_TRUE(expected.count(name) && expected[name] == bytes) << name;
  }
}
