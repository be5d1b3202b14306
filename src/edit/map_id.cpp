// The map ID change (-e): every place that carries a map's ID.
//
//   FAT entries   the 8 name bytes: "%08u" of the ID when the old name
//                 begins with a digit, else "I%07X"
//   TRE header    74 u32 map ID (header length above 119); 9A five u32 map
//                 values (above 173): the first three stored with the key at
//                 A6 added nibble by nibble, A6 the key of the map ID, the
//                 fifth as it is; product section (184 and more) encoded
//                 with the same key
//   TRF header    3B u32 map list offset, 3F u16 record size (4 or more),
//                 41 u32 size; the map ID is the last 4 bytes of a record
//   MD2 header    0B u32 offset, 0F u32 size, 13 u16 record size (4 or more)
//   MDR header    1D u32 offset, 21 u32 size, 25 u16 record size, exactly 4
//   MPS           'M' u32 map ID at 3; 'L' u32 map ID 8 bytes before its
//                 end, and the map number at 7 when it held the old ID
// A TRF, MD2 or MDR list names maps by (map ID, Family ID), the Family ID
// being the number the subfile's own name stands for.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "edit/edit_common.h"
#include "edit/write_changes.h"
#include "img/headers.h"
#include "img/input.h"
#include "img/mps.h"
#include "io/bytes.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"

namespace {

constexpr uint32_t kMapIdLimit = 99999999;
constexpr uint32_t kTreMapId = 0x74;
constexpr uint32_t kTreValues = 0x9A;
constexpr uint32_t kTreKey = 0xA6;
constexpr uint32_t kTreValuesEnd = 0xAE;
constexpr uint64_t kChunk = 1 << 20;

struct Change {
  uint32_t old_id;
  uint32_t family_id;
  uint32_t product_id;
  uint32_t new_id;
};

bool change_before(const Change &a, const Change &b) {
  return a.old_id != b.old_id ? a.old_id < b.old_id : a.family_id < b.family_id;
}

const Change *find_change(const std::vector<Change> &table, uint32_t id, uint32_t family_id) {
  Change key{id, family_id, 0, 0};
  auto it = std::lower_bound(table.begin(), table.end(), key, change_before);
  if (it == table.end() || it->old_id != id || it->family_id != family_id) return nullptr;
  return &*it;
}

// One map given a new ID: the TRE bytes and product section it gets.
struct MapPlan {
  MapRecord *map;
  Change change;
  char new_name[9];
  bool refused;
  uint32_t tre_bytes;  // bytes from 0x74 rewritten: 0, 4 or 58
  uint8_t tre[kTreValuesEnd - kTreMapId];
  std::vector<uint8_t> old_product;  // as stored, old key
  std::vector<uint8_t> new_product;  // as stored, new key
};

// A 4-byte ID inside a subfile (a map list entry or an MPS record field).
struct IdWrite {
  uint32_t slot;
  uint64_t offset;
  uint32_t old_id;
  uint32_t new_id;
  uint8_t *memory;  // the in-memory copy to update, if any
};

void name_for(const MapRecord *map, uint32_t id, char *name) {
  if (map->name[0] >= '0' && map->name[0] <= '9')
    snprintf(name, 9, "%08u", id);
  else
    snprintf(name, 9, "I%07X", id);
}

// Maps that would share their new name with another map that keeps or takes
// it are refused, until no clash is left.
void refuse_name_clashes(InputFile *file, std::vector<MapPlan> &plans) {
  std::vector<const char *> final_name(file->map_count);
  bool refused_one = true;
  while (refused_one) {
    refused_one = false;
    for (uint32_t m = 0; m < file->map_count; ++m) final_name[m] = file->maps[m].name;
    for (const MapPlan &plan : plans)
      if (!plan.refused) final_name[plan.map - file->maps] = plan.new_name;
    std::unordered_map<std::string, std::vector<uint32_t>> holders;
    for (uint32_t m = 0; m < file->map_count; ++m) holders[std::string(final_name[m], 8)].push_back(m);
    for (MapPlan &plan : plans) {
      if (plan.refused) continue;
      for (uint32_t m : holders[std::string(plan.new_name, 8)]) {
        const MapRecord *other = &file->maps[m];
        if (other == plan.map || memcmp(other->name, plan.map->name, 8) == 0) continue;
        say("\n== Warning: map name %s is kept by another map, map ID %u (%X) -> %u (%X),\n== no changes made.\n\n",
            "\n== Ostrzeżenie: nazwę mapy %s nosi inna mapa, ID mapy %u (%X) -> %u (%X),\n== zmiana nie "
            "wykonana.\n\n",
            plan.new_name, plan.change.old_id, plan.change.old_id, plan.change.new_id, plan.change.new_id);
        ++g_warning_count;
        plan.refused = true;
        refused_one = true;
        break;
      }
    }
  }
}

// The TRE header bytes and product section of the new ID.
void plan_tre(MapPlan &plan) {
  const TreInfo *tre = plan.map->tre;
  const uint8_t *h = tre->header;
  uint32_t header_length = get_u16(h, tre->bytes_read, 0);
  // Shorter headers keep no map ID.
  if (header_length <= 119 || tre->bytes_read < kTreMapId + 4) return;
  memcpy(plan.tre, h + kTreMapId, sizeof plan.tre < tre->bytes_read - kTreMapId ? sizeof plan.tre
                                                                                : tre->bytes_read - kTreMapId);
  put_u32(plan.tre, 0, plan.change.new_id);
  plan.tre_bytes = 4;
  uint32_t new_key = map_key(plan.change.new_id);
  if (header_length > 173 && tre->bytes_read >= kTreValuesEnd) {
    uint32_t old_key = get_u32(h, tre->bytes_read, kTreKey);
    uint8_t *values = plan.tre + (kTreValues - kTreMapId);
    decode_product_section(values, 12, 12, old_key);
    encode_product_section(values, 12, 12, new_key);
    put_u32(plan.tre, kTreKey - kTreMapId, new_key);
    plan.tre_bytes = kTreValuesEnd - kTreMapId;
  }
  const ProductSection &product = tre->product;
  if (header_length >= 184 && product.records != nullptr) {
    plan.old_product.assign(product.records, product.records + product.size);
    plan.new_product = plan.old_product;
    encode_product_section(plan.old_product.data(), product.size, product.record_size, product.key);
    encode_product_section(plan.new_product.data(), product.size, product.record_size, new_key);
  }
}

// Where a product file keeps its map list.
struct ListFormat {
  uint32_t header_size;
  uint32_t offset_at;
  uint32_t size_at;
  uint32_t record_size_at;
  const char *tag;
};

// Reads one map list and notes each entry to change. 0 read failure; an
// unknown structure warns and answers 1.
int plan_list(InputFile *file, const Subfile &subfile, const std::vector<Change> &table, bool verbose,
              std::vector<IdWrite> *writes) {
  static const ListFormat kTrf{80, 0x3B, 0x41, 0x3F, "TRF"};
  static const ListFormat kMd2{236, 0x0B, 0x0F, 0x13, "MD2"};
  static const ListFormat kMdr{64, 0x1D, 0x21, 0x25, "MDR"};
  const ListFormat &format = subfile.type == SubfileType::trf ? kTrf : subfile.type == SubfileType::md2 ? kMd2 : kMdr;

  uint8_t header[236] = {};
  uint32_t header_read = (uint32_t)std::min<uint64_t>(format.header_size, subfile.size);
  if (!read_subfile(file, header, subfile.first_slot, 0, header_read)) return 0;
  uint64_t offset = get_u32(header, header_read, format.offset_at);
  uint64_t size = get_u32(header, header_read, format.size_at);
  uint32_t record_size = get_u16(header, header_read, format.record_size_at);
  bool record_size_fits = subfile.type == SubfileType::mdr ? record_size == 4 : record_size >= 4;
  if (header_read < format.header_size || offset == 0 || size == 0 || !record_size_fits ||
      offset + size > subfile.size) {
    if (subfile.type == SubfileType::mdr)
      say("\n== Warning: unknown structure of MDR subfile.\n== Subfile %s.\n",
          "\n== Ostrzeżenie: nieznany format podzbioru MDR.\n== Podzbiór %s.\n", subfile.name);
    else
      say("\n== Warning: unknown structure of subfile.\n== Subfile %s.\n",
          "\n== Ostrzeżenie: nieznany format podzbioru.\n== Podzbiór %s.\n", subfile.name);
    ++g_warning_count;
    return 1;
  }
  if (verbose) say("  subfile %s\n", "  podzbiór %s\n", subfile.name);

  uint32_t family_id = map_number_from_name(subfile.name);
  uint64_t records = size / record_size;
  uint64_t per_chunk = std::max<uint64_t>(1, kChunk / record_size);
  std::vector<uint8_t> chunk((size_t)(std::min(records, per_chunk) * record_size));
  for (uint64_t first = 0; first < records; first += per_chunk) {
    uint64_t count = std::min(per_chunk, records - first);
    uint64_t at = offset + first * record_size;
    if (!read_subfile(file, chunk.data(), subfile.first_slot, at, count * record_size)) return 0;
    for (uint64_t r = 0; r < count; ++r) {
      uint64_t id_at = r * record_size + record_size - 4;
      uint32_t id = get_u32(chunk.data(), chunk.size(), id_at);
      const Change *change = find_change(table, id, family_id);
      if (change == nullptr) continue;
      writes->push_back(IdWrite{subfile.first_slot, at + id_at, id, change->new_id, nullptr});
      if (verbose) say("  %s %08X -> %08X\n", "  %s %08X -> %08X\n", format.tag, id, change->new_id);
    }
  }
  return 1;
}

void plan_mps(InputFile *file, const std::vector<Change> &table, bool verbose, std::vector<IdWrite> *writes) {
  if (file->mps_record_count == 0) return;
  MapRecord *mps_map = file->map_order[file->mps_map_index];
  uint32_t slot = file->subfiles[mps_map->first_subfile].first_slot;
  if (verbose) say("  data MPS %.8s\n", "  dane MPS %.8s.\n", mps_map->name);
  for (uint32_t i = 0; i < file->mps_record_count; ++i) {
    MpsRecord &record = file->mps_records[i];
    uint8_t *r = record.record;
    uint64_t at = (uint64_t)(r - file->mps);
    if (record.type == 'M' && record.length >= 7) {
      uint32_t id = get_u32(r, record.length, 3);
      const Change *change = find_change(table, id, 0);
      if (change == nullptr) continue;
      writes->push_back(IdWrite{slot, at + 3, id, change->new_id, r + 3});
      if (verbose) say("  MPS M %08X -> %08X\n", "  MPS M %08X -> %08X\n", id, change->new_id);
    } else if (record.type == 'L' && record.length >= 22) {
      uint32_t id_at = record.length - 8;
      uint32_t id = mps_record_map_id(&record);
      const Change *change = find_change(table, id, get_u16(r, record.length, 5));
      if (change == nullptr) continue;
      writes->push_back(IdWrite{slot, at + id_at, id, change->new_id, r + id_at});
      if (get_u32(r, record.length, 7) == id) writes->push_back(IdWrite{slot, at + 7, id, change->new_id, r + 7});
      if (verbose) say("  MPS L %08X -> %08X\n", "  MPS L %08X -> %08X\n", id, change->new_id);
    }
  }
}

void warn_mmr(const InputFile *file, const std::vector<Change> &table) {
  for (uint32_t i = 0; i < file->subfile_count; ++i) {
    const Subfile &subfile = file->subfiles[i];
    if (subfile.type != SubfileType::mmr || subfile.data == nullptr || subfile.data->map_id == 0) continue;
    if (find_change(table, subfile.data->map_id, subfile.data->family_id) == nullptr) continue;
    warn_map_id_change_unsupported("MMR", file->name);
  }
}

// The FAT entries of a subfile that carry its own name, in part order.
template <typename Visit>
void for_each_own_entry(InputFile *file, const Subfile &subfile, Visit visit) {
  uint64_t blocks = file->block_size == 0 ? 0 : ((uint64_t)subfile.fat_size + file->block_size - 1) / file->block_size;
  uint64_t entries = std::max<uint64_t>(1, (blocks + 239) / 240);
  for (uint64_t k = 0; k < entries; ++k) {
    uint64_t slot = (uint64_t)subfile.first_slot + k;
    if (slot >= file->slot_count) return;
    FatSlot &fat = file->slots[slot];
    if (memcmp(fat.entry + 1, subfile.name, 11) != 0) return;
    visit(fat);
  }
}

bool write_id(InputFile *file, const IdWrite &write) {
  uint8_t bytes[4];
  put_u32(bytes, 0, write.new_id);
  return write_subfile(file, bytes, write.slot, write.offset, 4);
}

}  // namespace

int change_map_ids(InputFile *file, const EditSettings &settings, EditRunState *run) {
  if (file->kind != MapKind::none) return 1;
  MapIdChange mode = settings.map_id_mode;

  std::vector<MapPlan> plans;
  // One map that cannot take its new ID leaves every map of the file as it
  // is: a family half renumbered would be worse than none.
  bool refused_any = false;
  for (uint32_t i = 0; i < file->map_count; ++i) {
    MapRecord *map = file->map_order[i];
    if (map->map_id == 0 || map->tre == nullptr) continue;
    uint32_t family_id, product_id;
    map_product_ids(map, &family_id, &product_id);
    if (settings.filter_ids_given != IdsGiven::none && settings.filter_family_id != 0 &&
        family_id != settings.filter_family_id)
      continue;
    uint32_t old_id = map->map_id, new_id;
    if (mode == MapIdChange::consecutive)
      new_id = run->next_map_id++;
    else if (mode == MapIdChange::add)
      new_id = old_id + settings.new_map_id;
    else
      new_id = old_id - settings.new_map_id;
    if (new_id == 0 || new_id > kMapIdLimit) {
      say("\n== Warning: wrong new map ID number.\n== Current map ID %u (%X), new map ID %u, (%X),\n== no changes "
          "made.\n\n",
          "\n== Ostrzeżenie: zły nowy numer ID mapy.\n== Aktualny numer ID %u (%X), nowy numer ID %u (%X),\n== "
          "zmiana nie wyknona.\n\n",
          old_id, old_id, new_id, new_id);
      ++g_warning_count;
      refused_any = true;
      continue;
    }
    MapPlan plan{};
    plan.map = map;
    plan.change = Change{old_id, family_id, product_id, new_id};
    name_for(map, new_id, plan.new_name);
    plans.push_back(std::move(plan));
  }
  refuse_name_clashes(file, plans);
  for (const MapPlan &plan : plans)
    if (plan.refused) refused_any = true;
  if (refused_any) return 0;

  // Change lines are printed only for a file that is open for writing.
  if (!open_for_update(file, run)) return 0;
  std::vector<Change> table;
  for (MapPlan &plan : plans) {
    if (plan.refused) continue;
    table.push_back(plan.change);
    plan_tre(plan);
    if (settings.verbose) {
      say("  FAT %8.8s -> %8s\n", "  FAT %8.8s -> %8s\n", plan.map->name, plan.new_name);
      if (plan.tre_bytes != 0)
        say("  TRE %08X -> %08X\n", "  TRE %08X -> %08X\n", plan.change.old_id, plan.change.new_id);
    }
  }
  if (table.empty()) {
    finish_update(file, true, run);
    return 1;
  }

  std::sort(table.begin(), table.end(), change_before);
  for (size_t i = 1; i < table.size(); ++i)
    if (table[i].old_id == table[i - 1].old_id) {
      say("\n== Warning: repeated map ID number.\n== Map ID %u (%X)", "\n== Ostrzeżenie: powielenie numerów ID map.\n== Mapa ID %u (%X)",
          table[i].old_id, table[i].old_id);
      ++g_warning_count;
    }

  // Everything is read and checked before the first write.
  std::vector<IdWrite> id_writes;
  for (uint32_t i = 0; i < file->subfile_count; ++i) {
    const Subfile &subfile = file->subfiles[i];
    if (subfile.type != SubfileType::trf && subfile.type != SubfileType::md2 && subfile.type != SubfileType::mdr) continue;
    if (!plan_list(file, subfile, table, settings.verbose, &id_writes)) {
      finish_update(file, false, run);
      return 0;
    }
  }
  warn_mmr(file, table);
  plan_mps(file, table, settings.verbose, &id_writes);

  Checksum checksum = load_checksum(file);
  for (const MapPlan &plan : plans) {
    if (plan.refused) continue;
    move_checksum(&checksum, file, plan.map->tre->header + kTreMapId, plan.tre, plan.tre_bytes);
    move_checksum(&checksum, file, plan.old_product.data(), plan.new_product.data(), plan.old_product.size());
    const MapRecord *map = plan.map;
    for (uint32_t s = map->first_subfile; s < map->first_subfile + map->subfile_count; ++s)
      for_each_own_entry(file, file->subfiles[s], [&](FatSlot &fat) {
        move_checksum(&checksum, file, fat.entry + 1, (const uint8_t *)plan.new_name, 8);
      });
  }
  for (const IdWrite &write : id_writes) {
    uint8_t old_bytes[4], new_bytes[4];
    put_u32(old_bytes, 0, write.old_id);
    put_u32(new_bytes, 0, write.new_id);
    move_checksum(&checksum, file, old_bytes, new_bytes, 4);
  }

  // Subfile data first, the FAT names that point at the maps next, the
  // checksum byte last: a run cut short still leaves a readable container.
  bool written = true;
  for (const MapPlan &plan : plans) {
    if (plan.refused || !written) continue;
    const TreInfo *tre = plan.map->tre;
    if (plan.tre_bytes != 0)
      written = write_subfile(file, (void *)plan.tre, tre->slot, (uint64_t)tre->header_offset + kTreMapId, plan.tre_bytes);
    if (written && !plan.new_product.empty())
      written = write_subfile(file, (void *)plan.new_product.data(), tre->slot, tre->product.offset,
                              plan.new_product.size());
  }
  for (size_t i = 0; i < id_writes.size() && written; ++i) written = write_id(file, id_writes[i]);
  for (const MapPlan &plan : plans) {
    if (plan.refused || !written) continue;
    const MapRecord *map = plan.map;
    for (uint32_t s = map->first_subfile; s < map->first_subfile + map->subfile_count && written; ++s)
      for_each_own_entry(file, file->subfiles[s], [&](FatSlot &fat) {
        uint8_t name[8];
        memcpy(name, plan.new_name, 8);
        if (written) written = write_at(file, name, (uint64_t)fat.entry_offset + 1, 8);
      });
  }
  if (!written) {
    finish_update(file, false, run);
    return 0;
  }

  // The picture in memory follows the file.
  for (MapPlan &plan : plans) {
    if (plan.refused) continue;
    MapRecord *map = plan.map;
    TreInfo *tre = map->tre;
    memcpy(tre->header + kTreMapId, plan.tre, plan.tre_bytes);
    if (plan.tre_bytes != 0) tre->map_id = plan.change.new_id;
    if (!plan.new_product.empty()) tre->product.key = map_key(plan.change.new_id);
    for (uint32_t s = map->first_subfile; s < map->first_subfile + map->subfile_count; ++s) {
      Subfile &subfile = file->subfiles[s];
      for_each_own_entry(file, subfile, [&](FatSlot &fat) { memcpy(fat.entry + 1, plan.new_name, 8); });
      memcpy(subfile.name, plan.new_name, 8);
    }
    memcpy(map->name, plan.new_name, 8);
    map->map_id = plan.change.new_id;
  }
  for (const IdWrite &write : id_writes)
    if (write.memory != nullptr) put_u32(write.memory, 0, write.new_id);

  written = finish_update(file, write_checksum(file, checksum), run);
  return written ? 1 : 0;
}
