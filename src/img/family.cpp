#include "img/family.h"

#include "img/input.h"
#include "io/bytes.h"

namespace {

bool name_number_is(const MapRecord *map, uint32_t family_id) {
  uint32_t number = map_number_from_name(map->name);
  return number != 0 && number == family_id;
}

}  // namespace

uint32_t tile_family_id(const MapRecord *map) {
  const MpsRecord *own = map->mps_record;
  if (own != nullptr && own->record != nullptr && own->length >= 7) return get_u16(own->record, own->length, 5);
  const TreInfo *tre = map->tre;
  if (tre != nullptr && tre->product.records != nullptr && tre->product.record_count > 0 &&
      tre->product.record_size >= 2)
    return get_u16(tre->product.records, tre->product.size, 0);
  return 0;
}

bool belongs_to_family(const MapRecord *map, uint32_t family_id) {
  switch (map->kind) {
    case KIND_TRF:
    case KIND_MD2:
    case KIND_SRT:
    case KIND_IDX:
      return name_number_is(map, family_id);
    case KIND_TYP:
    case KIND_MMR:
      return map->data != nullptr && map->data->family_id == family_id;
    case KIND_CLASSIC:
    case KIND_NT: {
      const MpsRecord *own = map->mps_record;
      const TreInfo *tre = map->tre;
      bool named = (own != nullptr && own->record != nullptr && own->length >= 7) ||
                   (tre != nullptr && tre->product.records != nullptr && tre->product.record_count > 0 &&
                    tre->product.record_size >= 2);
      return named && tile_family_id(map) == family_id;
    }
    default:
      return false;
  }
}
