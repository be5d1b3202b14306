/*
 * Decides whether a map record belongs to a Family ID and which reader an index subfile is made
 * for. Tiles take the ID from their MPS record or, failing that, their TRE product section; data
 * files compare by their parsed header or by the number in their name. index_format finds an index
 * map's MDR among its subfiles and hands it to mdr_format, which reads just enough header to get
 * the map table's record size.
 */
#include "img/family.h"

#include <algorithm>

#include "img/headers.h"
#include "img/input.h"
#include "io/files.h"
#include "io/input_file.h"
#include "io/bytes.h"

namespace {

// A name without a number gives 0, which never matches, not even Family ID 0.
bool name_number_is(const MapRecord *map, uint32_t family_id) {
  uint32_t number = map_number_from_name(map->name);
  return number != 0 && number == family_id;
}

}  // namespace

uint32_t tile_family_id(const MapRecord *map) {
  const MpsRecord *own = map->mps_record;
  // The MPS record's Family ID is its u16 at 5, needing 7 bytes; the TRE's is the first u16 of its
  // decoded product records.
  if (own != nullptr && own->record != nullptr && own->length >= 7) return get_u16(own->record, own->length, 5);
  const TreInfo *tre = map->tre;
  if (tre != nullptr && tre->product.records != nullptr && tre->product.record_count > 0 &&
      tre->product.record_size >= 2)
    return get_u16(tre->product.records, tre->product.size, 0);
  return 0;
}

bool belongs_to_family(const MapRecord *map, uint32_t family_id) {
  switch (map->kind) {
    case MapKind::trf:
    case MapKind::md2:
    case MapKind::srt:
    case MapKind::idx:
      return name_number_is(map, family_id);
    case MapKind::typ:
    case MapKind::mmr:
      return map->data != nullptr && map->data->family_id == family_id;
    case MapKind::classic:
    case MapKind::nt: {
      const MpsRecord *own = map->mps_record;
      const TreInfo *tre = map->tre;
      // A tile with neither source is in no family; otherwise the 0 of tile_family_id would match
      // Family ID 0.
      bool named = (own != nullptr && own->record != nullptr && own->length >= 7) ||
                   (tre != nullptr && tre->product.records != nullptr && tre->product.record_count > 0 &&
                    tre->product.record_size >= 2);
      return named && tile_family_id(map) == family_id;
    }
    default:
      return false;
  }
}

IndexFormat index_format(InputFile *file, const MapRecord *map) {
  if (map->kind != MapKind::idx) return IndexFormat::unknown;
  const Subfile *mdr = nullptr;
  // The map's range is clamped to the subfiles the file holds; of several MDRs the last wins.
  uint64_t end = std::min<uint64_t>((uint64_t)map->first_subfile + map->subfile_count, file->subfile_count);
  for (uint64_t i = map->first_subfile; i < end; ++i)
    if (file->subfiles[i].type == SubfileType::mdr) mdr = &file->subfiles[i];
  return mdr_format(file, mdr);
}

IndexFormat mdr_format(InputFile *file, const Subfile *mdr) {
  // The header up to the map table's record size (0x25) and flags (0x27).
  uint8_t header[0x2B];
  if (mdr == nullptr || mdr->size < sizeof header) return IndexFormat::unknown;
  // A closed file is opened for this read and closed again, leaving the caller's state as it was.
  bool opened = file->stream == nullptr;
  if (opened && !open_input(file, "rb")) return IndexFormat::unknown;
  // A separate file is the subfile itself, from its first byte.
  bool read = mdr == &file->separate ? read_at(file, header, 0, sizeof header)
                                     : read_subfile_bytes(file, mdr, 0, header, sizeof header);
  if (opened) close_input(file);
  // The header must claim at least the 0x2B bytes read. Record size 4 means device, 8 or more pc,
  // and 0 to 3 or 5 to 7 unknown.
  if (!read || get_u16(header, sizeof header, 0) < sizeof header) return IndexFormat::unknown;
  uint32_t record_size = get_u16(header, sizeof header, 0x25);
  if (record_size == 4) return IndexFormat::device;
  if (record_size >= 8) return IndexFormat::pc;
  return IndexFormat::unknown;
}
