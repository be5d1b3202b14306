// The Family ID change (-F): every place where the reader finds the Family
// ID or Product ID of a container's maps and data gets the new IDs.
//
//   MPS           'F', 'P' and 'L' records: u16 Product ID at 3, u16
//                 Family ID at 5
//   TRE, MMR      product section records: u16 Family ID, u8 Product ID,
//                 stored with the map's key
//   TYP header    2F u16 Family ID, 31 u16 Product ID
//   QSI header    10 u16 Family ID
//   FAT names     the search index (MDR and its SRT), TRF and MD2 subfiles
//                 are named after their family: "%08u", or "I%07X" when the
//                 old name begins with "I"
//
// Only places that pass the -f filter change. A Product ID above 255 does
// not fit a product section record; such a file is refused as a whole.
#include "edit/family_id.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "edit/edit_common.h"
#include "img/headers.h"
#include "img/input.h"
#include "io/bytes.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/console_output.h"
#include "msg/message.h"

namespace {

constexpr uint32_t kTypFamily = 0x2F;
constexpr uint32_t kQsiFamily = 0x10;

// One run of bytes of a subfile to rewrite, with its old and new contents as
// stored (product sections still keyed).
struct PlaceWrite {
  uint32_t slot;
  uint64_t offset;
  std::vector<uint8_t> old_bytes;
  std::vector<uint8_t> new_bytes;
  uint8_t *memory;  // the in-memory copy that takes the new plain bytes, if any
  std::vector<uint8_t> new_plain;
};

struct FamilyRequest {
  uint32_t filter_family;  // ANY_ID when -f was not given
  uint32_t filter_product;
  uint32_t family_id;
  uint32_t product_id;
  bool product_given;
};

FamilyRequest family_request(const EditSettings &settings) {
  const EditSettings &s = settings;
  return FamilyRequest{s.filter_ids_given != IdsGiven::none ? s.filter_family_id : ANY_ID,
                       s.filter_ids_given == IdsGiven::family_and_product ? s.filter_product_id : ANY_ID,
                       s.new_family_id, s.new_product_id, s.new_ids_given == IdsGiven::family_and_product};
}

bool wanted(const FamilyRequest &request, uint32_t family_id, uint32_t product_id) {
  return id_matches(request.filter_family, family_id) && id_matches(request.filter_product, product_id);
}

// The places one file's change plans, as the planning finds them.
struct PlaceLog {
  bool verbose;
  // The Family IDs of the places planned for change.
  std::vector<uint32_t> old_families;
  // The -v lines, printed only once the file has been changed.
  std::vector<std::string> lines;
  // The places planned for change, one for each -v line: a product record,
  // a header, an MPS record, the name of a map named after its family
  // (however many subfiles and FAT entries carry it).
  uint32_t count;
};

void say_place(PlaceLog *log, const char *place, const char *name, uint32_t old_family, uint32_t old_product,
               uint32_t new_family, uint32_t new_product) {
  if (strcmp(place, "FAT") != 0 &&
      std::find(log->old_families.begin(), log->old_families.end(), old_family) == log->old_families.end())
    log->old_families.push_back(old_family);
  ++log->count;
  if (!log->verbose) return;
  char line[128];
  snprintf(line, sizeof line, "  %s %.8s: FID %u PID %u -> FID %u PID %u\n", place, name, old_family, old_product,
           new_family, new_product);
  log->lines.push_back(line);
}

void print_place_lines(PlaceLog *log) {
  for (const std::string &line : log->lines) print_text(line);
  log->lines.clear();
}

// The records of a product section that pass the filter, rewritten. False
// when a new Product ID does not fit the record (message printed).
bool plan_product_section(const InputFile *file, const FamilyRequest &request, ProductSection &product,
                          uint32_t slot, const char *place, const char *name, std::vector<PlaceWrite> *writes,
                          PlaceLog *log) {
  if (product.records == nullptr || product.record_size < 5 || product.record_count == 0) return true;
  std::vector<uint8_t> plain(product.records, product.records + product.size);
  bool changed = false;
  for (uint32_t r = 0; r < product.record_count; ++r) {
    uint32_t at = r * product.record_size;
    if (at + product.record_size > product.size) break;
    uint32_t family_id = get_u16(plain.data(), plain.size(), at);
    uint32_t product_id = plain[at + 2];
    if (!wanted(request, family_id, product_id)) continue;
    uint32_t new_product = request.product_given ? request.product_id : product_id;
    if (new_product > 255) {
      say("Product ID %u does not fit the %s product section of map %.8s, file %s not changed.\n",
          "Numer Product %u nie mieści się w sekcji produktu %s mapy %.8s, plik %s nie zmieniony.\n", new_product,
          place, name, file->name);
      return false;
    }
    put_u16(plain.data(), at, (uint16_t)request.family_id);
    plain[at + 2] = (uint8_t)new_product;
    changed = true;
    say_place(log, place, name, family_id, product_id, request.family_id, new_product);
  }
  if (!changed) return true;
  PlaceWrite write{slot, product.offset, {}, {}, product.records, plain};
  write.old_bytes.assign(product.records, product.records + product.size);
  write.new_bytes = plain;
  encode_product_section(write.old_bytes.data(), product.size, product.record_size, product.key);
  encode_product_section(write.new_bytes.data(), product.size, product.record_size, product.key);
  writes->push_back(std::move(write));
  return true;
}

void plan_data_header(const FamilyRequest &request, DataInfo *data, const char *name, std::vector<PlaceWrite> *writes,
                      PlaceLog *log) {
  if (data->type == SubfileType::typ && data->bytes_read >= kTypFamily + 4) {
    if (!wanted(request, data->family_id, data->product_id)) return;
    uint32_t new_product = request.product_given ? request.product_id : data->product_id;
    std::vector<uint8_t> old_bytes(data->header + kTypFamily, data->header + kTypFamily + 4);
    std::vector<uint8_t> new_bytes(4);
    put_u16(new_bytes.data(), 0, (uint16_t)request.family_id);
    put_u16(new_bytes.data(), 2, (uint16_t)new_product);
    say_place(log, "TYP", name, data->family_id, data->product_id, request.family_id, new_product);
    writes->push_back(PlaceWrite{data->slot, kTypFamily, old_bytes, new_bytes, data->header + kTypFamily, new_bytes});
  } else if (data->type == SubfileType::qsi && data->bytes_read >= kQsiFamily + 2) {
    if (!id_matches(request.filter_family, data->family_id)) return;
    std::vector<uint8_t> old_bytes(data->header + kQsiFamily, data->header + kQsiFamily + 2);
    std::vector<uint8_t> new_bytes(2);
    put_u16(new_bytes.data(), 0, (uint16_t)request.family_id);
    say_place(log, "QSI", name, data->family_id, 0, request.family_id, 0);
    writes->push_back(PlaceWrite{data->slot, kQsiFamily, old_bytes, new_bytes, data->header + kQsiFamily, new_bytes});
  }
}

void plan_mps(InputFile *file, const FamilyRequest &request, std::vector<PlaceWrite> *writes, PlaceLog *log) {
  if (file->mps_record_count == 0 || file->mps == nullptr) return;
  const MapRecord *mps_map = file->map_order[file->mps_map_index];
  uint32_t slot = file->subfiles[mps_map->first_subfile].first_slot;
  for (uint32_t i = 0; i < file->mps_record_count; ++i) {
    MpsRecord &record = file->mps_records[i];
    if ((record.type != 'F' && record.type != 'P' && record.type != 'L') || record.length < 7) continue;
    uint32_t product_id = get_u16(record.record, record.length, 3);
    uint32_t family_id = get_u16(record.record, record.length, 5);
    if (!wanted(request, family_id, product_id)) continue;
    uint32_t new_product = request.product_given ? request.product_id : product_id;
    std::vector<uint8_t> old_bytes(record.record + 3, record.record + 7);
    std::vector<uint8_t> new_bytes(4);
    put_u16(new_bytes.data(), 0, (uint16_t)new_product);
    put_u16(new_bytes.data(), 2, (uint16_t)request.family_id);
    char place[8];
    snprintf(place, sizeof place, "MPS %c", record.type);
    say_place(log, place, mps_map->name, family_id, product_id, request.family_id, new_product);
    writes->push_back(
        PlaceWrite{slot, (uint64_t)(record.record - file->mps) + 3, old_bytes, new_bytes, record.record + 3, new_bytes});
  }
}

// A FAT entry name to rewrite.
struct NameWrite {
  FatSlot *slot;
  char new_name[9];
};

bool named_after_family(MapKind kind) { return kind == MapKind::idx || kind == MapKind::trf || kind == MapKind::md2; }

// The entries of the maps named after a changed family. False when the new
// name is held by another map of the file (message printed).
bool plan_names(InputFile *file, uint32_t new_family, std::vector<NameWrite> *writes, PlaceLog *log) {
  for (uint32_t m = 0; m < file->map_count; ++m) {
    MapRecord &map = file->maps[m];
    if (!named_after_family(map.kind)) continue;
    uint32_t number = map_number_from_name(map.name);
    bool changed = false;
    for (uint32_t family : log->old_families) changed = changed || (number != 0 && number == family);
    if (!changed) continue;
    char name[16];
    if (map.name[0] == 'I')
      snprintf(name, sizeof name, "I%07X", new_family);
    else
      snprintf(name, sizeof name, "%08u", new_family);
    for (uint32_t o = 0; o < file->map_count; ++o)
      if (o != m && file->maps[o].kind == map.kind && memcmp(file->maps[o].name, name, 8) == 0) {
        say("Subfile name %.8s already exists, file %s not changed.\n",
            "Nazwa podzbioru %.8s już istnieje, plik %s nie zmieniony.\n", name, file->name);
        return false;
      }
    say_place(log, "FAT", map.name, number, 0, new_family, 0);
    for (uint32_t s = map.first_subfile; s < map.first_subfile + map.subfile_count; ++s) {
      const Subfile &subfile = file->subfiles[s];
      for (uint32_t k = subfile.first_slot; k < file->slot_count; ++k) {
        FatSlot &fat = file->slots[k];
        if (memcmp(fat.entry + 1, subfile.name, 11) != 0) break;
        NameWrite write{&fat, {}};
        memcpy(write.new_name, name, 9);
        writes->push_back(write);
      }
    }
  }
  return true;
}

void rename_in_model(InputFile *file, const std::vector<NameWrite> &writes) {
  for (const NameWrite &write : writes) {
    char old_name[8];
    memcpy(old_name, write.slot->entry + 1, 8);
    memcpy(write.slot->entry + 1, write.new_name, 8);
    for (uint32_t i = 0; i < file->subfile_count; ++i)
      if (memcmp(file->subfiles[i].name, old_name, 8) == 0 && file->subfiles[i].map != nullptr &&
          named_after_family(file->subfiles[i].map->kind))
        memcpy(file->subfiles[i].name, write.new_name, 8);
    for (uint32_t m = 0; m < file->map_count; ++m)
      if (named_after_family(file->maps[m].kind) && memcmp(file->maps[m].name, old_name, 8) == 0)
        memcpy(file->maps[m].name, write.new_name, 8);
  }
}

// After the writes: the decoded IDs the model keeps follow the bytes.
void refresh_model(InputFile *file) {
  for (uint32_t i = 0; i < file->subfile_count; ++i) {
    DataInfo *data = file->subfiles[i].data;
    if (data == nullptr) continue;
    if (data->type == SubfileType::typ) {
      data->family_id = get_u16(data->header, data->bytes_read, kTypFamily);
      data->product_id = get_u16(data->header, data->bytes_read, kTypFamily + 2);
    } else if (data->type == SubfileType::qsi) {
      data->family_id = get_u16(data->header, data->bytes_read, kQsiFamily);
    } else if (data->type == SubfileType::mmr && data->product.records != nullptr) {
      data->family_id = get_u16(data->product.records, data->product.size, 0);
      data->product_id = get_u8(data->product.records, data->product.size, 2);
    }
  }
}

int change_separate_typ(InputFile *file, const FamilyRequest &request, PlaceLog *log, const EditRunState *run) {
  DataInfo *data = file->separate.data;
  if (file->kind != MapKind::typ || data == nullptr || data->bytes_read < kTypFamily + 4) return 1;
  if (!wanted(request, file->family_id, file->product_id)) return 1;
  std::vector<PlaceWrite> writes;
  plan_data_header(request, data, file->separate.name, &writes, log);
  if (!open_for_update(file, run)) return 0;
  bool ok = finish_update(file, write_at(file, writes[0].new_bytes.data(), kTypFamily, 4), run);
  if (!ok) return 0;
  memcpy(data->header + kTypFamily, writes[0].new_bytes.data(), 4);
  data->family_id = file->family_id = get_u16(data->header, data->bytes_read, kTypFamily);
  data->product_id = file->product_id = get_u16(data->header, data->bytes_read, kTypFamily + 2);
  print_place_lines(log);
  say("New Family ID %u, Product ID %u, file %s.\n", "Nowy numer Family %u, Product %u, plik %s.\n", file->family_id,
      file->product_id, file->name);
  return 1;
}

}  // namespace

int change_family_ids(InputFile *file, const EditSettings &settings, const EditRunState *run) {
  FamilyRequest request = family_request(settings);
  PlaceLog log{settings.verbose, {}, {}, 0};
  if (file->kind != MapKind::none) return change_separate_typ(file, request, &log, run);
  if (file->header == nullptr || file->status != InputStatus::read) return 1;

  // Everything is planned from what the analysis read before the first write.
  std::vector<PlaceWrite> writes;
  for (uint32_t i = 0; i < file->subfile_count; ++i) {
    Subfile &subfile = file->subfiles[i];
    if (subfile.tre != nullptr &&
        !plan_product_section(file, request, subfile.tre->product, subfile.tre->slot, "TRE", subfile.name, &writes,
                              &log))
      return 0;
    DataInfo *data = subfile.data;
    if (data == nullptr) continue;
    if (data->type == SubfileType::mmr) {
      if (!plan_product_section(file, request, data->product, data->slot, "MMR", subfile.name, &writes, &log))
        return 0;
    } else {
      plan_data_header(request, data, subfile.name, &writes, &log);
    }
  }
  plan_mps(file, request, &writes, &log);
  std::vector<NameWrite> names;
  if (!plan_names(file, request.family_id, &names, &log)) return 0;
  if (writes.empty() && names.empty()) return 1;

  Checksum checksum = load_checksum(file);
  for (const PlaceWrite &w : writes) move_checksum(&checksum, file, w.old_bytes.data(), w.new_bytes.data(), w.old_bytes.size());
  for (const NameWrite &n : names)
    move_checksum(&checksum, file, n.slot->entry + 1, (const uint8_t *)n.new_name, 8);

  // Subfile data first, the checksum byte last.
  if (!open_for_update(file, run)) return 0;
  bool written = true;
  for (size_t i = 0; i < writes.size() && written; ++i)
    written = write_subfile(file, writes[i].new_bytes.data(), writes[i].slot, writes[i].offset, writes[i].new_bytes.size());
  // The FAT names after the data, as the map ID change orders them.
  for (size_t i = 0; i < names.size() && written; ++i) {
    uint8_t name[8];
    memcpy(name, names[i].new_name, 8);
    written = write_at(file, name, (uint64_t)names[i].slot->entry_offset + 1, 8);
  }
  if (written) {
    rename_in_model(file, names);
    for (PlaceWrite &w : writes) memcpy(w.memory, w.new_plain.data(), w.new_plain.size());
    refresh_model(file);
    written = write_checksum(file, checksum);
  }
  written = finish_update(file, written, run);
  if (!written) return 0;
  print_place_lines(&log);
  say("New Family ID %u, file %s, %u places changed.\n", "Nowy numer Family %u, plik %s, zmienionych miejsc %u.\n",
      request.family_id, file->name, (unsigned)log.count);
  return 1;
}
