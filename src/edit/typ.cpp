/*
 * Replaces a container's TYP subfile with the bytes of a separate TYP file, and rewrites the code
 * page, Family ID and Product ID of TYP data. fit_subfile_blocks plans the new FAT entries and
 * block list in a SubfileFit without touching the file; replace_typ_in_container then stamps a
 * header copy, lets keep_byte_sum set its checksum byte, and writes data blocks, entries and
 * header in that order. Only after finish_update succeeds does commit_fit bring the in-memory FAT,
 * slots and subfile up to date. replace_typ_everywhere reads the TYP file once and offers it to
 * every container holding a TYP of the same IDs, while correct_typ reads every target before its
 * first write.
 */
#include "edit/typ.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "img/dates.h"
#include "io/bytes.h"
#include "edit/edit_common.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"

namespace {

// A FAT entry is 512 bytes: a 32-byte head, then 240 u16 block numbers (32 + 2 * 240 = 512).
constexpr uint32_t kEntrySize = 512;
constexpr uint32_t kSlotsPerEntry = 240;
// 0xFFFF marks an empty block slot, so 65534 is the highest block a list can hold.
constexpr uint32_t kLastBlock = 65534;

// Rounds up; e.g. 1000 bytes in 512-byte blocks gives 2. unit must be nonzero.
uint32_t ceil_div(uint64_t value, uint64_t unit) { return (uint32_t)((value + unit - 1) / unit); }

// The header byte of an entry that is not held in memory: beyond the kept
// FAT every entry is free.
uint8_t entry_flag(const InputFile *file, uint32_t offset) {
  return offset < file->header_buffer_length ? file->header[offset] : 0;
}

// Marks every block listed by an entry in use, the header's own included.
void mark_used_blocks(const InputFile *file, std::vector<uint8_t> &used) {
  // Entries whose first byte is 0 are free and skipped. Bit (block & 7) of byte block >> 3 is set;
  // e.g. block 21 sets bit 5 of byte 2.
  for (uint64_t at = file->header_entry; at + kEntrySize <= file->header_buffer_length; at += kEntrySize) {
    const uint8_t *entry = file->header + at;
    if (entry[0] == 0) continue;
    for (uint32_t i = 0; i < kSlotsPerEntry; ++i) {
      uint16_t block = get_u16(entry, kEntrySize, 32 + 2 * i);
      if (block != 0xFFFF) used[block >> 3] |= (uint8_t)(1u << (block & 7));
    }
  }
}

// Slot numbers kept in the model follow a slot moved from `from` to `to`.
uint32_t moved_slot(uint32_t s, uint32_t from, uint32_t to) {
  // Mirrors taking the slot out and inserting it at `to`. Example from 2 to 5: 2 becomes 5 and
  // 3..5 become 2..4; from 5 to 2: 5 becomes 2 and 2..4 become 3..5.
  if (s == from) return to;
  if (from < to && s > from && s <= to) return s - 1;
  if (to < from && s >= to && s < from) return s + 1;
  return s;
}

// Moves one slot within the array, then passes every slot number held by subfiles, their TRE, LBL,
// DEM and data parts and the name index through moved_slot so each still names the same entry.
void move_slot(InputFile *file, uint32_t from, uint32_t to) {
  if (from == to) return;
  FatSlot moving = file->slots[from];
  if (from < to)
    memmove(file->slots + from, file->slots + from + 1, sizeof(FatSlot) * (to - from));
  else
    memmove(file->slots + to + 1, file->slots + to, sizeof(FatSlot) * (from - to));
  file->slots[to] = moving;
  for (uint32_t i = 0; i < file->subfile_count; ++i) {
    Subfile &s = file->subfiles[i];
    s.first_slot = moved_slot(s.first_slot, from, to);
    if (s.tre != nullptr) s.tre->slot = moved_slot(s.tre->slot, from, to);
    if (s.lbl != nullptr) s.lbl->slot = moved_slot(s.lbl->slot, from, to);
    if (s.dem != nullptr) s.dem->slot = moved_slot(s.dem->slot, from, to);
    if (s.data != nullptr) s.data->slot = moved_slot(s.data->slot, from, to);
  }
  for (uint32_t i = 0; i < file->name_count; ++i)
    file->name_index[i].slot = moved_slot(file->name_index[i].slot, from, to);
}

// Slots point into the header buffer; after it moved they follow it.
void repoint_slots(FatSlot *slots, uint32_t count, const std::vector<size_t> &first_offsets, uint8_t *header) {
  // realloc may move the buffer, so both pointers are rebuilt from offsets: entry from the slot's
  // own entry_offset, first_entry from the offsets saved beforehand.
  for (uint32_t i = 0; i < count; ++i) {
    slots[i].entry = header + slots[i].entry_offset;
    slots[i].first_entry = header + first_offsets[i];
  }
}

// Makes the in-memory FAT reach `end` bytes, with a slot for each entry
// added; false when memory runs out.
bool extend_fat_in_memory(InputFile *file, uint32_t end, const Subfile *owner) {
  if (end <= file->header_buffer_length) return true;
  // Counts whole entries between the current length and end; e.g. 1024 bytes more gives two added
  // slots.
  uint32_t added = (end - file->header_buffer_length) / kEntrySize;
  std::vector<size_t> first_offsets(file->slot_count);
  // first_entry pointers become offsets before realloc can invalidate them.
  for (uint32_t i = 0; i < file->slot_count; ++i) first_offsets[i] = file->slots[i].first_entry - file->header;
  // 4096 spare bytes are kept past end and zeroed below together with the new part.
  uint8_t *header = (uint8_t *)realloc(file->header, (size_t)end + 4096);
  if (header == nullptr) {
    say("Out of memeory.\n", "Brak pamieci operacyjnej.\n");
    return false;
  }
  file->header = header;
  repoint_slots(file->slots, file->slot_count, first_offsets, header);
  FatSlot *slots = (FatSlot *)realloc(file->slots, sizeof(FatSlot) * (file->slot_count + added));
  if (slots == nullptr) {
    say("Out of memeory.\n", "Brak pamieci operacyjnej.\n");
    return false;
  }
  memset(header + file->header_buffer_length, 0, end + 4096 - file->header_buffer_length);
  const FatSlot &first = slots[owner->first_slot];
  // Each added slot covers one new entry, takes the group of the owner's first slot and points its
  // first entry at the owner's entry.
  for (uint32_t k = 0; k < added; ++k) {
    uint32_t offset = file->header_buffer_length + k * kEntrySize;
    slots[file->slot_count + k] = FatSlot{offset, first.group, -1, header + offset, header + owner->entry_offset, owner->entry_offset};
  }
  file->slots = slots;
  file->slot_count += added;
  file->header_buffer_length = end;
  file->fat_end = std::max(file->fat_end, end);
  return true;
}

// Linear search by entry offset; -1 when no slot holds it.
int64_t slot_with_offset(const InputFile *file, uint32_t offset) {
  for (uint32_t i = 0; i < file->slot_count; ++i)
    if (file->slots[i].entry_offset == offset) return i;
  return -1;
}

// Writes the subfile's new bytes block by block, each block filled up with
// zeros so that a container that grows ends on a whole block.
bool write_blocks(InputFile *file, const SubfileFit &fit, const uint8_t *bytes, uint32_t size) {
  // Block i of the data goes to block number fit.blocks[i], at byte blocks[i] * b. Example: size
  // 1000, b 512: the second block gets 488 data bytes and 24 zeros.
  uint32_t b = file->block_size;
  uint8_t *block = (uint8_t *)allocate(b);
  if (block == nullptr) return false;
  bool ok = true;
  for (uint32_t i = 0; i < fit.block_count && ok; ++i) {
    uint64_t at = (uint64_t)i * b;
    uint32_t piece = (uint32_t)std::min<uint64_t>(b, size - at);
    memcpy(block, bytes + at, piece);
    memset(block + piece, 0, b - piece);
    ok = write_at(file, block, (uint64_t)fit.blocks[i] * b, b);
  }
  release(block);
  return ok;
}

// The old bytes of [position, position + count) as read_at gives them;
// bytes past the end of the file count as stored zeros.
bool read_old_bytes(InputFile *file, uint8_t *buffer, uint64_t position, uint32_t count) {
  // Only the part inside the file is read; the rest is filled with the xor_key byte. Example: file
  // size 1000, position 900, count 512: 100 bytes read, 412 filled.
  uint32_t present = position >= file->file_size ? 0 : (uint32_t)std::min<uint64_t>(count, file->file_size - position);
  memset(buffer + present, (uint8_t)file->xor_key, count - present);
  return present == 0 || read_at(file, buffer, position, present);
}

// Sets the checksum byte of the new header so that the file's byte sum stays
// what it was over everything the replacement writes.
bool keep_byte_sum(InputFile *file, const SubfileFit &fit, const uint8_t *bytes, uint32_t size, uint8_t *header) {
  uint32_t b = file->block_size;
  // old_bytes holds a 512-byte entry as well as a block, hence the larger of the two.
  std::vector<uint8_t> old_bytes(std::max<uint32_t>(b, kEntrySize)), new_bytes(b);
  Checksum checksum = load_checksum(file);
  // Each data block counts as its old file contents replaced by the zero-padded new block, the
  // same bytes write_blocks writes.
  for (uint32_t i = 0; i < fit.block_count; ++i) {
    uint64_t at = (uint64_t)i * b;
    uint32_t piece = (uint32_t)std::min<uint64_t>(b, size - at);
    memcpy(new_bytes.data(), bytes + at, piece);
    memset(new_bytes.data() + piece, 0, b - piece);
    if (!read_old_bytes(file, old_bytes.data(), (uint64_t)fit.blocks[i] * b, b)) return false;
    move_checksum(&checksum, file, old_bytes.data(), new_bytes.data(), b);
  }
  // Then each FAT entry, old and added, as the fit will write it.
  for (uint32_t k = 0; k < fit.entry_count; ++k) {
    if (!read_old_bytes(file, old_bytes.data(), fit.entry_offsets[k], kEntrySize)) return false;
    move_checksum(&checksum, file, old_bytes.data(), fit.entries + (size_t)k * kEntrySize, kEntrySize);
  }
  // All 512 header bytes but 0x0F, which is then set so the sum comes out as it was.
  move_checksum(&checksum, file, file->header, header, 0x0F);
  move_checksum(&checksum, file, file->header + 0x10, header + 0x10, 512 - 0x10);
  header[0x0F] = checksum_value(checksum, file);
  return true;
}

// After the writes: the model takes the new FAT, header, name and size.
bool commit_fit(InputFile *file, Subfile *subfile, const SubfileFit &fit, const uint8_t *header512,
                const char *name, uint32_t size, const uint8_t *bytes) {
  uint32_t end = 0;
  // end is the end of the furthest entry in the fit, so the in-memory FAT can be extended to hold
  // the added entries.
  for (uint32_t k = 0; k < fit.entry_count; ++k) end = std::max(end, fit.entry_offsets[k] + kEntrySize);
  if (!extend_fat_in_memory(file, end, subfile)) return false;
  for (uint32_t k = 0; k < fit.entry_count; ++k) {
    memcpy(file->header + fit.entry_offsets[k], fit.entries + (size_t)k * kEntrySize, kEntrySize);
    // Old entries already have slots in place; each added entry's slot, found by its offset, is
    // moved to just after the subfile's earlier slots so they stay consecutive from first_slot.
    if (k < fit.old_entries) continue;
    int64_t at = slot_with_offset(file, fit.entry_offsets[k]);
    if (at < 0) continue;
    move_slot(file, (uint32_t)at, subfile->first_slot + k);
    FatSlot &added = file->slots[subfile->first_slot + k];
    added.group = file->slots[subfile->first_slot].group;
    added.first_entry = file->slots[subfile->first_slot].entry;
  }
  // The header copy already carries the date, block count and checksum byte that were written.
  memcpy(file->header, header512, 512);
  // file_blocks and file_size only grow; a shrinking subfile does not shorten the file.
  file->file_blocks = std::max(file->file_blocks, fit.file_blocks);
  file->file_size = std::max<uint64_t>(file->file_size, (uint64_t)fit.file_blocks * file->block_size);
  memcpy(subfile->name, name, 8);
  subfile->size = subfile->fat_size = size;
  DataInfo *data = subfile->data;
  // The cached data header is refilled from the new bytes, zero padded when they are shorter, and
  // the code page re-read from 0x15.
  if (data != nullptr) {
    data->subfile_size = size;
    data->bytes_read = std::min<uint32_t>(size, sizeof data->header);
    memset(data->header, 0, sizeof data->header);
    memcpy(data->header, bytes, data->bytes_read);
    data->code_page = get_u16(data->header, data->bytes_read, 0x15);
  }
  if (subfile->map != nullptr) memcpy(subfile->map->name, name, 8);
  return true;
}

// True when another subfile has these eight name bytes and the same three bytes after the name as
// this one.
bool other_subfile_named(const InputFile *file, const Subfile *subfile, const char *name) {
  for (uint32_t i = 0; i < file->subfile_count; ++i) {
    const Subfile &other = file->subfiles[i];
    if (&other != subfile && memcmp(other.name, name, 8) == 0 && memcmp(other.name + 8, subfile->name + 8, 3) == 0)
      return true;
  }
  return false;
}

}  // namespace

// Frees the three arrays and resets every field, leaving an empty fit.
void release_subfile_fit(SubfileFit *fit) {
  release(fit->entry_offsets);
  release(fit->entries);
  release(fit->blocks);
  *fit = SubfileFit{};
}

// Returns FIT_NO_PLACE for a zero block size, FAT problems, a zero size, more than 65535 blocks, a
// subfile without entries or with entries past the slot array, or no free entries or blocks;
// FIT_FAILED when allocation fails; FIT_DONE with the plan filled in.
int fit_subfile_blocks(InputFile *file, Subfile *subfile, uint32_t new_size, const char *name, SubfileFit *fit) {
  *fit = SubfileFit{};
  uint32_t b = file->block_size;
  if (b == 0 || subfile->fat_problems != 0 || new_size == 0) return FIT_NO_PLACE;
  // Example: b 512, new size 200000 gives 391 blocks and 2 entries; an old size of 50000 gives 98
  // blocks and 1 entry, so count is 2.
  uint32_t new_blocks = ceil_div(new_size, b), old_blocks = ceil_div(subfile->fat_size, b);
  uint32_t new_entries = ceil_div(new_blocks, kSlotsPerEntry), old_entries = ceil_div(old_blocks, kSlotsPerEntry);
  if (new_blocks > kLastBlock + 1 || old_entries == 0 || subfile->first_slot + old_entries > file->slot_count)
    return FIT_NO_PLACE;
  uint32_t count = std::max(new_entries, old_entries);

  // The entries that a longer list needs stand right after the last one.
  uint32_t last_offset = file->slots[subfile->first_slot + old_entries - 1].entry_offset;
  // Runs new_entries - old_entries times; each added entry must lie within header_length and be
  // free, its first byte 0 or beyond the entries held in memory.
  for (uint32_t k = 1; k + old_entries <= new_entries; ++k) {
    uint64_t offset = last_offset + (uint64_t)k * kEntrySize;
    if (offset + kEntrySize > file->header_length || entry_flag(file, (uint32_t)offset) != 0) return FIT_NO_PLACE;
  }

  fit->entry_offsets = (uint32_t *)allocate(sizeof(uint32_t) * count);
  fit->entries = (uint8_t *)allocate((size_t)kEntrySize * count);
  // One spare u16 beyond the longer of the two lists.
  fit->blocks = (uint16_t *)allocate(sizeof(uint16_t) * (std::max(new_blocks, old_blocks) + 1));
  if (fit->entry_offsets == nullptr || fit->entries == nullptr || fit->blocks == nullptr) {
    release_subfile_fit(fit);
    return FIT_FAILED;
  }
  fit->old_entries = old_entries;
  fit->new_entries = new_entries;
  fit->entry_count = count;
  fit->block_count = new_blocks;
  fit->file_blocks = file->file_blocks;
  // The u16 at header 0x63, raised below when the file grows.
  fit->header_blocks = get_u16(file->header, 512, 0x63);

  const uint8_t *first = file->slots[subfile->first_slot].entry;
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t *entry = fit->entries + (size_t)k * kEntrySize;
    if (k < old_entries) {
      fit->entry_offsets[k] = file->slots[subfile->first_slot + k].entry_offset;
      memcpy(entry, file->slots[subfile->first_slot + k].entry, kEntrySize);
    } else {
      // An added entry copies the 32-byte head of the subfile's first entry, gets empty block
      // slots, a zero size at byte 12 (only the first entry keeps the size, set at the end) and
      // byte 0x11 set to k.
      fit->entry_offsets[k] = last_offset + (k - old_entries + 1) * kEntrySize;
      memcpy(entry, first, 32);
      memset(entry + 32, 0xFF, kEntrySize - 32);
      put_u32(entry, 12, 0);
      entry[0x11] = (uint8_t)k;
    }
  }
  // The first min(old, new) blocks reuse the old list in order, read from the copied entries.
  for (uint32_t i = 0; i < old_blocks && i < new_blocks; ++i) {
    fit->blocks[i] = get_u16(fit->entries + (size_t)(i / kSlotsPerEntry) * kEntrySize, kEntrySize,
                             32 + 2 * (i % kSlotsPerEntry));
    // An old list that reaches into the header or FAT is no place for data.
    if (!block_in_data_area(file, fit->blocks[i])) {
      release_subfile_fit(fit);
      return FIT_NO_PLACE;
    }
  }

  // Extra blocks are the lowest free ones from block_search_start; candidate only rises, so no
  // block is picked twice and the last pick is the highest.
  if (new_blocks > old_blocks) {
    std::vector<uint8_t> used(65536 / 8, 0);
    mark_used_blocks(file, used);
    uint32_t candidate = file->block_search_start;
    for (uint32_t i = old_blocks; i < new_blocks; ++i) {
      while (candidate <= kLastBlock && (used[candidate >> 3] & (1u << (candidate & 7))) != 0) ++candidate;
      if (candidate > kLastBlock) {
        release_subfile_fit(fit);
        return FIT_NO_PLACE;
      }
      fit->blocks[i] = (uint16_t)candidate++;
    }
    // If that highest block lies past the file's end, the file's block count and the header's 0x63
    // count grow to cover it.
    uint32_t end = fit->blocks[new_blocks - 1] + 1u;
    if (end > fit->file_blocks) {
      fit->file_blocks = end;
      if (fit->header_blocks < end) fit->header_blocks = (uint16_t)end;
    }
  }

  // Block slots: the new list, then 0xFFFF; entries no longer needed are freed.
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t *entry = fit->entries + (size_t)k * kEntrySize;
    // Entries beyond the new count get a zero head, whose first byte 0 marks them free, and empty
    // slots.
    if (k >= new_entries) {
      memset(entry, 0, 32);
      memset(entry + 32, 0xFF, kEntrySize - 32);
      continue;
    }
    for (uint32_t i = 0; i < kSlotsPerEntry; ++i) {
      uint32_t index = k * kSlotsPerEntry + i;
      put_u16(entry, 32 + 2 * i, index < new_blocks ? fit->blocks[index] : 0xFFFF);
    }
    // Every used entry carries the new name in bytes 1..8.
    memcpy(entry + 1, name, 8);
  }
  // The size lives in the first entry at byte 12.
  put_u32(fit->entries, 12, new_size);
  return FIT_DONE;
}

// The container's TYP subfile of that Family and Product ID, or nullptr.
static Subfile *typ_subfile_of(InputFile *file, uint32_t family_id, uint32_t product_id) {
  for (uint32_t i = 0; i < file->subfile_count; ++i) {
    Subfile &s = file->subfiles[i];
    if (s.type == SubfileType::typ && s.data != nullptr && s.data->family_id == family_id &&
        s.data->product_id == product_id)
      return &s;
  }
  return nullptr;
}

// Returns 1 without change when no TYP of these IDs exists, another subfile already has the name,
// or no room was found; 0 when allocation, opening, reading or writing fails.
int replace_typ_in_container(InputFile *file, uint32_t family_id, uint32_t product_id, const char *name,
                             uint32_t size, const uint8_t *bytes, const EditRunState *run) {
  Subfile *subfile = typ_subfile_of(file, family_id, product_id);
  if (subfile == nullptr) return 1;
  // Two subfiles of one name would hide one of them from every reader.
  if (other_subfile_named(file, subfile, name)) {
    say("Map %s, subfile %.8s.TYP already exists, typ file not written.\n",
        "Mapa %s, podzbiór %.8s.TYP już istnieje, plik typ nie został wpisany.\n", file->name, name);
    return 1;
  }
  SubfileFit fit;
  int fitted = fit_subfile_blocks(file, subfile, size, name, &fit);
  if (fitted == FIT_FAILED) return 0;
  if (fitted == FIT_NO_PLACE) {
    say("Map %s, no place to write typ file.\n", "Mapa %s, brak miejsca do wpisanie pliku typ.\n", file->name);
    return 1;
  }
  if (!open_for_update(file, run)) {
    release_subfile_fit(&fit);
    return 0;
  }
  // The new header is built on a copy; file->header keeps the old bytes that keep_byte_sum
  // measures against.
  uint8_t header[512];
  memcpy(header, file->header, 512);
  put_header_date(header);
  put_u16(header, 0x63, fit.header_blocks);
  if (!keep_byte_sum(file, fit, bytes, size, header)) {
    finish_update(file, false, run);
    release_subfile_fit(&fit);
    return 0;
  }

  say("Map %s, writing typ file.\n", "Mapa %s, wpisanie pliku typ.\n", file->name);
  // Data first, into blocks the old FAT either owns or leaves unused; then
  // the entries, the first one (which holds the size) last; the header at
  // the end. An interrupted run leaves a container that still reads.
  bool ok = write_blocks(file, fit, bytes, size);
  // k counts down from entry_count - 1 to 0, so the first entry is written last.
  for (uint32_t k = fit.entry_count; k-- > 0 && ok;)
    ok = write_at(file, fit.entries + (size_t)k * kEntrySize, fit.entry_offsets[k], kEntrySize);
  if (ok) ok = write_at(file, header, 0, 512);
  ok = finish_update(file, ok, run);
  // The model changes only after finish_update reports success.
  if (ok) ok = commit_fit(file, subfile, fit, header, name, size, bytes);
  release_subfile_fit(&fit);
  return ok ? 1 : 0;
}

// Returns 1 when typ is not a TYP file with data or its IDs do not pass the filters.
int replace_typ_everywhere(InputFile *typ, InputFile *head, uint32_t family_id, uint32_t product_id,
                           const EditRunState *run) {
  if (typ->kind != MapKind::typ || typ->separate.data == nullptr) return 1;
  if (!id_matches(family_id, typ->family_id) || !id_matches(product_id, typ->product_id)) return 1;
  uint8_t *bytes = nullptr;
  int result = 1;
  bool family_found = false;
  // A container that fails does not stop the others: every file is processed.
  for (InputFile *file = head; file != nullptr; file = file->next) {
    // Only containers read successfully with a header are candidates, and files that named_before
    // reports are skipped.
    if (file->kind != MapKind::none || file->header == nullptr || file->status != InputStatus::read) continue;
    if (named_before(file, head)) continue;
    // Containers are matched on the TYP file's own IDs, not the filter values.
    if (typ_subfile_of(file, typ->family_id, typ->product_id) == nullptr) continue;
    family_found = true;
    // The TYP file is read only once, when the first matching container is found, into a buffer
    // 256 bytes larger than its data.
    if (bytes == nullptr) {
      bytes = (uint8_t *)allocate((size_t)typ->data_size + 256);
      if (bytes == nullptr) return 0;
      bool read = open_input(typ, "rb") && read_at(typ, bytes, 0, typ->data_size);
      close_input(typ);
      if (!read) {
        release(bytes);
        return 0;
      }
    }
    // A failure sets the result to 0 but the loop goes on.
    if (!replace_typ_in_container(file, typ->family_id, typ->product_id, typ->separate.name, typ->data_size, bytes,
                                  run))
      result = 0;
  }
  release(bytes);
  // Otherwise the run would end without a word of the file it was given.
  if (!family_found) {
    say("\n== Warning: no map file holds a TYP subfile of FID %u, PID %u, file %s.\n== no changes made.\n\n",
        "\n== Ostrzeżenie: żaden plik mapy nie zawiera podzbioru TYP o FID %u, PID %u, plik %s.\n== zmiana nie "
        "wykonana.\n\n",
        typ->family_id, typ->product_id, typ->name);
    ++g_warning_count;
  }
  return result;
}

namespace {

// Bytes 0..1 mirror the code page at 0x15, bytes 2..5 the Family ID and Product ID at 0x2F; slot
// is used by read_subfile and write_subfile, and is 0 for a separate file.
struct TypTarget {
  DataInfo *data;
  uint32_t slot;
  uint8_t old_bytes[6];  // code page, then Family ID and Product ID
  uint8_t new_bytes[6];
};

void print_correction(const InputFile *file, const uint8_t *values) {
  say("TYP correction: file %s, FID %u, PID %u, CP %u\n", "Korekta TYP: plik %s, FID %u, PID %u, CP %u\n",
      file->name, get_u16(values, 6, 2), get_u16(values, 6, 4), get_u16(values, 6, 0));
}

// The new code page, Family ID and Product ID bytes from the current ones.
void corrected(const TypCorrection *request, TypTarget *target) {
  // Parts not requested keep their current bytes; requested values are cut to 16 bits.
  memcpy(target->new_bytes, target->old_bytes, 6);
  if (request->parts & TYP_CODE_PAGE_GIVEN) put_u16(target->new_bytes, 0, (uint16_t)request->code_page);
  if (request->parts & TYP_FAMILY_GIVEN) put_u16(target->new_bytes, 2, (uint16_t)request->family_id);
  if (request->parts & TYP_PRODUCT_GIVEN) put_u16(target->new_bytes, 4, (uint16_t)request->product_id);
}

void update_parsed(DataInfo *data, const uint8_t *values) {
  // The cached header is patched only where it was read far enough to hold the field: 0x17 for the
  // code page, 0x33 for the IDs.
  if (data->bytes_read >= 0x17) memcpy(data->header + 0x15, values, 2);
  if (data->bytes_read >= 0x33) memcpy(data->header + 0x2F, values + 2, 4);
  data->code_page = get_u16(values, 6, 0);
  data->family_id = get_u16(values, 6, 2);
  data->product_id = get_u16(values, 6, 4);
}

int correct_separate_typ(InputFile *file, const TypCorrection *request, uint32_t family_id, uint32_t product_id,
                         const EditRunState *run) {
  // Skipped, with 1, unless the file is a TYP file with data at least 0x33 bytes long and its IDs
  // pass the filters.
  if (file->kind != MapKind::typ || file->separate.data == nullptr || file->data_size < 0x33) return 1;
  if (!id_matches(family_id, file->family_id) || !id_matches(product_id, file->product_id)) return 1;
  TypTarget target{file->separate.data, 0, {}, {}};
  if (!open_for_update(file, run)) return 0;
  // The current values are read from the file itself after opening, not taken from memory.
  bool ok = read_at(file, target.old_bytes, 0x15, 2) && read_at(file, target.old_bytes + 2, 0x2F, 4);
  corrected(request, &target);
  if (ok && (request->parts & TYP_CODE_PAGE_GIVEN)) ok = write_at(file, target.new_bytes, 0x15, 2);
  // Family and Product ID go together as four bytes; the one not requested is written back
  // unchanged.
  if (ok && (request->parts & (TYP_FAMILY_GIVEN | TYP_PRODUCT_GIVEN))) ok = write_at(file, target.new_bytes + 2, 0x2F, 4);
  ok = finish_update(file, ok, run);
  // The parsed values and the file's own fields change only after finish_update succeeded; no
  // checksum step applies to a separate file.
  if (!ok) return 0;
  update_parsed(target.data, target.new_bytes);
  file->family_id = target.data->family_id;
  file->product_id = target.data->product_id;
  file->code_page = target.data->code_page;
  print_correction(file, target.new_bytes);
  return 1;
}

}  // namespace

int correct_typ(InputFile *file, const TypCorrection *request, uint32_t family_id, uint32_t product_id,
                const EditRunState *run) {
  // A part given as zero does not count here, but it is still written when another part has a
  // nonzero value.
  bool any_value = (request->parts & TYP_FAMILY_GIVEN && request->family_id != 0) ||
                   (request->parts & TYP_PRODUCT_GIVEN && request->product_id != 0) ||
                   (request->parts & TYP_CODE_PAGE_GIVEN && request->code_page != 0);
  if (!any_value) return 1;
  if (file->kind != MapKind::none) return correct_separate_typ(file, request, family_id, product_id, run);
  if (file->header == nullptr || file->maps == nullptr) return 1;

  // Without a filter the container must hold exactly one eligible TYP subfile, otherwise a warning
  // and no change.
  bool filtered = family_id != ANY_ID || product_id != ANY_ID;
  std::vector<TypTarget> targets;
  for (uint32_t m = 0; m < file->map_count; ++m) {
    MapRecord &map = file->maps[m];
    if (map.kind != MapKind::typ || map.data == nullptr) continue;
    if (filtered && (!id_matches(family_id, map.data->family_id) || !id_matches(product_id, map.data->product_id)))
      continue;
    // Subfiles shorter than 0x33 bytes cannot hold both fields.
    if (map.data->subfile_size < 0x33) continue;
    targets.push_back(TypTarget{map.data, map.data->slot, {}, {}});
  }
  if (targets.empty()) return 1;
  if (!filtered && targets.size() > 1) {
    say("\n== Warning: multiple TYP subfile in file %s.\n== no changes made.\n\n",
        "\n== Ostrzeżenie: wiele podzbiorów TYP w pliku %s.\n== zmiana nie wyknona.\n\n", file->name);
    ++g_warning_count;
    return 1;
  }

  if (!open_for_update(file, run)) return 0;
  bool ok = true;
  // Everything is read before the first write.
  for (TypTarget &t : targets) {
    // Once a read fails ok stays false and no write follows.
    if (ok) ok = read_subfile(file, t.old_bytes, t.slot, 0x15, 2) && read_subfile(file, t.old_bytes + 2, t.slot, 0x2F, 4);
    corrected(request, &t);
  }
  Checksum checksum = load_checksum(file);
  size_t written = 0;
  // Writes stop at the first failure; the checksum moves only for bytes actually written.
  for (; written < targets.size() && ok; ++written) {
    TypTarget &t = targets[written];
    if (request->parts & TYP_CODE_PAGE_GIVEN) {
      ok = write_subfile(file, t.new_bytes, t.slot, 0x15, 2);
      if (ok) move_checksum(&checksum, file, t.old_bytes, t.new_bytes, 2);
    }
    if (ok && (request->parts & (TYP_FAMILY_GIVEN | TYP_PRODUCT_GIVEN))) {
      ok = write_subfile(file, t.new_bytes + 2, t.slot, 0x2F, 4);
      if (ok) move_checksum(&checksum, file, t.old_bytes + 2, t.new_bytes + 2, 4);
    }
    if (!ok) break;
    update_parsed(t.data, t.new_bytes);
    print_correction(file, t.new_bytes);
  }
  // Each TYP map's code page is refreshed from its data, changed or not.
  for (MapRecord *map = file->maps; map < file->maps + file->map_count; ++map)
    if (map->kind == MapKind::typ && map->data != nullptr) map->code_page = map->data->code_page;
  // The checksum follows what was written, so the byte sum stays.
  if (!write_checksum(file, checksum)) ok = false;
  // Any failure, of a write or of the checksum, goes to finish_update and makes the result 0.
  ok = finish_update(file, ok, run);
  return ok ? 1 : 0;
}
