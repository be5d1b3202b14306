/*
 * Loads a container's MPS subfile and binds its 'L' records to maps. read_mps must run first: it
 * reads the first MPS map's subfile plus the spare bytes of its last block. bind_mps then splits
 * that buffer into records and binds them in three passes: by map ID, then by map name in "I"-hex
 * or 8-digit decimal form, then the leftovers against TRE subfiles in FAT order. A map takes at
 * most one record. The records point into file->mps, so that buffer must outlive them.
 */
#include "img/mps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/bytes.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"

// The map ID is the u32 eight bytes before the record's end, e.g. bytes 12..15 of a 20-byte
// record; shorter records give 0, which the ID pass skips.
uint32_t mps_record_map_id(const MpsRecord *record) {
  if (record->length < 8) return 0;
  return get_u32(record->record, record->length, record->length - 8);
}

// Returns 1 when there is no MPS data, which is not an error, and 0 only when allocating or
// reading fails.
int read_mps(InputFile *file) {
  MapRecord *mps_map = nullptr;
  for (uint32_t i = 0; i < file->map_count; ++i) {
    MapRecord *map = file->map_order[i];
    if (map->kind != MapKind::mps) continue;
    if (mps_map == nullptr) {
      mps_map = map;
      file->mps_map_index = i;
    } else {
      say("Multiple data MPS, ignored.\n", "Powielenie danych MPS, ignorowane.\n");
    }
  }
  if (mps_map == nullptr || mps_map->total_size == 0) return 1;

  const Subfile &subfile = file->subfiles[mps_map->first_subfile];
  uint32_t size = subfile.size;
  // The 512 spare bytes hold the tail, which is capped at 256.
  uint8_t *buffer = (uint8_t *)allocate((size_t)size + 512);
  if (buffer == nullptr) return 0;
  if (!read_subfile(file, buffer, subfile.first_slot, 0, size)) {
    release(buffer);
    return 0;
  }

  // The bytes after the data in its last block give the in-place editors
  // room to lengthen the records without moving anything.
  uint32_t block_size = file->block_size;
  // E.g. with 512-byte blocks and size 1300: 1300 % 512 = 276, so the tail is 236 bytes; a size
  // that fills its last block gives 0.
  uint32_t tail = (block_size - size % block_size) % block_size;
  if (tail > 256) tail = 256;
  if (tail > 0 && size > 0) {
    uint32_t last = (size - 1) / block_size;
    // Each FAT entry lists 240 blocks, so the last block index 250 is in the slot after
    // first_slot, at byte 32 + 2 * 10 = 52.
    const uint8_t *entry = file->slots[subfile.first_slot + last / 240].entry;
    uint32_t block = get_u16(entry, 512, 32 + 2 * (last % 240));
    uint64_t position = (uint64_t)block * block_size + size % block_size;
    if (!read_at(file, buffer + size, position, tail)) {
      close_input(file);
      release(buffer);
      return 0;
    }
  }
  file->mps = buffer;
  file->mps_size = size;
  file->mps_tail_length = tail;
  return 1;
}

namespace {

// Binds `record` to `map`; a map without an ID takes the record's.
void bind(MapRecord *map, MpsRecord *record) {
  map->mps_record = record;
  record->assigned = 1;
  if (map->map_id == 0) map->map_id = mps_record_map_id(record);
}

}  // namespace

int bind_mps(InputFile *file, bool verbose) {
  if (file->mps == nullptr || file->mps_size < 3) return 1;
  const uint8_t *mps = file->mps;
  uint32_t size = file->mps_size;

  uint32_t count = 0;
  uint64_t offset = 0;
  // Counts whole records (type byte, u16 n, n bytes); a record that would run past the end stops
  // the count and is left out.
  while (offset < size) {
    if (offset + 3 > size) break;
    uint64_t end = offset + 3 + get_u16(mps, size, offset + 1);
    if (end > size) break;
    ++count;
    offset = end;
  }
  if (count == 0) {
    if (verbose) say("No MPS records, file %s.\n", "Brak rekordów MPS w pliku %s.\n", file->name);
    return 1;
  }
  if (offset != size && verbose)
    say("Wrong MPS records size, file %s.\n", "Zła długość rekordów MPS w pliku %s.\n", file->name);

  // The second walk repeats the first with the same count, so it never runs past the buffer.
  MpsRecord *records = (MpsRecord *)allocate(sizeof(MpsRecord) * count);
  if (records == nullptr) return 0;
  offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 3 + get_u16(mps, size, offset + 1);
    records[i] = MpsRecord{mps[offset], 0, file->mps + offset, length};
    offset += length;
  }
  file->mps_records = records;
  file->mps_record_count = count;

  // Maps sorted by ID and by name, each key's maps in map order, so every
  // record finds the first map of its ID or name that is still free.
  std::vector<uint32_t> by_id(file->map_count), by_name(file->map_count);
  // Stable sorts of indices into map_order keep map order among equal keys, so "first free" means
  // earliest in map order.
  for (uint32_t m = 0; m < file->map_count; ++m) by_id[m] = by_name[m] = m;
  MapRecord **order = file->map_order;
  std::stable_sort(by_id.begin(), by_id.end(), [order](uint32_t a, uint32_t b) {
    return order[a]->map_id < order[b]->map_id;
  });
  std::stable_sort(by_name.begin(), by_name.end(), [order](uint32_t a, uint32_t b) {
    return memcmp(order[a]->name, order[b]->name, 8) < 0;
  });

  for (uint32_t r = 0; r < count; ++r) {
    MpsRecord *record = &records[r];
    uint32_t id = mps_record_map_id(record);
    if (record->type != 'L' || id == 0) continue;
    auto it = std::lower_bound(by_id.begin(), by_id.end(), id,
                               [order](uint32_t m, uint32_t value) { return order[m]->map_id < value; });
    for (; it != by_id.end() && order[*it]->map_id == id; ++it)
      if (order[*it]->mps_record == nullptr) {
        bind(order[*it], record);
        break;
      }
  }

  auto first_free_named = [&](const char *name) -> int64_t {
    auto it = std::lower_bound(by_name.begin(), by_name.end(), name,
                               [order](uint32_t m, const char *value) { return memcmp(order[m]->name, value, 8) < 0; });
    for (; it != by_name.end() && memcmp(order[*it]->name, name, 8) == 0; ++it)
      if (order[*it]->mps_record == nullptr) return *it;
    return -1;
  };
  for (uint32_t r = 0; r < count; ++r) {
    MpsRecord *record = &records[r];
    if (record->type != 'L' || record->assigned) continue;
    uint32_t id = mps_record_map_id(record);
    char hex_name[16];
    // E.g. ID 0x12345 is tried as "I0012345" and "00074565"; if both find a free map, the one
    // earlier in map order wins.
    snprintf(hex_name, sizeof hex_name, "I%07X", id);
    int64_t found = first_free_named(hex_name);
    // Only IDs up to 99999999 fit the 8 name bytes in decimal.
    if (id <= 99999999) {
      char decimal_name[16];
      snprintf(decimal_name, sizeof decimal_name, "%08u", id);
      int64_t by_decimal = first_free_named(decimal_name);
      if (by_decimal >= 0 && (found < 0 || by_decimal < found)) found = by_decimal;
    }
    if (found >= 0) bind(order[found], record);
  }

  // What is left pairs up with the TRE subfiles in FAT order.
  uint32_t r = 0;
  // The n-th 'L' record, bound or not, pairs with the n-th TRE subfile; the binding happens only
  // when both the record and the map are free.
  for (uint32_t i = 0; i < file->name_count && r < count; ++i) {
    const Subfile *subfile = file->name_index[i].subfile;
    if (subfile == nullptr || subfile->type != SubfileType::tre) continue;
    while (r < count && records[r].type != 'L') ++r;
    if (r == count) break;
    MpsRecord *record = &records[r];
    if (!record->assigned && subfile->map != nullptr && subfile->map->mps_record == nullptr) bind(subfile->map, record);
    ++r;
  }
  return 1;
}
