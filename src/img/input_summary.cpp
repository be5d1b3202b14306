/*
 * Builds one InputSummary per input from the analysed model. The IDs come from several places: the
 * map tiles' MPS 'L' records and TRE product sections, the TYP, MMR and QSI data headers, and the
 * 'F' and 'P' product records. The summary also holds the mapset name, the tiles with their
 * bounds, and the TYP headers. summarise_input handles one file, and summarise_inputs walks the
 * linked list and folds a bundle's files into one summary. TypSeen points into the model's
 * DataInfo, so a summary's TYP headers stay valid only while the model does.
 */
#include "img/input_summary.h"

#include <algorithm>
#include <cstring>

#include "img/input.h"
#include "io/bytes.h"
#include "io/files.h"

namespace {

// Keeps first-seen order and drops repeats by a linear search.
void add_once(std::vector<uint32_t> &list, uint32_t value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

void add_ids(InputSummary &input, uint32_t family_id, uint32_t product_id) {
  // A pair of zero IDs names nothing and is skipped; if only one is zero, that zero is still
  // recorded, e.g. family 0x1234 with product 0 adds 0 to product_ids.
  if (family_id == 0 && product_id == 0) return;
  add_once(input.family_ids, family_id);
  add_once(input.product_ids, product_id);
}

bool is_tile(const MapRecord &map) { return map.kind == MapKind::classic || map.kind == MapKind::nt; }

// The container header's mapset name: 20 bytes at 0x49 and 30 at 0x65,
// blanks and control bytes at the end dropped.
std::string header_mapset_name(const InputFile *file) {
  std::string name;
  for (size_t i = 0; i < 50; ++i) {
    // i 0..19 reads 0x49..0x5C and i 20..49 reads 0x65..0x82; control bytes become blanks, so only
    // trailing ones disappear.
    uint8_t c = get_u8(file->header, file->header_buffer_length, i < 20 ? 0x49 + i : 0x65 + (i - 20));
    name += c < 0x20 ? ' ' : (char)c;
  }
  while (!name.empty() && (uint8_t)name.back() <= 0x20) name.pop_back();
  return name;
}

TypSeen typ_seen(const DataInfo *data) {
  // Capped by both the bytes read and the 512-byte array, so same_typ compares only bytes that
  // were read.
  uint32_t length = std::min<uint32_t>(data->bytes_read, sizeof data->header);
  return TypSeen{data->family_id, data->product_id, data->subfile_size, length, data->header};
}

// The tile's family is the 'L' record's (u16 at 5, product at 3) if nonzero, else the first
// nonzero TRE product family; e.g. an 'L' family of 0 and TRE families 0 then 0x0A give 0x0A.
void describe_tile(InputSummary &input, const MapRecord &map) {
  ++input.map_count;
  if (map.map_id != 0) input.map_ids.push_back(map.map_id);
  uint32_t first_family = 0;
  const MpsRecord *record = map.mps_record;
  if (record != nullptr && record->type == 'L' && record->length >= 7) {
    uint32_t family_id = get_u16(record->record, record->length, 5);
    add_ids(input, family_id, get_u16(record->record, record->length, 3));
    if (family_id != 0) {
      add_once(input.map_family_ids, family_id);
      first_family = family_id;
    }
  }
  const TreInfo *tre = map.tre;
  // Each product record holds a u16 family at r * record_size and a u8 product two bytes later,
  // hence the minimum size of 5.
  if (tre != nullptr && tre->product.records != nullptr && tre->product.record_size >= 5) {
    const ProductSection &product = tre->product;
    for (uint32_t r = 0; r < product.record_count; ++r) {
      uint32_t at = r * product.record_size;
      uint32_t family_id = get_u16(product.records, product.size, at);
      add_ids(input, family_id, get_u8(product.records, product.size, at + 2));
      if (family_id == 0) continue;
      add_once(input.map_family_ids, family_id);
      if (first_family == 0) first_family = family_id;
    }
  }
  // A map ID of 0 is listed here too, though it was left out of map_ids.
  if (first_family == 0) input.maps_without_family.push_back(map.map_id);
  TileSeen tile{map.map_id, first_family, tre != nullptr, {}};
  if (tre != nullptr) tile.bounds = map_bounds(tre);
  input.tiles.push_back(tile);
}

}  // namespace

InputSummary summarise_input(InputFile *file) {
  InputSummary input{};
  input.file = file;
  input.name = file->name;
  input.size = file->file_size;
  input.separate = file->kind != MapKind::none;
  if (input.separate) {
    add_ids(input, file->family_id, file->product_id);
    // A tile given as its subfile files (a bundle's) is a map through its TRE.
    const TreInfo *tre = file->separate.tre;
    if (file->separate.type == SubfileType::tre && tre != nullptr) {
      MapRecord map{};
      map.kind = MapKind::classic;
      // Without a TRE map ID, the name gives it; map_number_from_name yields 0 for a name that is
      // no map number.
      map.map_id = tre->map_id != 0 ? tre->map_id : map_number_from_name(path_base_name(file->name));
      map.tre = file->separate.tre;
      describe_tile(input, map);
      // describe_tile has just pushed this map's ID as the last entry of maps_without_family, so
      // popping it undoes exactly that when the file's own family fills in.
      if (file->family_id != 0 && input.tiles.back().family_id == 0) {
        input.maps_without_family.pop_back();
        add_once(input.map_family_ids, file->family_id);
        input.tiles.back().family_id = file->family_id;
      }
    }
    if (file->kind == MapKind::typ && file->separate.data != nullptr) input.typs.push_back(typ_seen(file->separate.data));
    return input;
  }
  if (file->header != nullptr) input.mapset = header_mapset_name(file);
  for (uint32_t i = 0; file->map_order != nullptr && i < file->map_count; ++i) {
    const MapRecord *map = file->map_order[i];
    if (map == nullptr) continue;
    if (is_tile(*map)) {
      describe_tile(input, *map);
    } else if (map->data != nullptr && (map->kind == MapKind::typ || map->kind == MapKind::mmr || map->kind == MapKind::qsi)) {
      add_ids(input, map->data->family_id, map->data->product_id);
      if (map->kind == MapKind::typ) input.typs.push_back(typ_seen(map->data));
    }
  }
  for (uint32_t i = 0; file->mps_records != nullptr && i < file->mps_record_count; ++i) {
    const MpsRecord &record = file->mps_records[i];
    // 'F' and 'P' records share the 'L' layout: product at 3, family at 5.
    if ((record.type == 'F' || record.type == 'P') && record.length >= 7)
      add_ids(input, get_u16(record.record, record.length, 5), get_u16(record.record, record.length, 3));
  }
  return input;
}

namespace {

bool same_typ(const TypSeen &a, const TypSeen &b) {
  // Sizes and lengths must match first, so memcmp never reads past either header's compared
  // length.
  return a.size == b.size && a.header_length == b.header_length && memcmp(a.header, b.header, a.header_length) == 0;
}

const TypSeen *typ_of(const InputSummary &input, uint32_t family_id) {
  for (const TypSeen &typ : input.typs)
    if (typ.family_id == family_id) return &typ;
  return nullptr;
}

}  // namespace

bool holds_family(const InputSummary &input, uint32_t family_id) {
  return std::find(input.family_ids.begin(), input.family_ids.end(), family_id) != input.family_ids.end();
}

bool mapsets_differ(const InputSummary &a, const InputSummary &b, uint32_t family_id, bool *by_typ) {
  *by_typ = false;
  // A name difference decides alone; the TYP test applies only when both inputs carry a TYP of
  // that family.
  if (a.mapset != b.mapset) return true;
  const TypSeen *typ_a = typ_of(a, family_id), *typ_b = typ_of(b, family_id);
  *by_typ = typ_a != nullptr && typ_b != nullptr && !same_typ(*typ_a, *typ_b);
  return *by_typ;
}

std::vector<InputSummary> summarise_inputs(InputFile *head) {
  std::vector<InputSummary> inputs;
  for (InputFile *file = head; file != nullptr; file = file->next) {
    InputSummary input = summarise_input(file);
    // Any file not read from a bundle stands as its own input.
    if (file->bundle == nullptr) {
      inputs.push_back(input);
      continue;
    }
    // The first file of a bundle carries its product records, whose name
    // is the bundle's mapset name.
    if (inputs.empty() || inputs.back().file->bundle != file->bundle) {
      for (uint32_t i = 0; file->mps_records != nullptr && i < file->mps_record_count; ++i) {
        const MpsRecord &record = file->mps_records[i];
        if (record.type != 'F' || record.length < 7) continue;
        add_ids(input, get_u16(record.record, record.length, 5), get_u16(record.record, record.length, 3));
        // Only the first 'F' record whose text length comes out positive sets the name.
        if (input.mapset.empty() && record.length > 8) {
          long length = text_length_or_none(record.record, 7, record.length);
          if (length > 0) input.mapset.assign((const char *)record.record + 7, (size_t)length);
        }
      }
      // The bundle counts as one container, named by its folder.
      input.name = file->bundle;
      input.separate = false;
      inputs.push_back(input);
      continue;
    }
    // A bundle's later files must directly follow its first and share the same bundle pointer.
    // Sizes and counts add up, ID sets merge without repeats, and map IDs are appended, so a tile
    // ID repeated across files stays visible.
    InputSummary &whole = inputs.back();
    whole.size += input.size;
    whole.map_count += input.map_count;
    for (uint32_t id : input.family_ids) add_once(whole.family_ids, id);
    for (uint32_t id : input.product_ids) add_once(whole.product_ids, id);
    for (uint32_t id : input.map_family_ids) add_once(whole.map_family_ids, id);
    whole.map_ids.insert(whole.map_ids.end(), input.map_ids.begin(), input.map_ids.end());
    whole.maps_without_family.insert(whole.maps_without_family.end(), input.maps_without_family.begin(),
                                     input.maps_without_family.end());
    whole.typs.insert(whole.typs.end(), input.typs.begin(), input.typs.end());
    whole.tiles.insert(whole.tiles.end(), input.tiles.begin(), input.tiles.end());
  }
  return inputs;
}
