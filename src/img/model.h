// The in-memory picture of the input files.
//
// Each input file becomes one InputFile, linked in command-line order. A
// container's header and FAT are held whole (XOR removed) in `header`; the
// FAT walk turns the entries into FatSlots, Subfiles and MapRecords. Every
// record and buffer lives until the process ends.
//
// FAT entry, 512 bytes (offsets in hex):
//   00  u8      flag: 1 in use, 0 free
//   01  8 bytes subfile name (map number for map tiles)
//   09  3 bytes subfile type ("TRE", "RGN", "LBL", ...)
//   0C  u32     subfile size, first part only (0 in the others)
//   10  u8      0 (3 in the header's own entry)
//   11  u8      part number 0, 1, 2, ...
//   12  14      zero
//   20  480     240 u16 block numbers; the list ends at the first 0xFFFF
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>

// Subfile types: one numbering used by every command; in a set, a type is
// bit 1 << its number.
enum class SubfileType : uint8_t {
  none = 0,
  typ = 2,
  trf = 3,
  mmr = 4,
  md2 = 5,
  mdr = 6,
  idx = 7,
  qsi = 8,
  srt = 9,
  dem = 10,
  lbl = 11,
  net = 12,
  nod = 13,
  rgn = 14,
  tre = 15,
  gmp = 16,
  mps = 17,
  other = 18,
};

// Map kinds: the kind of a MapRecord and of a separate data file.
enum class MapKind : uint8_t {
  none = 0,
  trf = 1,
  typ = 2,
  mmr = 3,
  md2 = 4,
  srt = 6,
  idx = 7,  // the MDR index group
  ism = 8,  // an IDX subfile or ISM index file
  qsi = 9,
  classic = 10,
  mps = 11,
  nt = 12,
  other = 13,
};

// The number of a type or kind: its bit in a set, its place in a table.
constexpr uint32_t index_of(SubfileType type) { return static_cast<uint32_t>(type); }
constexpr uint32_t index_of(MapKind kind) { return static_cast<uint32_t>(kind); }

// A set of subfile types or of map kinds: member n is bit n of `bits`.
// Numbers from 32 up have no bit; they are never members. Trivial like the
// records that hold it: `{}` and zero-filled memory are the empty set.
template <class Member>
struct KindSet {
  uint32_t bits;

  KindSet() = default;
  constexpr KindSet(std::initializer_list<Member> members) : bits(0) {
    for (Member member : members) bits |= bit_of(member);
  }
  // A set given by its bits, where one number stands for many members.
  static constexpr KindSet from_bits(uint32_t bits) {
    KindSet set{};
    set.bits = bits;
    return set;
  }

  constexpr bool contains(Member member) const { return (bits & bit_of(member)) != 0; }
  constexpr bool empty() const { return bits == 0; }
  constexpr void add(Member member) { bits |= bit_of(member); }
  constexpr void add(KindSet other) { bits |= other.bits; }
  constexpr void remove(KindSet other) { bits &= ~other.bits; }
  constexpr KindSet without(KindSet other) const { return from_bits(bits & ~other.bits); }
  friend constexpr KindSet operator|(KindSet a, KindSet b) { return from_bits(a.bits | b.bits); }
  constexpr bool operator==(const KindSet &) const = default;

 private:
  static constexpr uint32_t bit_of(Member member) {
    return index_of(member) < 32 ? 1u << index_of(member) : 0;
  }
};

using SubfileTypes = KindSet<SubfileType>;
using MapKinds = KindSet<MapKind>;

// FAT problem flags of a subfile.
constexpr uint8_t FAT_ENTRIES_MISSING = 1;
constexpr uint8_t FAT_NEXT_ENTRY_FOREIGN = 2;
constexpr uint8_t FAT_BLOCK_BEYOND_END = 4;
constexpr uint8_t FAT_SIZE_CUT = 8;

// Status of an InputFile after analysis; the number is the one the listing
// shows as its format error.
enum class InputStatus : uint32_t {
  read = 0,
  open_failed = 1,
  seek_failed = 2,
  header_rejected = 3,
  fat_failed = 4,
  maps_failed = 5,
  mps_unreadable = 6,
  mps_unindexed = 7,
  locked = 8,  // another process held the file
};

struct MapRecord;

// Product section of a TRE or MMR header: records of record_size bytes, at
// least 5: u16 Family ID, u8 Product ID, two region bytes. Kept decoded.
struct ProductSection {
  uint32_t key;
  uint32_t offset;
  uint32_t size;
  uint32_t record_count;
  uint32_t record_size;
  uint8_t *records;  // owned, size + 16 bytes; none when absent
};

struct TreInfo {
  uint32_t slot;           // first slot of the subfile; 0 for a separate file
  uint32_t subfile_size;
  uint32_t header_offset;  // 0, or the TRE offset inside a GMP
  uint32_t bytes_read;     // at most 512
  uint32_t header_end;     // smallest of bytes read and the nonzero section offsets
  uint32_t levels_offset;
  uint32_t levels_size;
  uint32_t map_id;         // 0 when the header length is 119 or less
  uint32_t value_cf;       // 0 when the header length is 210 or less
  uint8_t header[512];
  uint8_t levels[128];
  ProductSection product;
  uint8_t first_level_bits;  // bits of the first level not marked inherited
  uint8_t has_dem;           // GMP only: its DEM offset is not 0
  uint8_t has_nod;           // GMP only: its NOD offset is not 0
};

struct LblInfo {
  uint32_t slot;
  uint32_t subfile_size;
  uint32_t header_offset;
  uint32_t bytes_read;  // at most 640
  uint32_t sort_offset;
  uint32_t sort_length;
  uint32_t image_184;
  uint32_t image_188;
  uint16_t image_record_size;  // at 0x18C
  uint32_t image_192;
  uint32_t image_196;
  uint32_t code_page;
  uint8_t header[640];
  char sort_description[200];  // 0-terminated, up to 198 characters
};

struct DemInfo {
  uint32_t slot;
  uint32_t subfile_size;
  uint32_t header_offset;
  uint32_t bytes_read;  // at most 64
  uint32_t section_offset;
  uint16_t record_size;
  uint16_t record_count;
  uint8_t header[64];
  uint32_t first_record_length;  // min(record size, 100) when read, else 0
  uint8_t first_record[100];
};

// Header of a TYP, TRF, MMR, MD2, IDX or QSI subfile or file.
struct DataInfo {
  uint32_t slot;
  uint32_t subfile_size;
  SubfileType type;
  uint32_t family_id;
  uint32_t product_id;
  uint32_t map_id;  // MMR
  uint32_t code_page;
  ProductSection product;  // MMR
  uint32_t bytes_read;     // at most 512
  uint8_t header[512];
};

struct Subfile {
  SubfileType type;
  char name[12];  // 8 name bytes, 3 type bytes, 0
  uint32_t size;      // in use; may be cut to the blocks listed
  uint32_t fat_size;  // as recorded in the first FAT entry
  uint32_t first_slot;
  uint32_t entry_offset;
  MapRecord *map;
  TreInfo *tre;
  LblInfo *lbl;
  DemInfo *dem;
  DataInfo *data;
  uint8_t bad_data;
  uint8_t fat_problems;
};

// One record of MAPSOURC.MPS: type letter, u16 length n, n bytes.
struct MpsRecord {
  uint8_t type;
  uint8_t assigned;   // an 'L' record bound to a map
  uint8_t *record;    // into the InputFile's MPS buffer
  uint32_t length;    // n + 3
};

struct MapRecord {
  MapKind kind;
  uint32_t map_id;
  uint32_t code_page;
  uint32_t duplicate_number;
  char name[9];
  char extension[4];  // kind other only
  char description[51];
  uint32_t first_subfile;
  uint32_t subfile_count;
  SubfileTypes type_mask;
  uint32_t total_size;
  MpsRecord *mps_record;
  TreInfo *tre;
  LblInfo *lbl;
  DemInfo *dem;
  DataInfo *data;
  uint8_t has_dem;
  uint8_t has_nod;
  uint8_t bad_data_count;
  uint8_t out_of_area;
  // Filled by the commands.
  uint32_t added_dem_size;
  char output_name[9];
  uint32_t output_number;
  uint8_t skip;
  uint8_t used;
};

struct FatSlot {
  uint32_t entry_offset;  // into the header buffer
  int32_t group;          // run number; -1 until assigned
  int32_t subfile_number; // name-index position of a live first part; -1 other; -2 replaced
  uint8_t *entry;
  uint8_t *first_entry;   // the entry under whose name the slot sorts
  // Where first_entry stands while the header area is let go (see
  // InputFile::header_area_on_demand).
  uint32_t first_entry_offset;
};

// One distinct live subfile, in FAT order.
struct NameIndexRecord {
  uint32_t entry_offset;
  uint32_t slot;
  Subfile *subfile;
};

// What a file was when it was first opened: a later opening that finds
// another file or other contents refuses it.
struct FileIdentity {
  bool known;
  uint64_t device;
  uint64_t inode;
  uint64_t size;
  int64_t modified_ns;
  int64_t changed_ns;
};

struct UpdateSession;

struct InputFile {
  InputFile *next;
  FILE *stream;
  InputStatus status;
  uint32_t fat_problems;
  const char *name;
  uint64_t file_size;

  // Container.
  uint32_t xor_key;  // key byte in all four bytes; 0 for a plain file
  uint32_t block_size;
  uint32_t file_blocks;
  uint32_t block_search_start;
  uint8_t *header;           // header and FAT, XOR removed
  uint32_t header_length;    // bytes from 0 to the first subfile byte
  uint32_t header_buffer_length;
  // A run over many inputs that does not change them holds each one's FAT
  // only while the file is open: with header_area_on_demand the buffer
  // keeps the container's own header (its first block) while the file is
  // closed, and open_input reads the rest again (header_read_length bytes
  // as the analysis read them; the slots' entries point into it again).
  uint32_t header_read_length;
  uint32_t header_kept_length;  // header_buffer_length while the whole area is held
  bool header_area_on_demand;
  uint32_t header_entry;     // offset of the header's own FAT entry
  uint32_t first_data_entry;
  uint32_t fat_end;
  uint32_t slot_count;
  FatSlot *slots;
  uint32_t name_count;
  NameIndexRecord *name_index;

  uint32_t subfile_count;
  Subfile *subfiles;
  uint32_t map_count;
  MapRecord *maps;
  MapRecord **map_order;  // by where each map's first subfile stands in the FAT

  // MAPSOURC.MPS.
  uint32_t mps_size;
  uint32_t mps_map_index;
  uint32_t mps_tail_length;
  uint8_t *mps;
  uint32_t mps_record_count;
  MpsRecord *mps_records;

  // Separate data file.
  uint32_t data_size;
  MapKind kind;  // none for a container
  uint32_t family_id;
  uint32_t product_id;
  uint32_t code_page;
  Subfile separate;  // the file seen as one subfile; its records hang here
  uint8_t bad_data;
  uint8_t skip;  // a separate file that the container being written leaves out

  // In-place editing: the changes being collected while the file is open
  // for update, and what the file was when first opened.
  UpdateSession *update;
  FileIdentity identity;
  bool locked;  // another process held the file when it was to be opened

  // Filled by the split: the base name a separate data file has in the
  // output directory (at most 31 characters).
  char output_base_name[32];

  // A subfile file of a bundle's map (or search index) folder: the folder,
  // which the inputs of that map share; none for any other input.
  const char *bundle_map;
  // Any file read from a bundle: the bundle's .gmap folder; none otherwise.
  const char *bundle;
  // A subfile file of a bundle's tile: the tile's description from the
  // bundle's TDB, which a container would carry in its header.
  const char *map_description;
};

SubfileType subfile_type(const char *three_characters);
const char *subfile_type_name(SubfileType type);
MapKind map_kind(SubfileType type);
const char *map_kind_name(MapKind kind);
