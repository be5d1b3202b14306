/*
 * Lays out the TDB index in memory block by block, then writes it to the output folder. build_tdb
 * appends a product block and a notice block, then a region block in version 4 only, then the
 * overview block and one tile block per usable map in input order. Version 4 ends with a trailer
 * that holds a CRC over everything before it. Each block is opened by begin_block with a zero
 * length and closed by finish_block, which patches in the length, so a body can be appended piece
 * by piece without knowing its size in advance.
 */
#include "mapsource/tdb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/bytes.h"
#include "io/files.h"
#include "msg/message.h"

static const char PROGRAM_NAME[] = "Tilforge 0.6.0.2956\xDF";

// The subfiles a tile block lists, in the order it lists them.
static const SubfileType LISTED_V4[] = {SubfileType::gmp, SubfileType::lbl, SubfileType::rgn, SubfileType::tre,
                                        SubfileType::net, SubfileType::nod, SubfileType::srt, SubfileType::dem};
static const SubfileType LISTED_V3[] = {SubfileType::rgn, SubfileType::tre, SubfileType::lbl};

// Room for `count` more bytes, zero-filled; valid until the next append.
static uint8_t *reserve(TdbBytes *out, size_t count) {
  size_t at = out->bytes.size();
  out->bytes.resize(at + count);
  return out->bytes.data() + at;
}

static void append(TdbBytes *out, const void *bytes, size_t count) {
  uint8_t *at = reserve(out, count);
  if (at != nullptr && count != 0) memcpy(at, bytes, count);
}

static void append_u8(TdbBytes *out, uint8_t value) { append(out, &value, 1); }

static void append_u16(TdbBytes *out, uint32_t value) {
  uint8_t b[2];
  put_u16(b, 0, (uint16_t)value);
  append(out, b, 2);
}

static void append_u32(TdbBytes *out, uint32_t value) {
  uint8_t b[4];
  put_u32(b, 0, value);
  append(out, b, 4);
}

static void append_text(TdbBytes *out, const char *text, size_t length) {
  append(out, text, length);
  append_u8(out, 0);
}

// Starts a block; finish_block fills in its body length.
static size_t begin_block(TdbBytes *out, char type) {
  size_t start = out->bytes.size();
  append_u8(out, (uint8_t)type);
  append_u16(out, 0);
  return start;
}

static void finish_block(TdbBytes *out, size_t start) {
  // The body length leaves out the 3 header bytes: a block begun at offset 10 whose data now ends
  // at 60 gets 47.
  put_u16(out->bytes.data(), start + 1, (uint16_t)(out->bytes.size() - start - 3));
}

static void append_bounds(TdbBytes *out, int32_t north, int32_t east, int32_t south, int32_t west) {
  // Each value goes through an unsigned cast before the shift, so a negative unit value keeps its
  // two's-complement bits and gains a zero low byte; for example 0x123456 becomes 0x12345600.
  for (int32_t value : {north, east, south, west}) append_u32(out, (uint32_t)value << 8);
}

static void append_product_block(TdbBytes *out, const MapsetSummary *s, bool version4) {
  size_t block = begin_block(out, 'P');
  append_u16(out, s->productId);
  append_u16(out, s->familyId);
  append_u16(out, version4 ? 407 : 300);
  append_text(out, s->mapsetName, s->mapsetNameLength);
  append_u16(out, 100);
  append_text(out, s->mapsetName, s->mapsetNameLength);
  // The version 4 body is 2L + 51 bytes: three u16 values, two names with their 0 bytes, one more
  // u16 and 41 bytes of the flag array.
  if (version4) {
    uint8_t flags[42] = {};
    flags[1] = s->firstDrawnLevelBits;
    flags[2] = flags[3] = flags[4] = 1;
    flags[10] = s->routable ? 0x18 : 0;
    flags[12] = s->marine ? 1 : 0;
    put_u16(flags, 30, (uint16_t)s->codePage);
    flags[34] = 0x10;
    flags[35] = 0x27;
    flags[38] = 1;
    // The DEM flag follows the same rule write_preview_map uses when deciding whether to build a
    // preview DEM.
    flags[39] = s->someDem && !s->someWithoutDem ? 1 : 0;
    flags[40] = 1;
    append(out, flags, 41);
  }
  finish_block(out, block);
}

static void append_notice_block(TdbBytes *out, const MapsetSummary *s) {
  size_t block = begin_block(out, 'D');
  const uint8_t head[4] = {6, 1, 0, 0};
  append(out, head, 4);
  append_text(out, s->mapsetName, s->mapsetNameLength);
  append(out, head, 4);
  append_text(out, PROGRAM_NAME, strlen(PROGRAM_NAME));
  finish_block(out, block);
}

static void append_overview_block(TdbBytes *out, const MapsetSummary *s) {
  size_t block = begin_block(out, 'B');
  // previewMapId is set by write_preview_map; this block and every tile block read it.
  append_u32(out, s->previewMapId);
  append_u32(out, 0);
  append_bounds(out, s->north, s->east, s->south, s->west);
  append_text(out, s->mapsetName, s->mapsetNameLength);
  finish_block(out, block);
}

// The subfile of a type in a map; nullptr when it has none.
static const Subfile *subfile_of_type(const InputFile *file, const MapRecord *map, SubfileType type) {
  // The mask test avoids the scan for a type the map lacks. The scan starts at the map's first
  // subfile and stops after it has seen subfile_count subfiles of this map, skipping any subfiles
  // of other maps in between.
  if (!map->type_mask.contains(type)) return nullptr;
  uint32_t found = 0;
  for (uint32_t i = map->first_subfile; i < file->subfile_count && found < map->subfile_count; ++i) {
    const Subfile *subfile = &file->subfiles[i];
    if (subfile->map != map) continue;
    ++found;
    if (subfile->type == type) return subfile;
  }
  return nullptr;
}

struct ListedSubfile {
  uint32_t size;
  char name[13];  // "NNNNNNNN.EXT"
};

static void listed_name(ListedSubfile *entry, const char *eight, const char *type) {
  memcpy(entry->name, eight, 8);
  entry->name[8] = '.';
  memcpy(entry->name + 9, type, 3);
  entry->name[12] = 0;
}

// What a tile block lists for a map; the count.
static uint32_t list_subfiles(const InputFile *file, const MapRecord *map, bool version4, ListedSubfile *list) {
  // Each listed type appears at most once, so the list never needs more than 8 entries, which is
  // the size append_tile_block gives it.
  const SubfileType *types = version4 ? LISTED_V4 : LISTED_V3;
  uint32_t type_count = version4 ? std::size(LISTED_V4) : std::size(LISTED_V3);
  uint32_t n = 0;
  for (uint32_t t = 0; t < type_count; ++t) {
    const Subfile *subfile = subfile_of_type(file, map, types[t]);
    if (subfile != nullptr) {
      list[n].size = subfile->size;
      listed_name(&list[n++], subfile->name, subfile_type_name(types[t]));
    } else if (types[t] == SubfileType::dem && map->added_dem_size != 0) {
      // The empty DEM that the split added to the map's container.
      const Subfile *named = subfile_of_type(file, map, SubfileType::tre);
      // The added DEM borrows its eight-character name from the TRE, else from the GMP, else from
      // the map's first subfile; if there is none, the DEM is left out.
      if (named == nullptr) named = subfile_of_type(file, map, SubfileType::gmp);
      if (named == nullptr && map->first_subfile < file->subfile_count) named = &file->subfiles[map->first_subfile];
      if (named == nullptr) continue;
      list[n].size = map->added_dem_size;
      listed_name(&list[n++], named->name, "DEM");
    }
  }
  return n;
}

static void append_tile_block(TdbBytes *out, const InputFile *file, const MapRecord *map, const MapsetSummary *s,
                              bool version4) {
  ListedSubfile list[std::size(LISTED_V4)];
  uint32_t n = list_subfiles(file, map, version4, list);
  // A map with nothing to list gets no block at all.
  if (n == 0) return;
  size_t block = begin_block(out, 'L');
  append_u32(out, map->output_number);
  append_u32(out, s->previewMapId);
  MapBounds b = map_bounds(map->tre);
  append_bounds(out, b.north, b.east, b.south, b.west);
  // The description is limited to 50 bytes, the size of the header field.
  append_text(out, map->description, strnlen(map->description, 50));
  append_u16(out, n + 1);
  append_u16(out, n);
  for (uint32_t i = 0; i < n; ++i) append_u32(out, list[i].size);
  if (version4) {
    const uint8_t middle[7] = {1, 1, 0, 0, 1, 0, 0};
    append(out, middle, sizeof middle);
    for (uint32_t i = 0; i < n; ++i) append(out, list[i].name, 13);
    append_u16(out, 0);
  } else {
    append_u8(out, 1);
  }
  finish_block(out, block);
}

static void append_trailer_block(TdbBytes *out) {
  // The CRC is taken before the block is begun, so it covers every earlier block but not the
  // trailer's own header.
  uint32_t crc = crc32_ieee(out->bytes.data(), out->bytes.size());
  size_t block = begin_block(out, 'T');
  uint8_t *body = reserve(out, 20);
  if (body != nullptr) {
    body[2] = (uint8_t)(crc >> 24);
    body[9] = (uint8_t)(crc >> 16);
    body[12] = (uint8_t)(crc >> 8);
    body[17] = (uint8_t)crc;
  }
  finish_block(out, block);
}

int build_tdb(InputFile *head, const MapsetSummary *s, bool version3, TdbBytes *out) {
  *out = TdbBytes{};
  // Version 3 is used only when it is requested and no map needs version 4.
  bool version4 = !(version3 && !s->needsVersion4);
  // Reserves about 200 bytes per map plus 1000, and at least 100000: 1000 maps reserve 201000
  // bytes.
  out->bytes.reserve(std::max<size_t>(200ull * s->totalMaps + 1000, 100000));

  append_product_block(out, s, version4);
  append_notice_block(out, s);
  if (version4) {
    static const uint8_t REGION_BLOCK[] = {'R', 5, 0, 1, 'A', 'l', 'l', 0};
    append(out, REGION_BLOCK, sizeof REGION_BLOCK);
  }
  append_overview_block(out, s);
  for (InputFile *file = head; file != nullptr; file = file->next)
    for (uint32_t m = 0; m < file->map_count; ++m) {
      const MapRecord *map = map_in_order(file, m);
      // Skips maps outside the area, maps without a TRE and maps without subfiles.
      if (map->out_of_area || map->tre == nullptr || map->subfile_count == 0) continue;
      append_tile_block(out, file, map, s, version4);
    }
  if (version4) append_trailer_block(out);
  return 1;
}

int write_tdb(InputFile *head, MapsetSummary *s, const MapsetSettings &settings) {
  std::string name = std::string(settings.files_name) + ".tdb";
  TdbBytes tdb;
  if (!build_tdb(head, s, settings.tdb_version3, &tdb)) return 0;
  // A bundle prints its own messages, so the file name is printed only for plain output.
  if (!settings.split.bundle) say("Write file %s\n", "Zapis pliku %s\n", name.c_str());
  return write_output_bytes(settings.split.output_folder, name.c_str(), tdb.bytes.data(), tdb.bytes.size());
}
