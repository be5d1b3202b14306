// Joining with -z: classic maps packed into GMP subfiles. Every GMP written
// is taken apart by its own header offsets and compared with the subfiles
// it came from: with the section offsets moved back, each header must be
// the original, each body identical, and each moved offset must point at the
// bytes the original offset pointed at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "fixture.h"
#include "img_check.h"
#include "reader_helpers.h"

namespace {

struct Joined {
  ToolResult run;
  ImgLayout img;
  bool exists = false;
};

// Joins always with -E, -j and -z into out.img of the given directory, extra options placed before
// the inputs in the order given. The container is read back only when the file exists, so img
// stays default-empty after a refused join and callers check exists before looking at its bytes.
Joined run_join(const TempDir &dir, const std::vector<std::string> &options, const std::vector<std::string> &inputs) {
  std::vector<std::string> args{"-E", "-j", "-z", "-o", dir.file("out.img")};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), inputs.begin(), inputs.end());
  Joined j{run_tfg(args), {}};
  j.exists = access(dir.file("out.img").c_str(), F_OK) == 0;
  if (j.exists) j.img = read_layout(bytes_of_file(dir.file("out.img")));
  return j;
}

// ---- The packed format, as the test knows it -------------------------------

const std::vector<std::string> kPackedOrder = {"TRE", "RGN", "LBL", "NET", "NOD", "DEM"};

// One 4-byte little-endian offset field of a subfile header. It counts only in a header strictly
// longer than after_length: a 70-byte NOD holds bytes 0x3F to 0x42, so point_fields still fills
// that field, but since 70 is not greater than 70 moved_fields expects it unchanged.
struct Field {
  uint32_t offset;
  uint32_t after_length;  // moved only in a header longer than this
};

// The fields the test expects packing to shift, per type. point_fields fills them when crafting
// and moved_fields reads them when checking, so the crafted inputs and the checks work from the
// same table.
const std::map<std::string, std::vector<Field>> kFields = {
    {"TRE", {{0x21, 40}, {0x29, 48}, {0x31, 58}, {0x4A, 83}, {0x58, 97}, {0x66, 111}, {0x7C, 133}, {0x8A, 147},
             {0xAE, 183}, {0xBC, 197}}},
    {"RGN", {{0x15, 28}, {0x1D, 36}, {0x39, 64}, {0x55, 92}, {0x71, 120}}},
    {"LBL", {{0x15, 28},   {0x1F, 40},   {0x2D, 54},   {0x3B, 68},   {0x49, 82},   {0x57, 94},   {0x64, 109},
             {0x72, 123},  {0x80, 137},  {0x8E, 151},  {0x9C, 165},  {0xB0, 183},  {0xB8, 193},  {0xC4, 205},
             {0xD0, 215},  {0xDE, 229},  {0xEC, 243},  {0xFA, 257},  {0x108, 271}, {0x116, 285}, {0x124, 299},
             {0x132, 313}, {0x140, 327}, {0x14E, 341}, {0x15A, 353}, {0x168, 367}, {0x176, 381}, {0x184, 397},
             {0x192, 409}, {0x19A, 417}, {0x1A6, 429}, {0x1B2, 441}, {0x1BE, 453}}},
    {"NET", {{0x15, 28}, {0x1E, 37}, {0x27, 48}, {0x43, 74}, {0x4C, 83}, {0x56, 93}}},
    {"NOD", {{0x15, 28}, {0x25, 44}, {0x31, 56}, {0x3F, 70}}},
    {"DEM", {{0x21, 36}}},
};

// The header length that decides which fields exist; a NET longer than
// its subfile counts as long as the subfile.
uint32_t effective_length(const std::string &type, const std::vector<uint8_t> &s) {
  // Reads the 16-bit length at offset 0. Only for NET it is clipped to the subfile size: a NET
  // declaring 100 header bytes in 60 bytes counts as 60, which makes all of it header and leaves
  // an empty body.
  uint32_t length = le16(s, 0);
  return type == "NET" ? std::min<uint32_t>(length, (uint32_t)s.size()) : length;
}

// Bytes of a subfile that go with the headers in the GMP.
uint32_t header_part(const std::string &type, const std::vector<uint8_t> &s) {
  // Returns how many leading bytes of the subfile travel with the headers; the rest of the subfile
  // is its body.
  uint32_t length = effective_length(type, s);
  if (type == "TRE") {
    // The header area reaches to where the first section starts, 512 at most.
    uint32_t first = std::min<uint32_t>(512, (uint32_t)s.size());
    // A zero field drives first to 0, and the declared length then wins through the max. For the
    // crafted 188-byte TRE every listed field is 228 or more, so the part is 228, the figure the
    // layout test expects.
    for (uint32_t field : {0x21u, 0x29u, 0x31u, 0x4Au, 0x58u, 0x66u}) first = std::min(first, le32(s, field));
    return std::max(length, first);
  }
  // An RGN whose data offset lies past its header carries the bytes in between with it: length 125
  // with 160 at 0x15 gives 160, and that is how an extension header travels. The length check
  // keeps the field inside the header.
  if (type == "RGN" && length >= 0x19) return std::max(length, le32(s, 0x15));
  return length;
}

// A field position, counted from the start of the unpacked subfile, and the value it held there
// before packing.
struct Moved {
  uint32_t at;  // in the subfile
  uint32_t original;
};

// The offsets that packing moves in a subfile, with their original values.
std::vector<Moved> moved_fields(const std::string &type, const std::vector<uint8_t> &s) {
  std::vector<Moved> moved;
  uint32_t length = effective_length(type, s);
  // Zero values are skipped because a zero offset marks an absent section and must stay zero after
  // packing.
  for (const Field &f : kFields.at(type))
    if (length > f.after_length && le32(s, f.offset) != 0) moved.push_back({f.offset, le32(s, f.offset)});
  // The extension needs its 2-byte length right after the header, so the header part must reach at
  // least two bytes past length. Only an extension longer than 9 bytes holds an offset at
  // length+2: the crafted case with 14 expects its 300 to move, the case with 9 expects it copied
  // as is.
  if (type == "RGN" && header_part(type, s) > length + 1) {
    uint32_t extension = le16(s, length);
    if (extension > 9 && le32(s, length + 2) != 0) moved.push_back({length + 2, le32(s, length + 2)});
  }
  if (type == "DEM") {
    // Level records: count at 0x19, record size at 0x1F, first record at 0x21. A record can hold
    // offsets at 0x20 and 0x24, each only when the record has room for all four bytes, so 36-byte
    // records give one and records of 40 bytes or more give two.
    uint32_t count = le16(s, 0x19), size = le16(s, 0x1F), records = le32(s, 0x21);
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t k : {0x20u, 0x24u})
        if (size >= k + 4 && le32(s, records + i * size + k) != 0)
          moved.push_back({records + i * size + k, le32(s, records + i * size + k)});
  }
  return moved;
}

// Checks one GMP against the subfiles it packs (by type; a missing type
// must have offset 0).
void expect_packed(const std::vector<uint8_t> &gmp, const std::map<std::string, std::vector<uint8_t>> &parts,
                   const std::string &what) {
  // The GMP must open with a 63-byte header whose first 16-bit value is 53. The TRE must be
  // present, since seven of the header's bytes are compared with the TRE's bytes from 0x0E.
  SCOPED_TRACE(what);
  ASSERT_GE(gmp.size(), 63u);
  EXPECT_EQ(le16(gmp, 0), 53u);
  EXPECT_EQ(std::string(gmp.begin() + 2, gmp.begin() + 12), "GARMIN GMP");
  EXPECT_EQ(std::string(gmp.begin() + 0x35, gmp.begin() + 0x3D), "Tilforge");
  ASSERT_TRUE(parts.count("TRE"));
  EXPECT_TRUE(std::equal(gmp.begin() + 0x0E, gmp.begin() + 0x15, parts.at("TRE").begin() + 0x0E)) << "date";

  // Header parts one after the other from 63, then the bodies.
  uint64_t total = 63;
  // The GMP holds exactly 63 bytes plus every packed subfile, with nothing padded or dropped; the
  // default crafted tile gives 63 + 1200 + 900 + 700.
  for (const auto &[type, s] : parts) total += s.size();
  ASSERT_EQ(gmp.size(), total);
  std::map<std::string, uint32_t> header_at, body_at;
  uint32_t at = 63;
  // Header parts follow one another in kPackedOrder from 63, then all bodies in the same order.
  // For the crafted tile the TRE header is at 63, RGN at 291 and LBL at 416. The bodies start at
  // 612 with TRE's 972 bytes, then RGN's 775 and LBL's 504, ending at 2863.
  for (const std::string &type : kPackedOrder)
    if (parts.count(type)) {
      header_at[type] = at;
      at += header_part(type, parts.at(type));
    }
  for (const std::string &type : kPackedOrder)
    if (parts.count(type)) {
      body_at[type] = at;
      at += (uint32_t)parts.at(type).size() - header_part(type, parts.at(type));
    }
  // Six 4-byte slots from 0x19, one per kPackedOrder entry, hold each header's position, or 0 for
  // an absent type: TRE at 0x19, RGN 0x1D, LBL 0x21, NET 0x25, NOD 0x29, DEM 0x2D.
  for (size_t i = 0; i < kPackedOrder.size(); ++i) {
    const std::string &type = kPackedOrder[i];
    EXPECT_EQ(le32(gmp, 0x19 + 4 * i), parts.count(type) ? header_at[type] : 0u) << type << " header offset";
  }

  for (const auto &[type, s] : parts) {
    SCOPED_TRACE(type);
    // Body byte o (o at least part) now sits at body_at + (o − part), so every moved offset grows
    // by distance. For the crafted TRE, 612 − 228 gives 384, and the first section's 228 becomes
    // 612. The unpacked copy is rebuilt by joining the header slice and the body slice.
    uint32_t part = header_part(type, s), distance = body_at[type] - part;
    std::vector<uint8_t> unpacked(gmp.begin() + header_at[type], gmp.begin() + header_at[type] + part);
    unpacked.insert(unpacked.end(), gmp.begin() + body_at[type], gmp.begin() + body_at[type] + (s.size() - part));
    for (const Moved &m : moved_fields(type, s)) {
      uint32_t now = le32(unpacked, m.at);
      EXPECT_EQ(now, m.original + distance) << "field at " << m.at;
      // The moved offset finds in the GMP what the original found in the subfile.
      if (m.original >= part && m.original < s.size()) {
        size_t n = std::min<size_t>(8, s.size() - m.original);
        EXPECT_TRUE(now + n <= gmp.size() && std::equal(s.begin() + m.original, s.begin() + m.original + n,
                                                        gmp.begin() + now))
            << "field at " << m.at << " points elsewhere";
      }
      // Putting the original value back lets the whole rebuilt subfile be compared with the input,
      // so any changed byte other than a listed field shows up.
      fixture_put32(unpacked, m.at, m.original);
    }
    std::vector<uint8_t> expected = s;
    // The packed NET records its clipped length, so the expected copy carries the subfile size in
    // place of the declared one.
    if (type == "NET" && le16(s, 0) > s.size()) fixture_put16(expected, 0, (unsigned)s.size());
    EXPECT_TRUE(unpacked == expected) << "bytes other than the moved offsets differ";
  }
}

// ---- Inputs ----------------------------------------------------------------

// The subfiles of containers by 11-character FAT name.
std::map<std::string, std::vector<uint8_t>> subfiles_of(const std::vector<std::string> &paths) {
  // Keyed by 11-character name, a later input's subfile replaces an earlier one of the same name.
  std::map<std::string, std::vector<uint8_t>> all;
  for (const std::string &path : paths) {
    ImgLayout input = read_layout(bytes_of_file(path));
    for (const ImgEntry &e : input.subfiles) all[e.name] = entry_data(input, e);
  }
  return all;
}

// The packed subfiles of map `name`, NOD and DEM left out when dropped.
std::map<std::string, std::vector<uint8_t>> parts_of(const std::map<std::string, std::vector<uint8_t>> &inputs,
                                                     const std::string &name, bool dropped) {
  // Keys are bare types; the input is looked up by the 8-character map name followed by the type.
  // dropped mirrors -q, which leaves NOD and DEM out of the GMP.
  std::map<std::string, std::vector<uint8_t>> parts;
  for (const std::string &type : kPackedOrder) {
    if (dropped && (type == "NOD" || type == "DEM")) continue;
    auto found = inputs.find(name + type);
    if (found != inputs.end()) parts[type] = found->second;
  }
  return parts;
}

std::vector<uint8_t> patterned(size_t size, uint8_t seed) {
  std::vector<uint8_t> d(size);
  // Byte i is seed + 7i + i/251, truncated. Bytes 256 apart always differ by 1 or 2, so a slice
  // taken from the wrong place does not compare equal by chance.
  for (size_t i = 0; i < size; ++i) d[i] = (uint8_t)(seed + i * 7 + i / 251);
  return d;
}

// A subfile with a zeroed common header of `length` bytes and a patterned body.
std::vector<uint8_t> crafted(const std::string &type, unsigned length, size_t size, uint8_t seed) {
  // The subfile is patterned throughout, zeroed over the header, and then the bytes from
  // common_header_subfile are laid over its start.
  std::vector<uint8_t> d = patterned(size, seed);
  std::fill(d.begin(), d.begin() + std::min<size_t>(length, size), 0);
  std::vector<uint8_t> head = common_header_subfile(type, length, 0x15);
  std::copy(head.begin(), head.end(), d.begin());
  return d;
}

// Sets every known offset field of the header to a distinct offset in the body.
void point_fields(std::vector<uint8_t> &d, const std::string &type, uint32_t first, uint32_t skip_offset = 0) {
  // Targets run first, first+16, first+32 in kFields order. Fields not wholly inside both the
  // declared header and the subfile are skipped, and so is skip_offset. An RGN pointed from 125
  // gets 125, 141, 157, 173 and 189. The declared length is used unclipped, so a 60-byte NET
  // declaring 100 still gets the fields that fit in 60.
  uint32_t length = le16(d, 0), target = first;
  for (const Field &f : kFields.at(type)) {
    if (f.offset + 4 > length || f.offset + 4 > d.size() || f.offset == skip_offset) continue;
    fixture_put32(d, f.offset, target);
    target += 16;
  }
}

// parts are the packable subfiles of one map by type, and they are what expect_packed compares;
// extra are written to the container as well but stay outside the GMP.
struct Tile {
  std::map<std::string, std::vector<uint8_t>> parts;
  std::vector<FixtureSubfile> extra;
};

// A TRE the reader takes as a map: levels section first, its other
// sections after it, all behind a gap of copyright text.
std::vector<uint8_t> crafted_tre(unsigned length, uint32_t map_id) {
  // The subfile is 1200 bytes, and its first section starts 40 bytes past the header. Every other
  // field points 8 bytes past that section and onward in steps of 16, so the header part ends
  // exactly at first.
  std::vector<uint8_t> d = crafted("TRE", length, 1200, 3);
  uint32_t first = length + 40;
  point_fields(d, "TRE", first + 8, 0x21);
  fixture_put32(d, 0x21, first);
  fixture_put32(d, 0x25, 4);
  d[first] = 0;
  d[first + 1] = 0x18;
  d[first + 2] = 1;
  d[first + 3] = 0;
  fixture_put32(d, 0x74, map_id);
  // point_fields gave both fields nonzero targets; zeroing them afterwards checks that zero
  // offsets pass through packing unchanged.
  if (length > 0x7C + 4) fixture_put32(d, 0x7C, 0);  // an absent section stays absent
  if (length > 0xAE + 4) fixture_put32(d, 0xAE, 0);
  return d;
}

Tile crafted_tile(uint32_t map_id) {
  Tile t;
  // The default tile is a 188-byte TRE header in 1200 bytes, an RGN of 125 in 900 and an LBL of
  // 196 in 700, each with its sections pointing into its own body.
  t.parts["TRE"] = crafted_tre(188, map_id);
  std::vector<uint8_t> rgn = crafted("RGN", 125, 900, 5);
  point_fields(rgn, "RGN", 125);
  // 0x19 is not a listed RGN field, so its 400 must come through unshifted.
  fixture_put32(rgn, 0x19, 400);
  t.parts["RGN"] = rgn;
  std::vector<uint8_t> lbl = crafted("LBL", 196, 700, 7);
  point_fields(lbl, "LBL", 200);
  fixture_put32(lbl, 0xB4, 0);  // no sort description
  t.parts["LBL"] = lbl;
  return t;
}

std::string write_tile(const TempDir &dir, const std::string &file, const std::string &name, const Tile &t,
                       uint8_t xor_key = 0) {
  FixtureLayout layout;
  layout.xor_key = xor_key;
  layout.mapset_name = "Crafted";
  // Types are added in kPackedOrder and extras after them; xor_key is 0 unless a caller passes
  // one.
  for (const std::string &type : kPackedOrder)
    if (t.parts.count(type)) layout.subfiles.push_back({name, type, t.parts.at(type)});
  for (const FixtureSubfile &s : t.extra) layout.subfiles.push_back(s);
  write_bytes(dir.file(file), build_fixture(layout).bytes);
  return dir.file(file);
}

// Joins with -z the tile alone, written as map `name` in tile.img.
Joined join_tile(const TempDir &dir, const std::string &name, const Tile &t) {
  // Each call writes tile.img in dir, so every case needs its own TempDir.
  return run_join(dir, {}, {write_tile(dir, "tile.img", name, t)});
}

// Returns an empty vector when there is no GMP entry, so expect_packed fails its size assertion
// instead of reading out of range.
std::vector<uint8_t> gmp_of(const ImgLayout &img, const std::string &name) {
  const ImgEntry *e = find_entry(img, name + "GMP");
  return e == nullptr ? std::vector<uint8_t>{} : entry_data(img, *e);
}

// ---- The listing -------------------------------------------------------------

// Per map name: the detail lines (tab-indented) the listing prints under the
// map's subfiles, and the code page column of its summary line.
struct MapListing {
  std::vector<std::string> details;
  std::string code_page;
};

// Parses the -i -v listing. A "Sub-file " line opens the subfile table: there a row starting with
// a space names its map in columns 1 to 8, and tab-led rows belong to the last named map. A "Map "
// line closes the table and opens the summary. Its rows up to the next blank line give the code
// page: six characters starting two before the column of "CP" in that header line, cut short at
// line end.
std::map<std::string, MapListing> listing_by_map(const std::string &out) {
  std::map<std::string, MapListing> maps;
  std::istringstream in(out);
  std::string line, current;
  size_t cp_column = std::string::npos;
  bool in_subfiles = false, in_summary = false;
  while (std::getline(in, line)) {
    if (line.rfind("Sub-file ", 0) == 0) {
      in_subfiles = true;
      continue;
    }
    if (line.rfind("Map ", 0) == 0) {
      in_subfiles = false;
      in_summary = true;
      cp_column = line.find("CP");
      continue;
    }
    // A blank line ends only the summary; inside the subfile table it is skipped.
    if (line.empty()) {
      if (in_summary) in_summary = false;
      continue;
    }
    if (in_subfiles) {
      if (line[0] == ' ' && line.size() > 9) {
        current = line.substr(1, 8);
      } else if (line[0] == '\t' && !current.empty()) {
        maps[current].details.push_back(line);
      }
    } else if (in_summary && line.size() > 9 && cp_column != std::string::npos && cp_column >= 2) {
      maps[line.substr(1, 8)].code_page = line.size() > cp_column - 2 ? line.substr(cp_column - 2, 6) : "";
    }
  }
  return maps;
}

// Every classic sample map once (12340001.img repeats a tile of mapset.img).
const std::vector<std::string> kSamples = {"dem.img", "12340003.img", "mapset.img", "typset.img", "latin1.img"};

// ---- Tests -------------------------------------------------------------------

TEST(NtConversion, SampleMapsBecomeGmpsWhoseOffsetsFindTheOriginalBytes) {
  std::vector<std::string> inputs;
  for (const std::string &s : kSamples) inputs.push_back(test_data(s));
  std::map<std::string, std::vector<uint8_t>> originals = subfiles_of(inputs);
  // The whole join runs twice against the same originals, once with -q and once without.
  for (bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "-q" : "without -q");
    TempDir dir;
    Joined j = run_join(dir, dropped ? std::vector<std::string>{"-q"} : std::vector<std::string>{}, inputs);
    ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
    expect_sound_container(j.img);
    std::vector<std::string> maps;
    // Maps are found by their TRE entries; the five inputs hold seven of them.
    for (const auto &[name, bytes] : originals)
      if (name.substr(8) == "TRE") maps.push_back(name.substr(0, 8));
    ASSERT_EQ(maps.size(), 7u);
    for (const std::string &map : maps) expect_packed(gmp_of(j.img, map), parts_of(originals, map, dropped), map);
    // After -z no subfile of a packable type may remain outside a GMP.
    for (const ImgEntry &e : j.img.subfiles) {
      std::string type = e.name.substr(8);
      EXPECT_TRUE(std::find(kPackedOrder.begin(), kPackedOrder.end(), type) == kPackedOrder.end())
          << e.name << " left unpacked";
    }
    // The elevation tile has all six parts, NOD and DEM only without -q; its
    // TRE's product offset is 0 in a header long enough to have one.
    std::vector<uint8_t> gmp = gmp_of(j.img, "55500004");
    ASSERT_FALSE(gmp.empty());
    // Slots 0x29 and 0x2D belong to NOD and DEM, entries 4 and 5 of kPackedOrder; with -q both
    // parts are dropped and the slots read 0. The TRE header starts at 63, so its field 0xAE is
    // read at 63 + 0xAE.
    EXPECT_EQ(le32(gmp, 0x29) != 0, !dropped);
    EXPECT_EQ(le32(gmp, 0x2D) != 0, !dropped);
    EXPECT_EQ(le32(gmp, 63 + 0xAE), 0u) << "a zero offset stays zero";
  }
}

TEST(NtConversion, ListingOfEachNtMapMatchesItsClassicOriginal) {
  TempDir dir;
  std::vector<std::string> inputs;
  for (const std::string &s : kSamples) inputs.push_back(test_data(s));
  Joined j = run_join(dir, {}, inputs);
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;

  // Listings of all inputs are merged by map name. An entry with no "\tmap " detail line is not a
  // map and is left out of the comparison.
  std::map<std::string, MapListing> classic;
  for (const std::string &input : inputs) {
    ToolResult r = run_tfg({"-E", "-i", "-v", input});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (const auto &[name, listing] : listing_by_map(r.out)) classic[name] = listing;
  }
  // The joined container's listing must give each map the same detail lines and code page column,
  // seven maps in all, and keep the elevation tile's two DEM layers.
  ToolResult r = run_tfg({"-E", "-i", "-v", dir.file("out.img")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::map<std::string, MapListing> nt = listing_by_map(r.out);
  size_t compared = 0;
  for (const auto &[name, original] : classic) {
    bool is_map = std::any_of(original.details.begin(), original.details.end(),
                              [](const std::string &l) { return l.rfind("\tmap ", 0) == 0; });
    if (!is_map) continue;
    ASSERT_TRUE(nt.count(name)) << name;
    EXPECT_EQ(nt[name].details, original.details) << name;
    EXPECT_EQ(nt[name].code_page, original.code_page) << name;
    ++compared;
  }
  EXPECT_EQ(compared, 7u);
  EXPECT_TRUE(std::any_of(nt["55500004"].details.begin(), nt["55500004"].details.end(),
                          [](const std::string &l) { return l.rfind("\tDEM layers: 2", 0) == 0; }));
}

TEST(NtConversion, CraftedTilesPackTheirUnusualHeaders) {
  struct Case {
    const char *what;
    std::function<void(Tile &)> shape;
  };
  // Each case reshapes the default tile, and each run gets a fresh directory.
  const std::vector<Case> cases = {
      {"TRE, RGN and LBL only", [](Tile &) {}},
      {"longest known TRE header", [](Tile &t) { t.parts["TRE"] = crafted_tre(211, 700); }},
      {"RGN extension header moved with its offset",
       [](Tile &t) {
         // header_part grows to 160, past 126, and the 14 at 125 exceeds 9, so the 300 at 127 is
         // expected to move with the other offsets.
         std::vector<uint8_t> &rgn = t.parts["RGN"];
         point_fields(rgn, "RGN", 160);
         fixture_put32(rgn, 0x15, 160);  // data after a 35-byte gap
         fixture_put16(rgn, 125, 14);
         fixture_put32(rgn, 127, 300);
       }},
      {"RGN extension header too short to have an offset",
       [](Tile &t) {
         std::vector<uint8_t> &rgn = t.parts["RGN"];
         // An extension of 9 bytes holds no offset, so the 300 must come through as is, inside a
         // 140-byte header part.
         fixture_put32(rgn, 0x15, 140);
         fixture_put16(rgn, 125, 9);
         fixture_put32(rgn, 127, 300);
       }},
      {"NET header longer than the NET",
       [](Tile &t) {
         // Declared 100 but only 60 bytes: the header part is the whole NET and its body is empty.
         // Its targets are 40, 56 and 72, and the last lies past its end.
         std::vector<uint8_t> net = crafted("NET", 100, 60, 9);
         point_fields(net, "NET", 40);
         t.parts["NET"] = net;
       }},
      {"all six, level records of 60 bytes",
       [](Tile &t) {
         // The 41-byte DEM gets three 60-byte records from 100 to 279, each with offsets at 0x20
         // and 0x24. Record 1's first offset is zeroed, and the records pointer at 0x21 moves too,
         // since 41 exceeds 36.
         std::vector<uint8_t> net = crafted("NET", 100, 400, 9);
         point_fields(net, "NET", 100);
         t.parts["NET"] = net;
         std::vector<uint8_t> nod = crafted("NOD", 127, 500, 11);
         point_fields(nod, "NOD", 130);
         t.parts["NOD"] = nod;
         std::vector<uint8_t> dem = crafted("DEM", 41, 600, 13);
         fixture_put16(dem, 0x19, 3);
         fixture_put16(dem, 0x1F, 60);
         fixture_put32(dem, 0x21, 100);
         fixture_put32(dem, 100 + 60 + 0x20, 0);  // a zero record offset stays zero
         t.parts["DEM"] = dem;
       }},
      {"NOD header that ends where an offset field would count",
       [](Tile &t) {
         std::vector<uint8_t> nod = crafted("NOD", 70, 300, 11);
         // 0x3F + 4 fits in 70, so point_fields fills it, while moved_fields needs a header over
         // 70; the packed value must equal the original.
         point_fields(nod, "NOD", 80);  // its offset at 0x3F lies in the header but is not one
         t.parts["NOD"] = nod;
       }},
      {"level records of 36 bytes move one offset",
       [](Tile &t) {
         // Two 36-byte records at 50: each has room for the field at 0x20 but not for 0x24, which
         // would need 40 bytes.
         std::vector<uint8_t> dem = crafted("DEM", 37, 300, 13);
         fixture_put16(dem, 0x19, 2);
         fixture_put16(dem, 0x1F, 36);
         fixture_put32(dem, 0x21, 50);
         t.parts["DEM"] = dem;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Tile t = crafted_tile(700);
    c.shape(t);
    Joined j = join_tile(dir, "00000700", t);
    ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
    expect_sound_container(j.img);
    std::vector<uint8_t> gmp = gmp_of(j.img, "00000700");
    expect_packed(gmp, t.parts, c.what);
    // crafted_tre zeroes 0x7C for both TRE lengths used here, and the TRE header always starts at
    // 63.
    EXPECT_EQ(le32(gmp, 63 + 0x7C), 0u) << "a zero TRE offset stays zero";
  }
}

TEST(NtConversion, OnlyTheThreeSubfilesGiveHeadersRightAfterTheGmpHeader) {
  TempDir dir;
  Tile t = crafted_tile(701);
  Joined j = join_tile(dir, "00000701", t);
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  std::vector<uint8_t> gmp = gmp_of(j.img, "00000701");
  ASSERT_FALSE(gmp.empty());
  // The TRE part is 228 and the RGN part 125, so RGN starts at 291 and LBL at 416. The NET, NOD
  // and DEM slots are 0, and the size is 63 plus the three whole subfiles.
  uint32_t tre_part = 188 + 40;  // up to the levels section
  EXPECT_EQ(le32(gmp, 0x19), 63u);
  EXPECT_EQ(le32(gmp, 0x1D), 63u + tre_part);
  EXPECT_EQ(le32(gmp, 0x21), 63u + tre_part + 125);
  EXPECT_EQ(le32(gmp, 0x25), 0u);
  EXPECT_EQ(le32(gmp, 0x29), 0u);
  EXPECT_EQ(le32(gmp, 0x2D), 0u);
  EXPECT_EQ(gmp.size(), 63u + 1200 + 900 + 700);
}

TEST(NtConversion, ScrambledInputPacksTheSameGmp) {
  TempDir dir;
  Tile t = crafted_tile(704);
  std::string plain = write_tile(dir, "plain.img", "00000704", t);
  // The same tile is written with a nonzero key. Its GMP must match the plain one byte for byte,
  // and the plain one is first checked against the parts.
  std::string scrambled = write_tile(dir, "scrambled.img", "00000704", t, 0x5A);
  Joined from_plain = run_join(dir, {}, {plain});
  ASSERT_EQ(from_plain.run.exit_code, 0) << from_plain.run.out;
  std::vector<uint8_t> expected = gmp_of(from_plain.img, "00000704");
  expect_packed(expected, t.parts, "plain");
  Joined from_scrambled = run_join(dir, {}, {scrambled});
  ASSERT_EQ(from_scrambled.run.exit_code, 0) << from_scrambled.run.out;
  EXPECT_TRUE(gmp_of(from_scrambled.img, "00000704") == expected);
}

TEST(NtConversion, LevelRecordOffsetsAreMovedAcrossChunkEdges) {
  // A DEM larger than one copy chunk, with a record offset cut by the edge
  // of the first chunk of its body.
  TempDir dir;
  const uint32_t chunk = 1048576, header = 41, size = chunk + 8192;
  // The DEM header part is its 41 declared bytes, so its body starts at 41 in the subfile and the
  // first 1048576-byte chunk of it ends at 1048617.
  uint32_t edge = header + chunk;  // where the first body chunk ends
  // records is 1048543, so record 1 begins at 1048583. Its field at 0x20 covers 1048615 to
  // 1048618, two bytes on each side of the edge.
  uint32_t records = edge - 2 - 0x20 - 40;  // record 1's offset at 0x20 straddles the edge
  std::vector<uint8_t> dem = crafted("DEM", header, size, 17);
  fixture_put16(dem, 0x19, 4);
  fixture_put16(dem, 0x1F, 40);
  fixture_put32(dem, 0x21, records);
  for (uint32_t i = 0; i < 4; ++i) {
    // Values whose upper bytes change when moved, so that both pieces matter.
    fixture_put32(dem, records + 40 * i + 0x20, 0x00FFFF00 + i);
    fixture_put32(dem, records + 40 * i + 0x24, 0x00FFFF80 + i);
  }
  Tile t = crafted_tile(702);
  t.parts["DEM"] = dem;
  Joined j = join_tile(dir, "00000702", t);
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  expect_packed(gmp_of(j.img, "00000702"), t.parts, "large DEM");
}

TEST(NtConversion, SubfileThatCannotBePackedFollowsTheGmp) {
  TempDir dir;
  Tile t = crafted_tile(703);
  std::vector<uint8_t> srt = crafted("SRT", 29, 300, 19);
  t.extra.push_back({"00000703", "SRT", srt});
  std::string input = write_tile(dir, "tile.img", "00000703", t);
  // The input's analysis groups the SRT with the tile's three subfiles, four in one map.
  Analysis a = analyse_path(input);
  ASSERT_EQ(a.result, 1) << a.printed;
  ASSERT_EQ(a.file->map_count, 1u);
  ASSERT_EQ(a.file->maps[0].subfile_count, 4u) << "the sort table is grouped with the tile";

  Joined j = run_join(dir, {}, {input});
  ASSERT_EQ(j.run.exit_code, 0) << j.run.out;
  expect_sound_container(j.img);
  std::vector<std::string> names = entry_names(j.img);
  // The GMP, the SRT copied unchanged and the MPS entry remain. The GMP must still match the three
  // packed parts.
  ASSERT_EQ(names, (std::vector<std::string>{"00000703GMP", "00000703SRT", "MAPSOURCMPS"}));
  EXPECT_TRUE(entry_data(j.img, *find_entry(j.img, "00000703SRT")) == srt);
  expect_packed(gmp_of(j.img, "00000703"), t.parts, "with SRT");
}

TEST(NtConversion, HeadersItCannotPackFailTheJoin) {
  struct Case {
    const char *what;
    std::function<void(Tile &)> shape;
    std::string message;  // the conversion's own line, if any
  };
  // Each returned shaper holds its own copy of type and bytes.
  auto with = [](const std::string &type, std::vector<uint8_t> d) {
    return [type, d](Tile &t) { t.parts[type] = d; };
  };
  // The subfiles below have 61-byte records, nine 60-byte records from 100 that end at 640 past
  // the 600 bytes, an RGN data offset of 901 in 900 bytes, and an RGN extension of 15 bytes.
  std::vector<uint8_t> dem_long_records = crafted("DEM", 41, 600, 13);
  fixture_put16(dem_long_records, 0x19, 2);
  fixture_put16(dem_long_records, 0x1F, 61);
  fixture_put32(dem_long_records, 0x21, 100);
  std::vector<uint8_t> dem_records_outside = crafted("DEM", 41, 600, 13);
  fixture_put16(dem_records_outside, 0x19, 9);
  fixture_put16(dem_records_outside, 0x1F, 60);
  fixture_put32(dem_records_outside, 0x21, 100);
  std::vector<uint8_t> rgn_beyond = crafted("RGN", 125, 900, 5);
  fixture_put32(rgn_beyond, 0x15, 901);
  std::vector<uint8_t> rgn_extension = crafted("RGN", 125, 900, 5);
  fixture_put32(rgn_extension, 0x15, 160);
  fixture_put16(rgn_extension, 125, 15);

  // A header one byte longer than the longest known is refused with a line naming its type. The
  // other shapes fail with only the general line.
  const std::vector<Case> cases = {
      {"TRE of 212 bytes", [](Tile &t) { t.parts["TRE"] = crafted_tre(212, 710); }, "Unknown TRE header format.\n"},
      {"RGN of 126 bytes", with("RGN", crafted("RGN", 126, 900, 5)), "Unknown RGN header format.\n"},
      {"RGN extension of 15 bytes", with("RGN", rgn_extension), "Unknown RGN_EXT header format.\n"},
      {"LBL of 459 bytes", with("LBL", crafted("LBL", 459, 900, 7)), "Unknown LBL header format.\n"},
      {"NET of 101 bytes", with("NET", crafted("NET", 101, 300, 9)), "Unknown NET header format.\n"},
      {"NOD of 128 bytes", with("NOD", crafted("NOD", 128, 300, 11)), "Unknown NOD header format.\n"},
      {"DEM of 42 bytes", with("DEM", crafted("DEM", 42, 300, 13)), "Unknown DEM header format.\n"},
      {"DEM of 36 bytes", with("DEM", crafted("DEM", 36, 300, 13)), ""},
      {"DEM level records of 61 bytes", with("DEM", dem_long_records), ""},
      {"DEM level records beyond the DEM", with("DEM", dem_records_outside), ""},
      {"RGN data beyond the RGN", with("RGN", rgn_beyond), ""},
      {"LBL header longer than the LBL", with("LBL", crafted("LBL", 196, 150, 7)), ""},
      {"NOD header longer than the NOD", with("NOD", crafted("NOD", 127, 100, 11)), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Tile t = crafted_tile(710);
    c.shape(t);
    Joined j = join_tile(dir, "00000710", t);
    // Every case must exit with 4 and print the refusal lines in this order. If an output file is
    // left behind, it must not contain the GMP signature anywhere.
    EXPECT_EQ(j.run.exit_code, 4) << j.run.out;
    EXPECT_NE(j.run.out.find("Writing: maps MPC\n" + c.message +
                             "Conversion to NT format wasn't done, map 00000710.\n\n"),
              std::string::npos)
        << j.run.out;
    // Refused before a byte of the GMP is written, whatever becomes of the output.
    if (j.exists) {
      const std::string signature = "GARMIN GMP";
      EXPECT_EQ(std::search(j.img.bytes.begin(), j.img.bytes.end(), signature.begin(), signature.end()),
                j.img.bytes.end());
    }
  }
}

TEST(NtConversion, PolishRefusal) {
  // Runs under pl_PL.UTF-8 without -E, so the refusal of the 212-byte TRE prints in Polish; the
  // test is skipped where message bytes do not follow the locale.
  if (!kTextBytesFollowLocale) GTEST_SKIP() << "Polish bytes follow the console's code page here";
  TempDir dir;
  Tile t = crafted_tile(711);
  t.parts["TRE"] = crafted_tre(212, 711);
  std::string input = write_tile(dir, "tile.img", "00000711", t);
  ToolResult r = run_tfg({"-j", "-z", "-o", dir.file("out.img"), input}, "", "pl_PL.UTF-8");
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.out.find("Nieznany format nagłówka TRE.\nKonwersja na format NT nie została wykonana, mapa 00000711.\n\n"),
            std::string::npos)
      << r.out;
}

}  // namespace
