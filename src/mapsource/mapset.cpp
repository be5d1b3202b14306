/*
 * Sums up the maps of a chain of input files for a mapset, then decides how each file goes into
 * it. decide_mapset_identity resets the MapsetSummary, may mark maps and data files of other
 * families out, folds every map still inside into bounds, map-id range, level bits and version,
 * routing and DEM flags, and settles the family and product ids and the name. decide_mapset_layout
 * picks the code page and clamps the level bits. split_file_for_mapset reads the skip and
 * out_of_area flags set earlier, reuses a file already in the output folder, and otherwise hands
 * it to split_input.
 */
#include "mapsource/mapset.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "img/family.h"
#include "img/input.h"
#include "io/bytes.h"
#include "io/files.h"
#include "msg/message.h"
#include "split/split_maps.h"

// Each start value is an extreme that the first folded map replaces: the bounds start inverted at
// ±8388608, so the first map's max and min set them, and levelBits starts at 24, which any real
// level lowers.
void reset_mapset_summary(MapsetSummary *s) {
  *s = MapsetSummary{};
  s->minMapId = 99999999;
  s->levelBits = 24;
  s->firstDrawnLevelBits = 24;
  s->north = -8388608;
  s->east = -8388608;
  s->south = 8388608;
  s->west = 8388608;
}

// No bounds check: index must be below file->map_count.
MapRecord *map_in_order(const InputFile *file, uint32_t index) {
  return &file->maps[index];
}

static bool has_type(const MapRecord *map, SubfileType type) { return map->type_mask.contains(type); }

// Only maps with a nonzero id are counted and set the id range. Any of gmp or nod makes the set
// routable, and any of the five listed types asks for version 4.
static void fold_map(MapsetSummary *s, const MapRecord *map) {
  const TreInfo *tre = map->tre;
  MapBounds b = map_bounds(tre);
  s->north = std::max(s->north, b.north);
  s->east = std::max(s->east, b.east);
  s->south = std::min(s->south, b.south);
  s->west = std::min(s->west, b.west);
  if (map->map_id != 0) {
    ++s->numberedMaps;
    s->minMapId = std::min(s->minMapId, map->map_id);
    s->maxMapId = std::max(s->maxMapId, map->map_id);
  }
  if (has_type(map, SubfileType::gmp) || has_type(map, SubfileType::nod)) s->routable = 1;
  for (SubfileType type : {SubfileType::gmp, SubfileType::nod, SubfileType::net, SubfileType::dem, SubfileType::srt})
    if (has_type(map, type)) s->needsVersion4 = 1;
  if (has_type(map, SubfileType::gmp)) s->hasNtMaps = 1;
  if (map->has_dem) s->someDem = 1;
  else s->someWithoutDem = 1;

  // Levels run from the least detailed; a map without levels has nothing to fold.
  uint32_t levels = std::min<uint32_t>(tre->levels_size, sizeof tre->levels) / 4;
  if (levels != 0) s->levelBits = std::min(s->levelBits, tre->levels[1]);
  for (uint32_t i = 0; i < levels; ++i)
    if ((tre->levels[4 * i] & 0x80) == 0) {
      s->firstDrawnLevelBits = std::min(s->firstDrawnLevelBits, tre->levels[4 * i + 1]);
      break;
    }
}

// totalMaps counts every map, including those left out or without TRE that are not folded. Of the
// F and V records, the first of each kind is kept and all of them are counted.
void collect_mapset_summary(InputFile *head, MapsetSummary *s) {
  for (InputFile *file = head; file != nullptr; file = file->next) {
    for (uint32_t m = 0; m < file->map_count; ++m) {
      const MapRecord *map = map_in_order(file, m);
      if (map->out_of_area || map->tre == nullptr) continue;
      fold_map(s, map);
    }
    s->totalMaps += file->map_count;
    for (uint32_t r = 0; file->mps_records != nullptr && r < file->mps_record_count; ++r) {
      const MpsRecord *record = &file->mps_records[r];
      if (record->type == 'F') {
        if (s->firstF == nullptr) s->firstF = record;
        ++s->fCount;
      } else if (record->type == 'V') {
        if (s->firstV == nullptr) s->firstV = record;
        ++s->vCount;
      }
    }
  }
}

// Code page 0 is not counted. Once CODE_PAGE_TALLY_SIZE distinct pages are held, a further new
// page is dropped without count.
void tally_code_pages(InputFile *head, CodePageTally *tally) {
  *tally = CodePageTally{};
  for (InputFile *file = head; file != nullptr; file = file->next)
    for (uint32_t m = 0; m < file->map_count; ++m) {
      uint32_t code_page = map_in_order(file, m)->code_page;
      if (code_page == 0) continue;
      uint32_t i = 0;
      while (i < tally->count && tally->code_pages[i] != code_page) ++i;
      if (i < tally->count) {
        ++tally->uses[i];
      } else if (tally->count < CODE_PAGE_TALLY_SIZE) {
        tally->code_pages[tally->count] = code_page;
        tally->uses[tally->count++] = 1;
      }
    }
}

// A given page wins; with nothing tallied it is 1252. Otherwise the most used page is chosen and a
// tie keeps the earlier one: 1250 used 3 times, then 1252 used 3 times, gives 1250.
static uint32_t chosen_code_page(const CodePageTally *tally, uint32_t given) {
  if (given != 0) return given;
  if (tally->count == 0) return 1252;
  uint32_t best = 0;
  for (uint32_t i = 1; i < tally->count; ++i)
    if (tally->uses[i] > tally->uses[best]) best = i;
  return tally->code_pages[best];
}

// The line is said only when the choice was made among several pages.
uint32_t choose_code_page(const CodePageTally *tally, uint32_t given) {
  uint32_t chosen = chosen_code_page(tally, given);
  if (given == 0 && tally->count > 1)
    say("Multiple Code Pages, using %u.\n", "Różne strony kodowe, wybrane %u.\n", chosen);
  return chosen;
}

// The same choice as choose_code_page, without its line.
uint32_t mapset_code_page(InputFile *head, uint32_t given) {
  CodePageTally tally;
  tally_code_pages(head, &tally);
  return chosen_code_page(&tally, given);
}

// A 0-terminated text of a record from `offset`, when its 0 lies inside.
static const char *record_text(const MpsRecord *record, uint32_t offset, size_t *length) {
  // No text when the offset lies at or past the record's end.
  if (record == nullptr || record->length <= offset) return nullptr;
  long found = text_length_or_none(record->record, offset, record->length);
  if (found < 0) return nullptr;
  *length = (size_t)found;
  return (const char *)record->record + offset;
}

static void take_mapset_name(MapsetSummary *s, const char *text, size_t length) {
  // A record's text has no limit of its own; the name keeps what fits.
  length = std::min<size_t>(length, MAPSET_NAME_CAPACITY - 1);
  memcpy(s->mapsetName, text, length);
  s->mapsetName[length] = 0;
  s->mapsetNameLength = (uint32_t)length;
}

// Given ids override the records, with a warning when there are several F records. Without given
// ids, several F records abort, and a single one of at least 7 bytes gives the product id from
// offset 3 and the family id from offset 5. Both ids zero aborts, as it does with no F record and
// no ids. Returns 1, or 0 after the message.
static int decide_ids(MapsetSummary *s, const SplitSettings &o) {
  if (o.ids_given) {
    s->familyId = o.family_id;
    s->productId = o.product_id;
    if (s->fCount > 1) {
      ++g_warning_count;
      say("== Warning: Multiple products in img.\n", "== Ostrzeżenie: wiele mapsetów w pliku img.\n");
    }
  } else if (s->fCount > 1) {
    say("Multiple products in img, creating TDB aborted, try opion -f.\n",
        "Wiele mapsetów w pliku img, tworzenie TDB porzucone, spróbuj z opcja -f.\n");
    return 0;
  } else if (s->firstF != nullptr && s->firstF->length >= 7) {
    s->productId = get_u16(s->firstF->record, s->firstF->length, 3);
    s->familyId = get_u16(s->firstF->record, s->firstF->length, 5);
  }
  if (s->familyId == 0 && s->productId == 0) {
    say("FID missing, creating TDB aborted.\n", "Brak FID, tworzenie TDB porzucone.\n");
    return 0;
  }
  return 1;
}

// First the given name, if it is not empty and is shorter than MAPSET_NAME_CAPACITY; a name that
// long is passed over, not cut. Then the text of a sole F record from offset 7, then that of the
// first V record from offset 3. An empty text counts as none.
static int decide_mapset_name(MapsetSummary *s, const char *m) {
  size_t length = 0;
  const char *text = nullptr;
  if (m != nullptr && (length = strnlen(m, MAPSET_NAME_CAPACITY)) < MAPSET_NAME_CAPACITY && length != 0)
    text = m;
  if (text == nullptr && s->fCount == 1 && s->firstF->length > 8) {
    text = record_text(s->firstF, 7, &length);
    if (text != nullptr && length == 0) text = nullptr;
  }
  if (text == nullptr && s->firstV != nullptr && s->firstV->length > 4) {
    text = record_text(s->firstV, 3, &length);
    if (text != nullptr && length == 0) text = nullptr;
  }
  if (text == nullptr) {
    say("Mapset name missing, creating TDB aborted.\n", "Brak nazwy zestawu map, tworzenie TDB porzucone.\n");
    return 0;
  }
  take_mapset_name(s, text, length);
  return 1;
}

// Code page, level limits and marine flag: what the split itself may still change.
void decide_mapset_layout(InputFile *head, MapsetSummary *s, const MapsetSettings &settings) {
  CodePageTally tally;
  tally_code_pages(head, &tally);
  s->codePage = choose_code_page(&tally, settings.code_page);
  // After the tally, levelBits is held to 8..18: a 24 left by reset_mapset_summary when no map had
  // levels becomes 18.
  s->levelBits = std::clamp<uint8_t>(s->levelBits, 8, 18);
  if (settings.marine) {
    s->marine = 1;
    s->needsVersion4 = 1;
  }
}

// The layout comes first. The && stops at the first failure, so no name is decided when the ids
// fail.
int decide_mapset(InputFile *head, MapsetSummary *s, const MapsetSettings &settings) {
  decide_mapset_layout(head, s, settings);
  return decide_ids(s, settings.split) && decide_mapset_name(s, settings.split.mapset_name);
}

// -S -f with the maps of several families: the set is the given family's
// alone. The maps and data of the others are marked out of the mapset (and
// a separate data file skipped), and one line says how many maps that was.
// True when it did so.
static bool keep_given_family_only(InputFile *head, const SplitSettings &o) {
  if (!o.ids_given) return false;
  // Only tile maps with a nonzero family are gathered. The filter acts only when there are at
  // least two families and the given one is among them.
  std::vector<uint32_t> families;
  for (InputFile *file = head; file != nullptr; file = file->next)
    for (uint32_t m = 0; m < file->map_count; ++m) {
      const MapRecord *map = map_in_order(file, m);
      if (map->kind != MapKind::classic && map->kind != MapKind::nt) continue;
      uint32_t family = tile_family_id(map);
      if (family != 0 && std::find(families.begin(), families.end(), family) == families.end()) families.push_back(family);
    }
  if (families.size() < 2 || std::find(families.begin(), families.end(), o.family_id) == families.end()) return false;
  uint32_t left_out = 0;
  for (InputFile *file = head; file != nullptr; file = file->next) {
    // A file of a data kind is skipped whole when its family is known and is another; its maps are
    // not looked at.
    if (file->kind != MapKind::none) {
      if (file->family_id != 0 && file->family_id != o.family_id) file->skip = 1;
      continue;
    }
    for (uint32_t m = 0; m < file->map_count; ++m) {
      MapRecord *map = map_in_order(file, m);
      bool tile = map->kind == MapKind::classic || map->kind == MapKind::nt;
      // A non-tile map counts as another family's only when it is no mps, does not belong to the
      // given family, and is a typ or mmr or has a numbered name. Only tiles add to the count
      // said.
      bool other = tile ? tile_family_id(map) != o.family_id
                        : map->kind != MapKind::mps && !belongs_to_family(map, o.family_id) &&
                              (map->kind == MapKind::typ || map->kind == MapKind::mmr || map_number_from_name(map->name) != 0);
      if (!other) continue;
      map->out_of_area = 1;
      if (tile) ++left_out;
    }
  }
  say("Family ID %u taken: %u maps of other families left out.\n", "Wybrany numer Family %u: pominięto %u map innych rodzin.\n",
      o.family_id, left_out);
  return true;
}

// The family filter runs before the collection so that maps marked out are not folded. With one
// family kept, fCount is capped at 1, and firstF moves to an F record of the given family when the
// first one found names another family.
int decide_mapset_identity(InputFile *head, MapsetSummary *s, const MapsetSettings &settings) {
  const SplitSettings &o = settings.split;
  reset_mapset_summary(s);
  bool one_family = keep_given_family_only(head, o);
  collect_mapset_summary(head, s);
  // The set no longer holds several products; its name is its own family's.
  if (one_family) {
    s->fCount = std::min<uint32_t>(s->fCount, 1);
    for (InputFile *file = head; file != nullptr; file = file->next)
      for (uint32_t r = 0; file->mps_records != nullptr && r < file->mps_record_count; ++r) {
        const MpsRecord *record = &file->mps_records[r];
        if (record->type == 'F' && record->length >= 7 &&
            get_u16(record->record, record->length, 5) == o.family_id && s->firstF != nullptr &&
            get_u16(s->firstF->record, s->firstF->length, 5) != o.family_id)
          s->firstF = record;
      }
  }
  return decide_ids(s, o) && decide_mapset_name(s, o.mapset_name);
}

// CRC-32 with the reflected polynomial 0xEDB88320, initial value and final inversion all ones; the
// 256-entry table is built on the first call.
uint32_t crc32_ieee(const uint8_t *bytes, size_t count) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// The first 144 header bytes, zero-padded when the header is shorter or absent, are hashed. The
// mask clears bit 11 and every bit above 23, and then bit 23 is set, so the seed lies from
// 0x800000 to 0xFFF7FF.
uint32_t mapset_number_seed(const InputFile *file) {
  uint8_t head[144] = {};
  if (file->header != nullptr)
    memcpy(head, file->header, std::min<size_t>(sizeof head, file->header_buffer_length));
  return (crc32_ieee(head, sizeof head) & 0xFFF7FFu) | 0x800000u;
}

// With an area limit, a map crossing any of its edges is out. Without one, only a map whose north
// or south lies beyond ±4194304 is out. No limit or no TRE means inside.
bool is_out_of_mapset_area(const MapRecord *map, const MapsetLimit *limit) {
  // Left out already, as a map of another family.
  if (map->out_of_area) return true;
  if (limit == nullptr || map->tre == nullptr) return false;
  MapBounds b = map_bounds(map->tre);
  if (limit->area_limit)
    return b.south < limit->south || b.north > limit->north || b.west < limit->west || b.east > limit->east;
  return b.south < -4194304 || b.north > 4194304;
}

// "NNNNNNNN.img" (any case) with a value from 1 to 99999998; else 0.
static uint32_t numbered_file_value(const char *path) {
  size_t length = strlen(path);
  // The base must be exactly eight digits and ".img": "00012345.IMG" gives 12345, while
  // "00000000.img" and "99999999.img" give 0.
  if (length < 5 || strcasecmp(path + length - 4, ".img") != 0) return 0;
  const char *base = path_base_name(path);
  if (strlen(base) != 12) return 0;
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    if (base[i] < '0' || base[i] > '9') return 0;
    value = value * 10 + (uint32_t)(base[i] - '0');
  }
  return value >= 1 && value <= 99999998 ? value : 0;
}

// Only a plain file, not from a bundle, holding exactly one map and present in the output folder
// is reused. A non-tile map is reused as it is; a tile only under a numbered name, and not when
// empty_dem is set and the map has no DEM.
bool is_reused(const InputFile *file, const MapsetSettings &settings) {
  // A map read from a bundle is never a container of the output folder.
  if (file->kind != MapKind::none || file->bundle != nullptr) return false;
  if (file->map_count != 1 || !exists_in_output(file, settings.split.output_folder)) return false;
  const MapRecord *map = map_in_order(file, 0);
  if (map->kind != MapKind::classic && map->kind != MapKind::nt) return true;
  if (settings.empty_dem && !map->has_dem) return false;
  return numbered_file_value(file->name) != 0;
}

// A reused tile takes its number and its eight-character name from the file name. Its description
// is header bytes 0x49 to 0x5C and 0x65 to 0x82, read through get_u8 against the header length.
int reuse_test(InputFile *file, const MapsetSettings &settings) {
  if (!is_reused(file, settings)) return REUSE_SPLIT;
  MapRecord *map = map_in_order(file, 0);
  if (map->kind != MapKind::classic && map->kind != MapKind::nt) return REUSE_FILE;
  uint32_t value = numbered_file_value(file->name);

  const char *base = path_base_name(file->name);
  map->output_number = value;
  memcpy(map->output_name, base, 8);
  map->output_name[8] = 0;
  memcpy(map->name, base, 8);
  map->name[8] = 0;
  char description[51] = {};
  uint32_t length = file->header_buffer_length;
  for (uint32_t i = 0; i < 20; ++i) description[i] = (char)get_u8(file->header, length, 0x49 + i);
  for (uint32_t i = 0; i < 30; ++i) description[20 + i] = (char)get_u8(file->header, length, 0x65 + i);
  size_t end = 50;
  while (end > 0 && (uint8_t)description[end - 1] <= 0x20) --end;
  description[end] = 0;
  memcpy(map->description, description, sizeof map->description);

  if (is_out_of_mapset_area(map, &settings.limit)) {
    map->out_of_area = 1;
    return REUSE_OUT_OF_AREA;
  }
  return REUSE_FILE;
}

// Lets split_input, which passes the limit untyped, test the area.
static bool outside_mapset_area(const MapRecord *map, const void *limit) {
  return is_out_of_mapset_area(map, (const MapsetLimit *)limit);
}

// The order matters: the family filter's skip comes first, then reuse, tried only for plain files,
// then the split. Only plain files get a number seed. A skipped, reused or out-of-area file
// returns 1; otherwise the result is split_input's.
int split_file_for_mapset(InputFile *file, SplitList *list, const MapsetSettings &settings) {
  if (file->skip) {
    say("File %s of another family left out.\n", "Plik %s innej rodziny pominięty.\n", file->name);
    return 1;
  }
  if (file->kind == MapKind::none) {
    int reuse = reuse_test(file, settings);
    if (reuse == REUSE_FILE) {
      say("Using original file %s for mapset.\n", "Użycie pierwotnego pliku %s do mapsetu.\n", file->name);
      return 1;
    }
    if (reuse == REUSE_OUT_OF_AREA) {
      say("File %s out of mapset area.\n", "Plik %s poza obszarem mapsetu.\n", file->name);
      return 1;
    }
  }
  SplitSwitches switches = {true,          file->kind == MapKind::none ? mapset_number_seed(file) : 0,
                            settings.empty_dem, outside_mapset_area,
                            &settings.limit, settings.split.bundle};
  return split_input(file, list, &switches);
}
