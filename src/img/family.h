// Which Family ID a map or data subfile belongs to.
#pragma once

#include <cstdint>

#include "img/model.h"

// A map tile's Family ID: its own MPS record's, else the first of its TRE's
// product records; 0 when it names none.
uint32_t tile_family_id(const MapRecord *map);

// Whether a tile or a data subfile (TYP, MMR by their header; TRF, MD2,
// SRT, IDX by the number of their name) belongs to the family.
bool belongs_to_family(const MapRecord *map, uint32_t family_id);

// Who a search index (MDR) is made for. A device reads one index for the
// whole container; MapSource and BaseCamp read one whose map table points
// at an index of each map. The map table's record size tells them apart.
enum class IndexFormat { unknown, device, pc };
// The format of an index map's MDR; reads its header (opening the file for
// it when it is closed). unknown when it cannot be told.
IndexFormat index_format(InputFile *file, const MapRecord *map);
// The same for an MDR subfile, also a separate file's (file->separate).
IndexFormat mdr_format(InputFile *file, const Subfile *mdr);
