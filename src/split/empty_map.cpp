// -k: a Polish-format text per map describing an empty map of the same
// identity, levels and extent, so that compiling it gives a placeholder.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "img/headers.h"
#include "io/bytes.h"
#include "io/files.h"
#include "msg/message.h"
#include "split/split_maps.h"

namespace {

// Half a unit beyond the last whole unit before the pole or the date line.
constexpr double EDGE_MARGIN = 360.0 / 16777216.0 + 180.0 / 16777216.0;

double degrees(int32_t units) { return units * 360.0 / 16777216.0; }
double latitude(int32_t units) { return std::clamp(degrees(units), -(90.0 - EDGE_MARGIN), 90.0 - EDGE_MARGIN); }
double longitude(int32_t units) { return std::clamp(degrees(units), -(180.0 - EDGE_MARGIN), 180.0 - EDGE_MARGIN); }

}  // namespace

int write_empty_map(const TreInfo *tre, uint32_t code_page, const char *name8, SplitList *list) {
  char name[9];
  size_t n = trimmed_name(name8, 8, true, name);
  name[n] = 0;
  char file_name[16];
  memcpy(file_name, name, n + 1);
  safe_file_name(file_name, n);
  strcat(file_name, ".mp");

  uint32_t count = std::min<uint32_t>(tre->levels_size, sizeof tre->levels) / 4;
  const uint8_t *levels = tre->levels;
  uint32_t drawn = drawn_level_count(tre);
  if (drawn == 0) return 1;

  say("Writing: %s\n", "Zapis: %s\n", file_name);
  OutputFile out;
  if (!create_output(&out, list->settings->output_folder, file_name, true)) return pass_over(list, &out);
  FILE *f = out.stream;

  fprintf(f, "[IMG ID]\r\n");
  if (name[0] == 'I')
    fprintf(f, "ID=%s\r\n;ID=%u\r\n", name, tre->map_id);
  else if (isdigit((unsigned char)name[0]))
    fprintf(f, ";ID=I%07X\r\nID=%s\r\n", tre->map_id, name);
  else
    fprintf(f, "ID=I%07X\r\n;ID=%u\r\n", tre->map_id, tre->map_id);
  fprintf(f, "Name=Map %s\r\n;LBLcoding=9\r\n;CodePage=%u\r\nPreprocess=N\r\nTreSize=1024\r\nTreMargin=0.0\r\n", name,
          code_page);
  fprintf(f, "RgnLimit=5000\r\n;Transparent=Y\r\nLevels=%u\r\n", drawn + 1);
  // From the most detailed level upwards; the first inherited level closes
  // the list, with the bits of the least detailed level.
  for (uint32_t line = 0; line < count; ++line) {
    const uint8_t *level = levels + 4 * (count - 1 - line);
    if (level[0] & 0x80) {
      fprintf(f, "Level%u=%u\r\n", line, levels[1]);
      break;
    }
    fprintf(f, "Level%u=%u\r\n", line, level[1]);
  }
  for (uint32_t line = 0; line < count; ++line) {
    const uint8_t *level = levels + 4 * (count - 1 - line);
    fprintf(f, "Zoom%u=%u\r\n", line, level[0] & 0x7F);
    if (level[0] & 0x80) break;
  }
  fprintf(f, "[END-IMG ID]\r\n\r\n");

  MapBounds bounds = map_bounds(tre);
  double north = latitude(bounds.north), east = longitude(bounds.east);
  double south = latitude(bounds.south), west = longitude(bounds.west);
  fprintf(f, "[POLYGON]\r\nType=0x4B\r\n");
  fprintf(f, "Data0=(%1.7lf,%1.7lf),(%1.7lf,%1.7lf),(%1.7lf,%1.7lf),(%1.7lf,%1.7lf)\r\n", south, west, north, west,
          north, east, south, east);
  fprintf(f, "[END]\r\n\r\n");
  fprintf(f, "[POI]\r\nType=0x28\r\nData0=(%1.7lf,%1.7lf)\r\n", south, west);
  if (drawn > 1) fprintf(f, "Endlevel=%u\r\n", drawn - 1);
  fprintf(f, "[END]\r\n\r\n");
  // Flushed and named with the texts of its group: one flush per text
  // made -k of many maps slower than copying them. A text that could not be
  // written is counted among the failures as it settles, and the run ends as
  // failed.
  return finish_split_file(&out, list, file_name, false, nullptr);
}

int split_empty_maps(InputFile *file, SplitList *list) {
  if (file->kind == MapKind::none) {
    for (uint32_t m = 0; m < file->map_count; ++m) {
      const MapRecord *map = &file->maps[m];
      if (map->tre != nullptr) write_empty_map(map->tre, map->code_page, map->name, list);
    }
    return 1;
  }
  SubfileType type = file->separate.type;
  if (file->kind == MapKind::other && (type == SubfileType::tre || type == SubfileType::gmp) &&
      file->separate.tre != nullptr)
    write_empty_map(file->separate.tre, 0, file->separate.name, list);
  return 1;
}
