// -G: one container per Family ID named by the input's 'F' records, with a
// MAPSOURC.MPS of its own. -g: every subfile as a plain file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "write/builder.h"
#include "write/plan.h"
#include "img/family.h"
#include "img/input.h"
#include "io/bytes.h"
#include "io/input_file.h"
#include "msg/message.h"
#include "split/split_maps.h"

#include <cerrno>

namespace {

// One 'F' record of the input: get_u16 reads the Family ID from byte 5 and the product ID from
// byte 3. `record` points into the input's own records, so a row is valid only while the input
// keeps them.
struct FamilyRow {
  uint32_t family_id;
  uint32_t product_id;
  const MpsRecord *record;
};

// The family's name: the text of its 'F' record from byte 7, at most 50
// characters.
void family_name(const MpsRecord *record, char *name) {
  // A record of 7 bytes or fewer gives an empty name; the caller's 51-byte buffer holds the 50
  // characters and the terminator.
  size_t length = record->length > 7 ? text_length_in(record->record, 7, record->length) : 0;
  length = std::min<size_t>(length, 50);
  memcpy(name, record->record + 7, length);
  name[length] = 0;
}

}  // namespace

// The input's own records other than V, L, F and P follow the family's.
static int finish_family_image(InputFile *file, ImgBuilder *b, uint32_t family_id, uint32_t product_id) {
  set_header_description(b);
  // The family's mapset records come first, with both IDs cut to 16 bits; the input's own V, L, F
  // and P records are skipped so that only the family's versions appear.
  if (!append_mapset_records(b, true, (uint16_t)product_id, (uint16_t)family_id)) return 0;

  say_line("Writing: data MAPSOURC.MPS", "Zapis: dane MAPSOURC.MPS");
  for (uint32_t i = 0; i < file->mps_record_count; ++i) {
    const MpsRecord &record = file->mps_records[i];
    uint8_t type = record.type;
    if (type == 'V' || type == 'L' || type == 'F' || type == 'P') continue;
    // Records with no bytes or shorter than 3 bytes are dropped silently; the MPS subfile is
    // written before the header, which goes last.
    if (record.record != nullptr && record.length >= 3 && !append_mps(b, record.record, record.length)) return 0;
  }
  if (!write_mps_subfile(b)) return 0;
  say_line("Writing: header", "Zapis: naglowek");
  return write_header(b);
}

static int write_family_container(InputFile *file, SplitList *list, const FamilyRow &row) {
  bool any = false;
  // Every map is skipped unless it belongs to the family. MPS maps are also marked used, since the
  // container writes its own MAPSOURC.MPS, so they are never reported as unused. `used` is never
  // cleared between families, which lets split_by_family list the maps no family took.
  for (uint32_t m = 0; m < file->map_count; ++m) {
    MapRecord *map = &file->maps[m];
    map->skip = 1;
    if (map->kind == MapKind::mps) map->used = 1;
    if (belongs_to_family(map, row.family_id)) {
      map->skip = 0;
      map->used = 1;
      any = true;
    }
  }
  // A family with no map of its own creates no file and still counts as done.
  if (!any) return 1;

  const SplitSettings &settings = *list->settings;
  SizePlan plan;
  if (!plan_image(file, 4096, SubfileTypes{}, false, 0, 0, settings.short_header, settings.verbose, &plan)) return 0;
  ImgBuilder builder = {};
  ImgBuilder *b = &builder;
  take_container_settings(b, split_container_settings(settings));
  if (!allocate_builder(b, &plan)) return 0;
  char name[32];
  // Family 12 gives "FAM_0012.img"; IDs above 9999 only take more digits.
  snprintf(name, sizeof name, "FAM_%04u.img", row.family_id);
  OutputFile out;
  if (!create_output(&out, settings.output_folder, name, false)) return pass_over(list, &out);
  char mapset_name[51];
  family_name(row.record, mapset_name);
  b->output = out.stream;
  b->output_name = out.path;
  b->mapset_name = mapset_name;

  // The steps stop at the first failure. The builder's stream is cleared before `out` is abandoned
  // or finished, so the builder never keeps a closed stream.
  int done = begin_image(b) && write_join_groups(b, file) && write_other_kinds(b, file, plan.kinds_present) &&
             finish_family_image(file, b, row.family_id, row.product_id);
  b->output = nullptr;
  if (!done)
    abandon_output(&out);
  else if (!finish_output(&out))
    done = out.name_taken ? 1 : 0;
  return done;
}

// The container covers this input alone: it is taken out of the input list
// while it is planned and written.
static int write_family_image(InputFile *file, SplitList *list, const FamilyRow &row) {
  InputFile *next = file->next;
  // Planning and joining then see this input alone. The link is restored whatever the outcome, so
  // the input list stays whole.
  file->next = nullptr;
  int done = write_family_container(file, list, row);
  file->next = next;
  return done;
}

int split_by_family(InputFile *file, SplitList *list) {
  std::vector<FamilyRow> rows;
  // Only a container (kind none) yields rows; a separate data file is reported as not split.
  // Records shorter than 7 bytes cannot hold both IDs.
  for (uint32_t i = 0; file->kind == MapKind::none && i < file->mps_record_count; ++i) {
    const MpsRecord &record = file->mps_records[i];
    if (record.type != 'F' || record.record == nullptr || record.length < 7) continue;
    rows.push_back(FamilyRow{get_u16(record.record, record.length, 5), get_u16(record.record, record.length, 3),
                             &record});
  }
  if (rows.empty()) {
    say("File %s has no Family ID records, not split.\n", "Plik %s nie ma rekordów Family ID, nie został podzielony.\n",
        file->name);
    return 1;
  }
  say("Split file %s into mapsets.\n", "Podział pliku %s na mapsety.\n", file->name);
  std::stable_sort(rows.begin(), rows.end(), [](const FamilyRow &a, const FamilyRow &b) {
    return a.family_id != b.family_id ? a.family_id < b.family_id : a.product_id < b.product_id;
  });
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i].family_id == rows[i - 1].family_id) continue;
    if (!write_family_image(file, list, rows[i])) return 0;
  }

  bool reported = false;
  for (uint32_t m = 0; m < file->map_count; ++m) {
    const MapRecord *map = &file->maps[m];
    if (map->used) continue;
    // The warning is counted once per input, and then every unused map is named.
    if (!reported) {
      say_line("== Warning: not all maps were used.", "== Ostrzeżenie: nie wszystkie mapy zostały użyte.");
      ++g_warning_count;
      reported = true;
    }
    say("== Unused map %s %s.\n", "== Niewykorzystana mapa %s %s.\n", map->name, map_kind_name(map->kind));
  }
  return 1;
}

// ---------------------------------------------------------------- -g

void subfile_file_name(const char *name8, const char *type3, char *out) {
  // For example, "MAP     " and "TRE" become "MAP.TRE". `out` needs at least 13 bytes.
  size_t n = trimmed_name(name8, 8, true, out);
  out[n++] = '.';
  n += trimmed_type(type3, out + n);
  safe_file_name(out, n);
}

int write_subfile_named(InputFile *file, SplitList *list, const Subfile *subfile, const char *name, uint8_t *buffer,
                        uint32_t chunk) {
  OutputFile out;
  if (!create_output(&out, list->settings->output_folder, name, false)) return pass_over(list, &out);
  // errno is cleared so pass_over_unwritten can tell a lack of room in the output, which is
  // counted and passed over, from a read failure, which stops the run.
  errno = 0;
  if (!copy_subfile_bytes(file, subfile, &out, buffer, chunk)) return pass_over_unwritten(list, &out);
  return finish_split_file(&out, list, name, true, nullptr);
}

int write_subfile_file(InputFile *file, SplitList *list, const Subfile *subfile, uint8_t *buffer, uint32_t chunk) {
  char name[16];
  subfile_file_name(subfile->name, subfile->name + 8, name);
  if (list->settings->verbose)
    say("Write subfile %s, len. %9u\n", "Zapis podzbioru %s, dlug %9u\n", name, subfile->size);
  else
    say("Write subfile %s\n", "Zapis podzbioru %s\n", name);

  return write_subfile_named(file, list, subfile, name, buffer, chunk);
}

int split_subfiles(InputFile *file, SplitList *list) {
  if (file->kind != MapKind::none) return 1;
  uint32_t chunk = PLAN_MAX_CHUNK;
  // The buffer is always sized for PLAN_MAX_CHUNK, whatever the subfile sizes are.
  std::vector<uint8_t> buffer(chunk + 4096);
  if (!open_input(file, "rb")) return 0;
  int done = 1;
  // Name-index entries without a subfile are skipped. The first failure stops the loop, and the
  // input is closed either way.
  for (uint32_t i = 0; done && i < file->name_count; ++i) {
    const Subfile *subfile = file->name_index[i].subfile;
    if (subfile != nullptr) done = write_subfile_file(file, list, subfile, buffer.data(), chunk);
  }
  close_input(file);
  return done;
}
