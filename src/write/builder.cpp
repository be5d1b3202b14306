/*
 * Builds one disk-image container in `b->output`. `allocate_builder` sizes the buffers from a
 * plan, and `begin_image` lays out the boot header and reserves the header area's own FAT entries
 * in `b->fat`, then seeks past that area. The write passes copy subfiles and separate files one
 * after another. Each is padded to a whole block and given FAT entries that number its blocks
 * consecutively from `next_block`, while the 'L' records collect in `b->mps`. `finish_image`
 * writes the remaining kinds and the MPS subfile, then writes the header last, because its
 * checksum covers every byte written before it.
 */
#include "write/builder.h"

#include <algorithm>
#include <cstring>

#include "img/dates.h"
#include "img/headers.h"
#include "img/input.h"
#include "io/bytes.h"
#include "io/copy.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"

// FAT block numbers are 16-bit and unused slots are left as 0xFFFF, so the numbers handed out must
// stay below this cap.
constexpr uint32_t BLOCK_LIMIT = 65520;
// Every type bit set; only classic maps have the plan's `drop_mask` taken out of it.
constexpr SubfileTypes ALL_TYPES = SubfileTypes::from_bits(0xFFFFFFFFu);
// The header holds 50 description bytes: 20 at 0x49 and 30 at 0x65.
constexpr size_t LONGEST_MAPSET_NAME = 50;


// A null name counts as empty; a longer name counts only its first 50 bytes.
static size_t mapset_name_length(const ImgBuilder *b) {
  if (b->mapset_name == nullptr) return 0;
  return strnlen(b->mapset_name, LONGEST_MAPSET_NAME);
}

// Always answers 1. For example, an MPS estimate of 1000 with 10 maps and 2048-byte blocks
// reserves 1000 + 1000 + 2048 + 256 = 4304 bytes. A plan whose largest subfile is 0 still gets a
// 4096-byte chunk. `mps_capacity` is kept apart from the vector's own capacity; `append_mps` grows
// against it.
int allocate_builder(ImgBuilder *b, const SizePlan *plan) {
  b->header_base = plan->header_base;
  b->block_size = plan->block_size;
  b->header_length = plan->header_length;
  b->file_length = plan->file_length;
  b->drop_mask = plan->drop_mask;

  b->fat_buffer_length = plan->header_length + 4096;
  uint64_t mps = plan->mps_estimate + 100ull * plan->map_count + plan->block_size + 256;
  b->chunk_size = std::min<uint32_t>(plan->largest_subfile, PLAN_MAX_CHUNK);
  if (b->chunk_size == 0) b->chunk_size = 4096;
  b->copy_buffer_length = b->chunk_size + 4096;
  if (mps > 0xFFFFFFFFull - 65536) mps = 0xFFFFFFFFull - 65536;
  b->mps_capacity = (uint32_t)mps;

  b->fat.assign(b->fat_buffer_length, 0);
  b->mps.clear();
  b->mps.reserve(b->mps_capacity);
  b->copy.assign(b->copy_buffer_length, 0);
  return 1;
}

// Takes only the settings and touches no buffer, so the order relative to `allocate_builder` does
// not matter.
void take_container_settings(ImgBuilder *b, const ContainerSettings &settings) {
  b->version_mask = settings.version_mask;
  memcpy(b->version, settings.version, sizeof b->version);
  b->verbose = settings.verbose;
  b->nt_conversion = settings.nt_conversion;
  b->ids_given = settings.ids_given;
  b->family_id = settings.family_id;
  b->product_id = settings.product_id;
}

// Every data byte must either pass through here or have its sum added by the caller (as the copy
// paths do with `to.sum`), or the checksum in `write_header` comes out wrong.
int write_output(ImgBuilder *b, const uint8_t *data, size_t count) {
  if (fwrite(data, 1, count, b->output) != count) {
    report_write_error(b->output_name);
    return 0;
  }
  b->byte_sum += fast_byte_sum(data, count);
  return 1;
}

// Must run before any write pass. Seeding `written_kinds` with none and mps keeps
// `write_other_kinds` from ever writing those kinds as "other". The 0xFF fill beyond `header_base`
// marks the FAT area's unused entries until `add_fat_entries` overwrites them 512 bytes at a time.
int begin_image(ImgBuilder *b) {
  b->written_kinds = MapKinds{MapKind::none, MapKind::mps};
  uint8_t *h = b->fat.data();
  memset(h, 0, b->fat_buffer_length);
  if (b->header_length > b->header_base) memset(h + b->header_base, 0xFF, b->header_length - b->header_base);

  // Disk geometry of the planned length; nothing reads it back, but the
  // fields must be consistent for the tools that do.
  uint64_t length = b->file_length;
  // For a 10,000,000-byte plan: 16 heads and 8 sectors, 19532 sectors in all, 19532 / 128 = 152,
  // plus 1 gives 153 cylinders and 19584 total sectors.
  uint32_t heads = length > 0x3FFFFFF ? 256 : 16;
  uint32_t sectors = length > 0xFFFFFF ? 32 : 8;
  uint64_t cylinders = (length + 511) / 512 / (heads * sectors) + 1;
  uint32_t total_sectors = (uint32_t)(heads * sectors * cylinders);
  // Exponent of the block size over 512, capped at 11: 2048-byte blocks give 2, so 19584 total
  // sectors are stored as 4896.
  uint32_t exponent = 0;
  while (exponent < 11 && (512u << exponent) < b->block_size) ++exponent;

  // Each version byte is written only when its bit in `version_mask` is set; otherwise it stays 0.
  if (b->version_mask & 1) h[0x08] = b->version[0];
  if (b->version_mask & 2) h[0x09] = b->version[1];
  if (b->version_mask & 4) h[0x0E] = b->version[2];
  memcpy(h + 0x10, "DSKIMG", 6);
  h[0x17] = 2;
  put_u16(h, 0x18, (uint16_t)sectors);
  put_u16(h, 0x1A, (uint16_t)heads);
  put_u16(h, 0x1C, (uint16_t)cylinders);
  put_header_date(h);
  // The header base in 512-byte units: 1024 gives 2, 4096 gives 8.
  h[0x40] = (uint8_t)(b->header_base / 512);
  memcpy(h + 0x41, "GARMIN", 6);
  memset(h + 0x49, ' ', 20);
  put_u16(h, 0x5D, (uint16_t)heads);
  put_u16(h, 0x5F, (uint16_t)sectors);
  h[0x61] = 9;
  h[0x62] = (uint8_t)exponent;
  uint16_t scaled = (uint16_t)(total_sectors >> exponent);
  // A count that shifts down to 0 is stored as 0xFFFF.
  put_u16(h, 0x63, scaled == 0 ? 0xFFFF : scaled);
  memset(h + 0x65, ' ', 30);
  h[0x1C0] = 1;
  h[0x1C3] = (uint8_t)(heads - 1);
  // Bits 8 and 9 of cylinders - 1 go into the top two bits of the sector byte.
  h[0x1C4] = (uint8_t)(sectors | ((cylinders - 1) & 0x300) >> 2);
  h[0x1C5] = (uint8_t)((cylinders - 1) & 0xFF);
  put_u32(h, 0x1CA, total_sectors);
  // The standard 0x55 0xAA signature ends the first sector.
  h[0x1FE] = 0x55;
  h[0x1FF] = 0xAA;

  // The header area is the image's first FAT file, under a blank 11-byte name. It takes blocks
  // from 0, and afterwards `next_block` is `header_length` divided by the block size, rounded up.
  b->fat_position = b->header_base;
  b->next_block = 0;
  if (!add_fat_entries(b, b->header_length, "           ")) return 0;
  // Some readers take the header area's size from its last entry rather
  // than its first, so every one of its entries carries it.
  for (uint32_t at = b->header_base; at < b->fat_position; at += 512) put_u32(h, at + 0x0C, b->header_length);
  h[b->header_base + 0x10] = 3;
  h[b->header_base + 0x11] = 0;

  // The header bytes are summed only in `write_header`, so the sum restarts at 0 here. Data begins
  // right after the reserved header blocks.
  b->mps.clear();
  b->byte_sum = 0;
  b->output_offset = (uint64_t)b->block_size * b->next_block;
  if (!seek_stream(b->output, b->output_offset)) {
    report_seek_error(b->output_name);
    return 0;
  }
  return 1;
}

// Each 512-byte entry lists up to 240 two-byte block numbers after its 32-byte head. For example,
// 1,000,000 bytes in 2048-byte blocks need 489 blocks, so 3 entries listing 240, 240 and 9. A size
// of 0 adds nothing. Both checks run before anything is written, so a refusal leaves the FAT and
// `next_block` unchanged.
int add_fat_entries(ImgBuilder *b, uint32_t size, const char *name) {
  uint64_t blocks = ((uint64_t)size + b->block_size - 1) / b->block_size;
  uint64_t entries = (blocks + 239) / 240;
  if ((uint64_t)b->fat_position + 512 * entries > b->header_length) {
    say("FAT area too small, file %s.\n", "Za mały obszar FAT, plik %s.\n", b->output_name);
    return 0;
  }
  if (b->next_block + blocks > BLOCK_LIMIT) {
    say("No free block numbers left, file %s.\n", "Brak wolnych numerów bloków, plik %s.\n", b->output_name);
    return 0;
  }
  for (uint64_t part = 0; part < entries; ++part) {
    uint8_t *e = b->fat.data() + b->fat_position;
    memset(e, 0, 32);
    memset(e + 32, 0xFF, 480);
    e[0] = 1;
    memcpy(e + 1, name, 11);
    // Only the first part carries the size; byte 0x11 numbers the parts from 0.
    put_u32(e, 0x0C, part == 0 ? size : 0);
    e[0x11] = (uint8_t)part;
    uint64_t listed = std::min<uint64_t>(240, blocks - 240 * part);
    // Blocks are numbered consecutively, which holds only because every file is written right
    // after the one before it and padded to a whole block.
    for (uint64_t k = 0; k < listed; ++k) put_u16(e, 32 + 2 * k, (uint16_t)(b->next_block + 240 * part + k));
    b->fat_position += 512;
  }
  b->next_block += (uint32_t)blocks;
  return 1;
}

// Call this after the file's bytes have been written. For example, 5000 bytes in 2048-byte blocks
// get 1144 zero bytes and advance `output_offset` by 6144. The modulo turns an exact multiple into
// no padding at all.
int pad_to_block(ImgBuilder *b, uint64_t size_written) {
  static const uint8_t zeros[65536] = {};
  uint64_t padding = (b->block_size - size_written % b->block_size) % b->block_size;
  for (uint64_t left = padding; left > 0;) {
    size_t piece = (size_t)std::min<uint64_t>(left, sizeof zeros);
    if (!write_output(b, zeros, piece)) return 0;
    left -= piece;
  }
  b->output_offset += size_written + padding;
  return 1;
}

// `out` needs 12 bytes: 8 of name, 3 of type and a closing 0.
static void fat_name(char *out, const char *name8, const char *type3) {
  memcpy(out, name8, 8);
  memcpy(out + 8, type3, 3);
  out[11] = 0;
}

// An empty subfile is left out entirely, with no blocks and no FAT entry. In single-name mode each
// subfile takes the builder's name and keeps its own type.
static int copy_subfile(ImgBuilder *b, InputFile *file, const Subfile *s) {
  if (s->size == 0) return 1;
  char name[12];
  fat_name(name, b->single_name ? b->name : s->name, s->name + 8);
  if (has_common_header(s->type)) {
    uint8_t head[8];
    uint32_t probe = std::min<uint32_t>(s->size, sizeof head);
    if (!read_subfile(file, head, s->first_slot, 0, probe)) return 0;
    // A subfile type that has the common header must carry its six-byte signature at offset 2, or
    // the input is treated as damaged and the write fails.
    if (probe < 8 || memcmp(head + 2, "GARMIN", 6) != 0) {
      say("Read, wrong data in file %s.\n", "Odczyt, złe dane w pliku %s.\n", file->name);
      return 0;
    }
  }
  CopyTarget to = {b->output, b->output_name, b->copy.data(), b->chunk_size, true, 0};
  if (!copy_subfile_range(file, s->first_slot, 0, s->size, &to)) return 0;
  b->byte_sum += to.sum;
  return pad_to_block(b, s->size) && add_fat_entries(b, s->size, name);
}

// Subfiles are copied in input order, limited to `types`. Answers 0 when the conversion or any
// copy fails.
int copy_map(ImgBuilder *b, InputFile *file, MapRecord *map, SubfileTypes types) {
  if (b->nt_conversion && map->kind == MapKind::classic) {
    if (!convert_to_nt(file, map, b, types)) {
      say("Conversion to NT format wasn't done, map %s.\n\n",
          "Konwersja na format NT nie została wykonana, mapa %s.\n\n", map->name);
      return 0;
    }
    // Subfiles that have no place in a GMP (an SRT grouped with the tile)
    // follow it unchanged: the plan counted them.
    types.remove(GMP_PACKED_TYPES);
  }
  // NT maps are passed `ALL_TYPES` by `write_container_pass`, so a drop of DEM or NOD does not
  // reach them; it only raises a counted warning.
  if (map->kind == MapKind::nt) {
    if (b->drop_mask.contains(SubfileType::dem) && map->has_dem) {
      say("==Warning: DEM data not removed from NT map %s.\n", "==Ostrzeżenie: dane DEM nie usunięte z mapy NT %s.\n",
          map->name);
      ++g_warning_count;
    }
    if (b->drop_mask.contains(SubfileType::nod) && map->has_nod) {
      say("==Warning: NOD data not removed from NT map %s.\n", "==Ostrzeżenie: dane NOD nie usunięte z mapy NT %s.\n",
          map->name);
      ++g_warning_count;
    }
  }
  // Clamped to the input's subfile count, so a map record that claims more subfiles than exist
  // stops at the last one.
  uint64_t end = std::min<uint64_t>((uint64_t)map->first_subfile + map->subfile_count, file->subfile_count);
  for (uint64_t i = map->first_subfile; i < end; ++i) {
    const Subfile *s = &file->subfiles[i];
    if (types.contains(s->type) && !copy_subfile(b, file, s)) return 0;
  }
  return 1;
}

// Copies the whole separate input as one FAT file. Its data, padding and entry follow the same
// order as `copy_subfile`.
int copy_data_file(ImgBuilder *b, InputFile *file, const char *name) {
  uint64_t length = file->data_size;
  CopyTarget to = {b->output, b->output_name, b->copy.data(), b->chunk_size, true, 0};
  if (!copy_input_range(file, 0, length, &to)) return 0;
  b->byte_sum += to.sum;
  return pad_to_block(b, length) && add_fat_entries(b, (uint32_t)length, name);
}

// The MPS buffer was sized from the plan's estimate; should the records
// outgrow it after all, it grows rather than overflows.
int append_mps(ImgBuilder *b, const uint8_t *record, size_t length) {
  // For example, a capacity of 4304 filled to 4300 that must take 20 more bytes grows to max(8608,
  // 4576) = 8608. The limit keeps the capacity within 32 bits, as `mps_capacity` must.
  uint64_t fill = b->mps.size();
  if (fill + length > b->mps_capacity) {
    uint64_t capacity = std::max<uint64_t>(2ull * b->mps_capacity, fill + length + 256);
    if (capacity > 0xFFFFFFFFull) {
      say("Out of memeory.\n", "Brak pamieci operacyjnej.\n");
      return 0;
    }
    b->mps.reserve((size_t)capacity);
    b->mps_capacity = (uint32_t)capacity;
  }
  b->mps.insert(b->mps.end(), record, record + length);
  return 1;
}

// A generated 'L' record: IDs, map number, mapset name, description,
// mapset name, map number, 0.
static int append_map_record(ImgBuilder *b, uint16_t product_id, uint16_t family_id, uint32_t number,
                             const char *description, size_t description_length) {
  // Each name with its closing 0 takes at most 51 bytes, because `mapset_name_length` caps the
  // name at 50.
  uint8_t r[3 + 2 + 2 + 4 + 51 + 51 + 51 + 8];
  size_t n = mapset_name_length(b);
  size_t at = 3;
  put_u16(r, at, product_id);
  put_u16(r, at + 2, family_id);
  put_u32(r, at + 4, number);
  at += 8;
  memcpy(r + at, b->mapset_name, n);
  at += n;
  r[at++] = 0;
  memcpy(r + at, description, description_length);
  at += description_length;
  r[at++] = 0;
  memcpy(r + at, b->mapset_name, n);
  at += n;
  r[at++] = 0;
  put_u32(r, at, number);
  put_u32(r, at + 4, 0);
  at += 8;
  // The length field leaves out the 3-byte head. A 3-byte mapset name with a 10-byte description
  // fills 38 bytes, so 35 is stored.
  r[0] = 'L';
  put_u16(r, 1, (uint16_t)(at - 3));
  return append_mps(b, r, at);
}

// A map's own 'L' record from its input is used as it stands, if it has at least the 3-byte head.
// Otherwise only a classic or NT map gets a generated record. Its number comes from TRE when it
// lies in 1..99999999, else from its name, and a map with no number gets no record.
static int record_map(ImgBuilder *b, InputFile *file, MapRecord *map) {
  if (map->mps_record != nullptr) {
    const MpsRecord *own = map->mps_record;
    return own->record == nullptr || own->length < 3 ? 1 : append_mps(b, own->record, own->length);
  }
  if (map->kind != MapKind::classic && map->kind != MapKind::nt) return 1;
  const TreInfo *tre = map->tre;
  uint32_t number = 0;
  if (tre != nullptr && tre->map_id >= 1 && tre->map_id <= 99999999)
    number = tre->map_id;
  else
    number = map_number_from_name(map->name);
  if (number == 0) return 1;
  uint16_t product_id = (uint16_t)b->product_id, family_id = (uint16_t)b->family_id;
  // The IDs of the TRE's first product record replace the builder's: the family from the u16 at 0,
  // the product from the byte at 2.
  if (tre != nullptr && tre->product.records != nullptr && tre->product.record_count > 0 &&
      tre->product.record_size >= 3) {
    family_id = get_u16(tre->product.records, tre->product.size, 0);
    product_id = get_u8(tre->product.records, tre->product.size, 2);
  }
  char description[51];
  uint32_t d = input_description(file, description);
  return append_map_record(b, product_id, family_id, number, description, d);
}

// Opens the input for this one pass and closes it on every way out, the failing ones included.
// Skipped maps and maps of other kinds are passed over.
static int write_container_pass(ImgBuilder *b, InputFile *file, MapKinds kinds) {
  if (!open_input(file, "rb")) return 0;
  if (b->verbose) say("file %s\n", "plik %s\n", file->name);
  for (uint32_t m = 0; m < file->map_count; ++m) {
    MapRecord *map = &file->maps[m];
    if (map->skip || !kinds.contains(map->kind)) continue;
    if (b->verbose)
      say("map  %8s,  file %9llxh,  fat %5xh,  sub-files %2u\n", "mapa %8s,  plik %9llxh,  fat %5xh,  podzbiory %2u\n",
          map->name, (unsigned long long)b->output_offset, b->fat_position, map->subfile_count);
    SubfileTypes types = map->kind == MapKind::classic ? ALL_TYPES.without(b->drop_mask) : ALL_TYPES;
    if (!copy_map(b, file, map, types) || !record_map(b, file, map)) {
      close_input(file);
      return 0;
    }
  }
  close_input(file);
  return 1;
}

// FAT name of a separate file: 8 characters of its base name up to the
// first '.', and the type found in it or its extension.
static void separate_fat_name(const InputFile *file, char *out) {
  // Blank-padded to 11 bytes; the name part stops at 8 bytes or at the first dot of the base name.
  memset(out, ' ', 11);
  out[11] = 0;
  const char *base = path_base_name(file->name);
  for (size_t i = 0; i < 8 && base[i] != 0 && base[i] != '.'; ++i) out[i] = base[i];

  const char *type = nullptr;
  switch (file->kind) {
    case MapKind::typ:
      type = "TYP";
      // A TYP file with a family ID is named from the ID's low 28 bits: family 1234 gives
      // "I00004D2".
      if (file->family_id != 0) {
        char number[16];
        snprintf(number, sizeof number, "I%07X", file->family_id & 0xFFFFFFF);
        memcpy(out, number, 8);
      }
      break;
    case MapKind::trf: type = "TRF"; break;
    case MapKind::mmr: type = "MMR"; break;
    case MapKind::md2: type = "MD2"; break;
    default:
      if (file->separate.type != SubfileType::none) type = subfile_type_name(file->separate.type);
      break;
  }
  if (type != nullptr) {
    for (size_t i = 0; i < 3 && type[i] != 0; ++i) out[8 + i] = type[i];
    return;
  }
  // With no known type, the type comes from the first three bytes of the last extension, or stays
  // blank.
  const char *dot = strrchr(base, '.');
  if (dot != nullptr)
    for (size_t i = 0; i < 3 && dot[1 + i] != 0; ++i) out[8 + i] = dot[1 + i];
}

// Only these kinds of separate input are copied by `write_separate_pass`; any other separate kind
// is passed over with success.
bool is_written_separate_kind(MapKind kind) {
  return kind == MapKind::trf || kind == MapKind::typ || kind == MapKind::mmr || kind == MapKind::md2 ||
         kind == MapKind::other;
}

// Answers 1 without writing for a kind that is not copied, a skipped file or a kind not asked for
// in this pass.
static int write_separate_pass(ImgBuilder *b, InputFile *file, MapKinds kinds) {
  if (!is_written_separate_kind(file->kind) || file->skip || !kinds.contains(file->kind)) return 1;
  if (!open_input(file, "rb")) return 0;
  char name[12];
  separate_fat_name(file, name);
  if (b->single_name) memcpy(name, b->name, 8);
  if (b->verbose)
    say("data %s,  file %9llxh,  fat %5xh\n", "dane %s,  plik %9llxh,  fat %5xh\n", name,
        (unsigned long long)b->output_offset, b->fat_position);
  int done = copy_data_file(b, file, name);
  close_input(file);
  if (!done) return 0;

  const TreInfo *tre = file->separate.tre;
  SubfileType type = file->separate.type;
  // Only a separate TRE or GMP with a map number gets an 'L' record. Its IDs are the file's own,
  // or the builder's when both of the file's are 0.
  if (file->kind == MapKind::other && (type == SubfileType::tre || type == SubfileType::gmp) && tre != nullptr &&
      tre->map_id != 0) {
    uint16_t product_id = (uint16_t)file->product_id, family_id = (uint16_t)file->family_id;
    if (product_id == 0 && family_id == 0) {
      product_id = (uint16_t)b->product_id;
      family_id = (uint16_t)b->family_id;
    }
    // A bundle's tile is described as its TDB describes it; another one by its name.
    char description[51];
    uint32_t d = input_description(file, description);
    return d != 0 ? append_map_record(b, product_id, family_id, tre->map_id, description, d)
                  : append_map_record(b, product_id, family_id, tre->map_id, name, 8);
  }
  return 1;
}

// An input of kind none is a container whose maps are written one by one; any other kind is a
// single separate file.
int write_pass(ImgBuilder *b, InputFile *file, MapKinds kinds) {
  return file->kind != MapKind::none ? write_separate_pass(b, file, kinds) : write_container_pass(b, file, kinds);
}

// 37 header bytes, then one 4-byte table entry per level, then one 60-byte record per level, 64
// bytes a level in all. Three levels fill 229 bytes, with the records at 49, 109 and 169. `d` must
// hold that many bytes.
uint32_t lay_out_empty_dem(uint8_t *d, const uint8_t date[7], uint32_t levels, int32_t north, int32_t east,
                           int32_t south, int32_t west) {
  uint32_t size = 37 + 64 * levels;
  memset(d, 0, size);
  put_u16(d, 0x00, 37);
  memcpy(d + 0x02, "GARMIN DEM", 10);
  d[0x0C] = 1;
  memcpy(d + 0x0E, date, 7);
  put_u32(d, 0x15, 1);
  put_u16(d, 0x19, (uint16_t)levels);
  put_u16(d, 0x1F, 60);
  put_u32(d, 0x21, 37 + 4 * levels);
  for (uint32_t i = 0; i < levels; ++i) put_u32(d, 0x25 + 4 * i, 0x02000000);
  for (uint32_t i = 0; i < levels; ++i) {
    uint8_t *r = d + 37 + 4 * levels + 60 * i;
    r[1] = (uint8_t)i;
    put_u32(r, 0x02, 64);
    put_u32(r, 0x06, 64);
    put_u32(r, 0x0A, 2);
    put_u32(r, 0x0E, 2);
    put_u16(r, 0x1C, 16);
    put_u16(r, 0x1E, 4);
    // Each record points at its own table entry and the one after it.
    put_u32(r, 0x20, 37 + 4 * i);
    put_u32(r, 0x24, 41 + 4 * i);
    put_u32(r, 0x28, (uint32_t)west * 256);
    put_u32(r, 0x2C, (uint32_t)north * 256);
    put_u32(r, 0x30, (uint32_t)(north - south) * 256);
    put_u32(r, 0x34, (uint32_t)(east - west) * 256);
  }
  return size;
}

// Answers 0, and lays out nothing, for a map without TRE data, a map that is neither classic nor
// NT, or a map with no drawn level. The 7 date bytes are read from TRE offset 0x0E within the
// header bytes that were read.
uint32_t map_empty_dem(const MapRecord *map, uint8_t *bytes) {
  const TreInfo *tre = map->tre;
  if (tre == nullptr || (map->kind != MapKind::classic && map->kind != MapKind::nt)) return 0;
  uint32_t levels = drawn_level_count(tre);
  if (levels == 0) return 0;
  MapBounds bounds = map_bounds(tre);
  uint32_t hl = std::min<uint32_t>(tre->bytes_read, sizeof tre->header);
  uint8_t date[7];
  for (size_t i = 0; i < 7; ++i) date[i] = get_u8(tre->header, hl, 0x0E + i);
  return lay_out_empty_dem(bytes, date, levels, bounds.north, bounds.east, bounds.south, bounds.west);
}

// Uses the copy buffer as scratch, so it must not run during a copy. A size of 0 writes nothing
// and answers 1. Setting `has_dem` and `added_dem_size` records the DEM as part of the map.
int write_empty_dem(ImgBuilder *b, InputFile *, MapRecord *map) {
  uint32_t size = map_empty_dem(map, b->copy.data());
  if (size == 0) return 1;
  char name[12];
  fat_name(name, b->single_name ? b->name : map->name, "DEM");
  if (!write_output(b, b->copy.data(), size) || !pad_to_block(b, size) || !add_fat_entries(b, size, name)) return 0;
  map->added_dem_size = size;
  map->has_dem = 1;
  return 1;
}

// Family and product IDs of a 'P' or 'F' record, for finding duplicates.
static uint32_t product_key(const uint8_t *record, uint32_t length) {
  return (uint32_t)get_u16(record, length, 5) << 16 | get_u16(record, length, 3);
}

// Keeps the first of every set of 'F' (or 'P') records with equal family
// and product IDs, in the order the records stand; the buffer is closed up.
static void remove_duplicate_products(ImgBuilder *b) {
  struct Found {
    uint32_t offset;
    uint32_t key;
    uint8_t type;
    bool removed;
  };
  uint8_t *mps = b->mps.data();
  uint32_t fill = (uint32_t)b->mps.size();
  // Clamped to the bytes left. Because the loops need at least 3 of them, each step moves forward
  // at least 3 bytes and never past `fill`.
  auto record_length = [&](uint32_t at) {
    return std::min<uint32_t>(3 + get_u16(mps, fill, at + 1), fill - at);
  };
  uint32_t listed = 0;
  for (uint32_t at = 0; at + 3 <= fill; at += record_length(at))
    if (mps[at] == 'F' || mps[at] == 'P') ++listed;
  // With fewer than two 'F' or 'P' records there can be no duplicate.
  if (listed < 2) return;
  std::vector<Found> found;
  found.reserve(listed);
  for (uint32_t at = 0; at + 3 <= fill; at += record_length(at))
    if (mps[at] == 'F' || mps[at] == 'P')
      found.push_back(Found{at, product_key(mps + at, record_length(at)), mps[at], false});

  auto by_ids = [](const Found &x, const Found &y) { return x.type != y.type ? x.type < y.type : x.key < y.key; };
  // A stable sort keeps equal records in buffer order, so the one marked kept is the first in the
  // buffer. An 'F' and a 'P' with the same IDs differ in type, and both stay.
  std::stable_sort(found.begin(), found.end(), by_ids);
  for (uint32_t i = 1; i < listed; ++i)
    found[i].removed = found[i].type == found[i - 1].type && found[i].key == found[i - 1].key;
  // Back in buffer order, `found` matches the compaction walk, which checks one found record at a
  // time.
  std::sort(found.begin(), found.end(), [](const Found &x, const Found &y) { return x.offset < y.offset; });

  uint32_t kept = 0, next = 0;
  for (uint32_t at = 0; at + 3 <= fill;) {
    uint32_t length = record_length(at);
    // `next` moves on only when the record at `at` is the next found one, so each 'F' or 'P' is
    // looked up once.
    bool removed = next < listed && found[next].offset == at && found[next++].removed;
    if (!removed) {
      memmove(mps + kept, mps + at, length);
      kept += length;
    }
    at += length;
  }
  b->mps.resize(kept);
}

// The text is spread over both fields, with blanks after it and no closing 0. A 25-byte name puts
// 20 bytes at 0x49 and its last 5 at 0x65.
void put_header_description(ImgBuilder *b, const char *text, size_t length) {
  uint8_t *h = b->fat.data();
  memset(h + 0x49, ' ', 20);
  memset(h + 0x65, ' ', 30);
  for (size_t i = 0; i < length && i < LONGEST_MAPSET_NAME; ++i)
    h[i < 20 ? 0x49 + i : 0x65 + (i - 20)] = (uint8_t)text[i];
}

void set_header_description(ImgBuilder *b) { put_header_description(b, b->mapset_name, mapset_name_length(b)); }

// 'V' holds the name and two 0 bytes. 'P' is 13 bytes: the IDs followed by zeros. 'F' reuses the
// zeroed 'P' bytes, so its IDs stay at 3 and 5, with the name after them. A 10-byte name gives
// records of 15, 13 and 18 bytes.
int append_mapset_records(ImgBuilder *b, bool product_records, uint16_t product_id, uint16_t family_id) {
  size_t n = mapset_name_length(b);
  uint8_t r[3 + 4 + LONGEST_MAPSET_NAME + 8] = {};
  r[0] = 'V';
  put_u16(r, 1, (uint16_t)(n + 2));
  memcpy(r + 3, b->mapset_name, n);
  r[3 + n] = 0;
  r[4 + n] = 0;
  if (!append_mps(b, r, n + 5)) return 0;
  if (!product_records) return 1;
  memset(r, 0, sizeof r);
  r[0] = 'P';
  put_u16(r, 1, 10);
  put_u16(r, 3, product_id);
  put_u16(r, 5, family_id);
  if (!append_mps(b, r, 13)) return 0;
  r[0] = 'F';
  put_u16(r, 1, (uint16_t)(n + 5));
  memcpy(r + 7, b->mapset_name, n);
  r[7 + n] = 0;
  return append_mps(b, r, n + 8);
}

// The header description is set even under `no_mps`. The 'L' records from the passes already stand
// first in the buffer, followed by the builder's own records. The inputs' 'F' records come next,
// then all their other records apart from 'V', 'L' and 'F'. Because the first copy of a duplicate
// is the one kept, the builder's own 'P' and 'F' win over the inputs'.
int write_mps(ImgBuilder *b, InputFile *head) {
  set_header_description(b);
  if (b->no_mps) return 1;
  if (!append_mapset_records(b, b->ids_given, (uint16_t)b->product_id, (uint16_t)b->family_id))
    return 0;
  say_line("Writing: data MAPSOURC.MPS", "Zapis: dane MAPSOURC.MPS");

  for (int walk = 0; walk < 2; ++walk)
    for (InputFile *file = head; file != nullptr; file = file->next)
      for (uint32_t i = 0; i < file->mps_record_count; ++i) {
        const MpsRecord &record = file->mps_records[i];
        bool wanted = walk == 0 ? record.type == 'F' : record.type != 'V' && record.type != 'L' && record.type != 'F';
        if (wanted && record.record != nullptr && record.length >= 3 &&
            !append_mps(b, record.record, record.length))
          return 0;
      }
  return write_mps_subfile(b);
}

// Must follow every append, because its size goes into the FAT entry here.
int write_mps_subfile(ImgBuilder *b) {
  remove_duplicate_products(b);
  uint32_t fill = (uint32_t)b->mps.size();
  return write_output(b, b->mps.data(), fill) && pad_to_block(b, fill) && add_fat_entries(b, fill, "MAPSOURCMPS");
}

// Must be the last write. The FAT area past the last entry goes back from 0xFF to 0. Byte 0x0F is
// chosen so that all bytes of the image sum to 0 mod 256: a running sum of 0x37 stores 0xC9, and a
// sum of 0 stores 0.
int write_header(ImgBuilder *b) {
  if (b->fat_position < b->header_length) memset(b->fat.data() + b->fat_position, 0, b->header_length - b->fat_position);
  b->fat[0x0F] = 0;
  b->byte_sum += fast_byte_sum(b->fat.data(), b->header_length);
  b->fat[0x0F] = (uint8_t)(0x100 - (b->byte_sum & 0xFF));
  if (!seek_stream(b->output, 0)) {
    report_seek_error(b->output_name);
    return 0;
  }
  if (fwrite(b->fat.data(), 1, b->header_length, b->output) != b->header_length) {
    report_write_error(b->output_name);
    return 0;
  }
  return 1;
}

// Writes the kinds of `JOIN_GROUPS` in their order, one pass over every input per group. Each kind
// is marked written, so `write_other_kinds` does not repeat it.
int write_join_groups(ImgBuilder *b, InputFile *head) {
  for (const JoinGroup &group : JOIN_GROUPS) {
    say("Writing: %s\n", "Zapis: %s\n", pick(group.english, group.polish));
    b->written_kinds.add(group.kind);
    for (InputFile *file = head; file != nullptr; file = file->next)
      if (!write_pass(b, file, MapKinds{group.kind})) return 0;
  }
  return 1;
}

// All kinds present but not yet written go in one final pass per input. When there are none,
// nothing is said or written.
int write_other_kinds(ImgBuilder *b, InputFile *head, MapKinds kinds_present) {
  MapKinds rest = kinds_present.without(b->written_kinds);
  if (rest.empty()) return 1;
  say("Writing: %s\n", "Zapis: %s\n", pick("other", "dane inne"));
  b->written_kinds.add(rest);
  for (InputFile *file = head; file != nullptr; file = file->next)
    if (!write_pass(b, file, rest)) return 0;
  return 1;
}

// Other kinds come first, then the MPS subfile, then the header, since the header's FAT and
// checksum need everything written before it.
int finish_image(ImgBuilder *b, InputFile *head, MapKinds kinds_present) {
  if (!write_other_kinds(b, head, kinds_present) || !write_mps(b, head)) return 0;
  say_line("Writing: header", "Zapis: naglowek");
  return write_header(b);
}
