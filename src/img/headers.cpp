// Subfile header parsers: the few values the commands need from the headers
// of map tiles and product files. Offsets are in hex from the start of the
// header; section offsets count from the start of the subfile (for headers
// embedded in a GMP, from the start of the GMP).
//
// TRE (field present when the u16 header length at 00 exceeds the number given)
//   15 u24 north  18 u24 east  1B u24 south  1E u24 west, signed map units
//   21 u32 levels offset  25 u32 levels size: 4-byte records of level byte
//          (bit 7 = inherited), bits of resolution, u16 subdivision count
//   29 u32 subdivisions  31 u32 notice text  (offsets)
//   3F u8  display flags, bit 1 transparent  40 u8 draw priority
//   43 3   map parameters
//   4A, 58, 66 u32 polyline, polygon, point overview offsets
//   74 u32 map ID (119)
//   9A 20  five u32 map values (173); A6, the fourth, is the map key (183)
//   AE u32 product section offset  B2 u32 size  B6 u16 record size (183)
//   CF u32 a value kept with the map (210)
// LBL
//   AA u16 code page, or when 0 the u16 at AC
//   B0 u32 sort description offset  B4 u32 its length
//   184 u32, 188 u32, 18C u16 record size, 192 u32, 196 u32: image section
// DEM
//   19 u16 record count  1F u16 record size  21 u32 record offset; in the
//   first record s32 west at 40 and north at 44, in 360 / 2^32 degrees
// Product files (common header, then)
//   TYP: 15 u16 code page, 2F u16 FID, 31 u16 PID
//   TRF: 27 u16 code page
//   MMR: 38 u32 product section offset, 3C u32 size, 40 u16 record size;
//        80 u32 offset and 84 u32 length of the map ID, 88 u16; 8C u16 code page
//   IDX: 00 u32 header length, 04 "ISM.IDX"
//   QSI: 00 "QSI", 10 u16 FID
// Product section (TRE, MMR): records of u16 FID, u8 PID and two region bytes.
// Each 4-bit half of record byte j is stored raised, modulo 16, by the same
// half of key byte j mod 4 (byte 0 the lowest).
#include "img/headers.h"

#include <algorithm>
#include <cstring>

#include "io/bytes.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"

namespace {

// A separate file is parsed as if it were one subfile; its records hang on
// file->separate.
Subfile *holder(InputFile *file, Subfile *subfile) { return subfile != nullptr ? subfile : &file->separate; }

uint64_t size_of(const InputFile *file, const Subfile *subfile) {
  return subfile != nullptr ? subfile->size : file->data_size;
}

uint32_t slot_of(const Subfile *subfile) { return subfile != nullptr ? subfile->first_slot : 0; }

bool has_text(const uint8_t *buffer, uint64_t length, uint64_t at, const char *text) {
  size_t n = strlen(text);
  return at <= length && n <= length - at && memcmp(buffer + at, text, n) == 0;
}

// A GMP's header gives where each embedded header starts; 0 means absent.
constexpr uint32_t kGmpTre = 0x19;
constexpr uint32_t kGmpRgn = 0x1D;
constexpr uint32_t kGmpLbl = 0x21;
constexpr uint32_t kGmpNet = 0x25;
constexpr uint32_t kGmpNod = 0x29;
constexpr uint32_t kGmpDem = 0x2D;

// Where an embedded header lies: its start, and how many bytes may be taken
// (the section that follows it bounds it).
struct HeaderPlace {
  uint64_t start;
  uint64_t limit;
  uint8_t gmp[52];  // spare room past the 49 bytes used
  uint32_t gmp_read;
};

// Reads up to `wanted` bytes of a GMP header and places the header at
// `start_field`, bounded by `next_field`. 0 read failure, -1 no such
// header, 1 placed.
int place_in_gmp(InputFile *file, Subfile *subfile, uint32_t wanted, uint32_t start_field, uint32_t next_field,
                 HeaderPlace *place) {
  uint64_t size = size_of(file, subfile);
  place->gmp_read = (uint32_t)std::min<uint64_t>(wanted, size);
  if (!read_subfile_bytes(file, subfile, 0, place->gmp, place->gmp_read)) return 0;
  place->start = get_u32(place->gmp, place->gmp_read, start_field);
  if (place->start == 0) return -1;
  if (next_field != 0) {
    uint64_t next = get_u32(place->gmp, place->gmp_read, next_field);
    if (next > place->start && next - place->start < place->limit) place->limit = next - place->start;
  }
  return 1;
}

// Where one parser's header lies: at 0 in a subfile of its own type, or at
// an offset that a GMP's header gives.
struct HeaderKind {
  SubfileType type;
  uint64_t gmp_minimum;   // smallest GMP that can hold it
  uint32_t gmp_read;      // GMP header bytes read to find it
  uint32_t start_field;   // GMP field with its offset
  uint32_t next_field;    // GMP field with the offset that bounds it; 0 none
  uint64_t limit;         // most bytes taken
  uint64_t minimum;       // fewer bytes than this: nothing to parse
};

// 1 found (place and length set), -1 nothing to parse, 0 read failure.
int locate_header(InputFile *file, Subfile *subfile, const HeaderKind &kind, HeaderPlace *place, uint32_t *length) {
  uint64_t size = size_of(file, subfile);
  place->limit = kind.limit;
  SubfileType type = holder(file, subfile)->type;
  if (type == SubfileType::gmp) {
    if (size < kind.gmp_minimum) return -1;
    int placed = place_in_gmp(file, subfile, kind.gmp_read, kind.start_field, kind.next_field, place);
    if (placed <= 0) return placed;
  } else if (type != kind.type) {
    return -1;
  }
  if (place->start >= size) return -1;
  *length = (uint32_t)std::min(place->limit, size - place->start);
  return *length < kind.minimum ? -1 : 1;
}

enum ProductLoad { PRODUCT_NO_MEMORY, PRODUCT_READ_FAILED, PRODUCT_LOADED };

// The caller has checked that offset + size lies inside the subfile.
ProductLoad load_product_section(InputFile *file, Subfile *subfile, ProductSection *product, uint32_t offset,
                                 uint32_t size, uint32_t record_size, uint32_t key) {
  uint8_t *records = (uint8_t *)allocate((size_t)size + 16);
  if (records == nullptr) return PRODUCT_NO_MEMORY;
  if (!read_subfile_bytes(file, subfile, offset, records, size)) {
    release(records);
    return PRODUCT_READ_FAILED;
  }
  decode_product_section(records, size, record_size, key);
  product->key = key;
  product->offset = offset;
  product->size = size;
  product->record_size = record_size;
  product->record_count = size / record_size;
  product->records = records;
  return PRODUCT_LOADED;
}

void release_tre(TreInfo *tre) {
  release(tre->product.records);
  release(tre);
}

}  // namespace

bool read_subfile_bytes(InputFile *file, const Subfile *subfile, uint64_t offset, void *buffer, uint64_t count) {
  if (subfile != nullptr) return read_subfile(file, buffer, subfile->first_slot, offset, count);
  return read_at(file, buffer, offset, (size_t)count);
}

int parse_tre(InputFile *file, Subfile *subfile) {
  Subfile *own = holder(file, subfile);
  bool gmp = own->type == SubfileType::gmp;
  uint64_t size = size_of(file, subfile);
  HeaderPlace place{};
  uint32_t length;
  int found = locate_header(file, subfile, {SubfileType::tre, 49, 49, kGmpTre, kGmpRgn, 512, 120}, &place, &length);
  if (found <= 0) return found == 0 ? 0 : 1;

  TreInfo *tre = (TreInfo *)allocate(sizeof(TreInfo));
  if (tre == nullptr) return 0;
  uint8_t *h = tre->header;
  if (!read_subfile_bytes(file, subfile, place.start, h, length)) {
    release_tre(tre);
    return 0;
  }
  if (!has_text(h, length, 2, "GARMIN TRE")) {
    say("Bad data in TRE subfile, file %s.\n", "Złe dane podzbioru TRE, plik %s\n", file->name);
    release_tre(tre);
    return 0;
  }
  uint32_t header_length = get_u16(h, length, 0);
  if (header_length < 116) {
    release_tre(tre);
    return 1;
  }
  tre->slot = slot_of(subfile);
  tre->subfile_size = (uint32_t)size;
  tre->header_offset = (uint32_t)place.start;
  tre->bytes_read = length;
  if (header_length > 119) tre->map_id = get_u32(h, length, 0x74);
  if (header_length > 210) tre->value_cf = get_u32(h, length, 0xCF);

  uint64_t levels_offset = get_u32(h, length, 0x21);
  uint64_t levels_size = get_u32(h, length, 0x25);
  if (levels_offset > size || levels_offset + levels_size > size || levels_size > sizeof tre->levels) {
    release_tre(tre);
    return 1;
  }
  tre->levels_offset = (uint32_t)levels_offset;
  tre->levels_size = (uint32_t)levels_size;
  if (levels_size != 0 && !read_subfile_bytes(file, subfile, levels_offset, tre->levels, levels_size)) {
    release_tre(tre);
    return 0;
  }

  tre->header_end = length;
  if (!gmp)
    for (uint32_t field : {0x21u, 0x29u, 0x31u, 0x4Au, 0x58u, 0x66u})
      if (get_u32(h, length, field) != 0) tre->header_end = std::min(tre->header_end, get_u32(h, length, field));

  if (header_length > 183) {
    uint32_t offset = get_u32(h, length, 0xAE);
    uint32_t section_size = get_u32(h, length, 0xB2);
    uint32_t record_size = get_u16(h, length, 0xB6);
    if (offset != 0 && section_size >= 5 && record_size != 0 && section_size >= record_size &&
        (uint64_t)offset + section_size <= size) {
      // An unreadable product section only costs the IDs it would give.
      if (load_product_section(file, subfile, &tre->product, offset, section_size, record_size,
                               get_u32(h, length, 0xA6)) == PRODUCT_NO_MEMORY) {
        release_tre(tre);
        return 0;
      }
    }
  }

  for (uint32_t at = 0; at + 4 <= tre->levels_size; at += 4) {
    if ((tre->levels[at] & 0x80) == 0) {
      tre->first_level_bits = tre->levels[at + 1];
      break;
    }
  }
  if (gmp) {
    tre->has_dem = get_u32(place.gmp, place.gmp_read, kGmpDem) != 0;
    tre->has_nod = get_u32(place.gmp, place.gmp_read, kGmpNod) != 0;
  }
  own->tre = tre;
  return 1;
}

int parse_lbl(InputFile *file, Subfile *subfile) {
  Subfile *own = holder(file, subfile);
  uint64_t size = size_of(file, subfile);
  HeaderPlace place{};
  uint32_t length;
  int found = locate_header(file, subfile, {SubfileType::lbl, 34, 41, kGmpLbl, kGmpNet, 640, 184}, &place, &length);
  if (found <= 0) return found == 0 ? 0 : 1;

  LblInfo *lbl = (LblInfo *)allocate(sizeof(LblInfo));
  if (lbl == nullptr) return 0;
  uint8_t *h = lbl->header;
  if (!read_subfile_bytes(file, subfile, place.start, h, length)) {
    release(lbl);
    return 0;
  }
  if (!has_text(h, length, 2, "GARMIN LBL")) {
    say("Bad data in LBL subfile, file %s.\n", "Złe dane podzbioru LBL, plik %s.\n", file->name);
    release(lbl);
    return 0;
  }
  lbl->slot = slot_of(subfile);
  lbl->subfile_size = (uint32_t)size;
  lbl->header_offset = (uint32_t)place.start;
  lbl->bytes_read = length;
  lbl->sort_offset = get_u32(h, length, 0xB0);
  lbl->sort_length = get_u32(h, length, 0xB4);
  if ((uint64_t)lbl->sort_offset + lbl->sort_length > size || lbl->sort_length >= 199) {
    release(lbl);
    return 1;
  }
  if (lbl->sort_length != 0 &&
      !read_subfile_bytes(file, subfile, lbl->sort_offset, lbl->sort_description, lbl->sort_length)) {
    release(lbl);
    return 0;
  }
  lbl->sort_description[lbl->sort_length] = 0;
  lbl->code_page = get_u16(h, length, 0xAA);
  if (lbl->code_page == 0) lbl->code_page = get_u16(h, length, 0xAC);
  if (length > 409 && get_u16(h, length, 0) > 409) {
    lbl->image_184 = get_u32(h, length, 0x184);
    lbl->image_188 = get_u32(h, length, 0x188);
    lbl->image_record_size = get_u16(h, length, 0x18C);
    lbl->image_192 = get_u32(h, length, 0x192);
    lbl->image_196 = get_u32(h, length, 0x196);
  }
  own->lbl = lbl;
  return 1;
}

int parse_dem(InputFile *file, Subfile *subfile) {
  Subfile *own = holder(file, subfile);
  uint64_t size = size_of(file, subfile);
  HeaderPlace place{};
  uint32_t length;
  int found = locate_header(file, subfile, {SubfileType::dem, 49, 49, kGmpDem, 0, 64, 37}, &place, &length);
  if (found <= 0) return found == 0 ? 0 : 1;

  DemInfo *dem = (DemInfo *)allocate(sizeof(DemInfo));
  if (dem == nullptr) return 0;
  uint8_t *h = dem->header;
  if (!read_subfile_bytes(file, subfile, place.start, h, length)) {
    release(dem);
    return 0;
  }
  dem->slot = slot_of(subfile);
  dem->subfile_size = (uint32_t)size;
  dem->header_offset = (uint32_t)place.start;
  dem->bytes_read = length;
  dem->section_offset = get_u32(h, length, 0x21);
  uint16_t record_size = get_u16(h, length, 0x1F);
  uint16_t record_count = get_u16(h, length, 0x19);
  if (record_size != 0 && record_count != 0 &&
      (uint64_t)record_count * record_size + dem->section_offset <= size) {
    dem->record_size = record_size;
    dem->record_count = record_count;
    dem->first_record_length = std::min<uint32_t>(record_size, sizeof dem->first_record);
    if (!read_subfile_bytes(file, subfile, dem->section_offset, dem->first_record, dem->first_record_length)) {
      release(dem);
      return 0;
    }
  }
  own->dem = dem;
  return 1;
}

namespace {

// How a product file's header is recognised.
struct DataFormat {
  uint32_t minimum;          // smaller subfiles are passed over
  bool length_check;         // a header length below the minimum gives no record
  bool length_is_32;         // IDX keeps its header length in 32 bits
  uint32_t signature_at;
  const char *signature;     // none for MD2
  const char *warning_name;  // as the warning names the subfile
};

// Reads and checks a product file's header. Answers 0 to reject the input,
// 1 to go on; *data is the new record or nullptr when there is none.
int read_data_header(InputFile *file, Subfile *subfile, const DataFormat &format, DataInfo **data) {
  *data = nullptr;
  Subfile *own = holder(file, subfile);
  uint64_t size = size_of(file, subfile);
  if (size < format.minimum) return 1;
  uint32_t length = (uint32_t)std::min<uint64_t>(size, 512);
  DataInfo *info = (DataInfo *)allocate(sizeof(DataInfo));
  if (info == nullptr) return 0;
  if (!read_subfile_bytes(file, subfile, 0, info->header, length)) {
    release(info);
    return 0;
  }
  if (format.signature != nullptr && !has_text(info->header, length, format.signature_at, format.signature)) {
    say("== Warning: Bad data in %s subfile, file %s.\n", "== Ostrzeżenie: Złe dane podzbioru %s, plik %s.\n",
        format.warning_name, file->name);
    ++g_warning_count;
    own->type = SubfileType::other;
    own->bad_data = 1;
    if (subfile == nullptr) file->bad_data = 1;
    release(info);
    return 1;
  }
  if (format.length_check) {
    uint32_t header_length =
        format.length_is_32 ? get_u32(info->header, length, 0) : get_u16(info->header, length, 0);
    if (header_length < format.minimum) {
      release(info);
      return 1;
    }
  }
  info->slot = slot_of(subfile);
  info->subfile_size = (uint32_t)size;
  info->type = own->type;
  info->bytes_read = length;
  *data = info;
  return 1;
}

// Hangs the record on its subfile; a separate file also shows the IDs and
// code page of its own header.
void attach_data(InputFile *file, Subfile *subfile, DataInfo *data, bool ids, bool code_page) {
  holder(file, subfile)->data = data;
  if (subfile != nullptr) return;
  if (ids) {
    file->family_id = data->family_id;
    file->product_id = data->product_id;
  }
  if (code_page) file->code_page = data->code_page;
}

}  // namespace

int parse_typ(InputFile *file, Subfile *subfile) {
  DataInfo *data;
  if (!read_data_header(file, subfile, {91, true, false, 2, "GARMIN TYP", "TYP"}, &data)) return 0;
  if (data == nullptr) return 1;
  data->code_page = get_u16(data->header, data->bytes_read, 0x15);
  data->family_id = get_u16(data->header, data->bytes_read, 0x2F);
  data->product_id = get_u16(data->header, data->bytes_read, 0x31);
  attach_data(file, subfile, data, true, true);
  return 1;
}

int parse_trf(InputFile *file, Subfile *subfile) {
  DataInfo *data;
  if (!read_data_header(file, subfile, {73, true, false, 2, "GARMIN TRF", "TRF"}, &data)) return 0;
  if (data == nullptr) return 1;
  data->code_page = get_u16(data->header, data->bytes_read, 0x27);
  attach_data(file, subfile, data, false, true);
  return 1;
}

int parse_md2(InputFile *file, Subfile *subfile) {
  DataInfo *data;
  if (!read_data_header(file, subfile, {73, false, false, 0, nullptr, "MD2"}, &data)) return 0;
  if (data == nullptr) return 1;
  attach_data(file, subfile, data, false, false);
  return 1;
}

int parse_idx(InputFile *file, Subfile *subfile) {
  DataInfo *data;
  if (!read_data_header(file, subfile, {33, true, true, 4, "ISM.IDX", "ISM"}, &data)) return 0;
  if (data == nullptr) return 1;
  attach_data(file, subfile, data, false, false);
  return 1;
}

int parse_qsi(InputFile *file, Subfile *subfile) {
  DataInfo *data;
  if (!read_data_header(file, subfile, {18, false, false, 0, "QSI", "QSI"}, &data)) return 0;
  if (data == nullptr) return 1;
  data->family_id = get_u16(data->header, data->bytes_read, 0x10);
  holder(file, subfile)->data = data;
  if (subfile == nullptr) file->family_id = data->family_id;
  return 1;
}

int parse_mmr(InputFile *file, Subfile *subfile) {
  DataInfo *data;
  if (!read_data_header(file, subfile, {150, true, false, 2, "GARMIN MMR", "MMR"}, &data)) return 0;
  if (data == nullptr) return 1;
  const uint8_t *h = data->header;
  uint32_t n = data->bytes_read;
  uint64_t size = data->subfile_size;
  data->code_page = get_u16(h, n, 0x8C);

  uint32_t id_offset = get_u32(h, n, 0x80);
  uint32_t id_length = get_u32(h, n, 0x84);
  if (get_u16(h, n, 0x88) > 3 && id_length > 3 && (uint64_t)id_offset + id_length <= size) {
    uint8_t id[8];
    if (!read_subfile_bytes(file, subfile, id_offset, id, 4)) {
      release(data);
      return 0;
    }
    data->map_id = get_u32(id, 4, 0);
  }

  uint32_t offset = get_u32(h, n, 0x38);
  uint32_t section_size = get_u32(h, n, 0x3C);
  uint32_t record_size = get_u16(h, n, 0x40);
  if (section_size > 4 && record_size >= 5 && (uint64_t)offset + section_size <= size && data->map_id != 0) {
    if (load_product_section(file, subfile, &data->product, offset, section_size, record_size,
                             map_key(data->map_id)) != PRODUCT_LOADED) {
      release(data);
      return 0;
    }
    data->family_id = get_u16(data->product.records, section_size, 0);
    data->product_id = get_u8(data->product.records, section_size, 2);
  }
  attach_data(file, subfile, data, true, true);
  return 1;
}

int parse_data_header(InputFile *file, Subfile *subfile) {
  switch (holder(file, subfile)->type) {
    case SubfileType::typ: return parse_typ(file, subfile);
    case SubfileType::trf: return parse_trf(file, subfile);
    case SubfileType::mmr: return parse_mmr(file, subfile);
    case SubfileType::md2: return parse_md2(file, subfile);
    case SubfileType::idx: return parse_idx(file, subfile);
    case SubfileType::qsi: return parse_qsi(file, subfile);
    default: return 1;
  }
}

// Both tables are permutations of 0 to 15 fixed by the map format.
static const uint8_t kKeyOffset[16] = {6, 7, 5, 11, 3, 10, 13, 12, 1, 15, 4, 14, 8, 0, 2, 9};
static const uint8_t kKeyDigit[16] = {0, 1, 15, 5, 13, 4, 7, 6, 11, 9, 14, 8, 2, 10, 12, 3};

uint32_t map_key(uint32_t map_id) {
  uint32_t sum = (map_id & 0xFF) + (map_id >> 8 & 0xFF) + (map_id >> 16 & 0xFF) + (map_id >> 24);
  uint32_t offset = kKeyOffset[sum % 16];
  uint32_t key = 0;
  for (uint32_t digit = 0; digit < 8; ++digit) {
    uint32_t value = (kKeyDigit[map_id >> (4 * digit) & 0xF] + offset) % 16;
    // Digit 2k goes to the high half of key byte k, digit 2k + 1 to the low half.
    uint32_t shift = 8 * (digit / 2) + (digit % 2 == 0 ? 4 : 0);
    key |= value << shift;
  }
  return key;
}

// Each record is scrambled on its own: its byte j takes key byte j mod 4.
static void shift_nibbles(uint8_t *records, uint32_t size, uint32_t record_size, uint32_t key, bool adding) {
  if (record_size == 0) record_size = size;
  for (uint32_t j = 0; j < size; ++j) {
    uint8_t k = (uint8_t)(key >> (8 * (j % record_size % 4)));
    uint8_t high = records[j] >> 4, low = records[j] & 0xF;
    if (adding) {
      high += k >> 4;
      low += k & 0xF;
    } else {
      high -= k >> 4;
      low -= k & 0xF;
    }
    records[j] = (uint8_t)((high & 0xF) << 4 | (low & 0xF));
  }
}

void decode_product_section(uint8_t *records, uint32_t size, uint32_t record_size, uint32_t key) {
  shift_nibbles(records, size, record_size, key, false);
}

void encode_product_section(uint8_t *records, uint32_t size, uint32_t record_size, uint32_t key) {
  shift_nibbles(records, size, record_size, key, true);
}

int relocate_lbl(uint8_t *header, uint32_t header_size, int64_t displacement) {
  // Each section offset with the header length beyond which it exists.
  static const struct {
    uint16_t offset;
    uint16_t after_length;
  } kSections[] = {
      {0x15, 28},   {0x1F, 40},   {0x2D, 54},   {0x3B, 68},   {0x49, 82},   {0x57, 94},   {0x64, 109},
      {0x72, 123},  {0x80, 137},  {0x8E, 151},  {0x9C, 165},  {0xB0, 183},  {0xB8, 193},  {0xC4, 205},
      {0xD0, 215},  {0xDE, 229},  {0xEC, 243},  {0xFA, 257},  {0x108, 271}, {0x116, 285}, {0x124, 299},
      {0x132, 313}, {0x140, 327}, {0x14E, 341}, {0x15A, 353}, {0x168, 367}, {0x176, 381}, {0x184, 397},
      {0x192, 409}, {0x19A, 417}, {0x1A6, 429}, {0x1B2, 441}, {0x1BE, 453},
  };
  uint32_t header_length = get_u16(header, header_size, 0);
  if (header_length > 458) {
    say("Unknown %s header format.\n", "Nieznany format nagłówka %s.\n", "LBL");
    return 0;
  }
  for (const auto &section : kSections) {
    if (header_length <= section.after_length) break;
    uint32_t value = get_u32(header, header_size, section.offset);
    if (value != 0) put_u32(header, section.offset, (uint32_t)(value + displacement));
  }
  return 1;
}

MapBounds map_bounds(const TreInfo *tre) {
  uint32_t length = std::min<uint32_t>(tre->bytes_read, sizeof tre->header);
  auto bound = [&](size_t at, bool low_edge) {
    int32_t v = (int32_t)get_u24(tre->header, length, at);
    if (low_edge ? v > 0x7FFFFF : v > 0x800000) v -= 0x1000000;
    return v;
  };
  return MapBounds{bound(0x15, false), bound(0x18, false), bound(0x1B, true), bound(0x1E, true)};
}

bool bounds_possible(const MapBounds &b) {
  constexpr int32_t kQuarterTurn = 0x400000;  // 90 degrees
  constexpr int32_t kHalfTurn = 0x800000;     // 180 degrees
  return b.south <= b.north && b.north <= kQuarterTurn && b.south >= -kQuarterTurn && b.east <= kHalfTurn &&
         b.east >= -kHalfTurn && b.west <= kHalfTurn && b.west >= -kHalfTurn;
}

uint32_t drawn_level_count(const TreInfo *tre) {
  uint32_t count = std::min<uint32_t>(tre->levels_size, sizeof tre->levels) / 4;
  uint32_t drawn = 0;
  while (drawn < count && (tre->levels[4 * (count - 1 - drawn)] & 0x80) == 0) ++drawn;
  return drawn;
}
