// The check command (-K): looks at all inputs together, as a GPS unit that
// loads every file of its map folder would, and names what would go wrong
// there: Family ID and map ID clashes, files too large for FAT32, damaged
// containers, a map written more than once into one container, map bounds
// no place on the earth has, maps without a Family ID, TYP files without
// maps, and more maps than a unit loads.
#pragma once

#include <cstdint>

#include "img/model.h"

// Files of this size or more do not fit on a FAT32 card.
constexpr uint64_t kFat32FileLimit = 4ull << 30;

// Prints one line per input, one line per problem and the verdict line.
// `map_limit` 0 means no limit. Answers the number of problems found.
uint32_t check_inputs(InputFile *head, uint32_t map_limit);
