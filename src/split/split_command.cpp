// The run of a split: the output folder, the split list, the flushes, and
// the dispatch of each input to its kind of split.
#include "split/split_maps.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"
#include "write/join.h"
#include "write/plan.h"

int split_typ_only(InputFile *file, SplitList *list) {
  if (file->kind != MapKind::none) return file->kind == MapKind::typ ? split_input(file, list, nullptr) : 1;
  say("Split map %s.\n", "Podział mapy %s.\n", file->name);
  ImgBuilder builder = {};
  ImgBuilder *b = &builder;
  take_container_settings(b, split_container_settings(*list->settings));
  if (!allocate_split_builder(b, PLAN_MAX_CHUNK, 0) || !open_input(file, "rb")) return 0;
  int done = 1;
  for (uint32_t m = 0; done && m < file->map_count; ++m) {
    MapRecord *map = &file->maps[m];
    if (map->kind != MapKind::typ) continue;
    done = write_data_map(file, list, map, b);
  }
  close_input(file);
  return done;
}

// The files of one map folder of a bundle, from `first` on, become one
// container named like the folder. *last: the map's last file.
static int split_bundle_map(InputFile *first, SplitList *list, InputFile **last) {
  InputFile *end = first;
  while (end->next != nullptr && end->next->bundle_map != nullptr && strcmp(end->next->bundle_map, first->bundle_map) == 0)
    end = end->next;
  *last = end;
  say("Split map %s.\n", "Podział mapy %s.\n", first->bundle_map);
  const char *base = path_base_name(first->bundle_map);
  char name[64];
  size_t length = std::min<size_t>(strlen(base), 40);
  memcpy(name, base, length);
  safe_file_name(name, length);
  char short_name[9] = {};
  memcpy(short_name, name, std::min<size_t>(length, 8));
  strcat(name, ".img");
  say("Write map  %8s -> %16s\n", "Zapis mapy %8s -> %16s\n", short_name, name);
  OutputFile out;
  const SplitSettings &settings = *list->settings;
  if (!create_output(&out, settings.output_folder, name, false)) return pass_over(list, &out);
  errno = 0;
  if (!write_group_container(first, end, split_mapset_name(settings), split_container_settings(settings), &out, false))
    return pass_over_unwritten(list, &out);
  // Named with the other files of its group, once all of them are on the disk.
  return finish_split_file(&out, list, name, true, nullptr);
}

// ---------------------------------------------------------------- the run

int begin_split_run(const SplitSettings &settings, SplitRun *run) {
  run->list = SplitList{&settings, 0, nullptr, 0};
  if (!make_output_folder(settings.output_folder)) return 0;
  begin_folder_batch();
  if (settings.list) {
    if (settings.verbose) say("Creating file %s\n", "Utworzenie zbioru %s\n", "split.lst");
    if (create_output(&run->list_file, settings.output_folder, "split.lst", true))
      run->list.list = &run->list_file;
    else
      pass_over(&run->list, &run->list_file);
  }
  return 1;
}

void settle_split_run(SplitRun *run) {
  settle_held_files();
  if (run->list.list != nullptr && !finish_output(run->list.list)) pass_over(&run->list, run->list.list);
}

bool end_split_run(SplitRun *run, bool done) {
  // What was made lasts, also when the split stopped early.
  bool flushed = end_folder_batch();
  return done && flushed && run->list.failures == 0;
}

void say_output_folder(const SplitSettings &settings) {
  if (settings.verbose && !settings.output_folder.empty())
    say("Output path: %s\n", "Katalog wyjściowy: %s\n", settings.output_folder.c_str());
}

int split_command(InputFile *head, const SplitSettings &settings) {
  if (head == nullptr) {
    say_line("Missing input files.", "Brak plikow wejsciowych.");
    return 0;
  }
  say_output_folder(settings);
  SplitRun run;
  if (!begin_split_run(settings, &run)) return 0;
  SplitList *list = &run.list;
  int done = 1;
  for (InputFile *file = head; done && file != nullptr; file = file->next, ++list->input_number) {
    switch (settings.kind) {
      case SplitKind::families: done = split_by_family(file, list); break;
      case SplitKind::subfiles: done = split_subfiles(file, list); break;
      case SplitKind::empty_maps: done = split_empty_maps(file, list); break;
      default:
        if (settings.typ_files_only)
          done = split_typ_only(file, list);
        else if (file->bundle_map != nullptr)
          done = split_bundle_map(file, list, &file);
        else
          done = split_input(file, list, nullptr);
        break;
    }
  }
  // The last map takes its name (a failure counted as for any other map);
  // the list names what was made, also when the split stopped early.
  settle_split_run(&run);
  return end_split_run(&run, done);
}
