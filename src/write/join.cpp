#include "write/join.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "img/input_summary.h"
#include "write/builder.h"
#include "write/plan.h"
#include "write/repeated_maps.h"
#include "io/files.h"
#include "io/output_set.h"
#include "msg/message.h"
#include "platform/platform.h"

static const char DEFAULT_MAPSET_NAME[] = "Tilforge All";

void report_repeated_ids(MapIdRow *rows, uint32_t count) {
  if (count < 2) return;
  std::stable_sort(rows, rows + count, [](const MapIdRow &a, const MapIdRow &b) { return a.map_id < b.map_id; });
  for (uint32_t i = 1; i < count; ++i) {
    const MapIdRow &earlier = rows[i - 1], &later = rows[i];
    if (later.map_id != earlier.map_id) continue;
    ++g_warning_count;
    say("\n== Warning: repeated map ID number.\n== Map ID %u (%X)",
        "\n== Ostrzeżenie: powielenie numerów ID map.\n== Mapa ID %u (%X)", later.map_id, later.map_id);
    if (earlier.file_name != nullptr) say(", file %s", ", plik %s", earlier.file_name);
    if (later.file_name != nullptr && later.file != earlier.file) say(", file %s", ", plik %s", later.file_name);
    say(".\n\n", ".\n\n");
  }
}

void check_repeated_map_ids(InputFile *head) {
  uint32_t count = 0;
  for (InputFile *file = head; file != nullptr; file = file->next)
    for (uint32_t m = 0; m < file->map_count; ++m)
      if (file->maps[m].map_id != 0) ++count;
  if (count == 0) return;
  std::vector<MapIdRow> rows;
  rows.reserve(count);
  for (InputFile *file = head; file != nullptr; file = file->next)
    for (uint32_t m = 0; m < file->map_count; ++m) {
      MapRecord *map = file->map_order != nullptr ? file->map_order[m] : &file->maps[m];
      if (map != nullptr && map->map_id != 0 && rows.size() < count)
        rows.push_back(MapIdRow{map->map_id, file->name, map, file});
    }
  report_repeated_ids(rows.data(), (uint32_t)rows.size());
}

// A unit shows only one of two mapsets that share a Family ID, whatever
// the joined container holds; one line for each later input that clashes.
void warn_family_clashes(InputFile *head) {
  std::vector<InputSummary> inputs;
  for (InputFile *file = head; file != nullptr; file = file->next)
    if (file->kind == MapKind::none) inputs.push_back(summarise_input(file));
  for (size_t j = 1; j < inputs.size(); ++j)
    for (uint32_t family_id : inputs[j].family_ids)
      for (size_t i = 0; i < j; ++i) {
        bool by_typ;
        if (!holds_family(inputs[i], family_id) || !mapsets_differ(inputs[i], inputs[j], family_id, &by_typ)) continue;
        ++g_warning_count;
        say("\n== Warning: Family ID %u in %s and %s for different mapsets.\n"
            "== Give one of them a new Family ID first: tfg -w -F FID %s\n\n",
            "\n== Ostrzeżenie: numer Family %u w %s i %s dla różnych mapsetów.\n"
            "== Najpierw nadaj jednemu z nich nowy numer Family: tfg -w -F FID %s\n\n",
            family_id, inputs[i].file->name, inputs[j].file->name, inputs[j].file->name);
        break;
      }
}

// Trial plans of the volumes pass `verbose` false: they are not the
// containers written.
static int plan_join(InputFile *head, const char *mapset_name, const ContainerSettings &o, bool verbose,
                     SizePlan *plan) {
  SubfileTypes drop_mask = o.drop_dem ? SubfileTypes{SubfileType::nod, SubfileType::dem} : SubfileTypes{};
  return plan_image(head, o.short_header ? 1024 : 4096, drop_mask, o.nt_conversion, (uint32_t)strnlen(mapset_name, 50),
                    o.block_size, o.short_header, verbose, plan);
}

// The new container replaces the output name at the end: an input given
// again as output would be lost.
static bool names_an_input(InputFile *head, const char *output) {
  for (InputFile *file = head; file != nullptr; file = file->next)
    if (same_file(file->name, output)) {
      say("Output file is one of the input files, file %s.\n",
          "Plik wyjściowy jest jednym z plików wejściowych, plik %s.\n", output);
      return true;
    }
  return false;
}

// Writes one container of every map not marked skipped into the open
// output and, when `close`, closes it under its temporary name; the caller
// gives it its final name.
static int fill_container(InputFile *head, const SizePlan *plan, const char *mapset_name,
                          const ContainerSettings &o, OutputFile *out, bool no_mps, bool close) {
  ImgBuilder builder = {};
  ImgBuilder *b = &builder;
  if (!allocate_builder(b, plan)) {
    abandon_output(out);
    return 0;
  }
  b->output_name = out->path;
  b->output = out->stream;
  b->mapset_name = mapset_name;
  b->no_mps = no_mps;
  take_container_settings(b, o);

  int done = begin_image(b) && (no_mps || write_join_groups(b, head)) && finish_image(b, head, plan->kinds_present);
  b->output = nullptr;
  if (!done) {
    abandon_output(out);
    return 0;
  }
  return close ? close_output(out) : 1;
}

static int write_container(InputFile *head, const SizePlan *plan, const char *mapset_name,
                           const ContainerSettings &settings, const char *path, OutputFile *out) {
  return create_output_at(out, path, true) &&
         fill_container(head, plan, mapset_name, settings, out, settings.no_mps, true);
}

// ----------------------------------------------------------------- volumes
//
// -d divides the join into volumes of at most a given size, each a complete
// container that a unit loads beside the others. Maps are taken in join
// order and fill a volume until the next one would not fit. TYP, TRF, MMR
// and MD2 data go into every volume; a search index (MDR) and its SRT cover
// all maps and cannot be cut, so more than one volume leaves them out.

struct VolumeItem {
  InputFile *file;
  MapRecord *map;   // none for a separate file
  uint32_t volume;  // 1, 2, ...; 0 while not placed
};

static bool is_shared_kind(MapKind kind) {
  return kind == MapKind::typ || kind == MapKind::trf || kind == MapKind::mmr || kind == MapKind::md2;
}

static bool is_index_kind(MapKind kind) { return kind == MapKind::idx || kind == MapKind::srt; }

static void add_items_of_kind(InputFile *head, MapKind kind, bool other, std::vector<VolumeItem> &items) {
  auto wanted = [&](MapKind k) {
    if (is_shared_kind(k) || is_index_kind(k) || k == MapKind::mps) return false;
    if (!other) return k == kind;
    for (const JoinGroup &group : JOIN_GROUPS)
      if (group.kind == k) return false;
    return true;
  };
  for (InputFile *file = head; file != nullptr; file = file->next) {
    if (file->kind != MapKind::none) {
      if (is_written_separate_kind(file->kind) && wanted(file->kind)) items.push_back(VolumeItem{file, nullptr, 0});
      continue;
    }
    // A map already left out (another input brings its name) stays out of every volume.
    for (uint32_t m = 0; m < file->map_count; ++m)
      if (!file->maps[m].skip && wanted(file->maps[m].kind)) items.push_back(VolumeItem{file, &file->maps[m], 0});
  }
}

static void set_skip(VolumeItem &item, bool skip) {
  if (item.map != nullptr)
    item.map->skip = skip;
  else
    item.file->skip = skip;
}

// A volume number no item gets: selecting it leaves only the shared data.
static const uint32_t NO_VOLUME = UINT32_MAX;

static void select_volume(std::vector<VolumeItem> &items, uint32_t volume) {
  for (VolumeItem &item : items) set_skip(item, item.volume != volume);
}

static void print_item_too_large(const VolumeItem &item, uint32_t megabytes) {
  if (item.map != nullptr)
    say("Map %.8s does not fit into a volume of %u MB, file %s.\n",
        "Mapa %.8s nie mieści się w pliku o rozmiarze %u MB, plik %s.\n", item.map->name, megabytes, item.file->name);
  else
    say("File %s does not fit into a volume of %u MB.\n", "Plik %s nie mieści się w pliku o rozmiarze %u MB.\n",
        item.file->name, megabytes);
}

// Places every item in a volume; the number of volumes, or 0 after a message.
static uint32_t place_items(InputFile *head, const char *mapset_name, const ContainerSettings &settings,
                            std::vector<VolumeItem> &items, uint64_t limit) {
  // Trial plans are not the containers written: their size lines stay unprinted.
  uint32_t volume = 1;
  size_t first_of_volume = 0;
  SizePlan plan;
  // The data every volume carries must leave room for maps, or no volume
  // could keep to the limit.
  select_volume(items, NO_VOLUME);
  if (!plan_join(head, mapset_name, settings, false, &plan)) volume = 0;
  if (volume != 0 && plan.file_length > limit) {
    say("Data shared by all volumes (TYP, TRF, MMR, MD2) do not fit into a volume of %u MB.\n",
        "Dane wspólne wszystkich plików (TYP, TRF, MMR, MD2) nie mieszczą się w pliku o rozmiarze %u MB.\n",
        (uint32_t)(limit >> 20));
    volume = 0;
  }
  for (size_t i = 0; i < items.size() && volume != 0; ++i) {
    items[i].volume = volume;
    select_volume(items, volume);
    if (!plan_join(head, mapset_name, settings, false, &plan)) {
      volume = 0;
      break;
    }
    if (plan.file_length <= limit) continue;
    if (i == first_of_volume) {
      print_item_too_large(items[i], (uint32_t)(limit >> 20));
      volume = 0;
      break;
    }
    items[i].volume = ++volume;
    first_of_volume = i;
    select_volume(items, volume);
    if (!plan_join(head, mapset_name, settings, false, &plan)) {
      volume = 0;
      break;
    }
    if (plan.file_length > limit) {
      print_item_too_large(items[i], (uint32_t)(limit >> 20));
      volume = 0;
      break;
    }
  }
  return volume;
}

// Volume k >= 2 puts k before the extension of the output name, or after a
// name without one.
static std::string volume_name(const char *output, uint32_t volume) {
  std::string name = output;
  if (volume == 1) return name;
  size_t base = base_name_start(name);
  size_t dot = name.rfind('.');
  std::string number = std::to_string(volume);
  if (dot == std::string::npos || dot <= base) return name + number;
  return name.substr(0, dot) + number + name.substr(dot);
}

static void warn_index_left_out() {
  ++g_warning_count;
  say("\n== Warning: the search index (MDR) and its sort table (SRT) cover all maps and cannot be divided,\n"
      "== they are left out of the volumes; rebuild an index for each volume with a map compiler.\n\n",
      "\n== Ostrzeżenie: indeks wyszukiwania (MDR) i jego tablica sortowania (SRT) obejmują wszystkie mapy\n"
      "== i nie mogą być podzielone, pominięto je; zbuduj indeks dla każdego pliku kompilatorem map.\n\n");
}

// The volumes of an earlier set beyond the first `count` names: volume 2,
// 3 ... as long as each one's name holds a regular file. A new set replaces
// the earlier one whole, so these go with it; an input of the run among them
// is refused, as the run would remove it.
static int retired_volumes(InputFile *head, const char *output, uint32_t count, std::vector<std::string> *retired) {
  for (uint32_t v = 2;; ++v) {
    std::string name = volume_name(output, v);
    EntryStatus status;
    if (!path_status(name.c_str(), false, &status) || status.kind != EntryKind::file) return 1;
    if (v <= count) continue;
    if (names_an_input(head, name.c_str())) return 0;
    retired->push_back(name);
  }
}

static int join_volumes(InputFile *head, const char *mapset_name, const JoinSettings &o) {
  uint64_t limit = (uint64_t)o.volume_size << 20;
  std::vector<VolumeItem> items;
  for (const JoinGroup &group : JOIN_GROUPS) add_items_of_kind(head, group.kind, false, items);
  add_items_of_kind(head, MapKind::none, true, items);

  bool has_index = false;
  for (InputFile *file = head; file != nullptr; file = file->next)
    for (uint32_t m = 0; file->kind == MapKind::none && m < file->map_count; ++m)
      if (is_index_kind(file->maps[m].kind)) {
        file->maps[m].skip = 1;
        has_index = true;
      }
  uint32_t volumes = place_items(head, mapset_name, o.container, items, limit);
  if (volumes == 0) return 0;
  if (has_index) warn_index_left_out();

  std::vector<std::string> names;
  for (uint32_t v = 1; v <= volumes; ++v) {
    names.push_back(volume_name(o.output_name, v));
    if (names_an_input(head, names.back().c_str())) return 0;
  }
  std::vector<std::string> retired;
  if (!retired_volumes(head, o.output_name, volumes, &retired)) return 0;
  // Every volume is written before any takes its name, so a failure leaves
  // all earlier files as they were.
  std::vector<OutputFile> outs(volumes);
  uint32_t written = 0;
  int done = 1;
  for (uint32_t v = 1; v <= volumes && done; ++v) {
    select_volume(items, v);
    SizePlan plan;
    done = plan_join(head, mapset_name, o.container, o.container.verbose, &plan) &&
           write_container(head, &plan, mapset_name, o.container, names[v - 1].c_str(), &outs[v - 1]);
    if (done) ++written;
  }
  // The new set replaces an earlier one as a whole or not at all.
  if (done) done = commit_outputs_together(outs.data(), written, retired);
  for (uint32_t v = 0; v < written; ++v) abandon_output(&outs[v]);
  if (!done) return 0;
  if (o.container.verbose)
    for (uint32_t v = 1; v <= volumes; ++v) {
      EntryStatus status;
      if (!path_status(names[v - 1].c_str(), true, &status)) status.size = 0;
      uint32_t maps = 0;
      for (const VolumeItem &item : items) maps += item.volume == v;
      say("Volume %s: maps %u, size %llu\n", "Plik %s: mapy %u, rozmiar %llu\n", names[v - 1].c_str(), maps,
          (unsigned long long)status.size);
    }
  return 1;
}

// One container; volumes of an earlier set beside it go as it takes its
// name. The set is locked only for that step, so a run writing a single
// file shows no more than its temporary while it writes.
static int join_one(InputFile *head, const SizePlan *plan, const char *mapset_name, const JoinSettings &o) {
  if (names_an_input(head, o.output_name)) return 0;
  OutputFile out;
  if (!write_container(head, plan, mapset_name, o.container, o.output_name, &out)) return 0;
  OutputSetLock lock;
  if (!lock_output_set(o.output_name, &lock)) {
    abandon_output(&out);
    return 0;
  }
  std::vector<std::string> retired;
  int done = retired_volumes(head, o.output_name, 1, &retired);
  if (!done)
    abandon_output(&out);
  else
    done = retired.empty() ? commit_output(&out) : commit_outputs_together(&out, 1, retired);
  unlock_output_set(&lock);
  return done;
}

int join_command(InputFile *head, const JoinSettings &o) {
  if (head == nullptr) {
    say_line("Input files missing.", "Brak plików wejściowych.");
    return 0;
  }
  check_repeated_map_ids(head);
  warn_family_clashes(head);
  if (!leave_out_repeated_maps(head)) return 0;

  const char *mapset_name = o.mapset_name != nullptr ? o.mapset_name : DEFAULT_MAPSET_NAME;
  SizePlan plan;
  if (!plan_join(head, mapset_name, o.container, o.container.verbose, &plan)) return 0;
  if (o.volume_size == 0 || plan.file_length <= (uint64_t)o.volume_size << 20)
    return join_one(head, &plan, mapset_name, o);
  // The output and the volumes beside it are one set: one run at a time
  // writes it, from before the first volume until the last takes its name.
  OutputSetLock lock;
  if (!lock_output_set(o.output_name, &lock)) return 0;
  int done = join_volumes(head, mapset_name, o);
  unlock_output_set(&lock);
  return done;
}

int write_group_container(InputFile *head, InputFile *last, const char *mapset_name,
                          const ContainerSettings &settings, OutputFile *out, bool close) {
  InputFile *after = last->next;
  last->next = nullptr;
  SizePlan plan;
  // A map on its own carries no product file, as a split writes it.
  int done = plan_join(head, mapset_name, settings, settings.verbose, &plan);
  if (done) done = fill_container(head, &plan, mapset_name, settings, out, true, close);
  else abandon_output(out);
  last->next = after;
  return done;
}
