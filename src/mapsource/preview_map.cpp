/*
 * Writes the preview map's text source and, from the same calls, builds the overview map's
 * content. write_preview_map picks the preview map ID and writes the IMG ID section. It then
 * writes one box per usable input map, a labelled point at the mapset's southwest corner and a
 * background box over the whole mapset. write_box_polygon and write_point each print a block and,
 * when given an OverviewContent, add the same shape as read back from the printed text. The text
 * is finished before the overview subfiles are built, and the overview is then written either as a
 * bundle folder or as an image with a DEM file beside it.
 */
#include "mapsource/preview_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "img/dates.h"
#include "write/builder.h"
#include "io/bytes.h"
#include "io/files.h"
#include "msg/message.h"

namespace {

// Half of one map unit in degrees (a unit is 360/2^24 degrees). It is used as a margin so that
// rounding to map units cannot push an edge past a limit.
constexpr double HALF_UNIT = 180.0 / 16777216.0;

// The limits for a level whose grid step is 360/2^bits degrees. For bits 16 the step is about
// 0.0054932, so latitude is about 89.9944961, longitude about 179.9944961 and west about
// 179.9945176. West keeps one whole map unit more room than east.
struct Grid {
  double step;       // one grid step of the level
  double latitude;   // largest latitude a box edge may take
  double longitude;  // largest longitude an east edge may take
  double west;       // largest distance from 0 a west edge may take
};

Grid grid(uint32_t bits) {
  double step = std::ldexp(360.0, -(int)bits);
  return Grid{step, 90.0 - (step + HALF_UNIT), 180.0 - (step + HALF_UNIT), 180.0 - (step - HALF_UNIT)};
}

}  // namespace

void latitude_plain(double &x, uint32_t bits) {
  Grid g = grid(bits);
  x = std::clamp(x, -g.latitude, g.latitude);
}

// Moves a north edge up by half a grid step, then keeps it within ±latitude, so the edge still
// covers the map after rounding to the grid.
void latitude_outward_north(double &x, uint32_t bits) {
  Grid g = grid(bits);
  x = std::clamp(x + g.step / 2, -g.latitude, g.latitude);
}

// Moves a south edge down by half a grid step, within the same ±latitude bounds.
void latitude_outward_south(double &x, uint32_t bits) {
  Grid g = grid(bits);
  x = std::clamp(x - g.step / 2, -g.latitude, g.latitude);
}

void longitude_plain(double &x, uint32_t bits) {
  Grid g = grid(bits);
  x = std::clamp(x, -g.longitude, g.longitude);
}

// A value pushed past either end goes to the east end: the box then spans
// the whole range instead of folding over.
void longitude_outward_east(double &x, uint32_t bits) {
  // Example at bits 16: x = 179.999 gives y ≈ 180.0017, which is past the limit, so x becomes
  // about 179.9944961 instead of wrapping round to the west side.
  Grid g = grid(bits);
  double y = x + g.step / 2;
  x = y > g.longitude || y < -g.longitude ? g.longitude : y;
}

// Mirrors the east case: a value past either ±west bound lands on -west, the western end.
void longitude_outward_west(double &x, uint32_t bits) {
  Grid g = grid(bits);
  double y = x - g.step / 2;
  x = y > g.west || y < -g.west ? -g.west : y;
}

// The overview map takes what the text says: the type and label of its
// lines and the coordinates as printed, so both maps hold the same values.
static uint32_t type_of_line(const char *type_line) {
  // The type is read as hex after "Type="; a missing line, or one not starting with "Type=", gives
  // type 0.
  if (type_line == nullptr || strncmp(type_line, "Type=", 5) != 0) return 0;
  return (uint32_t)strtoul(type_line + 5, nullptr, 16);
}

static std::string label_of_line(const char *label_line) {
  // Each escape text "~[0x1d]" becomes the single byte 0x1D; write_preview_map puts that escape
  // between a map's description and its name.
  if (label_line == nullptr || strncmp(label_line, "Label=", 6) != 0) return "";
  std::string text = label_line + 6;
  for (size_t at; (at = text.find("~[0x1d]")) != std::string::npos;) text.replace(at, 7, "\x1d");
  return text;
}

// Prints the block heading and, when given, the type and label lines, each behind `prefix`.
static void write_lines(FILE *out, const char *head, const char *type_line, const char *label_line, const char *prefix) {
  fprintf(out, "%s%s\r\n", prefix, head);
  if (type_line != nullptr) fprintf(out, "%s%s\r\n", prefix, type_line);
  if (label_line != nullptr) fprintf(out, "%s%s\r\n", prefix, label_line);
}

void write_box_polygon(FILE *out, const char *type_line, const char *label_line, const char *prefix, int32_t north,
                       int32_t east, int32_t south, int32_t west, int limit_mode, uint32_t bits,
                       const MapsetLimit &o, OverviewContent *overview) {
  // With limits on, the box is first cut to the mapset limit in map units, before the conversion
  // to degrees.
  if (limit_mode != 0) {
    south = std::max(south, o.south);
    north = std::min(north, o.north);
    west = std::max(west, o.west);
    east = std::min(east, o.east);
  }
  double n = north * DEGREES_PER_UNIT, s = south * DEGREES_PER_UNIT;
  double e = east * DEGREES_PER_UNIT, w = west * DEGREES_PER_UNIT;
  latitude_outward_north(n, bits);
  latitude_outward_south(s, bits);
  longitude_outward_east(e, bits);
  longitude_outward_west(w, bits);
  // When an area limit is in force, the edges are also kept within 178.5 degrees east and west and
  // 89.5 degrees north and south.
  if (limit_mode != 0 && o.limit && o.area_limit) {
    e = std::min(e, 178.5);
    w = std::max(w, -178.5);
    n = std::min(n, 89.5);
    s = std::max(s, -89.5);
  }

  // A polygon wider than half the globe would be drawn the short way round.
  double edges[4] = {w, e, e, e};
  int pieces = 1;
  double width = e - w;
  if (limit_mode == 2) {
    if (width > 356) {
      double d = (width - 178) / 2;
      edges[1] = w + d;
      edges[2] = e - d;
      pieces = 3;
    } else if (width > 178) {
      edges[1] = w + 178;
      pieces = 2;
    }
  } else if (width > 178.5) {
    double d = width / 3;
    edges[1] = w + d;
    edges[2] = w + 2 * d;
    pieces = 3;
  }
  edges[pieces] = e;

  for (int i = 0; i < pieces; ++i) {
    double a = edges[i], b = edges[i + 1];
    write_lines(out, "[POLYGON]", type_line, label_line, prefix);
    // Corners go southeast, southwest, northwest, northeast. Each is printed into text first, so
    // the overview gets exactly the 7-decimal values the source holds.
    char text[4][2][24];
    double corners[4][2] = {{s, b}, {s, a}, {n, a}, {n, b}};
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 2; ++j) snprintf(text[k][j], sizeof text[k][j], "%1.7lf", corners[k][j]);
    fprintf(out, "%sData0=(%s,%s),(%s,%s),(%s,%s),(%s,%s)\r\n", prefix, text[0][0], text[0][1], text[1][0],
            text[1][1], text[2][0], text[2][1], text[3][0], text[3][1]);
    fprintf(out, "%s[END]\r\n", prefix);
    if (overview != nullptr) {
      OverviewPolygon polygon = {(uint8_t)type_of_line(type_line), label_of_line(label_line), 4, {}, {}};
      for (int k = 0; k < 4; ++k) {
        polygon.latitude[k] = degrees_to_units(strtod(text[k][0], nullptr));
        polygon.longitude[k] = degrees_to_units(strtod(text[k][1], nullptr));
      }
      overview->polygons.push_back(std::move(polygon));
    }
  }
  fprintf(out, "\r\n");
}

void write_point(FILE *out, const char *type_line, const char *label_line, const char *prefix, int32_t latitude,
                 int32_t longitude, bool limit, uint32_t bits, bool shift, const MapsetLimit &o,
                 OverviewContent *overview) {
  // Under a limit, the point is first clamped into the mapset limit in map units.
  if (limit) {
    latitude = std::clamp(latitude, o.south, o.north);
    longitude = std::clamp(longitude, o.west, o.east);
  }
  double y = latitude * DEGREES_PER_UNIT, x = longitude * DEGREES_PER_UNIT;
  // With shift, the point moves half a grid step south and west, like the outward edges of the
  // boxes; otherwise it is only kept inside the grid limits.
  if (shift) {
    latitude_outward_south(y, bits);
    longitude_outward_west(x, bits);
  } else {
    latitude_plain(y, bits);
    longitude_plain(x, bits);
  }
  if (limit && o.limit && o.area_limit) {
    x = std::clamp(x, -178.5, 178.5);
    y = std::clamp(y, -89.5, 89.5);
  }
  write_lines(out, "[POI]", type_line, label_line, prefix);
  char text[2][24];
  snprintf(text[0], sizeof text[0], "%1.7lf", y);
  snprintf(text[1], sizeof text[1], "%1.7lf", x);
  fprintf(out, "%sData0=(%s,%s)\r\n", prefix, text[0], text[1]);
  if (overview != nullptr) {
    // Example: Type=0x0b00 gives 0xB00, which is above 0xFF, so the point gets type 0x0B and
    // subtype 0x00.
    uint32_t type = type_of_line(type_line);
    // Types above 0xFF carry a subtype in their low byte.
    OverviewPoint point = {(uint8_t)(type > 0xFF ? type >> 8 : type), (uint8_t)(type > 0xFF ? type : 0),
                           label_of_line(label_line), degrees_to_units(strtod(text[0], nullptr)),
                           degrees_to_units(strtod(text[1], nullptr))};
    overview->points.push_back(std::move(point));
  }
  fprintf(out, "%s[END]\r\n", prefix);
  fprintf(out, "\r\n");
}

// Example: minMapId 3000 and maxMapId 4096 span 1096, which is under 2047, and 4096 | 0x7FF = 6143
// differs from 4096, so the ID is 6143. A minMapId of 0, a wider span, or a maxMapId whose low 11
// bits are already all set gives 99999999.
uint32_t choose_preview_map_id(const MapsetSummary *s) {
  uint32_t rounded = s->maxMapId | 0x7FF;
  if (s->minMapId != 0 && s->maxMapId - s->minMapId < 2047 && rounded != s->maxMapId) return rounded;
  return 99999999;
}

// The result goes into the 101-byte buffer that write_preview_map provides.
uint32_t build_preview_dem(const MapsetSummary *s, uint8_t *bytes) {
  uint8_t date[7];
  put_run_timestamp(date);
  return lay_out_empty_dem(bytes, date, 1, s->north, s->east, s->south, s->west);
}

// Text from a map's header as one line of the preview source: a CR or LF
// would end the label and start lines of its own, so control bytes become
// blanks, as in the batch files.
static std::string label_text(const char *text, size_t capacity) {
  // At most `capacity` bytes are read, so a header field without a terminating zero stops at its
  // size: 50 for descriptions, 8 for names.
  std::string line(text, strnlen(text, capacity));
  for (char &c : line)
    if ((uint8_t)c < 0x20) c = ' ';
  return line;
}

static void write_img_id_section(FILE *out, const MapsetSummary *s) {
  fprintf(out, "[IMG ID]\r\n");
  // The ID appears twice: in hex on a commented line and as eight decimal digits.
  fprintf(out, ";ID=I%07X\r\n", s->previewMapId);
  fprintf(out, "ID=%08u\r\n", s->previewMapId);
  fprintf(out, "Name=Preview Map\r\n");
  fprintf(out, ";LBLcoding=9\r\n");
  fprintf(out, ";CodePage=%u\r\n", s->codePage);
  fprintf(out, "Preprocess=N\r\nPreview=Y\r\nTreSize=1024\r\nTreMargin=0.0\r\nRgnLimit=5000\r\nLevels=2\r\n");
  fprintf(out, "Level0=%u\r\n", (unsigned)s->levelBits);
  // The second level has two bits fewer than the first, so its grid is coarser.
  fprintf(out, "Level1=%u\r\n", (unsigned)s->levelBits - 2);
  fprintf(out, "Zoom0=0\r\nZoom1=1\r\n[END-IMG ID]\r\n\r\n");
}

static int write_preview_dem(const std::string &folder, const MapsetSummary *s, const uint8_t *dem,
                             uint32_t length) {
  // With no DEM built there is nothing to write, and the step counts as done.
  if (length == 0) return 1;
  char name[32];
  snprintf(name, sizeof name, "%08u.DEM", s->previewMapId);
  return write_output_bytes(folder, name, dem, length);
}

int write_preview_map(InputFile *head, MapsetSummary *s, const MapsetSettings &settings, OverviewContent *overview,
                      OverviewSubfiles *subfiles) {
  const MapsetLimit &o = settings.limit;
  const std::string &folder = settings.split.output_folder;
  bool bundle = settings.split.bundle;
  std::string name = std::string(settings.files_name) + ".mp";
  OverviewContent own_content;
  OverviewSubfiles own_subfiles;
  // Callers that do not want the overview's content or subfiles get locals here, so the code below
  // never checks for null.
  OverviewContent *content = overview != nullptr ? overview : &own_content;
  OverviewSubfiles *built = subfiles != nullptr ? subfiles : &own_subfiles;
  OutputFile out;
  if (!create_output(&out, folder, name.c_str(), true)) return 0;
  // A bundle has no preview source; it says itself where its parts go.
  if (!bundle) say("Write file %s\n", "Zapis pliku %s\n", name.c_str());
  // The ID must be chosen before the content and the IMG ID section are written, because both
  // carry it.
  s->previewMapId = choose_preview_map_id(s);
  *content = OverviewContent{s->previewMapId, s->codePage, s->levelBits, s->north, s->east, s->south, s->west, {}, {}};
  write_img_id_section(out.stream, s);

  for (InputFile *file = head; file != nullptr; file = file->next)
    for (uint32_t m = 0; m < file->map_count; ++m) {
      const MapRecord *map = map_in_order(file, m);
      // Maps outside the area, or without a TRE subfile, get no box; build_tdb applies the same
      // test and also skips maps that have no subfiles.
      if (map->out_of_area || map->tre == nullptr) continue;
      std::string label = "Label=" + label_text(map->description, 50) + "~[0x1d]" + label_text(map->name, 8);
      MapBounds b = map_bounds(map->tre);
      // Under a limit, each map's box uses mode 2, which cuts wide boxes at 178 degrees.
      write_box_polygon(out.stream, "Type=0x4a", label.c_str(), "", b.north, b.east, b.south, b.west,
                        o.limit ? 2 : 0, s->levelBits, o, content);
    }
  // The labelled point sits at the mapset's southwest corner, shifted outward like the box edges.
  write_point(out.stream, "Type=0x0b00", "Label=Tilforge Preview", "", s->south, s->west, o.limit, s->levelBits,
              true, o, content);
  // The background box covers the whole mapset; under a limit it is only clamped (mode 1).
  write_box_polygon(out.stream, "Type=0x4b", "Background=Y", "", s->north, s->east, s->south, s->west,
                    o.limit ? 1 : 0, s->levelBits, o, content);
  // A preview missing its last lines would still compile, so it must not
  // take the name when the disk refused any of them.
  if (!finish_output(&out)) return 0;

  uint8_t dem[101];
  // A DEM is built only when some map has DEM data and none lacks it. Otherwise the length 0 keeps
  // it out of the overview and out of the files.
  uint32_t dem_length = s->someDem && !s->someWithoutDem ? build_preview_dem(s, dem) : 0;
  if (!build_overview_subfiles(content, built)) return 0;
  // A bundle holds the overview map as a folder of its subfiles, its DEM among them.
  if (bundle) {
    return write_overview_folder(folder, settings.files_name, content, built, dem, dem_length);
  }
  std::string image = std::string(settings.files_name) + ".img";
  say("Write file %s\n", "Zapis pliku %s\n", image.c_str());
  // For plain output the overview image is written first, then the DEM beside it, named after the
  // preview map ID.
  if (!write_overview_image(folder, image.c_str(), content, built, dem, dem_length)) return 0;
  return write_preview_dem(folder, s, dem, dem_length);
}
