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
