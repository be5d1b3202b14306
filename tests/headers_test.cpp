// Header parsers against crafted subfiles (as separate files and inside
// containers) and against the sample tiles made by mkgmap.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "img/headers.h"
#include "io/bytes.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"
#include "tool_runner.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Parser = int (*)(InputFile *, Subfile *);


// The parsers allocate records that the tool keeps to the end of the run;
// tests give them back so that leak checking stays meaningful.
void release_records(Subfile *s) {
  // Product records are reached through the TRE and data records, so they are released first,
  // while those records can still be reached.
  if (s->tre != nullptr) release(s->tre->product.records);
  if (s->data != nullptr) release(s->data->product.records);
  release(s->tre);
  release(s->lbl);
  release(s->dem);
  release(s->data);
  // The pointers are cleared because reset and the destructor both call this, and neither may
  // release the same records again.
  s->tre = nullptr;
  s->lbl = nullptr;
  s->dem = nullptr;
  s->data = nullptr;
}

// Bytes written to a scratch file and opened the way the input analysis
// hands a separate data file to the parsers.
class SeparateFile {
 public:
  // The file lives in a fresh temporary directory, which the destructor removes again.
  SeparateFile(const Bytes &bytes, SubfileType type) : dir_(make_temp_dir()), path_(dir_ + "/input.dat") {
    reset(bytes, type);
  }
  ~SeparateFile() {
    release_records(&file.separate);
    close_input(&file);
    remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  // Not copyable: file.name points into path_, and two owners would both close the input and
  // remove the same file.
  SeparateFile(const SeparateFile &) = delete;
  SeparateFile &operator=(const SeparateFile &) = delete;

  // Releases what the last parse left and closes the old input before the file is rewritten, so
  // one object can serve many inputs in turn. data_size is the size the parsers see, and a failed
  // open aborts the run.
  void reset(const Bytes &bytes, SubfileType type) {
    release_records(&file.separate);
    close_input(&file);
    write_whole_file(path_, std::string(bytes.begin(), bytes.end()));
    // The InputFile is cleared whole, so no field of the previous input survives.
    file = InputFile{};
    file.name = path_.c_str();
    file.data_size = (uint32_t)bytes.size();
    file.separate.type = type;
    if (!open_input(&file, "rb")) abort();
  }

  // file.separate is the Subfile that the parsers fill for a separate file.
  InputFile file{};

 private:
  std::string dir_, path_;
};

// A container as the FAT walk leaves it for reading: header area in memory,
// one slot per FAT entry and a Subfile for every live first part.
class OpenContainer {
 public:
  // Rebuilds only what the parsers need from the container's own bytes, relying on the layout that
  // build_fixture writes.
  explicit OpenContainer(const Bytes &bytes) : dir_(make_temp_dir()), path_(dir_ + "/input.img") {
    write_whole_file(path_, std::string(bytes.begin(), bytes.end()));
    // build_fixture writes 'G' at 0x41 before the XOR pass, so the stored byte XORed with 'G'
    // gives the key. A plain container gives key 0.
    uint8_t key = bytes[0x41] ^ 'G';
    area_ = bytes;
    for (uint8_t &b : area_) b ^= key;
    file.name = path_.c_str();
    file.file_size = bytes.size();
    // The one-byte key repeated in all four bytes; for example, 0x5A becomes 0x5A5A5A5A.
    file.xor_key = key * 0x01010101u;
    file.block_size = 512u << area_[0x62];
    // The FAT starts at the count at 0x40 times 512, and the header entry's size field at 12 gives
    // the header length. Every 512 bytes from there up to that length become one slot.
    uint32_t fat = area_[0x40] * 512u;
    file.header_length = get_u32(area_.data(), area_.size(), fat + 12);
    for (uint32_t at = fat; at + 512 <= file.header_length; at += 512) {
      FatSlot slot{};
      slot.entry_offset = at;
      slot.entry = &area_[at];
      slots_.push_back(slot);
    }
    for (uint32_t i = 0; i < slots_.size(); ++i) {
      const uint8_t *e = slots_[i].entry;
      // Keeps only the first parts of used entries: flag 1, part number 0 at 0x11, and a name not
      // starting with a space. The name rule drops the header's own blank entry.
      if (e[0] != 1 || e[0x11] != 0 || e[1] == ' ') continue;
      Subfile s{};
      // Copies 11 bytes: the 8-character name and the 3-character type as stored.
      memcpy(s.name, e + 1, 11);
      s.type = type_of(std::string((const char *)e + 9, 3));
      s.size = s.fat_size = get_u32(e, 512, 12);
      s.first_slot = i;
      s.entry_offset = slots_[i].entry_offset;
      subfiles.push_back(s);
    }
    // The parsers see the decoded area, which here covers the whole container and not just the
    // header.
    file.header = area_.data();
    file.slots = slots_.data();
    file.slot_count = (uint32_t)slots_.size();
    if (!open_input(&file, "rb")) abort();
  }
  ~OpenContainer() {
    for (Subfile &s : subfiles) release_records(&s);
    close_input(&file);
    remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  // Not copyable for the same reason as SeparateFile; in addition, file.header and file.slots
  // point into this object's vectors.
  OpenContainer(const OpenContainer &) = delete;
  OpenContainer &operator=(const OpenContainer &) = delete;

  // Maps a 3-character FAT type to a SubfileType; any type not listed gives other.
  static SubfileType type_of(const std::string &t) {
    static const std::pair<const char *, SubfileType> kTypes[] = {
        {"TRE", SubfileType::tre}, {"LBL", SubfileType::lbl}, {"DEM", SubfileType::dem},
        {"GMP", SubfileType::gmp}, {"RGN", SubfileType::rgn}, {"TYP", SubfileType::typ},
        {"MMR", SubfileType::mmr}, {"NET", SubfileType::net}, {"NOD", SubfileType::nod}};
    for (const auto &k : kTypes)
      if (t == k.first) return k.second;
    return SubfileType::other;
  }

  InputFile file{};
  // One Subfile per live first part, in FAT order, each with its first_slot and entry_offset.
  std::vector<Subfile> subfiles;

 private:
  std::string dir_, path_;
  Bytes area_;
  std::vector<FatSlot> slots_;
};

// Holds what a parser returned and everything it printed to stdout.
struct Outcome {
  int result;
  std::string printed;
};

// Runs one parser with stdout captured. The fflush pushes buffered output into the capture before
// it is read back.
Outcome run(Parser parser, InputFile *file, Subfile *subfile) {
  testing::internal::CaptureStdout();
  int result = parser(file, subfile);
  fflush(stdout);
  return {result, testing::internal::GetCapturedStdout()};
}

// Every parser the FAT walk runs on a subfile, in its order.
int parse_all(InputFile *file, Subfile *subfile) {
  // Stops at the first parser that returns 0 and passes that 0 on. A result of 1 means all four
  // parsers accepted or skipped the subfile.
  int result = 1;
  for (Parser p : {parse_tre, parse_lbl, parse_dem, parse_data_header})
    if (result) result = p(file, subfile);
  return result;
}

Outcome run_all(InputFile *file, Subfile *subfile) {
  testing::internal::CaptureStdout();
  int result = parse_all(file, subfile);
  fflush(stdout);
  return {result, testing::internal::GetCapturedStdout()};
}

// Arbitrary values that the tests look for again after parsing.
constexpr uint32_t kTreMapId = 0x01020304;
constexpr uint32_t kTreValueCf = 0xCAFEBABE;
constexpr uint32_t kProductKey = 0xF0A0C0E9;
// Two 5-byte product records (FID 0x1234 PID 7 regions 1,2; FID 0x5678 PID 9
// regions 3,4) and the same records stored with kProductKey: every nibble
// raised by the nibble of key byte j mod 4 (E9 C0 A0 F0), modulo 16.
const Bytes kPlainProducts = {0x34, 0x12, 0x07, 0x01, 0x02, 0x78, 0x56, 0x09, 0x03, 0x04};
const Bytes kStoredProducts = {0x1D, 0xD2, 0xA7, 0xF1, 0xEB, 0x51, 0x16, 0xA9, 0xF3, 0xED};
// Two level records: an inherited level of 24 bits, then one of 20 bits.
const Bytes kLevels = {0x83, 24, 1, 0, 0x02, 20, 4, 0};

// A TRE header at `at` within `d`; section offsets are written as given
// (relative to the start of the subfile that holds it).
void write_tre_header(Bytes &d, size_t at, unsigned header_length, uint32_t levels_offset, uint32_t product_offset,
                      uint32_t first_section) {
  // Clears the header area, but never past the end of d.
  memset(&d[at], 0, std::min<size_t>(header_length, d.size() - at));
  fixture_put16(d, at, header_length);
  memcpy(&d[at + 2], "GARMIN TRE", 10);
  fixture_put24(d, at + 0x15, 0x200000);
  fixture_put24(d, at + 0x18, 0x100000);
  fixture_put24(d, at + 0x1B, 0x1F0000);
  fixture_put24(d, at + 0x1E, 0x0F0000);
  // The levels section's offset goes at 0x21 and its size at 0x25. The sections at 0x29, 0x31,
  // 0x4A, 0x58 and 0x66 start at first_section and then 40, 50, 60 and 70 bytes after it.
  fixture_put32(d, at + 0x21, levels_offset);
  fixture_put32(d, at + 0x25, (uint32_t)kLevels.size());
  fixture_put32(d, at + 0x29, first_section);
  fixture_put32(d, at + 0x31, first_section + 40);
  fixture_put32(d, at + 0x4A, first_section + 50);
  fixture_put32(d, at + 0x58, first_section + 60);
  fixture_put32(d, at + 0x66, first_section + 70);
  d[at + 0x3F] = 2;
  d[at + 0x40] = 24;
  // Each later field is written only when header_length reaches its end. The map ID at 0x74 needs
  // 0x78 (120), the product fields up to 0xB7 need 0xB8 (184), and the value at 0xCF needs 0xD3
  // (211).
  if (header_length >= 0x78) fixture_put32(d, at + 0x74, kTreMapId);
  if (header_length >= 0xB8) {
    fixture_put32(d, at + 0xA6, kProductKey);
    fixture_put32(d, at + 0xAE, product_offset);
    fixture_put32(d, at + 0xB2, (uint32_t)kStoredProducts.size());
    fixture_put16(d, at + 0xB6, 5);
  }
  if (header_length >= 0xD3) fixture_put32(d, at + 0xCF, kTreValueCf);
  // Level and product bytes go to absolute positions in d, even when the header is too short to
  // point at them.
  memcpy(&d[levels_offset], kLevels.data(), kLevels.size());
  memcpy(&d[product_offset], kStoredProducts.data(), kStoredProducts.size());
}

// A 1024-byte TRE: header, levels at 600, product section at 700, the other
// sections from 640 on, so its header area is the 512 bytes read.
Bytes tre_subfile(unsigned header_length) {
  Bytes d(1024, 0);
  write_tre_header(d, 0, header_length, 600, 700, 640);
  // Past the header: map data that must not be taken for header fields.
  for (size_t i = header_length; i < 512; ++i) d[i] = 0xA5;
  return d;
}

// A 1024-byte LBL with the sort description "Latin sort" at 700.
Bytes lbl_subfile(unsigned header_length, unsigned code_page_aa, unsigned code_page_ac) {
  // The code page can be set at 0xAA and at 0xAC, and the sort description's offset and length go
  // at 0xB0 and 0xB4. Fields at 0x184 and beyond are always written, whatever the header length.
  Bytes d = common_header_subfile("LBL", header_length, 1024);
  fixture_put16(d, 0xAA, code_page_aa);
  fixture_put16(d, 0xAC, code_page_ac);
  fixture_put32(d, 0xB0, 700);
  // The length of 11 counts the terminating NUL of "Latin sort".
  fixture_put32(d, 0xB4, 11);
  memcpy(&d[700], "Latin sort", 11);
  fixture_put32(d, 0x184, 0x11111111);
  fixture_put32(d, 0x188, 4800);
  fixture_put16(d, 0x18C, 48);
  fixture_put32(d, 0x192, 0x22222222);
  fixture_put32(d, 0x196, 0x33333333);
  return d;
}

// A DEM of `size` bytes: 41-byte header, `count` records of `record_size`
// bytes at 64; the first record carries west -123456789, north 987654321.
Bytes dem_subfile(size_t size, unsigned count, unsigned record_size) {
  // Record count at 0x19, record size at 0x1F, and table offset 64 at 0x21.
  Bytes d = common_header_subfile("DEM", 41, size);
  fixture_put16(d, 0x19, count);
  fixture_put16(d, 0x1F, record_size);
  fixture_put32(d, 0x21, 64);
  // Each byte past 64 holds its own offset modulo 256, so a copy taken from a wrong offset shows
  // up.
  for (size_t i = 64; i < size; ++i) d[i] = (uint8_t)i;
  if (size >= 64 + 48) {
    fixture_put32(d, 64 + 40, (uint32_t)-123456789);
    fixture_put32(d, 64 + 44, 987654321);
  }
  return d;
}

// An NT tile: GMP header, then TRE (cut at 188 by the RGN that follows), LBL
// (cut at 200 by the NET), DEM; all offsets count from the GMP's start.
constexpr uint32_t kGmpTre = 63, kGmpRgn = 251, kGmpLbl = 300, kGmpNet = 500, kGmpDem = 600;
Bytes gmp_subfile(uint32_t tre_at, uint32_t nod_at) {
  // 1100 bytes. The offsets at 0x19 to 0x2D point at the embedded TRE, RGN, LBL, NET, NOD and DEM,
  // in that order.
  Bytes d = common_header_subfile("GMP", 0x3D, 1100);
  fixture_put32(d, 0x19, tre_at);
  fixture_put32(d, 0x1D, kGmpRgn);
  fixture_put32(d, 0x21, kGmpLbl);
  fixture_put32(d, 0x25, kGmpNet);
  fixture_put32(d, 0x29, nod_at);
  fixture_put32(d, 0x2D, kGmpDem);
  // Its first section offset (100) lies inside the header: a GMP's header
  // area is still what was read.
  write_tre_header(d, kGmpTre, 0xBC, 700, 720, 100);
  Bytes lbl = lbl_subfile(0xC4, 1250, 0);
  memcpy(&d[kGmpLbl], lbl.data(), 0xC4);
  // The copied LBL header's sort description is pointed at 760 instead, with 9 bytes including the
  // NUL.
  fixture_put32(d, kGmpLbl + 0xB0, 760);
  fixture_put32(d, kGmpLbl + 0xB4, 9);
  memcpy(&d[760], "GMP sort", 9);
  // A 41-byte DEM header whose single 48-byte record lies at 800.
  Bytes dem = common_header_subfile("DEM", 41, 41);
  fixture_put16(dem, 0x19, 1);
  fixture_put16(dem, 0x1F, 48);
  fixture_put32(dem, 0x21, 800);
  memcpy(&d[kGmpDem], dem.data(), dem.size());
  // The record bytes are (i * 7) modulo 256.
  for (size_t i = 800; i < 848; ++i) d[i] = (uint8_t)(i * 7);
  return d;
}

// A TYP with code page 1250 at 0x15, family ID 3456 at 0x2F and product ID 2 at 0x31.
Bytes typ_of_size(unsigned header_length, size_t size) {
  Bytes d = common_header_subfile("TYP", header_length, size);
  fixture_put16(d, 0x15, 1250);
  fixture_put16(d, 0x2F, 3456);
  fixture_put16(d, 0x31, 2);
  return d;
}

// An MMR of map 63240001, whose key is 0xE96BFCA6: the map ID stands at
// 600, the one product record (FID 3333, PID 0x21, regions 1, 2) at 620.
constexpr uint32_t kMmrMapId = 63240001;
Bytes mmr_subfile() {
  // The product section's offset, size and record size go at 0x38, 0x3C and 0x40. The map ID's
  // offset goes at 0x80, the value 4 at both 0x84 and 0x88, and code page 1252 at 0x8C.
  Bytes d = common_header_subfile("MMR", 150, 700);
  fixture_put32(d, 0x38, 620);
  fixture_put32(d, 0x3C, 5);
  fixture_put16(d, 0x40, 5);
  fixture_put32(d, 0x80, 600);
  fixture_put32(d, 0x84, 4);
  fixture_put16(d, 0x88, 4);
  fixture_put16(d, 0x8C, 1252);
  fixture_put32(d, 600, kMmrMapId);
  // 05 0D 21 01 02 raised by A6 FC 6B E9 A6.
  const Bytes stored = {0xAB, 0xF9, 0x8C, 0xEA, 0xA8};
  memcpy(&d[620], stored.data(), stored.size());
  return d;
}

// Copies text without its NUL into a copy of d, which must be long enough to hold it.
Bytes with_text(Bytes d, size_t at, const char *text) {
  memcpy(&d[at], text, strlen(text));
  return d;
}

}  // namespace

// ---------------------------------------------------------------- map key

TEST(MapKey, KnownMapId) { EXPECT_EQ(map_key(63240001), 0xE96BFCA6u); }

// mkgmap writes the map key of the tile's map ID at TRE 0xA6; its tiles are
// named by their map number.
TEST(MapKey, SampleTilesCarryTheKeyOfTheirMapId) {
  // Each sample is parsed as a FAT walk would parse it: every live subfile goes through every
  // parser, and none may print anything.
  for (const char *name : {"12340001.img", "12340003.img", "mapset.img"}) {
    std::string bytes = read_whole_file(test_data(name));
    ASSERT_FALSE(bytes.empty()) << name;
    OpenContainer c(Bytes(bytes.begin(), bytes.end()));
    int tiles = 0;
    for (Subfile &s : c.subfiles) {
      Outcome o = run_all(&c.file, &s);
      ASSERT_EQ(o.result, 1) << name << " " << s.name;
      EXPECT_EQ(o.printed, "") << name;
      if (s.type == SubfileType::tre) {
        ++tiles;
        ASSERT_NE(s.tre, nullptr) << name;
        // The map ID must equal the number in the tile's 8-character name.
        EXPECT_EQ(s.tre->map_id, (uint32_t)std::stoul(std::string(s.name, 8))) << name;
        EXPECT_EQ(get_u32(s.tre->header, s.tre->bytes_read, 0xA6), map_key(s.tre->map_id)) << name;
        EXPECT_EQ(s.tre->slot, s.first_slot);
      }
      if (s.type == SubfileType::lbl) {
        // As stored in the samples: 12340003 was made without a code page.
        bool ascii = std::string(s.name, 8) == "12340003";
        ASSERT_NE(s.lbl, nullptr) << name;
        EXPECT_EQ(s.lbl->code_page, ascii ? 0u : 1252u) << name;
        EXPECT_STREQ(s.lbl->sort_description, ascii ? "ASCII 7-bit sort" : "Western European sort") << name;
      }
    }
    // mapset.img holds two tiles, and each sample tile file holds one.
    EXPECT_EQ(tiles, std::string(name) == "mapset.img" ? 2 : 1);
  }
}

// ---------------------------------------------------------- product section

TEST(ProductSection, NibblesMoveByTheKeyByteOfTheirPosition) {
  // Key byte j mod 4, lowest first; each half wraps on its own.
  Bytes records = {0x33, 0x00, 0xF0, 0x0F, 0x33};
  // Encoding with the same key must undo the decoding exactly.
  decode_product_section(records.data(), (uint32_t)records.size(), 5, 0x12F1A055);
  EXPECT_EQ(records, (Bytes{0xEE, 0x60, 0x0F, 0xFD, 0xEE}));
  encode_product_section(records.data(), (uint32_t)records.size(), 5, 0x12F1A055);
  EXPECT_EQ(records, (Bytes{0x33, 0x00, 0xF0, 0x0F, 0x33}));

  // Two records of 5 bytes: the second starts again at key byte 0, so both
  // give their IDs (FID 0x1234, PID 7; FID 0x5678, PID 9).
  Bytes stored = kStoredProducts;
  decode_product_section(stored.data(), (uint32_t)stored.size(), 5, kProductKey);
  EXPECT_EQ(stored, kPlainProducts);
}

TEST(ProductSection, DecodeThenEncodeGivesBackEveryByte) {
  // 257 bytes with record size 5 leave a 2-byte partial record at the end, which is compared too.
  // Key 0 is not required to change anything, so the inequality is checked only for the other
  // keys.
  std::mt19937 random(7);
  for (uint32_t key : {0u, 0xFFFFFFFFu, 0xE96BFCA6u, 0x01234567u}) {
    Bytes stored(257);
    for (uint8_t &b : stored) b = (uint8_t)random();
    Bytes copy = stored;
    decode_product_section(copy.data(), (uint32_t)copy.size(), 5, key);
    if (key != 0) {
      EXPECT_NE(copy, stored);
    }
    encode_product_section(copy.data(), (uint32_t)copy.size(), 5, key);
    EXPECT_EQ(copy, stored) << std::hex << key;
  }
}

// ---------------------------------------------------------------- TRE

struct TreLengthCase {
  // Expected results per header length: whether a record exists, the map ID and value_cf read (0
  // when absent), and whether products are decoded.
  unsigned header_length;
  bool record;
  uint32_t map_id;
  bool product;
  uint32_t value_cf;
};

TEST(ParseTre, HeaderLengthDecidesWhichFieldsExist) {
  // Each length sits on one side of a field's end. 116 is the first to give a record, 120 adds the
  // map ID at 0x74, 184 the product fields up to 0xB7, and 211 the value at 0xCF.
  const TreLengthCase cases[] = {
      {115, false, 0, false, 0},         {116, true, 0, false, 0},
      {119, true, 0, false, 0},          {120, true, kTreMapId, false, 0},
      {183, true, kTreMapId, false, 0},  {184, true, kTreMapId, true, 0},
      {188, true, kTreMapId, true, 0},   {210, true, kTreMapId, true, 0},
      {211, true, kTreMapId, true, kTreValueCf},
  };
  for (const TreLengthCase &c : cases) {
    SeparateFile f(tre_subfile(c.header_length), SubfileType::tre);
    Outcome o = run(parse_tre, &f.file, nullptr);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.printed, "");
    TreInfo *tre = f.file.separate.tre;
    ASSERT_EQ(tre != nullptr, c.record) << c.header_length;
    if (tre == nullptr) continue;
    EXPECT_EQ(tre->map_id, c.map_id) << c.header_length;
    EXPECT_EQ(tre->value_cf, c.value_cf) << c.header_length;
    // A separate file is slot 0, starts at offset 0 and is 1024 bytes long; only 512 of those
    // bytes are read as its header.
    EXPECT_EQ(tre->slot, 0u);
    EXPECT_EQ(tre->subfile_size, 1024u);
    EXPECT_EQ(tre->header_offset, 0u);
    EXPECT_EQ(tre->bytes_read, 512u);
    EXPECT_EQ(tre->header_end, 512u);
    EXPECT_EQ(tre->header[0x40], 24);
    EXPECT_EQ(tre->levels_offset, 600u);
    EXPECT_EQ(tre->levels_size, 8u);
    EXPECT_EQ(Bytes(tre->levels, tre->levels + 8), kLevels);
    // The expected 20 comes from the second level record, since the first is the inherited level
    // flagged 0x83.
    EXPECT_EQ(tre->first_level_bits, 20);
    EXPECT_EQ(tre->has_dem + tre->has_nod, 0);
    if (!c.product) {
      EXPECT_EQ(tre->product.records, nullptr) << c.header_length;
      continue;
    }
    ASSERT_NE(tre->product.records, nullptr) << c.header_length;
    EXPECT_EQ(tre->product.key, kProductKey);
    EXPECT_EQ(tre->product.offset, 700u);
    EXPECT_EQ(tre->product.size, 10u);
    EXPECT_EQ(tre->product.record_size, 5u);
    EXPECT_EQ(tre->product.record_count, 2u);
    // The stored records, decoded with kProductKey, must give back the plain ones.
    EXPECT_EQ(Bytes(tre->product.records, tre->product.records + 10), kPlainProducts);
  }
}

struct LevelsCase {
  uint32_t offset;
  uint32_t size;
  bool record;
};

TEST(ParseTre, LevelsSectionMustFitAndStayWithin128Bytes) {
  // The subfile is 1024 bytes and the section may hold at most 128. 600+128 fits and 132 is too
  // long; 1020+4 ends exactly at 1024 and 1021+4 runs one byte past. An empty section may sit at
  // 1024 but not at 1025.
  const LevelsCase cases[] = {
      {600, 128, true},        {600, 132, false},       {600, 0, true},  {1020, 4, true},
      {1021, 4, false},        {1025, 0, false},        {1024, 0, true},
      {0xFFFFFFF0, 0x20, false},  // wraps to 0x10 in 32 bits
  };
  for (const LevelsCase &c : cases) {
    Bytes d = tre_subfile(188);
    fixture_put32(d, 0x21, c.offset);
    fixture_put32(d, 0x25, c.size);
    if ((uint64_t)c.offset + 4 <= d.size()) d[c.offset] = 0x01;  // tells a wrong read offset
    SeparateFile f(d, SubfileType::tre);
    Outcome o = run(parse_tre, &f.file, nullptr);
    EXPECT_EQ(o.result, 1);
    TreInfo *tre = f.file.separate.tre;
    ASSERT_EQ(tre != nullptr, c.record) << c.offset << "+" << c.size;
    if (tre == nullptr) continue;
    EXPECT_EQ(tre->levels_size, c.size);
    // The kept levels must be exactly the bytes at the given offset.
    EXPECT_EQ(Bytes(tre->levels, tre->levels + c.size), Bytes(d.begin() + c.offset, d.begin() + c.offset + c.size));
  }
}

TEST(ParseTre, HeaderAreaEndsAtTheFirstSection) {
  Bytes d = tre_subfile(188);
  // Moves the section at 0x31 from 680 to 300, inside the 512 bytes read, and 300 then ends the
  // header area. Before, every section began at 640 or later, so the area was the full 512 bytes.
  fixture_put32(d, 0x31, 300);
  SeparateFile f(d, SubfileType::tre);
  ASSERT_EQ(run(parse_tre, &f.file, nullptr).result, 1);
  ASSERT_NE(f.file.separate.tre, nullptr);
  EXPECT_EQ(f.file.separate.tre->header_end, 300u);
}

TEST(ParseTre, ProductSectionNeedsOneWholeRecordInsideTheSubfile) {
  struct Case {
    uint32_t offset, size, record_size;
    bool read;
  } cases[] = {
      {700, 10, 5, true}, {1014, 10, 5, true},  {1015, 10, 5, false}, {0, 10, 5, false},
      {700, 4, 4, false}, {700, 10, 0, false},  {700, 10, 11, false}, {700, 7, 5, true},
      {0xFFFFFFFF, 10, 5, false},
  };
  // In a 1024-byte subfile, 1014+10 ends at the last byte and 1015+10 runs past. Offset 0 is
  // refused, and so is a 4-byte record. A record size of 0, or one larger than the section, gives
  // nothing. 7 bytes at size 5 hold one whole record, so record_count is 7 / 5 = 1.
  for (const Case &c : cases) {
    Bytes d = tre_subfile(188);
    fixture_put32(d, 0xAE, c.offset);
    fixture_put32(d, 0xB2, c.size);
    fixture_put16(d, 0xB6, c.record_size);
    SeparateFile f(d, SubfileType::tre);
    ASSERT_EQ(run(parse_tre, &f.file, nullptr).result, 1);
    TreInfo *tre = f.file.separate.tre;
    ASSERT_NE(tre, nullptr);
    EXPECT_EQ(tre->product.records != nullptr, c.read) << c.offset << " " << c.size << " " << c.record_size;
    if (c.read) {
      EXPECT_EQ(tre->product.record_count, c.size / c.record_size);
    }
  }
}

TEST(ParseTre, WrongSignatureRejectsTheInput) {
  SeparateFile f(with_text(tre_subfile(188), 2, "GARMIN TRX"), SubfileType::tre);
  Outcome o = run(parse_tre, &f.file, nullptr);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.printed, "Bad data in TRE subfile, file " + std::string(f.file.name) + ".\n");
  EXPECT_EQ(f.file.separate.tre, nullptr);

  // Runs the parser again with the other message language and a UTF-8 console, restoring both
  // before any check. The translated text is compared only where kTextBytesFollowLocale is set.
  g_english = false;
  set_console_utf8(true);
  o = run(parse_tre, &f.file, nullptr);
  g_english = true;
  set_console_utf8(false);
  if (kTextBytesFollowLocale) {
    EXPECT_EQ(o.printed, "Złe dane podzbioru TRE, plik " + std::string(f.file.name) + "\n");
  }
}

TEST(ParseTre, ShortSubfilesGiveNoRecord) {
  // An empty file and a 119-byte file are both accepted without giving a record.
  for (size_t size : {size_t(0), size_t(119)}) {
    Bytes d = tre_subfile(188);
    d.resize(size);
    SeparateFile f(d, SubfileType::tre);
    EXPECT_EQ(run(parse_tre, &f.file, nullptr).result, 1);
    EXPECT_EQ(f.file.separate.tre, nullptr);
  }
}

// Each parser leaves other subfile types alone without reading them (the
// file here is not even open).
TEST(HeaderParsers, OtherTypesAreNotRead) {
  // Subfile types that none of the four parsers handle: for each, the parsers must return 1, print
  // nothing and leave every record null.
  for (SubfileType type : {SubfileType::rgn, SubfileType::net, SubfileType::nod, SubfileType::mdr, SubfileType::srt,
                           SubfileType::mps, SubfileType::other, SubfileType::none}) {
    InputFile file{};
    file.name = "absent.img";
    file.data_size = 4096;
    file.separate.type = type;
    Outcome o = run_all(&file, nullptr);
    EXPECT_EQ(o.result, 1) << index_of(type);
    EXPECT_EQ(o.printed, "") << index_of(type);
    Subfile &s = file.separate;
    EXPECT_TRUE(s.tre == nullptr && s.lbl == nullptr && s.dem == nullptr && s.data == nullptr) << index_of(type);
  }
  // parse_tre alone must also skip LBL, DEM and TYP. One InputFile serves all three, since nothing
  // is ever opened.
  InputFile file{};
  file.name = "absent.img";
  file.data_size = 4096;
  for (SubfileType type : {SubfileType::lbl, SubfileType::dem, SubfileType::typ}) {
    file.separate.type = type;
    Outcome o = run(parse_tre, &file, nullptr);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.printed, "");
  }
}

// ---------------------------------------------------------------- LBL

TEST(ParseLbl, CodePageSortDescriptionAndImageSection) {
  // Header length, the two code page fields, the code page expected, and whether the image fields
  // are read. A nonzero 0xAA wins, otherwise 0xAC is used. The image fields appear from header
  // length 410 (0x19A), but not at 409.
  struct Case {
    unsigned header_length, code_page_aa, code_page_ac, code_page;
    bool image;
  } cases[] = {
      {196, 0, 1252, 1252, false},
      {196, 1250, 1252, 1250, false},
      {196, 0, 0, 0, false},
      {409, 1252, 0, 1252, false},
      {410, 1252, 0, 1252, true},
  };
  for (const Case &c : cases) {
    SeparateFile f(lbl_subfile(c.header_length, c.code_page_aa, c.code_page_ac), SubfileType::lbl);
    Outcome o = run(parse_lbl, &f.file, nullptr);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.printed, "");
    LblInfo *lbl = f.file.separate.lbl;
    ASSERT_NE(lbl, nullptr);
    EXPECT_EQ(lbl->code_page, c.code_page) << c.code_page_aa << "/" << c.code_page_ac;
    // 640 bytes are read as the header in every case, more than any header_length here.
    EXPECT_EQ(lbl->bytes_read, 640u);
    EXPECT_EQ(lbl->sort_offset, 700u);
    EXPECT_EQ(lbl->sort_length, 11u);
    EXPECT_STREQ(lbl->sort_description, "Latin sort");
    EXPECT_EQ(lbl->header[0xAA], (uint8_t)c.code_page_aa);
    EXPECT_EQ(lbl->image_188, c.image ? 4800u : 0u) << c.header_length;
    EXPECT_EQ(lbl->image_record_size, c.image ? 48u : 0u);
    EXPECT_EQ(lbl->image_184, c.image ? 0x11111111u : 0u);
    EXPECT_EQ(lbl->image_192, c.image ? 0x22222222u : 0u);
    EXPECT_EQ(lbl->image_196, c.image ? 0x33333333u : 0u);
  }
}

TEST(ParseLbl, SortDescriptionOutsideTheSubfileOrTooLongDropsTheRecord) {
  struct Case {
    uint32_t offset, length;
    bool record;
  } cases[] = {
      {700, 198, true}, {700, 199, false}, {1014, 10, true},
      {1015, 10, false}, {0xFFFFFFFF, 2, false}, {700, 0, true},
  };
  // The longest accepted length is 198, and 199 drops the record. 1014+10 ends at 1024 and 1015+10
  // does not. An offset that wraps is refused, and length 0 gives an empty string.
  for (const Case &c : cases) {
    Bytes d = lbl_subfile(196, 1252, 0);
    // Fills letters from 700 to the end, so each description read is distinct text for its own
    // offset and length.
    for (size_t i = 700; i < 1024; ++i) d[i] = 'a' + i % 26;
    fixture_put32(d, 0xB0, c.offset);
    fixture_put32(d, 0xB4, c.length);
    SeparateFile f(d, SubfileType::lbl);
    EXPECT_EQ(run(parse_lbl, &f.file, nullptr).result, 1);
    LblInfo *lbl = f.file.separate.lbl;
    ASSERT_EQ(lbl != nullptr, c.record) << c.offset << "+" << c.length;
    if (lbl != nullptr) {
      EXPECT_EQ(std::string(lbl->sort_description), std::string(d.begin() + c.offset, d.begin() + c.offset + c.length));
    }
  }
}

TEST(ParseLbl, ShortHeaderGivesNoRecordAndWrongSignatureRejects) {
  Bytes d = lbl_subfile(196, 1252, 0);
  // 183 bytes are too short for a header, so there is no record, but the input is still accepted.
  d.resize(183);
  SeparateFile f(d, SubfileType::lbl);
  EXPECT_EQ(run(parse_lbl, &f.file, nullptr).result, 1);
  EXPECT_EQ(f.file.separate.lbl, nullptr);

  // reset reuses the same scratch file for the second input.
  f.reset(with_text(lbl_subfile(196, 1252, 0), 2, "GARMIN LBX"), SubfileType::lbl);
  Outcome o = run(parse_lbl, &f.file, nullptr);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.printed, "Bad data in LBL subfile, file " + std::string(f.file.name) + ".\n");
}

// ---------------------------------------------------------------- DEM

TEST(ParseDem, RecordTableIsKeptOnlyWhenItFits) {
  // The size the file is cut to, the count and size written in its header, and what the record
  // must then show.
  struct Case {
    size_t size;
    unsigned count, record_size;
    bool record;
    uint32_t bytes_read, kept_count, first_length;
  } cases[] = {
      {200, 2, 60, true, 64, 2, 60},   {200, 1, 120, true, 64, 1, 100}, {184, 2, 60, true, 64, 2, 60},
      {183, 2, 60, true, 64, 0, 0},    {200, 0, 60, true, 64, 0, 0},    {200, 2, 0, true, 64, 0, 0},
      {37, 2, 60, true, 37, 0, 0},     {36, 2, 60, false, 0, 0, 0},
  };
  // The records start at 64, so 2 x 60 ends at 184: sizes 200 and 184 keep both, and 183 keeps
  // none. One 120-byte record is kept, but only its first 100 bytes are copied. A count or size of
  // 0 keeps nothing. At 37 bytes there is still a record with 37 bytes read; at 36 there is none.
  for (const Case &c : cases) {
    // Built at least 64 bytes long so every header write fits, then cut to the case's size.
    Bytes d = dem_subfile(std::max<size_t>(c.size, 64), c.count, c.record_size);
    d.resize(c.size);
    SeparateFile f(d, SubfileType::dem);
    Outcome o = run(parse_dem, &f.file, nullptr);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.printed, "");
    DemInfo *dem = f.file.separate.dem;
    ASSERT_EQ(dem != nullptr, c.record) << c.size;
    if (dem == nullptr) continue;
    EXPECT_EQ(dem->bytes_read, c.bytes_read) << c.size;
    EXPECT_EQ(dem->record_count, c.kept_count) << c.size << " " << c.count << "x" << c.record_size;
    EXPECT_EQ(dem->record_size, c.kept_count != 0 ? c.record_size : 0u);
    EXPECT_EQ(dem->first_record_length, c.first_length);
    EXPECT_EQ(Bytes(dem->first_record, dem->first_record + c.first_length),
              Bytes(d.begin() + 64, d.begin() + 64 + c.first_length));
    if (c.first_length >= 48) {
      // first_record holds at most 100 bytes, which is the length passed to get_u32. West and
      // north lie at 40 and 44 in the record.
      EXPECT_EQ((int32_t)get_u32(dem->first_record, 100, 40), -123456789);
      EXPECT_EQ((int32_t)get_u32(dem->first_record, 100, 44), 987654321);
    }
  }
}

// ---------------------------------------------------------------- GMP

TEST(ParseGmp, EmbeddedHeadersAreFoundThroughTheGmpOffsets) {
  struct Case {
    uint32_t tre_at, nod_at;
  } cases[] = {{kGmpTre, 1000}, {kGmpTre, 0}, {0, 1000}};
  // A full GMP, one without a NOD offset, and one without a TRE offset; the last may only drop the
  // TRE record.
  for (const Case &c : cases) {
    FixtureLayout layout;
    layout.subfiles.push_back({"12345678", "GMP", gmp_subfile(c.tre_at, c.nod_at)});
    // Placed in a container so the parsers read it through the FAT, as they would a tile.
    OpenContainer box(build_fixture(layout).bytes);
    ASSERT_EQ(box.subfiles.size(), 1u);
    Subfile &s = box.subfiles[0];
    Outcome o = run_all(&box.file, &s);
    ASSERT_EQ(o.result, 1);
    EXPECT_EQ(o.printed, "");

    if (c.tre_at == 0) {
      EXPECT_EQ(s.tre, nullptr);
    } else {
      ASSERT_NE(s.tre, nullptr);
      EXPECT_EQ(s.tre->slot, s.first_slot);
      EXPECT_EQ(s.tre->subfile_size, 1100u);
      EXPECT_EQ(s.tre->header_offset, kGmpTre);
      // The TRE header area runs up to the next section, RGN: 251 - 63 = 188 bytes.
      EXPECT_EQ(s.tre->bytes_read, kGmpRgn - kGmpTre);
      EXPECT_EQ(s.tre->header_end, kGmpRgn - kGmpTre);
      EXPECT_EQ(s.tre->map_id, kTreMapId);
      EXPECT_EQ(s.tre->levels_offset, 700u);
      EXPECT_EQ(s.tre->first_level_bits, 20);
      ASSERT_NE(s.tre->product.records, nullptr);
      EXPECT_EQ(Bytes(s.tre->product.records, s.tre->product.records + 10), kPlainProducts);
      // has_dem is expected whenever the GMP has a DEM offset, and has_nod only when its NOD
      // offset is nonzero.
      EXPECT_EQ(s.tre->has_dem, 1);
      EXPECT_EQ(s.tre->has_nod, c.nod_at != 0);
    }
    ASSERT_NE(s.lbl, nullptr);
    EXPECT_EQ(s.lbl->header_offset, kGmpLbl);
    // The LBL is cut by the NET: 500 - 300 = 200 bytes.
    EXPECT_EQ(s.lbl->bytes_read, kGmpNet - kGmpLbl);
    EXPECT_EQ(s.lbl->code_page, 1250u);
    EXPECT_STREQ(s.lbl->sort_description, "GMP sort");
    ASSERT_NE(s.dem, nullptr);
    EXPECT_EQ(s.dem->header_offset, kGmpDem);
    EXPECT_EQ(s.dem->bytes_read, 64u);
    EXPECT_EQ(s.dem->record_count, 1u);
    EXPECT_EQ(s.dem->first_record_length, 48u);
    // 847 * 7 = 5929, whose low byte is 0x29; this is the last byte of the 48-byte record at 800.
    EXPECT_EQ(s.dem->first_record[47], (uint8_t)(847 * 7));
    // A GMP yields no data record.
    EXPECT_EQ(s.data, nullptr);
  }
}

TEST(ParseGmp, TooShortForItsOffsetsGivesNothing) {
  // 48 bytes: too short for the TRE and DEM offsets; the LBL offset in it
  // points past the end.
  Bytes d = gmp_subfile(kGmpTre, 0);
  d.resize(48);
  SeparateFile f(d, SubfileType::gmp);
  Outcome o = run_all(&f.file, nullptr);
  EXPECT_EQ(o.result, 1);
  EXPECT_EQ(o.printed, "");
  EXPECT_TRUE(f.file.separate.tre == nullptr && f.file.separate.lbl == nullptr && f.file.separate.dem == nullptr);
}

TEST(ParseGmp, EmbeddedTreWithoutSignatureRejects) {
  Bytes d = gmp_subfile(kGmpTre, 0);
  memcpy(&d[kGmpTre + 2], "GARMIN RGN", 10);
  SeparateFile f(d, SubfileType::gmp);
  // Only the embedded TRE's signature is wrong, and that alone makes parse_tre return 0.
  Outcome o = run(parse_tre, &f.file, nullptr);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(o.printed, "Bad data in TRE subfile, file " + std::string(f.file.name) + ".\n");
}

// ------------------------------------------------------- product file headers

struct DataCase {
  // what names the case in failure messages. record says whether a DataInfo must result, and the
  // last four values are what both it and the file must show.
  const char *what;
  SubfileType type;
  Bytes bytes;
  bool record;
  uint32_t family_id, product_id, code_page, map_id;
};

TEST(ParseDataHeader, ValuesOfEachProductFile) {
  Bytes idx(600, 0);
  // An IDX with 53 at 0 followed by "ISM.IDX"; the copy with 32 at 0 must give no record.
  fixture_put32(idx, 0, 53);
  memcpy(&idx[4], "ISM.IDX", 7);
  Bytes short_idx = idx;
  fixture_put32(short_idx, 0, 32);
  // A QSI with "QSI" at 0 and family ID 4321 at 0x10, 18 bytes in all; cut to 17 bytes it gives no
  // record.
  Bytes qsi(18, 0);
  memcpy(&qsi[0], "QSI", 3);
  fixture_put16(qsi, 0x10, 4321);
  // A TRF of exactly 73 bytes with code page 1251 at 0x27; cut to 72 bytes it gives no record.
  Bytes trf = common_header_subfile("TRF", 73, 73);
  fixture_put16(trf, 0x27, 1251);
  // An MD2 carrying only 236 at 0 and no signature.
  Bytes md2(73, 0);
  fixture_put32(md2, 0, 236);
  Bytes mmr_no_id = mmr_subfile();
  // Setting 0x88 to 3 instead of 4 leaves the map ID, family and product all 0, while the code
  // page stays 1252.
  fixture_put16(mmr_no_id, 0x88, 3);

  const DataCase cases[] = {
      {"typ", SubfileType::typ, typ_of_size(91, 91), true, 3456, 2, 1250, 0},
      {"typ 1000 bytes", SubfileType::typ, typ_of_size(91, 1000), true, 3456, 2, 1250, 0},
      {"typ short header", SubfileType::typ, typ_of_size(90, 600), false, 0, 0, 0, 0},
      {"typ short subfile", SubfileType::typ, typ_of_size(91, 90), false, 0, 0, 0, 0},
      {"trf", SubfileType::trf, trf, true, 0, 0, 1251, 0},
      {"trf short", SubfileType::trf, Bytes(trf.begin(), trf.begin() + 72), false, 0, 0, 0, 0},
      {"md2", SubfileType::md2, md2, true, 0, 0, 0, 0},
      {"idx", SubfileType::idx, idx, true, 0, 0, 0, 0},
      {"idx short header", SubfileType::idx, short_idx, false, 0, 0, 0, 0},
      {"qsi", SubfileType::qsi, qsi, true, 4321, 0, 0, 0},
      {"qsi short", SubfileType::qsi, Bytes(qsi.begin(), qsi.begin() + 17), false, 0, 0, 0, 0},
      {"mmr", SubfileType::mmr, mmr_subfile(), true, 3333, 0x21, 1252, kMmrMapId},
      {"mmr without map id", SubfileType::mmr, mmr_no_id, true, 0, 0, 1252, 0},
  };
  for (const DataCase &c : cases) {
    SeparateFile f(c.bytes, c.type);
    // g_warning_count is global, so the count before each run is kept; neither good nor short
    // inputs may warn.
    uint32_t warnings = g_warning_count;
    Outcome o = run(parse_data_header, &f.file, nullptr);
    EXPECT_EQ(o.result, 1) << c.what;
    EXPECT_EQ(o.printed, "") << c.what;
    EXPECT_EQ(g_warning_count, warnings) << c.what;
    EXPECT_EQ(f.file.separate.type, c.type) << c.what;
    DataInfo *data = f.file.separate.data;
    ASSERT_EQ(data != nullptr, c.record) << c.what;
    if (data == nullptr) continue;
    EXPECT_EQ(data->type, c.type) << c.what;
    EXPECT_EQ(data->subfile_size, c.bytes.size()) << c.what;
    // At most 512 bytes are read as the header: a 1000-byte TYP reads 512, and a 91-byte one reads
    // 91.
    EXPECT_EQ(data->bytes_read, std::min<size_t>(c.bytes.size(), 512)) << c.what;
    EXPECT_EQ(memcmp(data->header, c.bytes.data(), data->bytes_read), 0) << c.what;
    EXPECT_EQ(data->family_id, c.family_id) << c.what;
    EXPECT_EQ(data->product_id, c.product_id) << c.what;
    EXPECT_EQ(data->code_page, c.code_page) << c.what;
    EXPECT_EQ(data->map_id, c.map_id) << c.what;
    // A separate file shows its own IDs and code page.
    EXPECT_EQ(f.file.family_id, c.family_id) << c.what;
    EXPECT_EQ(f.file.product_id, c.product_id) << c.what;
    EXPECT_EQ(f.file.code_page, c.code_page) << c.what;
  }
}

TEST(ParseDataHeader, MmrProductSectionIsDecodedWithTheMapKey) {
  SeparateFile f(mmr_subfile(), SubfileType::mmr);
  ASSERT_EQ(run(parse_mmr, &f.file, nullptr).result, 1);
  DataInfo *data = f.file.separate.data;
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data->product.records, nullptr);
  // The key is map_key of the map ID stored at 600, the same value that MapKey.KnownMapId expects.
  EXPECT_EQ(data->product.key, 0xE96BFCA6u);
  EXPECT_EQ(data->product.offset, 620u);
  EXPECT_EQ(data->product.record_count, 1u);
  EXPECT_EQ(Bytes(data->product.records, data->product.records + 5), (Bytes{0x05, 0x0D, 0x21, 0x01, 0x02}));
}

TEST(ParseDataHeader, WrongSignatureTurnsTheSubfileIntoOtherData) {
  struct Case {
    SubfileType type;
    Bytes bytes;
    const char *named;
  } cases[] = {
      {SubfileType::typ, with_text(typ_of_size(91, 200), 2, "GARMIN TYQ"), "TYP"},
      {SubfileType::trf, common_header_subfile("RGN", 80, 80), "TRF"},
      {SubfileType::mmr, with_text(mmr_subfile(), 9, "MMX"), "MMR"},
      {SubfileType::idx, Bytes(60, 0), "ISM"},
      {SubfileType::qsi, with_text(Bytes(40, 0), 0, "QSJ"), "QSI"},
  };
  // Each broken input is tried twice: inside a container, where only the Subfile is marked, and
  // alone, where the InputFile is marked too. Each run adds one warning.
  for (const Case &c : cases) {
    // Inside a container.
    FixtureLayout layout;
    // The FAT names it TYP, and s.type is then set to the case's type, so the parser follows the
    // Subfile rather than the FAT text.
    layout.subfiles.push_back({"00001234", "TYP", c.bytes});
    OpenContainer box(build_fixture(layout).bytes);
    Subfile &s = box.subfiles[0];
    s.type = c.type;
    uint32_t warnings = g_warning_count;
    Outcome o = run(parse_data_header, &box.file, &s);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.printed, "== Warning: Bad data in " + std::string(c.named) + " subfile, file " +
                             std::string(box.file.name) + ".\n");
    EXPECT_EQ(g_warning_count, warnings + 1);
    EXPECT_EQ(s.type, SubfileType::other);
    EXPECT_EQ(s.bad_data, 1);
    EXPECT_EQ(s.data, nullptr);
    // Bad data in one subfile does not mark the container.
    EXPECT_EQ(box.file.bad_data, 0);

    // As a separate file.
    SeparateFile f(c.bytes, c.type);
    o = run(parse_data_header, &f.file, nullptr);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(g_warning_count, warnings + 2);
    EXPECT_EQ(f.file.bad_data, 1);
    EXPECT_EQ(f.file.separate.bad_data, 1);
    EXPECT_EQ(f.file.separate.type, SubfileType::other);
    EXPECT_EQ(f.file.separate.data, nullptr);
  }
  // The same language switch as in the TRE test, here applied to an all-zero IDX.
  g_english = false;
  set_console_utf8(true);
  SeparateFile f(Bytes(60, 0), SubfileType::idx);
  Outcome o = run(parse_data_header, &f.file, nullptr);
  g_english = true;
  set_console_utf8(false);
  if (kTextBytesFollowLocale) {
    EXPECT_EQ(o.printed, "== Ostrzeżenie: Złe dane podzbioru ISM, plik " + std::string(f.file.name) + ".\n");
  }
}

// ----------------------------------------------------------- damaged input

// A valid subfile cut at every length is never rejected and never read past
// its end (the scratch file ends where the subfile does).
TEST(HeaderParsers, TruncatedAtEveryLengthNeverFails) {
  // A 60-byte IDX with the same two markers as in ParseDataHeader.
  Bytes idx(60, 0);
  fixture_put32(idx, 0, 53);
  memcpy(&idx[4], "ISM.IDX", 7);
  const std::pair<SubfileType, Bytes> subfiles[] = {
      {SubfileType::tre, tre_subfile(211)},        {SubfileType::lbl, lbl_subfile(410, 0, 1252)},
      {SubfileType::dem, dem_subfile(200, 2, 60)}, {SubfileType::gmp, gmp_subfile(kGmpTre, 1000)},
      {SubfileType::typ, typ_of_size(91, 120)},    {SubfileType::mmr, mmr_subfile()},
      {SubfileType::idx, idx},
  };
  uint32_t warnings = g_warning_count;
  // One scratch file is reset for every cut. stdout is captured over the whole loop, so any output
  // at all fails the final check.
  SeparateFile f({}, SubfileType::none);
  testing::internal::CaptureStdout();
  for (const auto &[type, whole] : subfiles) {
    // n runs from 0 to the full size, both ends included.
    for (size_t n = 0; n <= whole.size(); ++n) {
      f.reset(Bytes(whole.begin(), whole.begin() + n), type);
      int result = parse_all(&f.file, nullptr);
      EXPECT_EQ(result, 1) << index_of(type) << " cut at " << n;
    }
  }
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // No warnings either: a cut subfile is never taken for bad data.
  EXPECT_EQ(g_warning_count, warnings);
}

// Random bytes behind a good signature: every offset and length taken from
// them must be checked before use (run under the sanitizers).
TEST(HeaderParsers, GarbageBehindTheSignatureIsNeverTrusted) {
  std::mt19937 random(2011);
  SeparateFile f({}, SubfileType::none);
  const std::pair<SubfileType, const char *> kinds[] = {
      {SubfileType::tre, "GARMIN TRE"}, {SubfileType::lbl, "GARMIN LBL"}, {SubfileType::dem, "GARMIN DEM"},
      {SubfileType::typ, "GARMIN TYP"}, {SubfileType::trf, "GARMIN TRF"}, {SubfileType::mmr, "GARMIN MMR"},
      {SubfileType::md2, "GARMIN MD2"},
  };
  for (int round = 0; round < 400; ++round) {
    for (const auto &[type, signature] : kinds) {
      // Between 120 and 1319 random bytes.
      Bytes d(120 + random() % 1200);
      for (uint8_t &b : d) b = (uint8_t)random();
      // Small values at the fields read make offsets and lengths that land
      // inside the file, or just past it, now and then.
      for (size_t at : {0x19, 0x1F, 0x21, 0x25, 0x29, 0x31, 0x38, 0x3C, 0x40, 0x4A, 0x58, 0x66, 0x80, 0x84, 0x88,
                        0xAE, 0xB0, 0xB2, 0xB4, 0xB6, 0x184, 0x188, 0x18C})
        if (at + 4 <= d.size() && random() % 2) fixture_put32(d, at, (uint32_t)(random() % (d.size() + 16)));
      // Half the time, a header length below 700 goes at 0.
      if (random() % 2) fixture_put16(d, 0, (unsigned)(random() % 700));
      // The signature is written last, so the random bytes never spoil it.
      memcpy(&d[2], signature, 10);
      f.reset(d, type);
      int result = parse_all(&f.file, nullptr);
      // ASSERT stops at the first failure and reports the signature and round.
      ASSERT_EQ(result, 1) << signature << " round " << round;
    }
  }
}

// ---------------------------------------------------------------- relocate_lbl

TEST(RelocateLbl, MovesThePresentNonzeroOffsets) {
  // Every candidate field holds 0x1000 plus its own offset, so a moved field reads 0x1000 + at +
  // displacement; for example, 0x15 with -0x15 gives 0x1000.
  Bytes header(640, 0);
  for (uint32_t at : {0x15u, 0x1Fu, 0xB0u, 0xB8u, 0xC4u, 0x1B2u, 0x1BEu}) fixture_put32(header, at, 0x1000 + at);
  // 0x2D holds 0 and must stay 0 for every length, because zero offsets are not moved.
  fixture_put32(header, 0x2D, 0);

  struct Case {
    unsigned header_length;
    // Header lengths on each side of a field's limit. 28 moves nothing and 29 moves 0x15; 194
    // moves up to 0xB8 but not 0xC4; 453 leaves 0x1BE and 454 moves it.
    std::vector<uint32_t> moved, kept;
  } cases[] = {
      {28, {}, {0x15, 0x1F}},
      {29, {0x15}, {0x1F}},
      {194, {0x15, 0x1F, 0xB0, 0xB8}, {0xC4}},
      {453, {0x15, 0x1B2}, {0x1BE}},
      {454, {0x15, 0x1B2, 0x1BE}, {}},
      {458, {0x15, 0x1BE}, {}},
  };
  for (const Case &c : cases) {
    // A positive and a negative displacement.
    for (int64_t displacement : {int64_t(0x3F), int64_t(-0x15)}) {
      Bytes h = header;
      fixture_put16(h, 0, c.header_length);
      Outcome o{};
      testing::internal::CaptureStdout();
      o.result = relocate_lbl(h.data(), (uint32_t)h.size(), displacement);
      o.printed = testing::internal::GetCapturedStdout();
      ASSERT_EQ(o.result, 1);
      EXPECT_EQ(o.printed, "");
      for (uint32_t at : c.moved)
        EXPECT_EQ(get_u32(h.data(), h.size(), at), 0x1000 + at + displacement) << c.header_length << " " << at;
      for (uint32_t at : c.kept) EXPECT_EQ(get_u32(h.data(), h.size(), at), 0x1000 + at) << c.header_length;
      EXPECT_EQ(get_u32(h.data(), h.size(), 0x2D), 0u);
    }
  }
}

TEST(RelocateLbl, RefusesHeadersItDoesNotKnow) {
  Bytes header(640, 0);
  fixture_put16(header, 0, 459);
  fixture_put32(header, 0x15, 0x100);
  testing::internal::CaptureStdout();
  int result = relocate_lbl(header.data(), (uint32_t)header.size(), 64);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  // 459 is refused with a message, and the header is left as it was.
  EXPECT_EQ(printed, "Unknown LBL header format.\n");
  EXPECT_EQ(get_u32(header.data(), header.size(), 0x15), 0x100u);

  // A header buffer shorter than its length field claims is only read and
  // written within the buffer.
  Bytes small(0x20, 0);
  fixture_put16(small, 0, 458);
  fixture_put32(small, 0x15, 0x100);
  // 0x1C holds 0x200, whose top byte sits at 0x1F, where the next offset field starts. That field
  // would run past the 0x20-byte buffer, so an unchanged 0x200 shows that nothing was written
  // there.
  fixture_put32(small, 0x1C, 0x200);
  EXPECT_EQ(relocate_lbl(small.data(), (uint32_t)small.size(), 1), 1);
  // The field at 0x15 fits in the buffer and moves by 1, so 0x100 becomes 0x101.
  EXPECT_EQ(get_u32(small.data(), small.size(), 0x15), 0x101u);
  EXPECT_EQ(get_u32(small.data(), small.size(), 0x1C), 0x200u);
}
