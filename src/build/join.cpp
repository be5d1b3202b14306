/*
 * Runs the join: it warns about map IDs used more than once, plans the size of the new container,
 * refuses an output that names an input, then writes the container through the builder. The
 * contents are written group by group in JOIN_GROUPS order, each group being one pass over every
 * input, before finish_image completes the image. All choices come from the global g_options.
 */
#include "build/join.h"

#include <algorithm>
#include <cstring>

#include "app/options.h"
#include "build/builder.h"
#include "build/plan.h"
#include "io/files.h"
#include "msg/message.h"

static const char DEFAULT_MAPSET_NAME[] = "Tilforge All";

// Sorts stably by map ID, so rows with equal IDs keep their input order, then warns once for each
// adjacent pair that shares an ID; IDs 5, 5, 5 give two warnings. The later file name is added
// only when that row comes from a different input.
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

// The first loop counts nonzero IDs to size the array. Rows are taken from map_order when a file
// has one, and null entries and ID 0 are skipped, so fewer rows than counted can be filled. If the
// allocation fails, the check is skipped without a message.
void check_repeated_map_ids(InputFile *head) {
  uint32_t count = 0;
  for (InputFile *file = head; file != nullptr; file = file->next)
    for (uint32_t m = 0; m < file->map_count; ++m)
      if (file->maps[m].map_id != 0) ++count;
  if (count == 0) return;
  MapIdRow *rows = (MapIdRow *)allocate(sizeof(MapIdRow) * count);
  if (rows == nullptr) return;
  uint32_t filled = 0;
  for (InputFile *file = head; file != nullptr; file = file->next)
    for (uint32_t m = 0; m < file->map_count; ++m) {
      MapRecord *map = file->map_order != nullptr ? file->map_order[m] : &file->maps[m];
      if (map != nullptr && map->map_id != 0 && filled < count)
        rows[filled++] = MapIdRow{map->map_id, file->name, map, file};
    }
  report_repeated_ids(rows, filled);
  release(rows);
}

struct JoinGroup {
  uint32_t kind;
  const char *english;
  const char *polish;
};

// The order in which a joined container holds its contents; everything else
// follows in the "other" pass, and MAPSOURC.MPS comes last.
static const JoinGroup JOIN_GROUPS[] = {
    {KIND_IDX, "indexes", "indeksy"},      {KIND_MD2, "data MD2", "dane MD2"}, {KIND_TRF, "data TRF", "dane TRF"},
    {KIND_TYP, "data TYP", "dane TYP"},    {KIND_MMR, "data MMR", "dane MMR"}, {KIND_NT, "maps NT", "mapy NT"},
    {KIND_CLASSIC, "maps MPC", "mapy MPC"},
};

// Each group's bit goes into written_kinds before its pass, and the first failing pass stops the
// whole write.
static int write_groups(ImgBuilder *b, InputFile *head) {
  for (const JoinGroup &group : JOIN_GROUPS) {
    say("Writing: %s\n", "Zapis: %s\n", pick(group.english, group.polish));
    b->written_kinds |= 1u << group.kind;
    for (InputFile *file = head; file != nullptr; file = file->next)
      if (!write_pass(b, file, 1u << group.kind)) return 0;
  }
  return 1;
}

int join_command(InputFile *head) {
  const Options &o = g_options;
  if (head == nullptr) {
    say_line("Input files missing.", "Brak plików wejściowych.");
    return 0;
  }
  check_repeated_map_ids(head);

  const char *mapset_name = o.mapset_name != nullptr ? o.mapset_name : DEFAULT_MAPSET_NAME;
  // With drop_dem, NOD and DEM are masked out of the plan. The header size passed is 1024 with a
  // short header and 4096 otherwise, and the mapset name counts at most 50 bytes.
  uint32_t drop_mask = o.drop_dem ? 1u << TYPE_NOD | 1u << TYPE_DEM : 0;
  SizePlan plan;
  if (!plan_image(head, o.short_header ? 1024 : 4096, drop_mask, o.nt_conversion,
                  (uint32_t)strnlen(mapset_name, 50), o.block_size, o.short_header, &plan))
    return 0;

  // The new container replaces the output name at the end: an input given
  // again as output would be lost.
  for (InputFile *file = head; file != nullptr; file = file->next)
    if (same_file(file->name, o.output_name)) {
      say("Output file is one of the input files, file %s.\n",
          "Plik wyjściowy jest jednym z plików wejściowych, plik %s.\n", o.output_name);
      return 0;
    }

  ImgBuilder builder = {};
  ImgBuilder *b = &builder;
  if (!allocate_builder(b, &plan)) {
    release_builder(b);
    return 0;
  }
  b->output_name = o.output_name;
  OutputFile out;
  if (!create_output_at(&out, o.output_name, true)) {
    release_builder(b);
    return 0;
  }
  b->output = out.stream;
  b->mapset_name = mapset_name;
  b->version_mask = o.version.presence;
  b->version[0] = o.version.major;
  b->version[1] = o.version.minor;
  b->version[2] = o.version.mapsource_flag;

  // With no_mps the group passes are skipped and only begin_image and finish_image run. Any
  // failing step ends the chain, and the output is then abandoned instead of finished.
  int done = begin_image(b) && (o.no_mps || write_groups(b, head)) && finish_image(b, head, plan.kinds_present);
  b->output = nullptr;
  if (done) done = finish_output(&out);
  else abandon_output(&out);
  release_builder(b);
  return done;
}
