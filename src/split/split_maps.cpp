#include "split/split_maps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "write/join.h"
#include "write/plan.h"
#include "img/headers.h"
#include "img/input.h"
#include "io/bytes.h"
#include "io/copy.h"
#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"
#include "platform/platform.h"

static const char DEFAULT_SPLIT_MAPSET_NAME[] = "Tilforge Split";
constexpr uint64_t MAP_BLOCK_LIMIT = 65520;  // block numbers the builder allots
constexpr uint64_t LARGEST_BLOCK = 1048576;  // block exponent 11

static bool is_map_kind(MapKind kind) { return kind == MapKind::classic || kind == MapKind::nt; }

// ---------------------------------------------------------------- names

void safe_file_name(char *name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)name[i];
    // Also the characters Windows keeps out of names (':' would name a
    // stream of another file there), so a name is the same on every system.
    if (c < 0x20 || c == 0x7F || strchr("/\\\"*?:<>|", c) != nullptr) name[i] = '_';
  }
  // "." and ".." name folders; a run of dots anywhere goes too, so no part
  // of the name can ever read as a step upwards.
  if (length == 1 && name[0] == '.') name[0] = '_';
  for (size_t i = 0; i < length;) {
    size_t run = 0;
    while (i + run < length && name[i + run] == '.') ++run;
    if (run >= 2) memset(name + i, '_', run);
    i += run == 0 ? 1 : run;
  }
  name[length] = 0;
}

size_t trimmed_name(const char *bytes, size_t count, bool any_low_byte, char *out) {
  size_t length = count;
  auto dropped = [&](unsigned char c) { return any_low_byte ? c <= 0x20 : c == 0x20; };
  while (length > 1 && dropped((unsigned char)bytes[length - 1])) --length;
  if (count == 0) return 0;
  memcpy(out, bytes, length);
  return length;
}

size_t trimmed_type(const char *bytes, char *out) {
  size_t length = 3;
  while (length > 0 && (unsigned char)bytes[length - 1] <= 0x20) --length;
  memcpy(out, bytes, length);
  return length;
}

void list_created(SplitList *list, const char *name) {
  if (list != nullptr && list->list != nullptr && list->list->stream != nullptr)
    fprintf(list->list->stream, "%s\n", name);
}

int pass_over(SplitList *list, const OutputFile *out) {
  if (!out->name_taken && list != nullptr) ++list->failures;
  return 1;
}

// Whether the failure just reported lies with the output: its stream
// failed, or the last call was refused for want of room (a full disk, a
// size limit, a quota). The message lines before leave errno as it was.
static bool output_at_fault(const OutputFile *out) {
  int error = errno;
  return (out->stream != nullptr && ferror(out->stream)) || is_out_of_room(error);
}

int pass_over_unwritten(SplitList *list, OutputFile *out) {
  bool output = output_at_fault(out);
  abandon_output(out);
  if (!output) return 0;
  if (list != nullptr) ++list->failures;
  return 1;
}

void settle_held_files() {
  // A failure of a held file was counted when it settled.
  settle_outputs();
}

// The 8 name bytes of a map, trimmed and made safe, into out (at least 9 bytes).
static size_t safe_map_name(const MapRecord *map, bool any_low_byte, char *out) {
  size_t length = trimmed_name(map->name, 8, any_low_byte, out);
  safe_file_name(out, length);
  return length;
}

uint32_t map_file_name(const MapRecord *map, ImgBuilder *builder, char *name, size_t capacity) {
  char suffix[16] = "";
  if (map->duplicate_number != 0) snprintf(suffix, sizeof suffix, "-%u", map->duplicate_number);
  const char *extra = map->kind == MapKind::srt ? "_srt" : map->kind == MapKind::idx ? "_mdr" : "";

  uint32_t number = 0;
  if (map->tre != nullptr && map->tre->map_id >= 1 && map->tre->map_id <= 99999999) {
    number = map->tre->map_id;
    snprintf(name, capacity, "%08u%s.img", number, suffix);
    return number;
  }
  number = map_number_from_name(map->name);
  if (number == 0 && builder->number_counter != 0) number = builder->number_counter++;
  if (number != 0) {
    if (extra[0] != 0)
      snprintf(name, capacity, "%04u%s%s.img", number, suffix, extra);
    else
      snprintf(name, capacity, "%08u%s.img", number, suffix);
    return number;
  }
  char own[9];
  safe_map_name(map, false, own);
  snprintf(name, capacity, "%s%s%s.img", own, suffix, extra);
  return 0;
}

// The split for MapSource names its mapset files after these: the first 8
// characters of the created name and the number in it.
static void remember_output_name(MapRecord *map, const char *name, uint32_t number) {
  memset(map->output_name, 0, sizeof map->output_name);
  memcpy(map->output_name, name, strnlen(name, 8));
  map->output_number = number;
}

// ---------------------------------------------------------------- plan

uint32_t empty_dem_size(const MapRecord *map) {
  const TreInfo *tre = map->tre;
  if (tre == nullptr || !is_map_kind(map->kind) || map->has_dem) return 0;
  uint32_t levels = drawn_level_count(tre);
  return levels == 0 ? 0 : 37 + 64 * levels;
}

// Calls visit(size) for each subfile of the map and for the added DEM.
template <typename Visit>
static void for_each_map_size(const InputFile *file, const MapRecord *map, uint32_t extra_size, Visit visit) {
  uint64_t end = std::min<uint64_t>((uint64_t)map->first_subfile + map->subfile_count, file->subfile_count);
  for (uint64_t i = map->first_subfile; i < end; ++i) visit((uint64_t)file->subfiles[i].size);
  if (extra_size != 0) visit(extra_size);
}

uint32_t map_block_size(const InputFile *file, const MapRecord *map, bool short_header, uint32_t extra_size) {
  uint64_t total_size = 0, count = 0;
  for_each_map_size(file, map, extra_size, [&](uint64_t size) {
    total_size += size;
    count += 1;
  });
  // Blocks of the container by a rough estimate: half a block wasted per
  // subfile, and the FAT reckoned generously.
  auto total = [&](uint64_t b) {
    uint64_t fat = total_size / b + 144 * count;
    return ceil_div(total_size + count * b / 2, b) + (b + 2 * fat + 4095) / b;
  };
  uint64_t p = 1;
  while (p < (ceil_div(total_size, 512) + 65534) / 65535) p *= 2;
  uint64_t b = 512 * p;
  if (total(b) > MAP_BLOCK_LIMIT) b = 1024 * p;
  uint64_t size = total(b) * b / 512;
  for (int round = 0; round < 5; ++round) {
    if (short_header && b > 1023) break;
    if (2 * b > LARGEST_BLOCK) break;
    uint64_t size2 = total(2 * b) * 2 * b / 512;
    if (size2 >= size) break;
    b *= 2;
    size = size2;
  }
  return (uint32_t)std::min<uint64_t>(b, LARGEST_BLOCK);
}

MapPlan plan_map(const InputFile *file, const MapRecord *map, bool short_header, uint32_t header_base,
                 uint32_t extra_size) {
  uint64_t b = map_block_size(file, map, short_header, extra_size);
  struct Candidate {
    uint64_t block, header_blocks, blocks, length;
  } c[3];
  for (int k = 0; k < 3; ++k) {
    uint64_t x = b << k;
    uint64_t data = 0, entries = 0;
    for_each_map_size(file, map, extra_size, [&](uint64_t size) {
      uint64_t blocks = ceil_div(size, x);
      data += blocks;
      entries += ceil_div(blocks, 240);
    });
    uint64_t h = (header_base + 512 * entries + x + 511) / x;
    if (h > 240) h = (header_base + 512 * ceil_div(h, 240) + 512 * entries + x + 511) / x;
    c[k] = Candidate{x, h, h + data, (h + data) * x};
  }
  // A candidate must fit the block numbers the builder allots; blocks
  // larger than the header can express are never taken.
  auto usable = [&](int k) { return c[k].block <= LARGEST_BLOCK; };
  auto fits = [&](int k) { return usable(k) && c[k].blocks <= MAP_BLOCK_LIMIT; };
  auto length = [&](int k) { return usable(k) ? c[k].length : UINT64_MAX; };
  const Candidate *chosen;
  if (fits(0) && length(0) < length(1) && length(0) < length(2))
    chosen = &c[0];
  else if (fits(1) && length(1) < length(2))
    chosen = &c[1];
  else if (usable(2))
    chosen = &c[2];
  else
    chosen = usable(1) ? &c[1] : &c[0];
  return MapPlan{(uint32_t)chosen->block, (uint32_t)(chosen->header_blocks * chosen->block), chosen->length};
}

// ---------------------------------------------------------------- writers

// The header description of a map container (at most 50 characters).
static size_t map_description(const InputFile *file, const MapRecord *map, const ImgBuilder *b, char *text) {
  const MpsRecord *own = map->mps_record;
  if (own != nullptr && own->record != nullptr && own->length > 18) {
    const uint8_t *r = own->record;
    long series = text_length_or_none(r, 11, own->length);
    if (series >= 0) {
      long description = text_length_or_none(r, 11 + (size_t)series + 1, own->length);
      if (description >= 0) {
        size_t n = std::min<size_t>((size_t)description, 50);
        memcpy(text, r + 11 + series + 1, n);
        return n;
      }
    }
  }
  char own_text[51];
  size_t n = input_description(file, own_text);
  memcpy(text, own_text, n);
  if (n == 0 || file->map_count >= 2) {
    if (n > 0) {
      n = std::min<size_t>(n, 40);
      text[n++] = ' ';
    }
    if (b->single_name) {
      memcpy(text + n, b->name, 8);
      n += 8;
    }
  }
  return std::min<size_t>(n, 50);
}

// Subfiles of a map container, in the order readers expect them.
static const SubfileType MAP_TYPE_ORDER[] = {SubfileType::mdr, SubfileType::gmp, SubfileType::lbl,
                                             SubfileType::rgn, SubfileType::tre, SubfileType::net,
                                             SubfileType::nod, SubfileType::srt, SubfileType::dem};

static int fill_map_image(InputFile *file, MapRecord *map, ImgBuilder *b, SubfileTypes types, bool empty_dem,
                          const char *description, size_t description_length) {
  b->written_types = {};
  if (!begin_image(b)) return 0;
  for (SubfileType type : MAP_TYPE_ORDER) {
    if (!types.contains(type)) continue;
    if (!copy_map(b, file, map, SubfileTypes{type})) return 0;
    b->written_types.add(type);
  }
  SubfileTypes rest = types.without(b->written_types);
  if (!rest.empty()) {
    if (!copy_map(b, file, map, rest)) return 0;
    b->written_types.add(rest);
  }
  if (empty_dem && is_map_kind(map->kind) && !map->has_dem && !write_empty_dem(b, file, map)) return 0;

  put_header_description(b, description, description_length);
  return write_header(b);
}

// The mapset files describe a container kept from an earlier run as it is:
// with the elevation subfile that run put in (an empty DEM under -q), and
// without one when it had none, whatever this run's options are.
static void take_kept_dem(MapRecord *map, const SplitSettings &settings, const char *name) {
  if (map->has_dem) return;
  std::string path = output_path(settings.output_folder, name);
  InputFile kept = {};
  kept.name = path.c_str();
  if (analyse_input(&kept, ReadSettings{settings.verbose, false}) && kept.kind == MapKind::none)
    for (uint32_t i = 0; i < kept.subfile_count; ++i)
      if (kept.subfiles[i].type == SubfileType::dem && kept.subfiles[i].size != 0) {
        map->added_dem_size = kept.subfiles[i].size;
        map->has_dem = 1;
        break;
      }
  release_input(&kept);
}

// Names the map's output (file name into `name`, FAT name into the
// builder), records name and description for the mapset files and says
// which map is written. The description's length; its text in `text`.
static size_t announce_map(InputFile *file, const SplitList *list, MapRecord *map, ImgBuilder *b, char *name,
                           size_t capacity, char *text) {
  uint32_t number = map_file_name(map, b, name, capacity);
  if (b->single_name) {
    if (number != 0)
      snprintf(b->name, sizeof b->name, "I%07X", number & 0xFFFFFFF);
    else
      memcpy(b->name, map->name, 8);
    b->name[8] = 0;
  }
  remember_output_name(map, name, number);
  // The mapset files of -S describe the map also when its container exists already.
  size_t n = map_description(file, map, b, text);
  memcpy(map->description, text, n);
  map->description[n] = 0;
  // A bundle says where each of its parts is placed, as it places it.
  if (list->settings->bundle) {
  } else if (list->settings->verbose)
    say("Write map  %8s -> %16s, file %9llu, header %6Xh, block %u\n",
        "Zapis mapy %8s -> %16s, plik %9llu, naglowek %6Xh, blok %u\n", map->name, name,
        (unsigned long long)b->file_length, b->header_length, b->block_size);
  else
    say("Write map  %8s -> %16s\n", "Zapis mapy %8s -> %16s\n", map->name, name);
  return n;
}

// A file of the split waiting for its name (finish_output_later).
struct HeldFile {
  SplitList *list;
  bool listed;       // named in the split list once made
  MapRecord *map;    // a map container of -S, whose kept file the mapset describes when the name was taken
  char name[128];    // as the split list names it
};

// A name that turned up only at the final rename is passed over like one
// found at the start.
static void file_settled(void *owner, int outcome) {
  std::unique_ptr<HeldFile> held((HeldFile *)owner);
  if (outcome == OUTPUT_NAMED && held->listed) list_created(held->list, held->name);
  if (outcome == OUTPUT_FAILED && held->list != nullptr) ++held->list->failures;
  if (outcome == OUTPUT_TAKEN && held->map != nullptr) take_kept_dem(held->map, *held->list->settings, held->name);
}

int finish_split_file(OutputFile *out, SplitList *list, const char *name, bool listed, MapRecord *map) {
  auto held = std::make_unique<HeldFile>(HeldFile{list, listed, map, {}});
  snprintf(held->name, sizeof held->name, "%s", name);
  // A failure here is counted as the file settles; file_settled deletes the record.
  finish_output_later(out, file_settled, held.release());
  return 1;
}

int write_map_image(InputFile *file, SplitList *list, MapRecord *map, ImgBuilder *b, SubfileTypes types,
                    bool empty_dem) {
  char name[64], text[64];
  size_t n = announce_map(file, list, map, b, name, sizeof name, text);

  OutputFile out;
  if (!create_output(&out, list->settings->output_folder, name, false)) {
    // The name may be one a file of this run is held for: it is read once named.
    if (b->single_name && out.name_taken) {
      settle_held_files();
      take_kept_dem(map, *list->settings, name);
    }
    return pass_over(list, &out);
  }
  errno = 0;
  b->output = out.stream;
  b->output_name = out.path;
  int done = fill_map_image(file, map, b, types, empty_dem, text, n);
  b->output = nullptr;
  b->output_name = nullptr;
  if (!done) return pass_over_unwritten(list, &out);
  // Named with the other files of its group, once all of them are on the disk.
  return finish_split_file(&out, list, name, true, b->single_name ? map : nullptr);
}

// A file of a map folder holding `size` bytes of `data`. 1 also when passed over.
static int write_bytes_file(SplitList *list, const std::string &path, const uint8_t *data, uint32_t size) {
  OutputFile out;
  if (!create_output(&out, list->settings->output_folder, path.c_str(), false)) return pass_over(list, &out);
  if (fwrite(data, 1, size, out.stream) != size) {
    report_write_error(out.path);
    abandon_output(&out);
    ++list->failures;
    return 1;
  }
  return finish_split_file(&out, list, path.c_str(), true, nullptr);
}

int write_map_folder(InputFile *file, SplitList *list, MapRecord *map, ImgBuilder *b, SubfileTypes types,
                     bool empty_dem) {
  char name[64], text[64];
  announce_map(file, list, map, b, name, sizeof name, text);
  std::string folder = name;
  size_t dot = folder.rfind('.');
  if (dot != std::string::npos && dot > 0) folder.resize(dot);
  // A folder there already (a second map of the name) gets each of its
  // files refused as taken.
  std::string path = output_path(list->settings->output_folder, folder.c_str());
  if (!create_folder(path.c_str()) && errno != EEXIST) {
    report_write_error(path.c_str());
    ++list->failures;
    return 1;
  }
  // A subfile file keeps the map's own name, the one the TDB lists it by.
  auto file_name = [&](const char *type) {
    char own[16];
    subfile_file_name(map->name, type, own);
    return folder + "/" + own;
  };

  SubfileTypes written = {};
  uint64_t end = std::min<uint64_t>((uint64_t)map->first_subfile + map->subfile_count, file->subfile_count);
  auto write_types = [&](SubfileTypes wanted) {
    for (uint64_t i = map->first_subfile; i < end; ++i) {
      const Subfile *s = &file->subfiles[i];
      if (!wanted.contains(s->type) || s->size == 0) continue;
      if (!write_subfile_named(file, list, s, file_name(s->name + 8).c_str(), b->copy.data(), b->chunk_size)) return 0;
    }
    return 1;
  };
  for (SubfileType type : MAP_TYPE_ORDER) {
    if (!types.contains(type)) continue;
    if (!write_types(SubfileTypes{type})) return 0;
    written.add(type);
  }
  if (!types.without(written).empty() && !write_types(types.without(written))) return 0;
  if (empty_dem && is_map_kind(map->kind) && !map->has_dem) {
    uint32_t size = map_empty_dem(map, b->copy.data());
    if (size != 0) {
      if (!write_bytes_file(list, file_name("DEM"), b->copy.data(), size)) return 0;
      map->added_dem_size = size;
      map->has_dem = 1;
    }
  }
  return 1;
}

int copy_subfile_bytes(InputFile *file, const Subfile *s, OutputFile *out, uint8_t *buffer, uint32_t chunk) {
  CopyTarget to = {out->stream, out->path, buffer, chunk, false, 0};
  return copy_subfile_range(file, s->first_slot, 0, s->size, &to);
}

void data_map_file_name(const InputFile *file, const MapRecord *map, char *name, size_t capacity) {
  char base[24];
  size_t n = safe_map_name(map, true, base);
  if (map->duplicate_number != 0) snprintf(base + n, sizeof base - n, "-%u", map->duplicate_number);
  char type[4] = "";
  if (map->subfile_count > 0 && map->first_subfile < file->subfile_count)
    safe_file_name(type, trimmed_type(file->subfiles[map->first_subfile].name + 8, type));
  const char *extension = "dat";
  switch (map->kind) {
    case MapKind::trf: extension = "TRF"; break;
    case MapKind::typ: extension = "TYP"; break;
    case MapKind::mmr: extension = "MMR"; break;
    case MapKind::md2: extension = "MD2"; break;
    case MapKind::mps: extension = "MPS"; break;
    case MapKind::other:
      // A blank type keeps "dat": a name ending in a dot cannot be made on Windows.
      if (type[0] != 0) extension = type;
      break;
    default: break;
  }
  snprintf(name, capacity, "%s.%s", base, extension);
}

int write_data_map(InputFile *file, SplitList *list, MapRecord *map, ImgBuilder *b) {
  char name[40];
  data_map_file_name(file, map, name, sizeof name);
  remember_output_name(map, name, 0);
  if (list->settings->bundle) {
  } else if (list->settings->verbose)
    say("Write data %8s -> %16s, len. %9u\n", "Zapis dane %8s -> %16s, dlug %9u\n", map->name, name, map->total_size);
  else
    say("Write data %8s -> %16s\n", "Zapis dane %8s -> %16s\n", map->name, name);

  OutputFile out;
  if (!create_output(&out, list->settings->output_folder, name, false)) return pass_over(list, &out);
  errno = 0;
  uint64_t end = std::min<uint64_t>((uint64_t)map->first_subfile + map->subfile_count, file->subfile_count);
  for (uint64_t i = map->first_subfile; i < end; ++i)
    if (!copy_subfile_bytes(file, &file->subfiles[i], &out, b->copy.data(), b->chunk_size))
      return pass_over_unwritten(list, &out);
  return finish_split_file(&out, list, name, true, nullptr);
}

bool exists_in_output(const InputFile *file, const std::string &folder) {
  return file_exists(output_path(folder, path_base_name(file->name)).c_str());
}

// The base name a separate data file takes in the output folder: its own,
// or for a mapset the name that install.bat registers. A batch line can hold
// neither '"' nor a control byte, so it names such a file with '\'' and a
// blank instead, and the file must be written under that name.
static std::string data_output_name(const InputFile *file, bool registered) {
  std::string name = path_base_name(file->name);
  for (size_t i = 0; registered && i < name.size(); ++i) {
    if (name[i] == '"') name[i] = '\'';
    else if ((uint8_t)name[i] < 0x20) name[i] = ' ';
  }
  return name;
}

static void remember_base_name(InputFile *file, const std::string &name) {
  memset(file->output_base_name, 0, sizeof file->output_base_name);
  memcpy(file->output_base_name, name.data(), std::min(name.size(), sizeof file->output_base_name - 1));
}

int copy_data_input(InputFile *file, SplitList *list, bool registered) {
  say("Split map, data file %s.\n", "Podział mapy, plik danych %s.\n", file->name);
  std::string name = data_output_name(file, registered);
  remember_base_name(file, name);
  const char *base = name.c_str();
  uint64_t length = file->file_size;
  uint32_t chunk = (uint32_t)std::min<uint64_t>(length, PLAN_MAX_CHUNK);
  std::vector<uint8_t> buffer(chunk + 4096);
  if (!open_input(file, "rb")) return 0;
  OutputFile out;
  if (!create_output(&out, list->settings->output_folder, base, true)) {
    close_input(file);
    return pass_over(list, &out);
  }
  if (list->settings->bundle) {
  } else if (list->settings->verbose)
    say("Write data %s, len. %9llu\n", "Zapis dane %s, dlug %9llu\n", base, (unsigned long long)length);
  else
    say("Write data %s\n", "Zapis dane %s\n", base);
  CopyTarget to = {out.stream, out.path, buffer.data(), chunk, false, 0};
  errno = 0;
  int done = copy_input_range(file, 0, length, &to);
  int error = errno;  // what the failure was, for pass_over_unwritten
  close_input(file);
  errno = error;
  if (!done) return pass_over_unwritten(list, &out);
  return finish_split_file(&out, list, base, false, nullptr);
}

// A separate data input: copied, unless the output directory has it already.
static int split_data_input(InputFile *file, SplitList *list, const SplitSwitches *switches) {
  bool mapsource = switches != nullptr && switches->mapsource;
  std::string name = data_output_name(file, mapsource);
  if (!file_exists(output_path(list->settings->output_folder, name.c_str()).c_str()))
    return copy_data_input(file, list, mapsource);
  if (mapsource)
    say("Using original file %s for mapset.\n", "Użycie pierwotnego pliku %s do mapsetu.\n", file->name);
  else
    say("Split map, data file %s.\n", "Podział mapy, plik danych %s.\n", file->name);
  remember_base_name(file, name);
  return 1;
}

// Buffers of the builder for every map of one input.
int allocate_split_builder(ImgBuilder *b, uint32_t largest_subfile, uint32_t largest_header) {
  b->chunk_size = std::max<uint32_t>(4096, std::min<uint32_t>(largest_subfile, PLAN_MAX_CHUNK));
  b->copy_buffer_length = b->chunk_size + 4096;
  b->fat_buffer_length = largest_header + 4096;
  b->copy.assign(b->copy_buffer_length, 0);
  b->fat.assign(b->fat_buffer_length, 0);
  return 1;
}

static uint32_t largest_subfile_of(const InputFile *file) {
  uint32_t largest = 0;
  for (uint32_t i = 0; i < file->subfile_count; ++i) largest = std::max(largest, file->subfiles[i].size);
  return largest;
}

const char *split_mapset_name(const SplitSettings &settings) {
  return settings.mapset_name != nullptr ? settings.mapset_name : DEFAULT_SPLIT_MAPSET_NAME;
}

ContainerSettings split_container_settings(const SplitSettings &settings) {
  ContainerSettings container;
  container.verbose = settings.verbose;
  container.short_header = settings.short_header;
  container.ids_given = settings.ids_given;
  container.family_id = settings.family_id;
  container.product_id = settings.product_id;
  return container;
}

int map_writer(MapKind kind, bool mapsource) {
  switch (kind) {
    case MapKind::trf: case MapKind::typ: case MapKind::mmr: case MapKind::md2: return 2;
    case MapKind::srt: case MapKind::idx: case MapKind::classic: case MapKind::nt: return 1;
    case MapKind::ism: case MapKind::qsi: case MapKind::mps: case MapKind::other: return mapsource ? 0 : 2;
    default: return mapsource ? 0 : 1;
  }
}

static int split_container(InputFile *file, SplitList *list, const SplitSwitches *sw) {
  const SplitSettings &o = *list->settings;
  // A bundle's map folder, read as a container of its own, by its folder.
  say("Split map %s.\n", "Podział mapy %s.\n", file->bundle_map != nullptr ? file->bundle_map : file->name);
  ImgBuilder builder = {};
  ImgBuilder *b = &builder;
  b->mapset_name = split_mapset_name(o);
  take_container_settings(b, split_container_settings(o));
  b->single_name = sw->mapsource;
  b->number_counter = sw->number_seed;

  std::vector<MapPlan> plans(file->map_count + 1);
  uint32_t largest_block = 0;
  for (uint32_t m = 0; m < file->map_count; ++m) {
    const MapRecord *map = &file->maps[m];
    uint32_t extra = sw->empty_dem ? empty_dem_size(map) : 0;
    uint32_t block = map_block_size(file, map, o.short_header, extra);
    if (is_map_kind(map->kind)) largest_block = std::max(largest_block, block);
  }
  b->header_base = o.short_header && largest_block <= 1024 ? 1024 : 4096;
  uint32_t largest_header = 0;
  for (uint32_t m = 0; m < file->map_count; ++m) {
    const MapRecord *map = &file->maps[m];
    uint32_t extra = sw->empty_dem ? empty_dem_size(map) : 0;
    plans[m] = plan_map(file, map, o.short_header, b->header_base, extra);
    largest_header = std::max(largest_header, plans[m].header_length);
  }
  if (!allocate_split_builder(b, largest_subfile_of(file), largest_header) || !open_input(file, "rb")) return 0;

  int done = 1;
  for (uint32_t m = 0; done && m < file->map_count; ++m) {
    MapRecord *map = &file->maps[m];
    if (sw->outside_area != nullptr && sw->outside_area(map, sw->area)) {
      map->out_of_area = 1;
      if (o.verbose) say("Map %8s out of mapset area.\n", "Mapa %8s poza obszarem mapsetu.\n", map->name);
      continue;
    }
    b->block_size = plans[m].block_size;
    b->header_length = plans[m].header_length;
    b->file_length = plans[m].file_length;
    b->written_types = {};
    int writer = map_writer(map->kind, sw->mapsource);
    if (writer == 2) {
      done = write_data_map(file, list, map, b);
    } else if (writer == 1) {
      SubfileTypes types = sw->mapsource && is_map_kind(map->kind) ? SPLIT_MAPSOURCE_TYPES : SPLIT_ALL_TYPES;
      if (sw->folders)
        done = write_map_folder(file, list, map, b, types, sw->empty_dem);
      else
        done = write_map_image(file, list, map, b, types, sw->empty_dem);
    }
  }
  close_input(file);
  return done;
}

int split_input(InputFile *file, SplitList *list, const SplitSwitches *switches) {
  static const SplitSwitches plain = {};
  const SplitSwitches *sw = switches != nullptr ? switches : &plain;
  if (file->kind != MapKind::none) return split_data_input(file, list, sw);
  return split_container(file, list, sw);
}
