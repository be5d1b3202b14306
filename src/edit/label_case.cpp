#include "edit/label_case.h"

#include <algorithm>
#include <cstring>

#include "app/options.h"
#include "write/plan.h"
#include "io/bytes.h"
#include "edit/edit_common.h"
#include "io/files.h"
#include "msg/codepage.h"
#include "msg/message.h"

namespace {

constexpr uint8_t kEightBitLabels = 9;

// One label section that will be converted.
struct LabelSection {
  const MapRecord *map;
  uint32_t slot;
  uint64_t offset;
  uint64_t length;
  unsigned code_page;
};

// The Family and Product ID a map is filtered by: its MPS 'L' record, else
// the first record of its TRE product section, else none.
void map_ids(const MapRecord *map, uint32_t *family_id, uint32_t *product_id) {
  *family_id = 0;
  *product_id = 0;
  const MpsRecord *record = map->mps_record;
  if (record != nullptr && record->length >= 7) {
    *product_id = get_u16(record->record, record->length, 3);
    *family_id = get_u16(record->record, record->length, 5);
    return;
  }
  const ProductSection &product = map->tre->product;
  if (product.records != nullptr && product.record_count > 0 && product.record_size >= 3) {
    *family_id = product.records[0] | product.records[1] << 8;
    *product_id = product.records[2];
  }
}

bool map_passes_filter(const MapRecord *map) {
  uint8_t given = g_options.product_ids_given;
  if (given == 0) return true;
  uint32_t family_filter = (given & 1) ? g_options.family_id : 0;
  uint32_t product_filter = (given & 2) ? g_options.product_id : 0;
  uint32_t family_id, product_id;
  map_ids(map, &family_id, &product_id);
  if (family_filter != 0 && family_filter != family_id) return false;
  if (product_filter != 0 && product_filter != product_id) return false;
  return true;
}

// Every block under the range is listed and lies inside the file, so that a
// write can land nowhere but in the subfile's own blocks.
bool blocks_present(const InputFile *file, uint32_t slot, uint64_t offset, uint64_t length) {
  if (length == 0) return true;
  uint64_t first = offset / file->block_size, last = (offset + length - 1) / file->block_size;
  for (uint64_t index = first; index <= last; ++index) {
    uint32_t block;
    if (!block_of(file, slot, index, &block) || file->slots[slot + index / 240].entry[0] == 0 ||
        !block_in_data_area(file, block) || block >= file->file_blocks)
      return false;
  }
  return true;
}

// Decides for one map whether its labels can be converted; prints the
// refusal otherwise.
bool take_section(const InputFile *file, const MapRecord *map, LabelSection *section) {
  const LblInfo *lbl = map->lbl;
  const uint8_t *h = lbl->header;
  uint32_t coding = lbl->bytes_read > 0x1E ? h[0x1E] : 0;
  if (coding != kEightBitLabels) {
    say("  Map %s label format not supported.\n", "  Mapa %s nieobsługiwany format etykiety.\n", map->name);
    return false;
  }
  uint64_t offset = get_u32(h, lbl->bytes_read, 0x15);
  uint64_t length = get_u32(h, lbl->bytes_read, 0x19);
  uint64_t header_end = (uint64_t)lbl->header_offset + get_u16(h, lbl->bytes_read, 0);
  uint64_t size = lbl->subfile_size;
  // A section that starts in the headers would turn "GARMIN LBL" and its
  // neighbours into other text and leave the map unreadable.
  if (!(size > offset && offset + length <= size && offset >= header_end) ||
      !blocks_present(file, lbl->slot, offset, length)) {
    say("  Map %s unknown LBL structure.\n", "  Mapa %s nieznana struktura LBL.\n", map->name);
    return false;
  }
  if (!set_code_page(lbl->code_page)) {
    say("  Map %s codepage not supported.\n", "  Mapa %s nieobsługiwana strona kodowa.\n", map->name);
    return false;
  }
  *section = LabelSection{map, lbl->slot, offset, length, lbl->code_page};
  return true;
}

// Reads the section piece by piece; with `convert` set, converts each piece
// and writes back the pieces that changed, moving *checksum so that the
// file's byte sum stays the same.
bool run_section(InputFile *file, const LabelSection &section, uint8_t mode, bool convert, uint8_t *buffer,
                 uint8_t *original, Checksum *checksum) {
  bool in_word = false;
  for (uint64_t done = 0; done < section.length;) {
    size_t piece = (size_t)std::min<uint64_t>(PLAN_MAX_CHUNK, section.length - done);
    if (!read_subfile(file, buffer, section.slot, section.offset + done, piece)) return false;
    if (convert) {
      memcpy(original, buffer, piece);
      convert_case_piece(mode, buffer, piece, &in_word);
      if (memcmp(original, buffer, piece) != 0) {
        if (!write_subfile(file, buffer, section.slot, section.offset + done, piece)) return false;
        move_checksum(checksum, file, original, buffer, piece);
      }
    }
    done += piece;
  }
  return true;
}

}  // namespace

void convert_case_piece(uint8_t mode, uint8_t *buffer, size_t length, bool *in_word) {
  bool word = *in_word;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = buffer[i];
    if (mode == LABEL_CASE_UPPER) {
      buffer[i] = cp_to_upper(c);
    } else if (mode == LABEL_CASE_LOWER) {
      buffer[i] = cp_to_lower(c);
    } else if (mode == LABEL_CASE_WORDS) {
      bool letter_or_digit = cp_is_alnum(c);
      if (letter_or_digit) buffer[i] = word ? cp_to_lower(c) : cp_to_upper(c);
      word = letter_or_digit;
    }
  }
  *in_word = word;
}

int convert_case(uint8_t mode, uint8_t *buffer, size_t length, unsigned code_page) {
  unsigned saved = save_code_page();
  if (!set_code_page(code_page)) return 0;
  bool in_word = false;
  convert_case_piece(mode, buffer, length, &in_word);
  restore_code_page(saved);
  return 1;
}

int change_label_case(InputFile *file, uint8_t mode) {
  if (file->kind != KIND_NONE || file->header == nullptr || file->map_order == nullptr) return 1;
  unsigned saved = save_code_page();

  // Every map is judged first, so that refusals and unsuitable structures
  // are known before the first byte is written.
  LabelSection *sections = (LabelSection *)allocate(sizeof(LabelSection) * file->map_count + 16);
  if (sections == nullptr) return 0;
  uint32_t count = 0;
  for (uint32_t m = 0; m < file->map_count; ++m) {
    const MapRecord *map = file->map_order[m];
    if (map == nullptr || map->tre == nullptr || map->lbl == nullptr) continue;
    if (!map_passes_filter(map)) continue;
    if (take_section(file, map, &sections[count])) ++count;
  }
  restore_code_page(saved);
  if (count == 0) {
    release(sections);
    return 1;
  }

  uint8_t *buffer = (uint8_t *)allocate(PLAN_MAX_CHUNK + 4096);
  uint8_t *original = buffer != nullptr ? (uint8_t *)allocate(PLAN_MAX_CHUNK + 4096) : nullptr;
  if (original == nullptr || !open_for_update(file)) {
    release(buffer);
    release(original);
    release(sections);
    return 0;
  }
  Checksum checksum = load_checksum(file);
  bool ok = true;
  // Everything is read once before anything is written: a file that cannot
  // be read all through stays as it was.
  for (uint32_t i = 0; i < count && ok; ++i) ok = run_section(file, sections[i], mode, false, buffer, original, nullptr);
  for (uint32_t i = 0; i < count && ok; ++i) {
    set_code_page(sections[i].code_page);
    ok = run_section(file, sections[i], mode, true, buffer, original, &checksum);
    if (ok && g_options.verbose)
      say("  Map %s labels modified.\n", "  Mapa %s zmodyfikowane etykiety.\n", sections[i].map->name);
  }
  // The checksum follows whatever was written, also after a failure, so the
  // byte sum of the file stays right for the maps already converted.
  if (!write_checksum(file, checksum)) ok = false;
  ok = finish_update(file, ok);
  restore_code_page(saved);
  release(buffer);
  release(original);
  release(sections);
  return ok ? 1 : 0;
}
