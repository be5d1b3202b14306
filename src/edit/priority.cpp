// Priority and transparency (-p, -t, -n) and the mapset name (-m).
//
// TRE header bytes changed (offsets within the TRE header, which for an NT
// map lies inside its GMP subfile):
//   3F u8 flags, bit 1 (value 2) transparent   40 u8 display priority
// The seven bytes 3F..45 are the unit written.
//
// Mapset name: 20 bytes at container header 0x49 and 30 at 0x65, blank
// padded; and the first 'V' record of MAPSOURC.MPS: 'V', u16 n, name, 0, 0.
#include <algorithm>
#include <cstring>
#include <vector>

#include "edit/edit_common.h"
#include "edit/write_changes.h"
#include "io/bytes.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"

namespace {

constexpr uint32_t kFlags = 0x3F;
constexpr uint32_t kPriority = 0x40;
// Every caller first requires the TRE header read into memory to reach kFlags + kUnit = 0x46
// bytes, so the whole unit can be compared with and copied from tre->header.
constexpr uint32_t kUnit = 7;

// The seven bytes from 0x3F with the requests applied.
void apply_requests(const uint8_t *old_bytes, uint8_t *new_bytes, uint8_t priority, Transparency transparency) {
  // The old unit is copied first so the bytes after the priority and the other flag bits go back
  // unchanged; e.g. flags 0x03 with an opaque request become 0x03 & 0xFD = 0x01, and with a
  // transparent request stay 0x03.
  memcpy(new_bytes, old_bytes, kUnit);
  // PRIORITY_NOT_GIVEN leaves the priority byte, index 1 of the unit, as it was; a transparency
  // that is neither transparent nor opaque leaves bit 1 alone.
  if (priority != PRIORITY_NOT_GIVEN) new_bytes[kPriority - kFlags] = priority;
  if (transparency == Transparency::transparent) new_bytes[0] |= 0x02;
  if (transparency == Transparency::opaque) new_bytes[0] &= 0xFD;
}

// Prints from the unit passed in, which callers give as the new bytes, so the line shows the
// result: 'T' when bit 1 of the flags is set, otherwise 'N'.
void report_priority(bool verbose, const char *name, const uint8_t *bytes) {
  if (!verbose) return;
  say("  Map %s priority %2u %c\n", "  Mapa %s priorytet %2u %c\n", name, bytes[kPriority - kFlags],
      (bytes[0] & 0x02) != 0 ? 'T' : 'N');
}

// One map's planned change; all of them are gathered before anything is opened, so the file is
// opened for writing only when at least one unit really differs.
struct PriorityWrite {
  TreInfo *tre;
  const MapRecord *map;
  uint8_t bytes[kUnit];
};

}  // namespace

// Works in two passes over the container's maps: the first computes every new unit, the second
// writes only those that differ from the header in memory. Returns 1 when nothing needs writing or
// every write and the checksum succeed, 0 when opening, a write or the checksum fails.
int set_priority_transparency(InputFile *file, const EditSettings &settings, const EditRunState *run) {
  std::vector<PriorityWrite> writes;
  for (uint32_t i = 0; i < file->map_count; ++i) {
    MapRecord *map = file->map_order[i];
    TreInfo *tre = map->tre;
    // Maps without a TRE header, or with one read shorter than 0x46 bytes, are passed over.
    if (tre == nullptr || tre->bytes_read < kFlags + kUnit) continue;
    if (settings.filter_ids_given != IdsGiven::none) {
      uint32_t family_id, product_id;
      map_product_ids(map, &family_id, &product_id);
      if (!passes_family_filter(settings, family_id, product_id)) continue;
    }
    PriorityWrite write{tre, map, {}};
    apply_requests(tre->header + kFlags, write.bytes, settings.priority, settings.transparency);
    writes.push_back(write);
  }
  bool changes = false;
  for (const PriorityWrite &write : writes)
    if (memcmp(write.bytes, write.tre->header + kFlags, kUnit) != 0) changes = true;
  // Change lines are printed only for a file that is open for writing.
  if (changes && !open_for_update(file, run)) return 0;
  for (const PriorityWrite &write : writes) {
    char name[9];
    // The map name is eight bytes with no terminator, so it is copied into a nine-byte buffer for
    // printing.
    memcpy(name, write.map->name, 8);
    name[8] = 0;
    report_priority(settings.verbose, name, write.bytes);
  }
  // With no differences the file was never opened and nothing is written, yet the verbose lines
  // above were still printed.
  if (!changes) return 1;
  // One checksum is loaded, moved once per unit written and stored once after the last write.
  Checksum checksum = load_checksum(file);
  for (PriorityWrite &write : writes) {
    TreInfo *tre = write.tre;
    if (memcmp(write.bytes, tre->header + kFlags, kUnit) == 0) continue;
    // The offset is within the subfile held in the TRE's slot: the header's own offset plus 0x3F.
    if (!write_subfile(file, write.bytes, tre->slot, (uint64_t)tre->header_offset + kFlags, kUnit)) {
      finish_update(file, false, run);
      return 0;
    }
    // The checksum moves from the old bytes, still in tre->header, to the new ones, so this must
    // come before the memcpy that overwrites them.
    move_checksum(&checksum, file, tre->header + kFlags, write.bytes, kUnit);
    memcpy(tre->header + kFlags, write.bytes, kUnit);
  }
  // finish_update receives the checksum write's result, so a failed checksum makes the whole
  // update count as failed.
  bool written = finish_update(file, write_checksum(file, checksum), run);
  return written ? 1 : 0;
}

// Same change for a separate TRE file: one unit written at its file position, with no checksum
// step. The header in memory changes only after finish_update succeeds, so a failed write leaves
// it matching the old file.
int set_priority_transparency_file(InputFile *file, const EditSettings &settings, const EditRunState *run) {
  TreInfo *tre = file->separate.tre;
  if (tre == nullptr || tre->bytes_read < kFlags + kUnit) return 1;
  uint8_t bytes[kUnit];
  apply_requests(tre->header + kFlags, bytes, settings.priority, settings.transparency);
  bool changes = memcmp(bytes, tre->header + kFlags, kUnit) != 0;
  if (changes && !open_for_update(file, run)) return 0;
  report_priority(settings.verbose, file->name, bytes);
  if (!changes) return 1;
  bool written = finish_update(file, write_at(file, bytes, (uint64_t)tre->header_offset + kFlags, kUnit), run);
  if (!written) return 0;
  memcpy(tre->header + kFlags, bytes, kUnit);
  return 1;
}

namespace {

// Longest name written: the MPS record takes up to 50 bytes and the container header splits 50
// into 20 + 30.
constexpr size_t kNameLength = 50;

// Where the byte after the MPS data lies in the file: inside its last
// block, which has room left (the caller checked the tail is not empty).
bool position_after_data(const InputFile *file, const Subfile &subfile, uint64_t *position) {
  uint32_t size = subfile.size;
  uint32_t block_size = file->block_size;
  if (size == 0 || block_size == 0) return false;
  uint32_t block;
  if (!block_of(file, subfile.first_slot, (size - 1) / block_size, &block)) return false;
  *position = (uint64_t)block * block_size + size % block_size;
  return true;
}

}  // namespace

// Rewrites the name in the first 'V' record, moving later records when the record grows or
// shrinks, within the spare bytes (tail) after the data in the MPS subfile's last block. Returns 1
// also when there is no MPS, no 'V' record or no room; 0 when the file cannot be positioned,
// opened or written.
int write_mapset_name_mps(InputFile *file, const char *name, const EditRunState *run) {
  if (file->mps == nullptr || file->mps_records == nullptr) return 1;
  MpsRecord *record = nullptr;
  for (uint32_t i = 0; i < file->mps_record_count && record == nullptr; ++i)
    if (file->mps_records[i].type == 'V') record = &file->mps_records[i];
  if (record == nullptr) return 1;

  MapRecord *mps_map = file->map_order[file->mps_map_index];
  Subfile &subfile = file->subfiles[mps_map->first_subfile];
  uint32_t size = file->mps_size, tail = file->mps_tail_length;
  uint32_t in_last_block = size % file->block_size;
  uint32_t length = (uint32_t)std::min(strlen(name), kNameLength);
  // record->length counts the whole record, 'V' and u16 included; the new one is 1 + 2 + name + 2
  // bytes. Example: old record of 10 bytes and a 12-byte name give growth 7, which must fit in the
  // tail.
  int64_t growth = (int64_t)length + 5 - record->length;
  int64_t room_needed = growth;
  // A shrink that would leave the last block without a data byte is done in place below, so
  // room_needed then comes out at or below zero. Example: 6 bytes in the last block, growth -10: 6
  // - 10 < 1, room_needed = -5.
  if (growth < 0 && in_last_block + growth < 1) room_needed = 1 - (int64_t)in_last_block;
  if (room_needed > (int64_t)tail) {
    say("No place to insert mapset name, file %s.\n", "Brak miejsca w pliku %s na wstawienie nazwy mapsetu.\n",
        file->name);
    return 1;
  }

  uint32_t record_start = (uint32_t)(record->record - file->mps);
  uint32_t record_end = record_start + record->length;
  // A working copy of data and tail, so the in-memory MPS stays untouched until every write has
  // succeeded.
  std::vector<uint8_t> changed(file->mps, file->mps + size + tail);
  uint32_t new_size = size, write_end;
  if (in_last_block + growth < 1) {
    // Shrinking would empty the last block: the record keeps its length.
    memcpy(&changed[record_start + 3], name, length);
    // Growth is at most zero in this branch, so length is at most record->length - 5: blanks fill
    // the gap and the last two of them become the zero bytes.
    memset(&changed[record_start + 3 + length], ' ', record->length - 3 - length);
    changed[record_end - 2] = 0;
    changed[record_end - 1] = 0;
    growth = 0;
    write_end = record_end;
  } else {
    // Records after this one slide by growth, left or right; the copy holds size + tail bytes and
    // growth was checked not to exceed the tail.
    memmove(&changed[record_end + growth], &changed[record_end], size - record_end);
    memcpy(&changed[record_start + 3], name, length);
    changed[record_start + 3 + length] = 0;
    changed[record_start + 4 + length] = 0;
    // n counts the name and its two zero bytes, so the record length read back later is n + 3.
    put_u16(changed.data(), record_start + 1, (uint16_t)(length + 2));
    new_size = (uint32_t)(size + growth);
    write_end = new_size;
  }

  Checksum checksum = load_checksum(file);
  // The checksum moves over the whole data and tail, and over the size field at byte 12 of the
  // subfile's first FAT entry.
  move_checksum(&checksum, file, file->mps, changed.data(), size + tail);
  uint8_t *entry = file->slots[subfile.first_slot].entry;
  uint8_t size_bytes[4];
  put_u32(size_bytes, 0, new_size);
  move_checksum(&checksum, file, entry + 12, size_bytes, 4);
  uint64_t after_data = 0;
  if (new_size > size && !position_after_data(file, subfile, &after_data)) {
    report_seek_error(file->name);
    return 0;
  }

  // The records first, then the size that covers them, then the checksum.
  if (!open_for_update(file, run)) return 0;
  // Bytes up to the old size go through the subfile's blocks; bytes past it go straight to the
  // position found above; the size field is written only when it changed.
  uint32_t inside = std::min(write_end, size);
  bool written = write_subfile(file, &changed[record_start], subfile.first_slot, record_start, inside - record_start) &&
                 (write_end <= size || write_at(file, &changed[size], after_data, write_end - size)) &&
                 (new_size == size ||
                  write_at(file, size_bytes, (uint64_t)file->slots[subfile.first_slot].entry_offset + 12, 4));
  if (!written) {
    finish_update(file, false, run);
    return 0;
  }

  // The picture in memory follows the file before the checksum is written.
  memcpy(entry + 12, size_bytes, 4);
  memcpy(file->mps, changed.data(), size + tail);
  // Records stored after the 'V' record shift by growth; the MPS buffer itself stays in place,
  // since the new bytes are copied into it.
  for (MpsRecord *later = record + 1; later < file->mps_records + file->mps_record_count; ++later)
    later->record += growth;
  // Read back from the stored u16: name + 5 after a rewrite, the old length after in-place
  // padding.
  record->length = get_u16(file->mps, new_size, record_start + 1) + 3;
  file->mps_size = new_size;
  // The tail loses what the data gained; growth is zero after in-place padding.
  file->mps_tail_length = (uint32_t)(tail - growth);
  mps_map->total_size = mps_map->total_size - subfile.size + new_size;
  subfile.size = subfile.fat_size = new_size;
  written = finish_update(file, write_checksum(file, checksum), run);
  if (!written) return 0;

  say("File %s write mapset name [%.50s] into MPS subfile.\n",
      "Plik %s zapis nazwy mapsetu [%.50s] w podzbiorze MPS.\n", file->name, name);
  return 1;
}

// Writes the name blank padded to 50 bytes, the first 20 at 0x49 and the other 30 at 0x65.
// Example: a 25-byte name puts 20 bytes at 0x49 and its last 5 plus 25 blanks at 0x65.
int write_mapset_name_header(InputFile *file, const char *name, const EditRunState *run) {
  char field[kNameLength];
  size_t length = std::min(strlen(name), kNameLength);
  memset(field, ' ', sizeof field);
  memcpy(field, name, length);
  uint8_t *header = file->header;
  Checksum checksum = load_checksum(file);
  move_checksum(&checksum, file, header + 0x49, (const uint8_t *)field, 20);
  move_checksum(&checksum, file, header + 0x65, (const uint8_t *)field + 20, 30);

  if (!open_for_update(file, run)) return 0;
  bool written = write_at(file, field, 0x49, 20) && write_at(file, field + 20, 0x65, 30);
  // The header in memory and the checksum change only after both writes succeeded.
  if (written) {
    memcpy(header + 0x49, field, 20);
    memcpy(header + 0x65, field + 20, 30);
    written = write_checksum(file, checksum);
  }
  written = finish_update(file, written, run);
  if (!written) return 0;
  say("File %s write mapset name [%.50s] into header.\n", "Plik %s zapis nazwy mapsetu [%.50s] w nagłówku.\n",
      file->name, name);
  return 1;
}
