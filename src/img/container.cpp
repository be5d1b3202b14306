/*
 * Reads the header area of an IMG container into memory and turns its FAT into subfile records.
 * read_container recognises the container by its XOR-keyed signature, finds the header entry,
 * loads the FAT area and gives a slot to each entry from the first non-blank one. walk_fat must
 * follow, since it works on those slots: it keeps one first part per 11-byte name, groups each
 * subfile's parts, reorders the slots so each subfile's parts follow its first part, then checks
 * the block lists and parses the headers. repeated_maps reads the replacement marks that walk_fat
 * leaves in the slots.
 */
#include "img/container.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "img/headers.h"
#include "io/bytes.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/console_text.h"
#include "msg/message.h"

namespace {

// A FAT entry: flag byte 0, 11 name bytes from 1 (8 of map name, 3 of type), size at 12, part
// number at 0x11, and from 32 up to 240 u16 block numbers.
constexpr uint32_t kEntrySize = 512;
// How many bytes read_container reads first; a shorter file is read whole.
constexpr uint32_t kFirstBytes = 16384;

// Looks only at the 11 name bytes at 1 to 11; byte 0, the flag, is not checked here.
bool name_is_blank(const uint8_t *entry) {
  for (int i = 1; i <= 11; ++i)
    if (entry[i] != ' ') return false;
  return true;
}

bool is_header_entry(const uint8_t *entry) { return entry[0] == 1 && name_is_blank(entry); }

uint32_t entry_size(const uint8_t *entry) { return get_u32(entry, kEntrySize, 12); }
uint8_t entry_part(const uint8_t *entry) { return entry[0x11]; }

// Flag 1, part 0 and a nonzero size; an entry of size 0 counts as no subfile.
bool is_live_first_part(const uint8_t *entry) {
  return entry[0] == 1 && entry_part(entry) == 0 && entry_size(entry) != 0;
}

// Compares from byte 1: 11 bytes take name and type together, 8 bytes the map name alone.
int compare_names(const uint8_t *a, const uint8_t *b, size_t length) { return memcmp(a + 1, b + 1, length); }

void reject(const char *english, const char *polish, const InputFile *file) { say(english, polish, file->name); }

}  // namespace

// Finds the first data entry (after the blank ones that follow the header's
// own entry), the end of the last entry in use and the end of the last entry
// that holds any byte but zero, reading the header area through a small
// buffer: with large blocks most of it is zero padding that need not be read
// into memory again.
// Positions are counted in 64 bits: a header length near 4 GiB must not
// wrap the scan back to its start.
static bool scan_fat(InputFile *file, uint32_t header_entry, uint32_t header_length, uint32_t *data_entry,
                     uint32_t *fat_end, uint32_t *content_end) {
  static const uint8_t kZeros[kEntrySize] = {};
  constexpr uint64_t kScanChunk = 64 * 1024;
  uint8_t *chunk = (uint8_t *)allocate(kScanChunk);
  if (chunk == nullptr) return false;
  // While true, blank-named entries are still being skipped; the first entry that is not skipped
  // ends the run for good and starts both data_entry and fat_end.
  bool in_blank_run = true;
  *data_entry = *fat_end = 0;
  *content_end = header_entry + kEntrySize;
  for (uint64_t start = (uint64_t)header_entry + kEntrySize; start < header_length; start += kScanChunk) {
    // Whole entries only: the chunk is cut to a multiple of 512 bytes, and a tail shorter than one
    // entry ends the scan.
    size_t count = (size_t)(std::min<uint64_t>(kScanChunk, header_length - start) / kEntrySize * kEntrySize);
    if (count == 0) break;
    if (!read_at(file, chunk, start, count)) {
      release(chunk);
      return false;
    }
    for (size_t k = 0; k < count; k += kEntrySize) {
      // Below the header length, so each end below fits in 32 bits.
      uint64_t at = start + k;
      if (in_blank_run) {
        // A blank entry is skipped only when another entry follows it inside the header length, so
        // the last entry is never skipped: with header length 0x1000 and the header entry at
        // 0x200, entries 0x400 to 0xC00 may be skipped but 0xE00 is taken.
        if (at + 2 * kEntrySize <= header_length && name_is_blank(chunk + k)) continue;
        in_blank_run = false;
        *data_entry = *fat_end = (uint32_t)at;
      }
      // fat_end follows any nonzero flag byte, content_end any nonzero byte, so content_end can
      // lie past fat_end when unused entries hold leftover bytes.
      if (chunk[k] != 0) *fat_end = (uint32_t)(at + kEntrySize);
      if (memcmp(chunk + k, kZeros, kEntrySize) != 0) *content_end = (uint32_t)(at + kEntrySize);
    }
  }
  release(chunk);
  return true;
}

HeaderRead read_container(InputFile *file, std::vector<uint8_t> *first_bytes, bool verbose) {
  uint32_t count = (uint32_t)std::min<uint64_t>(file->file_size, kFirstBytes);
  uint8_t *first = (uint8_t *)allocate(kFirstBytes + 4);
  if (first == nullptr) return HeaderRead::failed;
  file->xor_key = 0;
  if (!read_at(file, first, 0, count)) {
    release(first);
    return HeaderRead::failed;
  }

  static const char kGarmin[] = "GARMIN";
  uint8_t key = 0;
  // Fewer than 2048 bytes cannot be a container. Without a plain GARMIN at 0x41, the key is what
  // turns its first byte into G, and the other five bytes must decode with it; a key of 0 means
  // the plain text already failed.
  bool container = count >= 2048;
  if (container && memcmp(first + 0x41, kGarmin, 6) != 0) {
    key = first[0x41] ^ 'G';
    container = key != 0;
    for (int i = 1; i < 6 && container; ++i) container = first[0x41 + i] == (uint8_t)(kGarmin[i] ^ key);
  }
  if (container) {
    char signature[6];
    // The DSKIMG or DSDIMG signature at 0x10 is checked through the same key.
    for (int i = 0; i < 6; ++i) signature[i] = (char)(first[0x10 + i] ^ key);
    container = memcmp(signature, "DSDIMG", 6) == 0 || memcmp(signature, "DSKIMG", 6) == 0;
  }
  if (!container) {
    first_bytes->assign(first, first + count);
    release(first);
    return HeaderRead::not_container;
  }
  // Only the bytes read so far are decoded here by hand; file->xor_key stays 0 until the header
  // checks pass.
  xor_with_key(first, count, key);

  // Byte 0x62 of 0 gives 512-byte blocks and 11 gives 1 MiB; anything above 11, or 0x61 other than
  // 9, is rejected.
  if (first[0x61] != 9 || first[0x62] > 11) {
    release(first);
    reject("Wrong header (block size), file %s.\n", "Zły format nagłówka (rozmiar bloku) pliku %s.\n", file);
    return HeaderRead::failed;
  }
  file->block_size = 512u << first[0x62];

  // The byte at 0x40 is only a hint; without it the header entry is sought
  // downward from 0x1200, where writers put it at the latest.
  uint32_t header_entry = first[0x40] * 512u;
  if (!(header_entry >= 512 && header_entry + 512 <= count && is_header_entry(first + header_entry))) {
    // The search starts at 4608 or, in a shorter read, at the last whole entry inside it: with
    // 2048 bytes read it tries 1536, 1024 and 512 in turn. Offset 0 is never tried.
    int64_t p = count < 5120 ? (int64_t)(count - 512) / 512 * 512 : 4608;
    while (p >= 512 && !is_header_entry(first + p)) p -= 512;
    if (p < 512) {
      release(first);
      reject("Wrong header (first FAT), file %s.\n", "Zły format nagłówka (pierwszy FAT) pliku %s.\n", file);
      return HeaderRead::failed;
    }
    header_entry = (uint32_t)p;
  }

  uint32_t header_length = entry_size(first + header_entry);
  release(first);
  if (header_length % file->block_size != 0 && verbose)
    say("Header length not even, file %s.\n", "Nierówna długość nagłówka, plik %s.\n", file->name);
  // The header length must fit in the file and cover the header entry plus at least one more
  // entry.
  if (file->file_size < header_length || (uint64_t)header_entry + 1024 > header_length) {
    reject("Wrong header (fat size), file %s.\n", "Zły format nagłówka (rozmar fat) pliku %s.\n", file);
    return HeaderRead::failed;
  }

  // The one key byte fills all four bytes, e.g. 0x5A becomes 0x5A5A5A5A; it is set before scan_fat
  // reads the rest of the header area.
  file->xor_key = key * 0x01010101u;
  uint32_t data_entry, fat_end, content_end;
  if (!scan_fat(file, header_entry, header_length, &data_entry, &fat_end, &content_end)) return HeaderRead::failed;
  // Padding after the FAT need not stay in memory.
  uint32_t kept = (uint64_t)fat_end + file->block_size < header_length ? fat_end : header_length;
  uint8_t *header = (uint8_t *)allocate((size_t)kept + 4096);
  if (header == nullptr) return HeaderRead::failed;
  // The buffer starts zeroed: zero entries after the last used one are not read again.
  uint32_t read_length = std::min(kept, std::max(fat_end, content_end));
  if (!read_at(file, header, 0, read_length)) {
    release(header);
    return HeaderRead::failed;
  }
  file->header = header;
  file->header_length = header_length;
  file->header_buffer_length = kept;
  file->header_read_length = read_length;
  file->header_kept_length = kept;
  file->header_entry = header_entry;
  file->first_data_entry = data_entry;
  // The file size in blocks, rounded up and capped at UINT32_MAX.
  file->file_blocks = (uint32_t)std::min<uint64_t>((file->file_size + file->block_size - 1) / file->block_size,
                                                   UINT32_MAX);
  // The header's length in blocks, rounded up, plus one: header length 0x2000 with 2048-byte
  // blocks gives 5.
  file->block_search_start = (uint32_t)(((uint64_t)header_length + file->block_size - 1) / file->block_size + 1);
  // When the whole header is kept, the slots reach its end, so trailing unused entries get slots
  // too.
  if (kept == header_length) fat_end = header_length;
  file->fat_end = fat_end;

  // Each slot points into the header buffer, which must outlive the slots.
  uint32_t slot_count = (fat_end - data_entry) / kEntrySize;
  file->slots = (FatSlot *)allocate(sizeof(FatSlot) * slot_count);
  if (file->slots == nullptr) return HeaderRead::failed;
  for (uint32_t i = 0; i < slot_count; ++i) {
    uint32_t offset = data_entry + i * kEntrySize;
    file->slots[i] = FatSlot{offset, -1, -1, header + offset, header + offset, offset};
  }
  file->slot_count = slot_count;
  return HeaderRead::container;
}

namespace {

// Checks the parts of the subfile whose first part is slot `s`; sets its FAT
// problem flags and may cut its size. False when the list cannot be used.
bool verify_block_list(InputFile *file, Subfile *subfile, uint32_t s) {
  // Each entry lists up to 240 blocks, so a subfile needs blocks / 240 entries rounded up:
  // 1,000,000 bytes in 2048-byte blocks take 489 blocks and 3 entries.
  uint64_t blocks_needed = ((uint64_t)subfile->size + file->block_size - 1) / file->block_size;
  uint64_t n = (blocks_needed + 239) / 240;
  uint8_t flags = 0;
  // Entries past the last slot are missing; only those present are checked.
  if (s + n > file->slot_count) {
    n = file->slot_count - s;
    flags |= FAT_ENTRIES_MISSING;
  }
  if (n == 0) return false;
  const uint8_t *first = file->slots[s].entry;
  uint64_t counted = 0;
  for (uint64_t k = 0; k < n; ++k) {
    const uint8_t *entry = file->slots[s + k].entry;
    // Since walk_fat has sorted the slots, a subfile's parts follow its first part; a free entry
    // or one of another name stops the count without failing the list.
    if (entry[0] == 0 || memcmp(entry + 1, first + 1, 11) != 0) {
      flags |= FAT_NEXT_ENTRY_FOREIGN;
      break;
    }
    // A part number out of order makes the list unusable.
    if (entry_part(entry) != (uint8_t)k) return false;
    for (int i = 0; i < 240; ++i) {
      uint16_t block = get_u16(entry, kEntrySize, 32 + 2 * i);
      // 0xFFFF ends an entry's list early; a block number past the file's end stops the count.
      if (block == 0xFFFF) break;
      if (block >= file->file_blocks) {
        flags |= FAT_BLOCK_BEYOND_END;
        break;
      }
      ++counted;
    }
  }
  if (counted == 0) return false;
  // Too few blocks listed: the size is cut to what they hold, e.g. 2 blocks of 2048 cut a
  // 5000-byte subfile to 4096, and FAT_SIZE_CUT takes the place of any flag set above.
  if (counted * file->block_size < subfile->size) {
    subfile->size = (uint32_t)(counted * file->block_size);
    flags = FAT_SIZE_CUT;
  }
  subfile->fat_problems = flags;
  return true;
}

// Live first parts ordered by name, for finding a subfile by its 11 bytes.
struct NameLookup {
  const InputFile *file;
  std::vector<uint32_t> by_name;  // name-index positions sorted by name

  const uint8_t *name_of(uint32_t index) const { return file->header + file->name_index[index].entry_offset; }

  // Name-index position of the live subfile named like `entry`, or -1.
  int64_t find(const uint8_t *entry) const {
    // Binary search over the name-sorted positions; a hit must match all 11 bytes.
    auto it = std::lower_bound(by_name.begin(), by_name.end(), entry, [this](uint32_t index, const uint8_t *e) {
      return compare_names(name_of(index), e, 11) < 0;
    });
    if (it == by_name.end() || compare_names(name_of(*it), entry, 11) != 0) return -1;
    return *it;
  }
};

}  // namespace

// 1 with no subfiles when no entry is a live first part; 0 when memory runs out, a block list is
// unusable or a header parser fails.
int walk_fat(InputFile *file) {
  uint32_t slot_count = file->slot_count;
  FatSlot *slots = file->slots;

  std::vector<uint32_t> live;
  for (uint32_t i = 0; i < slot_count; ++i)
    if (is_live_first_part(slots[i].entry)) live.push_back(i);
  if (live.empty()) return 1;

  // Sized for every live first part; replaced ones leave the ends unused.
  file->subfiles = (Subfile *)allocate(sizeof(Subfile) * live.size());
  file->name_index = (NameIndexRecord *)allocate(sizeof(NameIndexRecord) * live.size());
  if (file->subfiles == nullptr || file->name_index == nullptr) return 0;

  // Of several live first parts with one name the later in the FAT wins.
  std::vector<uint32_t> by_name = live;
  // Stable, so equal names keep FAT order and the last of each run of equals is the latest: names
  // alike at slots 3 and 9 mark slot 3 with -2 and keep slot 9.
  std::stable_sort(by_name.begin(), by_name.end(), [slots](uint32_t a, uint32_t b) {
    return compare_names(slots[a].entry, slots[b].entry, 11) < 0;
  });
  for (size_t i = 0; i + 1 < by_name.size(); ++i)
    if (compare_names(slots[by_name[i]].entry, slots[by_name[i + 1]].entry, 11) == 0)
      slots[by_name[i]].subfile_number = -2;
  // Survivors are numbered in FAT order; the number indexes name_index, which keeps that order
  // while subfiles later take sorted slot order.
  uint32_t kept = 0;
  for (uint32_t i : live) {
    if (slots[i].subfile_number == -2) continue;
    slots[i].subfile_number = (int32_t)kept;
    file->name_index[kept] = NameIndexRecord{slots[i].entry_offset, 0, nullptr};
    ++kept;
  }
  file->name_count = kept;
  NameLookup lookup{file, {}};
  for (uint32_t i : by_name)
    if (slots[i].subfile_number >= 0) lookup.by_name.push_back((uint32_t)slots[i].subfile_number);

  // Runs: consecutive entries of one name, free entries included. The parts
  // that follow a replaced first part stay with it and are ignored with it.
  const uint8_t *current_name = nullptr;
  uint8_t *current_first = nullptr;
  bool current_replaced = false;
  int32_t group = 0;
  // A replaced first part opens a run of its own, and a surviving first part of the same name
  // after it opens a new run rather than joining.
  for (uint32_t i = 0; i < slot_count; ++i) {
    FatSlot &slot = slots[i];
    if (slot.subfile_number == -2) {
      ++group;
      current_name = slot.entry;
      current_first = slot.entry;
      current_replaced = true;
      slot.group = group;
      continue;
    }
    if (slot.entry[0] == 0) {
      slot.group = group;
      // A free entry joins the current run and takes its first part as first_entry, so the sort
      // later places it by that name.
      if (current_first != nullptr) slot.first_entry = current_first;
      continue;
    }
    bool survivor_after_replaced = current_replaced && slot.subfile_number >= 0;
    if (current_name != nullptr && !survivor_after_replaced && compare_names(slot.entry, current_name, 11) == 0) {
      slot.group = group;
      // A later part in a replaced run is marked replaced as well, so it sorts to the end with its
      // first part.
      if (current_replaced && !is_live_first_part(slot.entry)) slot.subfile_number = -2;
      continue;
    }
    ++group;
    current_name = slot.entry;
    current_first = slot.entry;
    current_replaced = false;
    slot.group = group;
  }

  // Maps each name-index number to the run of its first part.
  std::vector<int32_t> group_of_subfile(kept, -1);
  for (uint32_t i : live)
    if (slots[i].subfile_number >= 0) group_of_subfile[slots[i].subfile_number] = slots[i].group;

  // A run without a first part belongs to the subfile of its name elsewhere.
  for (uint32_t start = 0; start < slot_count;) {
    uint32_t end = start;
    bool has_first = false;
    const uint8_t *named = nullptr;
    while (end < slot_count && slots[end].group == slots[start].group) {
      if (is_live_first_part(slots[end].entry)) has_first = true;
      if (slots[end].entry[0] != 0 && named == nullptr) named = slots[end].entry;
      ++end;
    }
    if (!has_first) {
      // The run takes the owner's group, or -1 when no live subfile has its name; its free entries
      // then sort by the owner's name.
      int64_t owner = named != nullptr ? lookup.find(named) : -1;
      const uint8_t *owner_entry = owner >= 0 ? file->header + file->name_index[owner].entry_offset : nullptr;
      int32_t owner_group = owner >= 0 ? group_of_subfile[owner] : -1;
      for (uint32_t i = start; i < end; ++i) {
        slots[i].group = owner_group;
        if (slots[i].entry[0] == 0 && owner_entry != nullptr) slots[i].first_entry = (uint8_t *)owner_entry;
      }
    }
    start = end;
  }

  std::vector<uint32_t> order(slot_count);
  for (uint32_t i = 0; i < slot_count; ++i) order[i] = i;
  // Used entries in a live run sort by their own name; free entries and orphans by the first entry
  // they were given.
  auto sort_name = [](const FatSlot &s) {
    return (s.entry[0] != 1 || s.group < 0) ? s.first_entry : s.entry;
  };
  // Replaced slots last; then by 8-byte map name, so one map's subfiles sit together; then by run,
  // keeping FAT order between runs; used before free; and by part number, so parts 0, 1, 2 follow
  // one another.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t ia, uint32_t ib) {
    const FatSlot &a = slots[ia], &b = slots[ib];
    bool a_replaced = a.subfile_number == -2, b_replaced = b.subfile_number == -2;
    if (a_replaced != b_replaced) return b_replaced;
    int by_name = compare_names(sort_name(a), sort_name(b), 8);
    if (by_name != 0) return by_name < 0;
    if (a.group != b.group) return a.group < b.group;
    bool a_used = a.entry[0] == 1 && a.group >= 0, b_used = b.entry[0] == 1 && b.group >= 0;
    if (a_used != b_used) return a_used;
    return entry_part(a.entry) < entry_part(b.entry);
  });
  std::vector<FatSlot> sorted(slot_count);
  for (uint32_t i = 0; i < slot_count; ++i) sorted[i] = slots[order[i]];
  // Only the slots move; the entries stay in the header buffer, so entry pointers remain valid.
  std::copy(sorted.begin(), sorted.end(), slots);

  uint32_t count = 0;
  for (uint32_t s = 0; s < slot_count; ++s) {
    FatSlot &slot = slots[s];
    // Subfiles are built in sorted slot order, and first_slot is the sorted index that
    // verify_block_list counts parts from.
    if (!is_live_first_part(slot.entry) || slot.subfile_number < 0) continue;
    Subfile *subfile = &file->subfiles[count++];
    char type[4] = {(char)slot.entry[9], (char)slot.entry[10], (char)slot.entry[11], 0};
    subfile->type = subfile_type(type);
    memcpy(subfile->name, slot.entry + 1, 11);
    subfile->name[11] = 0;
    subfile->size = subfile->fat_size = entry_size(slot.entry);
    subfile->first_slot = s;
    subfile->entry_offset = slot.entry_offset;
    NameIndexRecord &record = file->name_index[slot.subfile_number];
    record.slot = s;
    record.subfile = subfile;

    if (!verify_block_list(file, subfile, s)) {
      say("Wrong FAT for subfile %s, file %s.\n", "Zły FAT podzbioru %s, plik %s.\n",
          console_text_upto_zero(subfile->name, 11).c_str(), file->name);
      // Counts the subfiles filled so far, the failing one included.
      file->subfile_count = count;
      return 0;
    }
    if (subfile->fat_problems != 0) {
      say("Wrong FAT for subfile %s, file %s.\n", "Zły FAT podzbioru %s, plik %s.\n",
          console_text_upto_zero(subfile->name, 11).c_str(), file->name);
      ++g_warning_count;
      file->fat_problems |= subfile->fat_problems;
    }
    file->subfile_count = count;
    // Each subfile's headers are parsed as soon as its block list passes; a 0 from any parser ends
    // the walk.
    if (!parse_tre(file, subfile) || !parse_lbl(file, subfile) || !parse_dem(file, subfile) ||
        !parse_data_header(file, subfile))
      return 0;
  }
  file->subfile_count = count;
  return 1;
}

std::vector<RepeatedMap> repeated_maps(const InputFile *file) {
  // Live first parts by their 11 name bytes; the walk kept the last of each
  // name and marked the others replaced.
  std::vector<const uint8_t *> names;
  // Later parts of replaced runs carry -2 too, so only live first parts are taken.
  for (uint32_t i = 0; file->slots != nullptr && i < file->slot_count; ++i)
    if (file->slots[i].subfile_number == -2 && is_live_first_part(file->slots[i].entry))
      names.push_back(file->slots[i].entry);
  std::stable_sort(names.begin(), names.end(),
                   [](const uint8_t *a, const uint8_t *b) { return compare_names(a, b, 11) < 0; });
  std::vector<RepeatedMap> repeated;
  for (size_t start = 0; start < names.size();) {
    size_t end = start + 1;
    while (end < names.size() && compare_names(names[start], names[end], 11) == 0) ++end;
    uint32_t copies = (uint32_t)(end - start) + 1;  // and the one kept
    // Sorting by 11 bytes puts a map's types side by side, so runs sharing the 8-byte map name
    // merge into one record with the largest count: a TRE written twice and an RGN three times
    // give 3.
    if (!repeated.empty() && memcmp(repeated.back().name, names[start] + 1, 8) == 0) {
      repeated.back().copies = std::max(repeated.back().copies, copies);
    } else {
      RepeatedMap map{};
      memcpy(map.name, names[start] + 1, 8);
      map.copies = copies;
      repeated.push_back(map);
    }
    start = end;
  }
  return repeated;
}
