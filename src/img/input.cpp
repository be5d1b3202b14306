/*
 * Opens an input file, measures it and sorts it into either a container image or a separate data
 * file, then reads only headers and groups subfiles into maps. analyse_input drives the order:
 * read_container first; if that finds no container, recognise_data_file checks extension and
 * signature and analyse_data_file parses the one header. Containers go through walk_fat,
 * group_maps, read_mps and bind_mps, each only if the step before succeeded. Parsed header records
 * hang on each Subfile (or on file->separate), maps point back into them, and release_input frees
 * them all while keeping the file's name and list link.
 */
#include "img/input.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "img/container.h"
#include "img/headers.h"
#include "img/mps.h"
#include "io/bytes.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"
#include "platform/platform.h"

namespace {

struct TypeName {
  const char *letters;
  SubfileType type;
};

// Serves lookups in both directions: letters to type in subfile_type, type to letters in
// subfile_type_name.
const TypeName kTypes[] = {
    {"TYP", SubfileType::typ}, {"TRF", SubfileType::trf}, {"MMR", SubfileType::mmr}, {"MD2", SubfileType::md2},
    {"MDR", SubfileType::mdr}, {"IDX", SubfileType::idx}, {"QSI", SubfileType::qsi}, {"SRT", SubfileType::srt},
    {"DEM", SubfileType::dem}, {"LBL", SubfileType::lbl}, {"NET", SubfileType::net}, {"NOD", SubfileType::nod},
    {"RGN", SubfileType::rgn}, {"TRE", SubfileType::tre}, {"GMP", SubfileType::gmp}, {"MPS", SubfileType::mps},
};

}  // namespace

// Compares exactly three bytes with no terminator needed, so it can be given the extension part of
// a 12-byte subfile name or the letters after "GARMIN " in a signature; unknown letters give
// other.
SubfileType subfile_type(const char *three_characters) {
  for (const TypeName &t : kTypes)
    if (memcmp(three_characters, t.letters, 3) == 0) return t.type;
  return SubfileType::other;
}

const char *subfile_type_name(SubfileType type) {
  if (type == SubfileType::none) return " - ";
  if (type == SubfileType::idx || type == SubfileType::qsi) return " ??";
  if (type == SubfileType::other) return " ? ";
  for (const TypeName &t : kTypes)
    if (t.type == type) return t.letters;
  return " ??";
}

// MDR maps to the idx kind and IDX to ism. The six classic subfile types share one kind so that
// they can join one map in joins_map.
MapKind map_kind(SubfileType type) {
  switch (type) {
    case SubfileType::none: return MapKind::none;
    case SubfileType::trf: return MapKind::trf;
    case SubfileType::typ: return MapKind::typ;
    case SubfileType::mmr: return MapKind::mmr;
    case SubfileType::md2: return MapKind::md2;
    case SubfileType::srt: return MapKind::srt;
    case SubfileType::mdr: return MapKind::idx;
    case SubfileType::idx: return MapKind::ism;
    case SubfileType::qsi: return MapKind::qsi;
    case SubfileType::dem:
    case SubfileType::lbl:
    case SubfileType::net:
    case SubfileType::nod:
    case SubfileType::rgn:
    case SubfileType::tre: return MapKind::classic;
    case SubfileType::mps: return MapKind::mps;
    case SubfileType::gmp: return MapKind::nt;
    default: return MapKind::other;
  }
}

const char *map_kind_name(MapKind kind) {
  switch (kind) {
    case MapKind::none: return " - ";
    case MapKind::trf: return "TRF";
    case MapKind::typ: return "TYP";
    case MapKind::mmr: return "MMR";
    case MapKind::md2: return "MD2";
    case MapKind::srt: return "SRT";
    case MapKind::idx: return "IDX";
    case MapKind::ism: return "ISM";
    case MapKind::qsi: return "QSI";
    case MapKind::classic: return "MPC";
    case MapKind::mps: return "MPS";
    case MapKind::nt: return "NT ";
    case MapKind::other: return " ? ";
    default: return " ??";
  }
}

namespace {

// The bounds test keeps memcmp inside the first count bytes, so a short read simply fails the
// match.
bool has_text(const uint8_t *bytes, uint32_t count, uint32_t at, const char *text) {
  size_t length = strlen(text);
  return at + length <= count && memcmp(bytes + at, text, length) == 0;
}

}  // namespace

// Returns 1 when the file is taken as a data file, with kind and separate.type set; 0 otherwise. A
// typed file needs both its extension (the last four name characters, any case) and its signature.
// Fields are read only when both the bytes read and the header length cover them.
int recognise_data_file(InputFile *file, const uint8_t *first, uint32_t n, bool any_data) {
  size_t name_length = strlen(file->name);
  if (name_length < 4) return 0;
  const char *extension = file->name + name_length - 4;
  uint16_t header_length = get_u16(first, n, 0);
  MapKind kind = MapKind::none;
  SubfileType type = SubfileType::none;

  if (same_text_ignoring_case(extension, ".typ") && n >= 18 && has_text(first, n, 2, "GARMIN TYP")) {
    kind = MapKind::typ;
    type = SubfileType::typ;
    // 51 bytes are needed because the product ID at 0x31 occupies bytes 49 and 50.
    if (n >= 51 && header_length >= 51) {
      file->code_page = get_u16(first, n, 0x15);
      file->family_id = get_u16(first, n, 0x2F);
      file->product_id = get_u16(first, n, 0x31);
    }
  } else if (same_text_ignoring_case(extension, ".trf") && n >= 18 && has_text(first, n, 2, "GARMIN TRF")) {
    kind = MapKind::trf;
    type = SubfileType::trf;
    if (n >= 41 && header_length >= 41) file->code_page = get_u16(first, n, 0x27);
  } else if (same_text_ignoring_case(extension, ".mmr") && n >= 18 && has_text(first, n, 2, "GARMIN MMR")) {
    kind = MapKind::mmr;
    type = SubfileType::mmr;
    if (n >= 142 && header_length >= 142) file->code_page = get_u16(first, n, 0x8C);
  } else if (same_text_ignoring_case(extension, ".md2") && get_u32(first, n, 0) == 236) {
    kind = MapKind::md2;
    type = SubfileType::md2;
  } else if (same_text_ignoring_case(extension, ".idx") && n >= 53 && has_text(first, n, 4, "ISM.IDX")) {
    kind = MapKind::ism;
    type = SubfileType::idx;
  } else if (same_text_ignoring_case(extension, ".qsi") && n >= 17 && has_text(first, n, 0, "QSI")) {
    kind = MapKind::qsi;
    type = SubfileType::qsi;
  } else {
    // Standalone map subfile headers are taken under any extension once 32 bytes are read; their
    // type comes from the letters after "GARMIN ". An MMR file without the .mmr extension lands
    // here as kind other with type mmr.
    static const char *const kStandalone[] = {"GARMIN TRE", "GARMIN RGN", "GARMIN LBL", "GARMIN NET", "GARMIN NOD",
                                              "GARMIN DEM", "GARMIN GMP", "GARMIN MDR", "GARMIN SRT", "GARMIN MMR"};
    if (n >= 32)
      for (const char *signature : kStandalone)
        if (has_text(first, n, 2, signature)) {
          kind = MapKind::other;
          type = subfile_type(signature + 7);
          break;
        }
    // With any_data an unrecognised file is still accepted, as kind other with type none, so no
    // header of it is parsed later.
    if (kind == MapKind::none && any_data) kind = MapKind::other;
    if (kind == MapKind::none) return 0;
  }
  file->kind = kind;
  file->separate.type = type;
  // The cast can cut a size above UINT32_MAX; analyse_input rejects such a data file right after
  // this call.
  file->data_size = (uint32_t)file->file_size;
  return 1;
}

// Builds the 12-byte name from the base name: up to 8 characters before the first dot,
// space-padded, then the type letters. For "C:\maps\12345678.TYP" the base is "12345678.TYP" and
// the name becomes "12345678TYP".
void analyse_data_file(InputFile *file) {
  Subfile &separate = file->separate;
  const char *base = file->name;
  for (const char *p = file->name; *p != 0; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  memset(separate.name, ' ', 8);
  for (int i = 0; i < 8 && base[i] != 0 && base[i] != '.' && (unsigned char)base[i] >= 0x20; ++i)
    separate.name[i] = base[i];
  memcpy(separate.name + 8, subfile_type_name(separate.type), 3);
  separate.name[11] = 0;
  separate.size = separate.fat_size = file->data_size;
  separate.first_slot = 0;

  switch (separate.type) {
    case SubfileType::typ:
    case SubfileType::trf:
    case SubfileType::mmr:
    case SubfileType::md2:
    case SubfileType::idx:
    case SubfileType::qsi:
      parse_data_header(file, nullptr);
      break;
    case SubfileType::tre:
    case SubfileType::lbl:
    case SubfileType::dem:
    case SubfileType::gmp:
      // LBL is parsed only when TRE says go on, and DEM only when both do.
      if (parse_tre(file, nullptr) && parse_lbl(file, nullptr)) parse_dem(file, nullptr);
      // Family ID is the little-endian u16 in bytes 0–1 of the first product record and product ID
      // is byte 2; record bytes 34 12 05 give family 0x1234 and product 5.
      if (separate.tre != nullptr && separate.tre->product.records != nullptr && separate.tre->product.record_count > 0) {
        const uint8_t *record = separate.tre->product.records;
        file->family_id = record[0] | record[1] << 8;
        file->product_id = record[2];
      }
      break;
    default:
      break;
  }
}

namespace {

// A subfile joins only if its type is not yet in the map, its kind fits and its 8-character name
// matches. SRT fits with idx, classic and nt maps in either direction; maps of kind other also
// need the same extension.
bool joins_map(const MapRecord &map, const Subfile &subfile) {
  MapKind kind = map_kind(subfile.type);
  if (map.type_mask.contains(subfile.type)) return false;
  auto grouped_with_sort = [](MapKind k) { return k == MapKind::idx || k == MapKind::classic || k == MapKind::nt; };
  bool kinds_fit = kind == map.kind || (map.kind == MapKind::srt && grouped_with_sort(kind)) ||
                   (kind == MapKind::srt && grouped_with_sort(map.kind));
  if (!kinds_fit) return false;
  if (map.kind == MapKind::other && memcmp(subfile.name + 8, map.extension, 3) != 0) return false;
  return memcmp(subfile.name, map.name, 8) == 0;
}

// The first subfile bringing a TRE, LBL, DEM or data record sets it for the map; code_page follows
// whichever of LBL or data record arrived last. has_dem and has_nod are taken from a TRE only when
// it comes from the GMP subfile and is the map's first.
void add_to_map(MapRecord &map, Subfile &subfile, uint32_t index) {
  if (map.subfile_count == 0) map.first_subfile = index;
  // Sizes come from the FAT: their sum stops at the largest 32-bit value
  // rather than wrap round to a small one.
  map.total_size = (uint32_t)std::min<uint64_t>((uint64_t)map.total_size + subfile.size, UINT32_MAX);
  map.subfile_count += 1;
  map.type_mask.add(subfile.type);
  if (map.tre == nullptr && subfile.tre != nullptr) {
    map.tre = subfile.tre;
    map.map_id = subfile.tre->map_id;
    if (subfile.type == SubfileType::gmp) {
      map.has_dem |= subfile.tre->has_dem;
      map.has_nod |= subfile.tre->has_nod;
    }
  }
  if (map.lbl == nullptr && subfile.lbl != nullptr) {
    map.lbl = subfile.lbl;
    map.code_page = subfile.lbl->code_page;
  }
  if (map.dem == nullptr && subfile.dem != nullptr) map.dem = subfile.dem;
  if (map.data == nullptr && subfile.data != nullptr) {
    map.data = subfile.data;
    map.code_page = subfile.data->code_page;
  }
  if (subfile.type == SubfileType::dem) map.has_dem = 1;
  if (subfile.type == SubfileType::nod) map.has_nod = 1;
  if (subfile.bad_data && map.bad_data_count < 255) ++map.bad_data_count;
  subfile.map = &map;
  // A map begun by an SRT subfile takes the kind of the next subfile that joins it.
  if (map.kind == MapKind::srt) map.kind = map_kind(subfile.type);
}

// The map ID a map name stands for: "I" and hexadecimal digits, or decimal
// digits, the whole name one number from 1 to 99999999; else 0.
uint32_t map_id_from_name(const char *name) {
  bool hex = name[0] == 'I';
  const char *digits = hex ? name + 1 : name;
  uint64_t value = 0;
  int count = 0;
  // Runs to the eighth character, so all of them must be digits: a padding space returns 0.
  // "I0012D68" reads as hexadecimal 0x12D68 = 77160 and "12345678" as decimal 12345678.
  for (const char *p = digits; p < name + 8; ++p, ++count) {
    int digit;
    if (isdigit((unsigned char)*p))
      digit = *p - '0';
    else if (hex && isxdigit((unsigned char)*p))
      digit = (tolower((unsigned char)*p) - 'a') + 10;
    else
      return 0;
    value = value * (hex ? 16 : 10) + (uint64_t)digit;
  }
  if (count == 0 || value < 1 || value > 99999999) return 0;
  return (uint32_t)value;
}

}  // namespace

// Public entry to the name rule of map_id_from_name.
uint32_t map_number_from_name(const char *name) { return map_id_from_name(name); }

// Each subfile starts at most one map, so arrays of subfile_count entries are enough. Only
// neighbouring subfiles are grouped: a second TRE of the same name cannot join, so it starts a new
// map whose duplicate_number is one above the previous one.
int group_maps(InputFile *file) {
  if (file->subfile_count == 0) return 1;
  file->maps = (MapRecord *)allocate(sizeof(MapRecord) * file->subfile_count);
  file->map_order = (MapRecord **)allocate(sizeof(MapRecord *) * file->subfile_count);
  if (file->maps == nullptr || file->map_order == nullptr) return 0;

  MapRecord *current = nullptr;
  for (uint32_t i = 0; i < file->subfile_count; ++i) {
    Subfile &subfile = file->subfiles[i];
    if (subfile.type == SubfileType::none) continue;
    if (current != nullptr && joins_map(*current, subfile)) {
      add_to_map(*current, subfile, i);
      continue;
    }
    MapRecord *previous = current;
    current = &file->maps[file->map_count++];
    current->kind = map_kind(subfile.type);
    memcpy(current->name, subfile.name, 8);
    if (current->kind == MapKind::other) memcpy(current->extension, subfile.name + 8, 3);
    if (previous != nullptr && memcmp(previous->name, current->name, 8) == 0 && previous->kind == current->kind)
      current->duplicate_number = previous->duplicate_number + 1;
    add_to_map(*current, subfile, i);
  }

  // map_order lists maps in name index order, each once; a map not reached through the name index
  // makes the counts differ and the input is rejected.
  uint32_t listed = 0;
  std::vector<bool> listed_already(file->map_count, false);
  for (uint32_t i = 0; i < file->name_count; ++i) {
    const Subfile *subfile = file->name_index[i].subfile;
    if (subfile == nullptr || subfile->map == nullptr) continue;
    size_t index = (size_t)(subfile->map - file->maps);
    if (listed_already[index]) continue;
    listed_already[index] = true;
    file->map_order[listed++] = subfile->map;
  }
  if (listed != file->map_count) {
    say("Map analyse error.\n", "Bład analizy map.\n");
    return 0;
  }

  // A classic or nt map without a TRE map ID takes one from its name; a name shorter than 8
  // characters ends in a space (below 33) and is skipped.
  for (uint32_t i = 0; i < file->map_count; ++i) {
    MapRecord *map = file->map_order[i];
    if (map->map_id != 0 || (map->kind != MapKind::classic && map->kind != MapKind::nt) || (unsigned char)map->name[7] < 33)
      continue;
    map->map_id = map_id_from_name(map->name);
  }
  return 1;
}

int analyse_input(InputFile *file, const ReadSettings &settings) {
  if (!open_input(file, "rb")) {
    file->status = file->locked ? InputStatus::locked : InputStatus::open_failed;
    return 0;
  }
  int64_t size = -1;
  // Seeks to the end to measure the file, then back to the start for read_container.
  if (fseeko(file->stream, 0, SEEK_END) == 0) size = ftello(file->stream);
  if (size < 0 || fseeko(file->stream, 0, SEEK_SET) != 0) {
    report_seek_error(file->name);
    file->status = InputStatus::seek_failed;
    close_input(file);
    return 0;
  }
  file->file_size = (uint64_t)size;

  std::vector<uint8_t> first;
  HeaderRead header = read_container(file, &first, settings.verbose);
  if (header == HeaderRead::not_container && !recognise_data_file(file, first.data(), (uint32_t)first.size(), settings.use_other_data)) {
    say("Wrong header (DSKIMG GARMIN), file %s.\n", "Zły format nagłówka (DSKIMG GARMIN) pliku %s.\n", file->name);
    header = HeaderRead::failed;
  } else if (header == HeaderRead::not_container && file->file_size > UINT32_MAX) {
    // A subfile's size field has 32 bits: a larger data file cannot be held.
    say("Data file of 4 GiB or more, file %s.\n", "Plik danych ma 4 GiB lub więcej, plik %s.\n", file->name);
    header = HeaderRead::failed;
  }
  if (header == HeaderRead::failed) {
    file->status = InputStatus::header_rejected;
    close_input(file);
    return 0;
  }
  // A file with a kind set goes no further than its own header; with separate.type none there is
  // no header to parse.
  if (file->kind != MapKind::none) {
    if (file->separate.type != SubfileType::none) analyse_data_file(file);
    close_input(file);
    return 1;
  }
  // Each step runs only after the one before succeeded, so the status names the first that failed.
  InputStatus status = InputStatus::read;
  if (!walk_fat(file))
    status = InputStatus::fat_failed;
  else if (!group_maps(file))
    status = InputStatus::maps_failed;
  else if (!read_mps(file))
    status = InputStatus::mps_unreadable;
  else if (!bind_mps(file, settings.verbose))
    status = InputStatus::mps_unindexed;
  file->status = status;
  close_input(file);
  return status == InputStatus::read;
}

namespace {

// Product records are freed first because the only pointers to them live inside the TRE and data
// records freed next.
void release_records(Subfile &subfile) {
  if (subfile.tre != nullptr) release(subfile.tre->product.records);
  if (subfile.data != nullptr) release(subfile.data->product.records);
  release(subfile.tre);
  release(subfile.lbl);
  release(subfile.dem);
  release(subfile.data);
  subfile.tre = nullptr;
  subfile.lbl = nullptr;
  subfile.dem = nullptr;
  subfile.data = nullptr;
}

}  // namespace

// Resets the file to its default state but keeps next and name, so the file stays in its list and
// can be opened again.
void release_input(InputFile *file) {
  close_input(file);
  for (uint32_t i = 0; file->subfiles != nullptr && i < file->subfile_count; ++i) release_records(file->subfiles[i]);
  release_records(file->separate);
  release(file->header);
  release(file->slots);
  release(file->name_index);
  release(file->subfiles);
  release(file->maps);
  release(file->map_order);
  release(file->mps);
  release(file->mps_records);
  InputFile *next = file->next;
  const char *name = file->name;
  *file = InputFile{};
  file->next = next;
  file->name = name;
}
