// The split for MapSource (-S): what it learns about all maps together, the
// decisions taken on that, and the order of the mapset files.
//
// The mapset files (preview map source, TDB, MDX, install and uninstall
// batch files) describe every map that was written, so they are made once,
// after the per-file split has run over every input.
#pragma once

#include <cstdint>

#include "img/headers.h"
#include "img/model.h"
#include "split/split_maps.h"

// -l and -L: the preview kept within the latitudes and longitudes a
// reader draws; with -L (area_limit) the maps beyond them are also left out.
struct MapsetLimit {
  bool limit = false;
  bool area_limit = false;
  int32_t south = 0;  // map units of 360 / 2^24 degrees
  int32_t north = 0;
  int32_t west = 0;
  int32_t east = 0;
};

// What the split for MapSource was asked for.
struct MapsetSettings {
  // The split's part: output folder, -v, -t, -h, -m, -f; `bundle` under -S -B.
  SplitSettings split;
  const char *files_name = "mapset";  // -n: the name of the TDB, MDX, preview and overview
  uint32_t code_page = 0;             // -c; 0: the maps' most used
  bool marine = false;                // -r
  bool tdb_version3 = false;          // -3
  bool empty_dem = false;             // -q: an empty DEM for maps without one
  MapsetLimit limit;
};


constexpr uint32_t MAPSET_NAME_CAPACITY = 498;  // 497 bytes and a 0
constexpr uint32_t CODE_PAGE_TALLY_SIZE = 10;

struct MapsetSummary {
  uint32_t familyId;
  uint32_t productId;
  const MpsRecord *firstF;
  const MpsRecord *firstV;
  uint32_t fCount;
  uint32_t vCount;
  char mapsetName[MAPSET_NAME_CAPACITY];
  uint32_t mapsetNameLength;
  uint32_t totalMaps;
  uint32_t numberedMaps;
  uint32_t minMapId;
  uint32_t maxMapId;
  uint32_t previewMapId;
  uint8_t levelBits;
  uint8_t firstDrawnLevelBits;
  uint8_t routable;
  uint8_t needsVersion4;
  uint8_t someDem;
  uint8_t someWithoutDem;
  uint8_t hasNtMaps;
  uint8_t marine;
  int32_t north;
  int32_t east;
  int32_t south;
  int32_t west;
  uint32_t codePage;
};

// Distinct code pages in order of first appearance, each with its count.
struct CodePageTally {
  uint32_t count;
  uint32_t code_pages[CODE_PAGE_TALLY_SIZE];
  uint32_t uses[CODE_PAGE_TALLY_SIZE];
};

void reset_mapset_summary(MapsetSummary *summary);

// The maps of one input in the order of the record array, the order in
// which the split writes them.
MapRecord *map_in_order(const InputFile *file, uint32_t index);

// Folds every input's maps and MPS records into the summary.
void collect_mapset_summary(InputFile *head, MapsetSummary *summary);
void tally_code_pages(InputFile *head, CodePageTally *tally);
// -c, else the most used code page (the earliest listed among equals),
// else 1252. Several code pages are reported.
uint32_t choose_code_page(const CodePageTally *tally, uint32_t given);
// The code page choose_code_page would choose for the inputs' maps, without
// a message.
uint32_t mapset_code_page(InputFile *head, uint32_t given);

// Code page, level limits, Family and Product ID, mapset name and marine
// flag. 1, or 0 after the message that says why no TDB can be made.
int decide_mapset(InputFile *head, MapsetSummary *summary, const MapsetSettings &settings);
// Code page, level limits and marine flag: the part of the decision that
// the split itself may still change, taken after it.
void decide_mapset_layout(InputFile *head, MapsetSummary *summary, const MapsetSettings &settings);
// The part of that decision which the inputs' records and the options
// settle before anything is split: Family and Product ID and mapset name
// (with the summary reset and collected for it). 1, or 0 after the message.
int decide_mapset_identity(InputFile *head, MapsetSummary *summary, const MapsetSettings &settings);

// IEEE 802.3 CRC-32 (reflected, polynomial 0xEDB88320).
uint32_t crc32_ieee(const uint8_t *bytes, size_t count);

// Seeds the number counter that names the maps of one input under -S, so
// that maps without a number of their own get one that differs between
// inputs but stays the same from run to run.
uint32_t mapset_number_seed(const InputFile *file);

// For maps with TRE data: outside the mapset area (`limit`, nullptr outside
// -S: no map is), or left out already.
bool is_out_of_mapset_area(const MapRecord *map, const MapsetLimit *limit);

constexpr int REUSE_SPLIT = 0;
constexpr int REUSE_FILE = 1;
constexpr int REUSE_OUT_OF_AREA = -1;
// Whether an input already in the output folder serves the mapset as it is.
// On reuse the map takes its number, name and description from the file.
int reuse_test(InputFile *file, const MapsetSettings &settings);
// Whether reuse_test would use the input as it is (REUSE_FILE or
// REUSE_OUT_OF_AREA), answered without changing anything.
bool is_reused(const InputFile *file, const MapsetSettings &settings);

// The per-file step of -S: an input already in the output folder is used
// as it is; otherwise it is split with the switches of -S. 1 or 0.
int split_file_for_mapset(InputFile *file, SplitList *list, const MapsetSettings &settings);
