/*
 * Leaves out later copies of a classic or NT map whose 8-byte name an earlier input already
 * brings, so each such name comes whole from one input. leave_out_repeated_maps walks the input
 * list in order and keeps a Holder for each first occurrence. A later occurrence is marked skipped
 * at once and only then compared with the first through same_map. same_map opens both inputs,
 * finds each subfile in the other map by its 11-byte name, and hands the pair to same_bytes, which
 * compares them chunk by chunk in two shared buffers. A difference only raises a warning; a failed
 * open or read makes the whole pass return 0.
 */
#include "write/repeated_maps.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/files.h"
#include "io/input_file.h"
#include "msg/message.h"
#include "write/plan.h"

namespace {

bool is_drawn_map(const MapRecord &map) { return map.kind == MapKind::classic || map.kind == MapKind::nt; }

struct Holder {
  InputFile *file;
  MapRecord *map;
};

const Subfile *subfile_named(const InputFile *file, const MapRecord *map, const char *name) {
  // Clamped to the input's subfile count so a map record that reaches past the table is never read
  // beyond it; the 64-bit sum cannot wrap.
  uint64_t end = std::min<uint64_t>((uint64_t)map->first_subfile + map->subfile_count, file->subfile_count);
  for (uint64_t i = map->first_subfile; i < end; ++i)
    if (memcmp(file->subfiles[i].name, name, 11) == 0) return &file->subfiles[i];
  return nullptr;
}

// Both subfiles read chunk by chunk and compared; 0 after a read error.
int same_bytes(InputFile *a, const Subfile &x, InputFile *b, const Subfile &y, std::vector<uint8_t> &one,
               std::vector<uint8_t> &other, bool *same) {
  *same = x.size == y.size;
  // Unequal sizes end the loop before any read, and so does the first chunk that differs. A
  // subfile of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB.
  for (uint64_t at = 0; *same && at < x.size;) {
    uint64_t piece = std::min<uint64_t>(PLAN_MAX_CHUNK, x.size - at);
    if (!read_subfile(a, one.data(), x.first_slot, at, piece) || !read_subfile(b, other.data(), y.first_slot, at, piece))
      return 0;
    *same = memcmp(one.data(), other.data(), (size_t)piece) == 0;
    at += piece;
  }
  return 1;
}

// Whether two maps hold the same subfiles with the same bytes.
int same_map(const Holder &first, const Holder &later, bool *same) {
  *same = first.map->subfile_count == later.map->subfile_count && first.map->type_mask == later.map->type_mask;
  // A different subfile count or type mask settles the answer without opening either input.
  if (!*same) return 1;
  if (!open_input(first.file, "rb")) return 0;
  // If only the second open fails, the first is closed again so no input stays open.
  if (!open_input(later.file, "rb")) {
    close_input(first.file);
    return 0;
  }
  // Allocated once for each pair of maps and reused for every subfile pair.
  std::vector<uint8_t> one(PLAN_MAX_CHUNK), other(PLAN_MAX_CHUNK);
  int done = 1;
  uint64_t end = std::min<uint64_t>((uint64_t)first.map->first_subfile + first.map->subfile_count,
                                    first.file->subfile_count);
  for (uint64_t i = first.map->first_subfile; done && *same && i < end; ++i) {
    const Subfile &x = first.file->subfiles[i];
    // A subfile of the first map that has no namesake in the later map makes the maps differ.
    const Subfile *y = subfile_named(later.file, later.map, x.name);
    *same = y != nullptr;
    if (*same) done = same_bytes(first.file, x, later.file, *y, one, other, same);
  }
  close_input(later.file);
  close_input(first.file);
  return done;
}

}  // namespace

int leave_out_repeated_maps(InputFile *head) {
  std::vector<Holder> kept;
  for (InputFile *file = head; file != nullptr; file = file->next) {
    if (file->kind != MapKind::none) continue;
    // Only holders from earlier inputs are searched. Two maps of one name inside the same input
    // both get a holder and are both kept.
    size_t earlier_inputs = kept.size();
    for (uint32_t m = 0; m < file->map_count; ++m) {
      MapRecord *map = &file->maps[m];
      if (!is_drawn_map(*map) || map->skip) continue;
      const Holder *first = nullptr;
      for (size_t k = 0; k < earlier_inputs && first == nullptr; ++k)
        if (memcmp(kept[k].map->name, map->name, 8) == 0) first = &kept[k];
      if (first == nullptr) {
        kept.push_back(Holder{file, map});
        continue;
      }
      // Set before the comparison, so the later map stays left out even when the comparison fails.
      // A skipped map never becomes a holder.
      map->skip = 1;
      bool same;
      if (!same_map(*first, Holder{file, map}, &same)) return 0;
      // Identical copies are left out without a word.
      if (same) continue;
      ++g_warning_count;
      say("\n== Warning: map %.8s in two files with different contents.\n"
          "== Kept from file %s, left out from file %s.\n\n",
          "\n== Ostrzeżenie: mapa %.8s w dwóch plikach z różną zawartością.\n"
          "== Zachowana z pliku %s, pominięta z pliku %s.\n\n",
          map->name, first->file->name, file->name);
    }
  }
  return 1;
}
