/*
 * Prints the information report for a list of analysed input files. list_command walks the inputs
 * in list order and calls print_bundle_heading before each one, so bundle and map-folder headings
 * appear where their groups begin. It then calls print_listing for every input that is not locked.
 * print_listing prints the file line, the container header, the optional subfile table with
 * per-type details, one line per map, the separate-file line and the MPS records. Header bytes are
 * read through the length-checked getters, so a field beyond what was read prints as 0.
 */
#include "info/listing.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "io/bytes.h"
#include "msg/console_output.h"
#include "msg/console_text.h"
#include "msg/message.h"

// Degrees per unit, kept in single precision so that the printed digits are
// those of the float product.
static constexpr float kDegreesPerMapUnit = 2.1457672e-05f;   // 360 / 2^24
static constexpr float kDegreesPerDemUnit = 8.381903e-08f;    // 360 / 2^32

// Longest piece of a text printed at once.
static constexpr size_t kPieceLength = 198;

// A text inside a record: not owned, not 0-terminated; length 0 is missing.
struct RecordText {
  const uint8_t *start;
  size_t length;
};

// "dd.mm.yyyy hh:mm:ss" from a 16-bit year followed by month, day, hour,
// minute and second bytes. Years below 256 count from 1900 with months from 0.
static const char *date_text(const uint8_t *buffer, size_t length, size_t offset) {
  // Static storage: each call overwrites the text of the previous one, so every caller uses the
  // result within a single print call.
  static char text[48];
  unsigned year = get_u16(buffer, length, offset);
  unsigned month = get_u8(buffer, length, offset + 2);
  // Example: stored year 99 and month 0 print as 1999 and month 01; a stored year of 2005 and its
  // month are printed unchanged.
  if (year < 256) {
    year += 1900;
    month += 1;
  }
  snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u", (unsigned)get_u8(buffer, length, offset + 3), month,
           year, (unsigned)get_u8(buffer, length, offset + 4), (unsigned)get_u8(buffer, length, offset + 5),
           (unsigned)get_u8(buffer, length, offset + 6));
  return text;
}

// At most `limit` bytes of a record's text, up to its first zero byte, with
// control bytes escaped.
static std::string record_text(const uint8_t *source, size_t available, size_t limit) {
  // The length is clamped first, so a 300-byte name prints only its first 198 bytes, or fewer if a
  // zero byte comes sooner.
  return console_text_upto_zero((const char *)source, available < limit ? available : limit);
}

// The float product keeps its single-precision digits; for example, 0x400000 units give 90
// degrees.
static double map_degrees(int32_t units) { return (double)((float)units * kDegreesPerMapUnit); }

// North and east bounds are negative only above 0x800000, south and west
// from 0x800000 on, so that both edges of the world can be written.
static double upper_bound_degrees(uint32_t u24) {
  // A value of exactly 0x800000 reads as +180 degrees here but as -180 degrees in
  // lower_bound_degrees. The value 0xFFFFFF reads as -1 unit in both.
  return map_degrees(u24 > 0x800000 ? (int32_t)u24 - 0x1000000 : (int32_t)u24);
}
static double lower_bound_degrees(uint32_t u24) {
  return map_degrees(u24 >= 0x800000 ? (int32_t)u24 - 0x1000000 : (int32_t)u24);
}

// The series name, map description and area name of an 'L' record: texts
// from offset 11 that end before the last 8 bytes (map ID and a zero word).
// An empty text stays missing; the search stops at a text without an end.
static void find_map_texts(const MpsRecord *record, RecordText texts[3]) {
  for (int k = 0; k < 3; ++k) texts[k] = RecordText{nullptr, 0};
  // Shorter records would make `end` wrap around below zero.
  if (record->length < 8) return;
  const uint8_t *bytes = record->record;
  // Offset 11 skips the type letter, the length, PID, FID and the u32 map number. For a record of
  // length 30, the texts must end before byte 22.
  size_t end = record->length - 8;
  size_t position = 11;
  for (int k = 0; k < 3 && position < end; ++k) {
    const void *zero = memchr(bytes + position, 0, end - position);
    // A text whose zero byte is missing is dropped, along with every text after it.
    if (zero == nullptr) return;
    size_t stop = (size_t)((const uint8_t *)zero - bytes);
    // Two zero bytes in a row leave that text missing, but the search still moves past the zero
    // byte.
    if (stop > position) texts[k] = RecordText{bytes + position, stop - position};
    position = stop + 1;
  }
}

static bool same_text(const RecordText &a, const RecordText &b) {
  // Missing texts never count as equal, so a missing series name is still printed as a dash after
  // a missing area name.
  return a.length != 0 && a.length == b.length && memcmp(a.start, b.start, a.length) == 0;
}

static void print_text_or_dash(const char *prefix, const RecordText &text) {
  if (text.length != 0)
    print_out("%s%s", prefix, console_text((const char *)text.start, text.length).c_str());
  else
    print_out("%s-", prefix);
}

static void print_product_records(const ProductSection &product) {
  // Each record is read at bytes 0 to 4, so shorter records cannot be shown.
  if (product.records == nullptr || product.record_size < 5) return;
  for (uint32_t i = 0; i < product.record_count; ++i) {
    size_t at = (size_t)i * product.record_size;
    // Stops at the first record that does not lie wholly inside the section.
    if (at + product.record_size > product.size) break;
    const uint8_t *r = product.records + at;
    // FID comes from bytes 0-1, PID from byte 2, and the two region bytes from bytes 3 and 4.
    print_out("\n\t%s %u, %s %u, %s %u,%u", "PID", (unsigned)r[2], "FID", (unsigned)get_u16(r, 5, 0), "region",
              (unsigned)r[3], (unsigned)r[4]);
  }
}

// The texts that follow a TRE header, usually the copyright notices, up to
// where the first section starts. The last byte of the copy is never
// scanned, so the byte that completes a 198-character piece can always be
// taken.
static void print_tre_texts(const TreInfo *tre, uint32_t header_length) {
  if (tre->bytes_read < 1) return;
  size_t end = tre->bytes_read - 1;
  if (end > sizeof tre->header - 1) end = sizeof tre->header - 1;
  // Past the first section lies map data, not text.
  if (end > tre->header_end) end = tre->header_end;
  // Room for 198 bytes, the completing byte and the terminator.
  char text[kPieceLength + 2];
  size_t count = 0;
  // Scanning starts right after the header, at the offset stored in its first u16.
  for (size_t i = header_length; i < end; ++i) {
    uint8_t c = tre->header[i];
    if (c == 0) {
      if (count != 0) {
        text[count] = 0;
        print_out("\n\t%s", text);
      }
      count = 0;
      continue;
    }
    // Control bytes inside a piece become dots.
    text[count++] = c < 0x20 ? '.' : (char)c;
    if (count == kPieceLength) {
      // The byte that completes a piece is shown as it is only when it is a
      // line break (notices are lines): any other control byte is a dot.
      uint8_t last = tre->header[++i];
      // A zero byte taken here is stored as the terminator, so it ends the printed piece. It is
      // then consumed and never acts as a separator.
      text[count++] = last < 0x20 && last != 0 && last != '\n' ? '.' : (char)last;
      text[count] = 0;
      print_out("\n\t%s", text);
      count = 0;
    }
  }
}

static void print_tre_details(const TreInfo *tre) {
  const uint8_t *h = tre->header;
  size_t length = tre->bytes_read < sizeof tre->header ? tre->bytes_read : sizeof tre->header;
  uint32_t header_length = get_u16(h, length, 0);
  // The map ID and product records are printed only for headers longer than 119 bytes.
  if (header_length > 119) {
    print_out("\n\t%s %x (%u)", pick("map", "mapa"), tre->map_id, tre->map_id);
    print_product_records(tre->product);
  }
  print_out("\n\t%s %s", pick("date", "data"), date_text(h, length, 0x0E));
  uint8_t flags = get_u8(h, length, 0x3F);
  print_out("\n\t%s %u, %s %u %u %u %u", pick("priority", "priorytet"), (unsigned)get_u8(h, length, 0x40),
            pick("parameters", "parametry"), (unsigned)get_u8(h, length, 0x43), (unsigned)get_u8(h, length, 0x44),
            (unsigned)get_u8(h, length, 0x45), (unsigned)flags);
  if (flags & 2) print_out(", %s", pick("transparent", "transparentna"));

  // Each level takes 4 bytes: byte 0 is printed as the zoom in hex, and byte 1 as the level in
  // decimal. For example, 12 bytes give three levels, read at indices 1, 5 and 9.
  uint32_t levels = (tre->levels_size < sizeof tre->levels ? tre->levels_size : sizeof tre->levels) / 4;
  print_out("\n\t%s [%u", "levels", (unsigned)tre->levels[1]);
  for (uint32_t i = 1; i < levels; ++i) print_out(",%u", (unsigned)tre->levels[4 * i + 1]);
  print_out("], %s [%x", "zoom", (unsigned)tre->levels[0]);
  for (uint32_t i = 1; i < levels; ++i) print_out(",%x", (unsigned)tre->levels[4 * i]);
  print_out("]");

  // The bounds are stored as N at 0x15, E at 0x18, S at 0x1B and W at 0x1E, but are printed in the
  // order N, S, W, E.
  print_out("\n\tN: %3.6lf, S: %3.6lf, W: %3.6lf, E: %3.6lf", upper_bound_degrees(get_u24(h, length, 0x15)),
            lower_bound_degrees(get_u24(h, length, 0x1B)), lower_bound_degrees(get_u24(h, length, 0x1E)),
            upper_bound_degrees(get_u24(h, length, 0x18)));
  print_tre_texts(tre, header_length);
}

static void print_lbl_details(const LblInfo *lbl) {
  print_out("\n\t%s %4u", "CP", lbl->code_page);
  // strnlen keeps the scan inside the array when the description fills it without a terminator.
  size_t sort_length = strnlen(lbl->sort_description, sizeof lbl->sort_description);
  if (sort_length != 0) print_out(", %s", console_text(lbl->sort_description, sort_length).c_str());
  // Requiring a nonzero record size guards the division that counts the bitmaps.
  if (lbl->image_188 != 0 && lbl->image_record_size != 0 && lbl->image_196 != 0)
    print_out("\n\t%s %u, %s %u (%u)", pick("Bitmaps", "Bitmapy"), lbl->image_188 / lbl->image_record_size,
              pick("size", "rozmiar"), lbl->image_196, (unsigned)lbl->image_record_size);
}

static void print_dem_details(const DemInfo *dem) {
  // West and north are read at offsets 40 and 44, so the first record must hold 48 bytes.
  if (dem->record_count == 0 || dem->record_size < 48 || dem->first_record_length < 48) return;
  int32_t west = (int32_t)get_u32(dem->first_record, dem->first_record_length, 40);
  int32_t north = (int32_t)get_u32(dem->first_record, dem->first_record_length, 44);
  // Example: 2^30 units times 360/2^32 gives 90 degrees.
  print_out("\n\t%s: %u, N: %3.6lf, W: %3.6lf", pick("DEM layers", "warstwy DEM"), (unsigned)dem->record_count,
            (double)((float)north * kDegreesPerDemUnit), (double)((float)west * kDegreesPerDemUnit));
}

static void print_data_details(const DataInfo *data) {
  size_t length = data->bytes_read < sizeof data->header ? data->bytes_read : sizeof data->header;
  const char *date_label = pick("date", "data");
  switch (data->type) {
    case SubfileType::typ:
      print_out("\n\t%s %s, %s %4u, %s %u, %s %u", date_label, date_text(data->header, length, 0x0E), "CP",
                data->code_page, "PID", data->product_id, "FID", data->family_id);
      break;
    case SubfileType::trf:
      print_out("\n\t%s %s, %s %4u", date_label, date_text(data->header, length, 0x0E), "CP", data->code_page);
      break;
    case SubfileType::mmr:
      if (data->map_id != 0) print_out("\n\t%s %x (%u)", pick("map", "mapa"), data->map_id, data->map_id);
      print_product_records(data->product);
      // Where the MMR header keeps its name is not known here, so the name
      // is always empty.
      print_out("\n\t%s %4u", "CP", data->code_page);
      break;
    case SubfileType::md2:
    case SubfileType::idx:
      print_out("\n\t%s %s", date_label, date_text(data->header, length, 0x0E));
      break;
    case SubfileType::qsi:
      print_out("\n\t%s %u", "FID", data->family_id);
      break;
    default:
      break;
  }
}

static void print_details(const Subfile *subfile) {
  if (subfile->tre != nullptr) print_tre_details(subfile->tre);
  if (subfile->lbl != nullptr) print_lbl_details(subfile->lbl);
  if (subfile->dem != nullptr) print_dem_details(subfile->dem);
  if (subfile->data != nullptr) print_data_details(subfile->data);
}

static void print_container_header(const InputFile *file, bool verbose) {
  const uint8_t *h = file->header;
  size_t length = file->header_buffer_length;
  // Six signature bytes from 0x10; the zero-filled seventh byte terminates them.
  char signature[7] = {};
  for (size_t i = 0; i < 6; ++i) signature[i] = (char)get_u8(h, length, 0x10 + i);

  char mapset[51] = {};
  // The mapset name is joined from 20 bytes at 0x49 and 30 bytes at 0x65.
  for (size_t i = 0; i < 20; ++i) mapset[i] = (char)get_u8(h, length, 0x49 + i);
  for (size_t i = 0; i < 30; ++i) mapset[20 + i] = (char)get_u8(h, length, 0x65 + i);
  size_t end = 50;
  while (end > 1 && (uint8_t)mapset[end - 1] <= 0x20) --end;

  // The version bytes at 0x08 and 0x09 print as, for example, 4 and 5 giving "V 4.05".
  print_out("%-10s\t%s, %s, XOR %02X, V %u.%02u, Ms %u\n", pick("Header:  ", "nagłówek:"), date_text(h, length, 0x39),
            signature, file->xor_key & 0xFF, (unsigned)get_u8(h, length, 0x08), (unsigned)get_u8(h, length, 0x09),
            (unsigned)get_u8(h, length, 0x0E));
  print_out("%-10s\t%s\n", pick("Mapset:  ", "zestaw:  "), console_text_upto_zero(mapset, end).c_str());
  if (verbose) {
    say("fat:\t\t%Xh - %Xh - %Xh, block %u\n", "fat:\t\t%Xh - %Xh - %Xh, blok %u\n", file->header_entry,
        file->first_data_entry, file->header_length, file->block_size);
    say("maps:\t\t%u, sub-files %u\n", "mapy:\t\t%u, podzbiory %u\n", file->map_count, file->subfile_count);
  }
}

static void print_subfile_table(const InputFile *file) {
  say("\nSub-file         fat     length\n", "\npodzbiór         fat    długość\n");
  for (uint32_t i = 0; i < file->name_count; ++i) {
    const NameIndexRecord &record = file->name_index[i];
    const Subfile *subfile = record.subfile;
    // An index record with no subfile is shown only by its entry offset.
    if (subfile == nullptr) {
      print_out(" ???          %6Xh\n", record.entry_offset);
      continue;
    }
    // The name is 8 bytes followed by a 3-byte extension, each cut at its first zero.
    print_out(" %s %s %6Xh %9u", console_text_upto_zero(subfile->name, 8).c_str(),
              console_text_upto_zero(subfile->name + 8, 3).c_str(), subfile->entry_offset, subfile->size);
    if (subfile->bad_data != 0 || subfile->fat_problems != 0) print_out(" ???");
    print_details(subfile);
    print_out("\n");
  }
}

static void print_map_line(const MapRecord *map, bool verbose) {
  print_out(" %s %s %9u%3u", console_text_upto_zero(map->name, 8).c_str(), map_kind_name(map->kind), map->total_size,
            map->subfile_count);
  if (map->bad_data_count != 0) print_out(" ???");

  uint32_t product_id = 0, family_id = 0;
  // Only typ, mmr and qsi maps take their IDs from their data header.
  if ((map->kind == MapKind::typ || map->kind == MapKind::mmr || map->kind == MapKind::qsi) && map->data != nullptr) {
    product_id = map->data->product_id;
    family_id = map->data->family_id;
  }
  bool has_ids = product_id != 0 || family_id != 0;
  // The blank filler keeps the columns aligned when a later column follows.
  if (map->code_page != 0)
    print_out("%6u", map->code_page);
  else if (map->tre != nullptr || map->mps_record != nullptr || has_ids)
    print_out("      ");

  if (map->tre != nullptr) {
    const TreInfo *tre = map->tre;
    size_t length = tre->bytes_read < sizeof tre->header ? tre->bytes_read : sizeof tre->header;
    print_out("  %3u %c%c", (unsigned)get_u8(tre->header, length, 0x40), ' ',
              (get_u8(tre->header, length, 0x3F) & 2) ? 'T' : ' ');
    const ProductSection &product = tre->product;
    // When a TRE product record exists, its first record replaces the IDs, with FID from bytes 0-1
    // and PID from byte 2.
    if (product.records != nullptr && product.record_count != 0 && product.record_size >= 5 &&
        product.size >= product.record_size) {
      family_id = get_u16(product.records, product.size, 0);
      product_id = product.records[2];
    }
  } else if (map->mps_record != nullptr || has_ids) {
    print_out("        ");
  }

  const MpsRecord *record = map->mps_record;
  if (record != nullptr) {
    // IDs found so far take precedence. Otherwise the MPS record's u16 values at offsets 3 and 5
    // are printed as PID and FID.
    if (product_id != 0 || family_id != 0)
      print_out("%4u %5u", product_id, family_id);
    else if (record->length > 6)
      print_out("%4u %5u", (unsigned)get_u16(record->record, record->length, 3),
                (unsigned)get_u16(record->record, record->length, 5));
    // The texts are read only when the record is longer than 22 bytes.
    if (record->length > 22) {
      RecordText texts[3];
      find_map_texts(record, texts);
      // The map description is printed only when present. Under verbose, the area name follows,
      // and the series name too unless it equals the area name.
      if (texts[1].length != 0) print_text_or_dash("  ", texts[1]);
      if (verbose) {
        print_text_or_dash("  >", texts[2]);
        if (!same_text(texts[0], texts[2])) print_text_or_dash("  >", texts[0]);
      }
    }
  } else if (product_id != 0 || family_id != 0) {
    print_out("%4u %5u", product_id, family_id);
  }
  print_out("\n");
}

static const char *separate_kind_name(const InputFile *file) {
  switch (file->kind) {
    case MapKind::trf:
    case MapKind::typ:
    case MapKind::mmr:
    case MapKind::md2:
    case MapKind::srt:
    case MapKind::idx:
    case MapKind::ism:
    case MapKind::qsi:
    case MapKind::classic:
    case MapKind::mps:
    case MapKind::nt:
      return map_kind_name(file->kind);
    case MapKind::other:
      return file->separate.type != SubfileType::none ? subfile_type_name(file->separate.type) : " ? ";
    default:
      return " ??";
  }
}

static const char *base_name(const char *path) {
  // Separators are tried in the order '/', '\\', ':', and the first one found wins. "a\\b/c" gives
  // "c", and "C:\\maps\\x.img" gives "x.img".
  for (char separator : {'/', '\\', ':'}) {
    const char *last = strrchr(path, separator);
    if (last != nullptr) return last + 1;
  }
  return path;
}

static void print_separate_file(const InputFile *file, bool verbose) {
  say("\nData %s:  length %6u", "\nDane %s:  długość %6u", separate_kind_name(file), file->data_size);
  if (file->family_id != 0 || file->product_id != 0)
    print_out(", %s %u, %s %u", "PID", file->product_id, "FID", file->family_id);
  print_out(", %s %s", pick("name", "nazwa"), base_name(file->name));
  if (verbose && file->separate.type != SubfileType::none) print_details(&file->separate);
  print_out("\n");
}

static void print_mps_record(const MpsRecord *entry, bool verbose) {
  const uint8_t *r = entry->record;
  uint32_t total = entry->length;
  const char *length_label = pick("len.", "dług");
  const char *map_label = pick("map", "mapa");
  // Without verbose, only 'F' and 'V' records are printed, and only when long enough to hold their
  // contents.
  switch (entry->type) {
    case 'D':
      if (!verbose) break;
      // Per the 'D' layout, the value is at 3 and the lowest and highest levels are at 7 and 8.
      if (total > 10)
        print_out(" D: %s [%u - %u], (%04X)\n", "levels", (unsigned)r[7], (unsigned)r[8], get_u32(r, total, 3));
      else
        print_out(" D: %s %u\n", length_label, total);
      break;
    case 'F':
      // A record longer than 7 bytes also carries the family name. Exactly 7 bytes give only the
      // IDs, and anything shorter gives its length; both cases print only under verbose.
      if (total > 7) {
        print_out(" F: %s %u, %s %u, %s\n", "PID", (unsigned)get_u16(r, total, 3), "FID",
                  (unsigned)get_u16(r, total, 5), record_text(r + 7, total - 7, kPieceLength).c_str());
      } else if (!verbose) {
      } else if (total == 7) {
        print_out(" F: %s %u, %s %u\n", "PID", (unsigned)get_u16(r, total, 3), "FID", (unsigned)get_u16(r, total, 5));
      } else {
        print_out(" F: %s %u\n", length_label, total);
      }
      break;
    case 'L':
      if (!verbose) break;
      if (total <= 6) {
        print_out(" L: %s %u\n", length_label, total);
        break;
      }
      print_out(" L: %s %u, %s %u", "PID", (unsigned)get_u16(r, total, 3), "FID", (unsigned)get_u16(r, total, 5));
      if (total > 21) {
        // The map ID is read 8 bytes before the end, the map number at 7, and the trailing word 4
        // bytes before the end.
        print_out(", %s %X, (%u %X)", map_label, get_u32(r, total, total - 8), get_u32(r, total, 7),
                  get_u32(r, total, total - 4));
        RecordText texts[3];
        find_map_texts(entry, texts);
        print_text_or_dash(",  ", texts[1]);
        print_text_or_dash("  >", texts[2]);
        if (!same_text(texts[0], texts[2])) print_text_or_dash("  >", texts[0]);
      }
      print_out("\n");
      break;
    case 'M':
      if (!verbose) break;
      // The map ID is at 3, the value at 7, and the levels at 11 and 12.
      if (total > 12)
        print_out(" M: %s %X, %s [%u - %u], (%04X)\n", map_label, get_u32(r, total, 3), "levels", (unsigned)r[11],
                  (unsigned)r[12], get_u32(r, total, 7));
      else if (total < 7)
        print_out(" M: %s %u\n", length_label, total);
      else
        print_out(" M: %s %X\n", map_label, get_u32(r, total, 3));
      break;
    case 'P':
      if (!verbose) break;
      if (total > 12)
        print_out(" P: %s %u, %s %u, (%X %X %X)\n", "PID", (unsigned)get_u16(r, total, 3), "FID",
                  (unsigned)get_u16(r, total, 5), (unsigned)get_u16(r, total, 7), (unsigned)get_u16(r, total, 9),
                  (unsigned)get_u16(r, total, 11));
      else if (total > 6)
        print_out(" P: %s %u, %s %u\n", "PID", (unsigned)get_u16(r, total, 3), "FID", (unsigned)get_u16(r, total, 5));
      else
        print_out(" P: %s %u\n", length_label, total);
      break;
    case 'V':
      if (total < 4) {
        if (verbose) print_out(" V: %s %u\n", length_label, total);
        break;
      }
      // When the byte before the last is zero, it ends the name and the last byte is shown in hex.
      // For example, 'V', length, "AB", 0, 0 has total 7 and prints "AB (0)".
      if (r[total - 2] != 0)
        print_out(" V: %s\n", record_text(r + 3, total - 3, kPieceLength).c_str());
      else
        print_out(" V: %s (%X)\n", record_text(r + 3, total - 3, kPieceLength).c_str(), (unsigned)r[total - 1]);
      break;
    default:
      // Unknown record types are shown by their letter and length, under verbose only.
      if (verbose) print_out(" %c: %s %u\n", entry->type, length_label, total);
      break;
  }
}

bool print_listing(const InputFile *file, const ListSettings &settings) {
  bool verbose = settings.verbose;
  print_out("\n\n");
  say("File:\t\t%s, length %llu\n", "Plik:\t\t%s, długość %llu\n", file->name,
      (unsigned long long)file->file_size);
  // The status number is printed whenever reading did not finish normally or the FAT had problems.
  if (file->status != InputStatus::read || file->fat_problems != 0)
    say("File format errors (%i)\n", "Błędy formatu pliku (%i)\n", (int)file->status);

  // Only containers with a read header get the header lines and the subfile table.
  bool container = file->header_length != 0 && file->header != nullptr;
  if (container) print_container_header(file, verbose);
  if (verbose && container && file->subfile_count != 0) print_subfile_table(file);

  if (file->map_count != 0 && file->map_order != nullptr) {
    say("\nMap              length s-f  CP    prio  PID   FID  name\n",
        "\nmapa            długość zbr  CP    prio  PID   FID  nazwa\n");
    // Maps are listed in map_order, and empty slots are skipped.
    for (uint32_t i = 0; i < file->map_count; ++i)
      if (file->map_order[i] != nullptr) print_map_line(file->map_order[i], verbose);
  }

  if (file->kind != MapKind::none) print_separate_file(file, verbose);

  if (file->mps != nullptr) {
    say("\nData MPS\n", "\nrekordy MPS\n");
    // The null check on the array sits inside the loop condition, so a missing array prints only
    // the heading.
    for (uint32_t i = 0; file->mps_records != nullptr && i < file->mps_record_count; ++i)
      print_mps_record(&file->mps_records[i], verbose);
  }
  print_out("\n\n");
  // Every path returns true.
  return true;
}

static bool same_name(const char *a, const char *b) {
  // Pointer equality also makes two null names count as the same.
  return a == b || (a != nullptr && b != nullptr && strcmp(a, b) == 0);
}

void print_bundle_heading(const InputFile *file, const InputFile *previous) {
  if (file->bundle == nullptr) return;
  bool new_bundle = previous == nullptr || !same_name(previous->bundle, file->bundle);
  if (new_bundle) {
    uint32_t maps = 0;
    const char *last_map = nullptr;
    // The count walks forward through the following inputs of the same bundle and counts each
    // change of map folder. Folders A, A, B, A therefore count as 3.
    for (const InputFile *f = file; f != nullptr && same_name(f->bundle, file->bundle); f = f->next)
      if (f->bundle_map != nullptr && !same_name(f->bundle_map, last_map)) {
        ++maps;
        last_map = f->bundle_map;
      }
    print_out("\n\n");
    say("Bundle:\t\t%s, maps %u\n", "Pakiet:\t\t%s, mapy %u\n", file->bundle, maps);
  }
  // Here previous is never null when new_bundle is false, because a null previous makes new_bundle
  // true.
  if (file->bundle_map != nullptr && (new_bundle || !same_name(previous->bundle_map, file->bundle_map)))
    say("\nMap folder:\t%s\n", "\nKatalog mapy:\t%s\n", file->bundle_map);
}

void list_command(const InputFile *head, const ListSettings &settings) {
  // previous also advances past locked inputs, so headings still follow the order of the list.
  for (const InputFile *file = head, *previous = nullptr; file != nullptr; previous = file, file = file->next) {
    print_bundle_heading(file, previous);
    if (file->status != InputStatus::locked) print_listing(file, settings);
  }
}
