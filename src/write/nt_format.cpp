// Packing a classic map into one GMP subfile (-z).
//
// GMP subfile as written (offsets in hex, from the start of the GMP):
//   00  u16  53 (header length)
//   02  10   "GARMIN GMP"
//   0C  u8   1
//   0D  u8   0
//   0E  7    creation date, copied from the TRE header
//   15  u32  0
//   19  u32  offset of the TRE header (always 63)
//   1D  u32  offsets of the RGN, LBL, NET, NOD and DEM headers, 0 for a part
//   ...      the map lacks (up to 2D)
//   31  u32  0
//   35  8    "Tilforge"
//   3D  2    0
//   3F       the header parts of TRE, RGN, LBL, NET, NOD and DEM one after
//            the other, then their bodies in the same order
//
// Every section offset in the copied headers is moved by the distance its
// data travelled, so that it counts from the start of the GMP; the data are
// not changed. All relocated fields lie in the first 512 bytes of their
// subfile except the offsets inside the DEM level records, which are moved
// while the DEM body streams through. Nothing is held whole: the parts are
// copied in chunks through the builder's copy buffer.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "write/builder.h"
#include "io/bytes.h"
#include "io/copy.h"
#include "img/headers.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"

namespace {

constexpr uint32_t GMP_HEADER_SIZE = 63;
constexpr uint32_t HEAD_BYTES = 512;
constexpr size_t PART_COUNT = 6;

// Packing order, with where the GMP header keeps each part's header offset.
const SubfileType kPackedTypes[PART_COUNT] = {SubfileType::tre, SubfileType::rgn, SubfileType::lbl,
                                              SubfileType::net, SubfileType::nod, SubfileType::dem};
const uint32_t kGmpOffsetField[PART_COUNT] = {0x19, 0x1D, 0x21, 0x25, 0x29, 0x2D};
enum { TRE, RGN, LBL, NET, NOD, DEM };

// A section offset of a header and the header length beyond which it exists.
struct OffsetField {
  uint16_t offset;
  uint16_t after_length;
};

const OffsetField kTreFields[] = {{0x21, 40}, {0x29, 48},  {0x31, 58},  {0x4A, 83},  {0x58, 97},
                                  {0x66, 111}, {0x7C, 133}, {0x8A, 147}, {0xAE, 183}, {0xBC, 197}};
const OffsetField kRgnFields[] = {{0x15, 28}, {0x1D, 36}, {0x39, 64}, {0x55, 92}, {0x71, 120}};
const OffsetField kNetFields[] = {{0x15, 28}, {0x1E, 37}, {0x27, 48}, {0x43, 74}, {0x4C, 83}, {0x56, 93}};
const OffsetField kNodFields[] = {{0x15, 28}, {0x25, 44}, {0x31, 56}, {0x3F, 70}};
const OffsetField kDemFields[] = {{0x21, 36}};

// Longest header of each kind whose fields are all known.
constexpr uint32_t LONGEST_TRE = 211;
constexpr uint32_t LONGEST_RGN = 125;
constexpr uint32_t LONGEST_RGN_EXTENSION = 14;
constexpr uint32_t LONGEST_LBL = 458;
constexpr uint32_t LONGEST_NET = 100;
constexpr uint32_t LONGEST_NOD = 127;
constexpr uint32_t LONGEST_DEM = 41;
constexpr uint32_t SHORTEST_DEM = 37;
constexpr uint32_t LARGEST_DEM_RECORD = 60;

struct Part {
  const Subfile *subfile;  // nullptr when the map has none
  uint32_t size;
  uint32_t header_length;  // its own length field; a NET's cut to its size
  uint32_t header_part;    // bytes that go with the headers
  uint32_t head_length;    // min(size, 512)
  uint8_t head[HEAD_BYTES];
  uint8_t moved[HEAD_BYTES];  // head with the offsets relocated
  uint64_t header_position;
  uint64_t body_position;
  uint32_t displacement;  // body position - header part
  // DEM level records.
  uint64_t records_offset;
  uint32_t record_count;
  uint32_t record_size;
};

bool packed_index(SubfileType type, size_t *index) {
  for (size_t i = 0; i < PART_COUNT; ++i)
    if (kPackedTypes[i] == type) {
      *index = i;
      return true;
    }
  return false;
}


int refuse_header(const char *name) {
  say("Unknown %s header format.\n", "Nieznany format nagłówka %s.\n", name);
  return 0;
}

void relocate_fields(Part *p, const OffsetField *fields, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (p->header_length <= fields[i].after_length) continue;
    uint32_t value = get_u32(p->moved, p->head_length, fields[i].offset);
    if (value != 0) put_u32(p->moved, fields[i].offset, value + p->displacement);
  }
}

// The extension header at the start of an RGN's gap before its data: its
// own u16 length, then an offset at 0x02. Read only inside the gap.
uint32_t rgn_extension_length(const Part *p) {
  if (p->header_part <= p->header_length) return 0;
  uint32_t gap_end = std::min(p->header_part, p->head_length);
  return get_u16(p->head, gap_end, p->header_length);
}

// Sizes the header part of each subfile and refuses a header this program
// does not know; nothing is written before all parts pass.
int measure_part(Part *p, size_t index) {
  p->header_length = get_u16(p->head, p->head_length, 0);
  switch (index) {
    case TRE:
      if (p->header_length > p->size) return 0;
      if (p->header_length > LONGEST_TRE) return refuse_header("TRE");
      return 1;  // the header part comes from the parser's header end
    case RGN: {
      if (p->header_length > p->size) return 0;
      if (p->header_length > LONGEST_RGN) return refuse_header("RGN");
      p->header_part = p->header_length;
      uint32_t data_offset = get_u32(p->head, std::min(p->head_length, p->header_length), 0x15);
      if (data_offset > p->size) return 0;
      if (data_offset > p->header_length) p->header_part = data_offset;
      if (rgn_extension_length(p) > LONGEST_RGN_EXTENSION) return refuse_header("RGN_EXT");
      return 1;
    }
    case LBL:
      if (p->header_length > p->size) return 0;
      if (p->header_length > LONGEST_LBL) return refuse_header("LBL");
      p->header_part = p->header_length;
      return 1;
    case NET:
      // A NET shorter than its own header is packed whole, its length field cut.
      if (p->header_length > p->size) {
        p->header_length = p->size;
        if (p->head_length >= 2) put_u16(p->moved, 0, (uint16_t)p->size);
      }
      if (p->header_length > LONGEST_NET) return refuse_header("NET");
      p->header_part = p->header_length;
      return 1;
    case NOD:
      if (p->header_length > p->size) return 0;
      if (p->header_length > LONGEST_NOD) return refuse_header("NOD");
      p->header_part = p->header_length;
      return 1;
    case DEM: {
      if (p->header_length > p->size || p->header_length < SHORTEST_DEM) return 0;
      p->header_part = p->header_length;
      p->record_count = get_u16(p->head, p->head_length, 0x19);
      p->record_size = get_u16(p->head, p->head_length, 0x1F);
      p->records_offset = get_u32(p->head, p->head_length, 0x21);
      if (p->record_size > LARGEST_DEM_RECORD ||
          p->records_offset + (uint64_t)p->record_count * p->record_size > p->size)
        return 0;
      if (p->header_length > LONGEST_DEM) return refuse_header("DEM");
      return 1;
    }
  }
  return 0;
}

void relocate_part(Part *p, size_t index) {
  switch (index) {
    case TRE: relocate_fields(p, kTreFields, std::size(kTreFields)); break;
    case RGN: {
      relocate_fields(p, kRgnFields, std::size(kRgnFields));
      uint32_t at = p->header_length + 2;
      if (rgn_extension_length(p) > 9 && (uint64_t)at + 4 <= std::min(p->header_part, p->head_length)) {
        uint32_t value = get_u32(p->moved, p->head_length, at);
        if (value != 0) put_u32(p->moved, at, value + p->displacement);
      }
      break;
    }
    case LBL: relocate_lbl(p->moved, p->head_length, p->displacement); break;
    case NET: relocate_fields(p, kNetFields, std::size(kNetFields)); break;
    case NOD: relocate_fields(p, kNodFields, std::size(kNodFields)); break;
    case DEM: relocate_fields(p, kDemFields, std::size(kDemFields)); break;
  }
}

// Moves the offsets of the DEM level records that touch the chunk of the
// DEM at `at`: the u32 at 0x20 of each record of 36 bytes or more, and the
// one at 0x24 of each record of 40 bytes or more. A field cut by the chunk's
// edge is read whole from the input and written in its two pieces.
int relocate_level_records(InputFile *file, const Part *p, uint8_t *chunk, uint64_t at, uint64_t length) {
  static const uint32_t kRecordFields[] = {0x20, 0x24};
  uint32_t fields = p->record_size >= 40 ? 2 : p->record_size >= 36 ? 1 : 0;
  uint64_t end = at + length, size = p->record_size;
  for (uint32_t k = 0; k < fields; ++k) {
    uint64_t first = p->records_offset + kRecordFields[k];  // field of record 0
    if (end <= first) continue;
    uint64_t low = at > first + 3 ? (at - first - 3 + size - 1) / size : 0;
    uint64_t high = std::min<uint64_t>(p->record_count, (end - first - 1) / size + 1);
    for (uint64_t i = low; i < high; ++i) {
      uint64_t field = first + i * size;
      uint8_t original[4];
      if (field >= at && field + 4 <= end) {
        memcpy(original, chunk + (field - at), 4);
      } else if (!read_subfile(file, original, p->subfile->first_slot, field, 4)) {
        return 0;
      }
      uint32_t value = get_u32(original, 4, 0);
      if (value == 0) continue;
      uint8_t moved[4];
      put_u32(moved, 0, value + p->displacement);
      for (uint64_t j = 0; j < 4; ++j)
        if (field + j >= at && field + j < end) chunk[field + j - at] = moved[j];
    }
  }
  return 1;
}

// Streams bytes [from, to) of a part to the output through the copy
// buffer, its relocated offsets put in on the way.
int copy_rewritten(ImgBuilder *b, InputFile *file, const Part *p, bool is_dem, uint64_t from, uint64_t to) {
  for (uint64_t at = from; at < to;) {
    uint32_t piece = (uint32_t)std::min<uint64_t>(b->chunk_size, to - at);
    uint8_t *chunk = b->copy.data();
    if (!read_subfile(file, chunk, p->subfile->first_slot, at, piece)) return 0;
    if (is_dem && !relocate_level_records(file, p, chunk, at, piece)) return 0;
    for (uint64_t i = at; i < at + piece && i < p->head_length; ++i)
      if (p->moved[i] != p->head[i]) chunk[i - at] = p->moved[i];
    if (!write_output(b, chunk, piece)) return 0;
    at += piece;
  }
  return 1;
}

// Streams bytes [from, to) of a part to the output. Only the head and a
// DEM's level records hold offsets to relocate; the bytes between go out
// unchanged, by the plain copy.
int copy_range(ImgBuilder *b, InputFile *file, const Part *p, bool is_dem, uint64_t from, uint64_t to) {
  uint64_t records_end = is_dem ? p->records_offset + (uint64_t)p->record_count * p->record_size : 0;
  uint64_t records_start = records_end > p->records_offset ? p->records_offset : 0;
  for (uint64_t at = from; at < to;) {
    uint64_t end = to;
    if (at < p->head_length) {
      end = std::min<uint64_t>(to, p->head_length);
    } else if (at >= records_start && at < records_end) {
      end = std::min(to, records_end);
    } else {
      if (at < records_start) end = std::min(to, records_start);
      CopyTarget target = {b->output, b->output_name, b->copy.data(), b->chunk_size, true, 0};
      if (!copy_subfile_range(file, p->subfile->first_slot, at, end - at, &target)) return 0;
      b->byte_sum += target.sum;
      at = end;
      continue;
    }
    if (!copy_rewritten(b, file, p, is_dem, at, end)) return 0;
    at = end;
  }
  return 1;
}

int pack_map(InputFile *file, MapRecord *map, ImgBuilder *b, SubfileTypes types, Part *parts) {
  uint64_t end = std::min<uint64_t>((uint64_t)map->first_subfile + map->subfile_count, file->subfile_count);
  for (uint64_t i = map->first_subfile; i < end; ++i) {
    const Subfile *s = &file->subfiles[i];
    size_t index;
    // An empty subfile has no header to point at; it is left out.
    if (!types.contains(s->type) || !packed_index(s->type, &index) || s->size == 0) continue;
    Part *p = &parts[index];
    if (p->subfile != nullptr) return 0;
    p->subfile = s;
    p->size = s->size;
    p->head_length = std::min(s->size, HEAD_BYTES);
    if (!read_subfile(file, p->head, s->first_slot, 0, p->head_length)) return 0;
    memcpy(p->moved, p->head, p->head_length);
  }
  Part *tre = &parts[TRE];
  if (tre->subfile == nullptr || map->tre == nullptr) return 0;

  for (size_t i = 0; i < PART_COUNT; ++i)
    if (parts[i].subfile != nullptr && !measure_part(&parts[i], i)) return 0;
  // The TRE's header area reaches to where its first section starts (the
  // copyright texts stand there), never short of its own header.
  tre->header_part = std::max(tre->header_length, std::min(map->tre->header_end, tre->size));

  uint64_t position = GMP_HEADER_SIZE;
  for (size_t i = 0; i < PART_COUNT; ++i)
    if (parts[i].subfile != nullptr) {
      parts[i].header_position = position;
      position += parts[i].header_part;
    }
  for (size_t i = 0; i < PART_COUNT; ++i)
    if (parts[i].subfile != nullptr) {
      parts[i].body_position = position;
      position += parts[i].size - parts[i].header_part;
    }
  uint64_t gmp_size = position;
  if (gmp_size > 0xFFFFFFFFull) return 0;  // beyond what a FAT entry can state
  for (size_t i = 0; i < PART_COUNT; ++i)
    if (parts[i].subfile != nullptr) {
      parts[i].displacement = (uint32_t)(parts[i].body_position - parts[i].header_part);
      relocate_part(&parts[i], i);
    }

  uint8_t header[GMP_HEADER_SIZE] = {};
  put_u16(header, 0x00, 53);
  memcpy(header + 0x02, "GARMIN GMP", 10);
  header[0x0C] = 1;
  for (size_t i = 0; i < 7; ++i) header[0x0E + i] = get_u8(tre->head, tre->head_length, 0x0E + i);
  for (size_t i = 0; i < PART_COUNT; ++i)
    if (parts[i].subfile != nullptr) put_u32(header, kGmpOffsetField[i], (uint32_t)parts[i].header_position);
  memcpy(header + 0x35, "Tilforge", 8);

  if (!write_output(b, header, sizeof header)) return 0;
  for (size_t i = 0; i < PART_COUNT; ++i)
    if (parts[i].subfile != nullptr && !copy_range(b, file, &parts[i], i == DEM, 0, parts[i].header_part)) return 0;
  for (size_t i = 0; i < PART_COUNT; ++i)
    if (parts[i].subfile != nullptr &&
        !copy_range(b, file, &parts[i], i == DEM, parts[i].header_part, parts[i].size))
      return 0;

  char name[12];
  memcpy(name, b->single_name ? b->name : tre->subfile->name, 8);
  memcpy(name + 8, "GMP", 4);
  return pad_to_block(b, gmp_size) && add_fat_entries(b, (uint32_t)gmp_size, name);
}

}  // namespace

int convert_to_nt(InputFile *file, MapRecord *map, ImgBuilder *b, SubfileTypes types) {
  std::vector<Part> parts(PART_COUNT);
  return pack_map(file, map, b, types, parts.data());
}
