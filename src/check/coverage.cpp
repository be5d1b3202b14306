#include "check/coverage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "img/input_summary.h"
#include "io/files.h"
#include "msg/message.h"
#include "msg/xml_text.h"

namespace {

constexpr double kDegreesPerUnit = 360.0 / 16777216.0;

// Fixed colours, one per Family ID in the order the families first appear.
const char *const kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

struct Tile {
  const TileSeen *seen;
  const char *file_name;
  uint32_t family_index;
  bool marked;  // its map ID repeats, or it overlaps a tile of its own family
};

double degrees(int32_t units) { return units * kDegreesPerUnit; }

// A tile whose west edge lies east of its east edge crosses the date line.
bool crosses_date_line(const MapBounds &b) { return b.west > b.east; }

bool overlaps(const MapBounds &a, const MapBounds &b) {
  // Tiles across the date line are compared as two pieces each.
  auto pieces = [](const MapBounds &m, MapBounds out[2]) {
    if (!crosses_date_line(m)) {
      out[0] = m;
      return 1;
    }
    out[0] = MapBounds{m.north, 0x800000, m.south, m.west};
    out[1] = MapBounds{m.north, m.east, m.south, -0x800000};
    return 2;
  };
  MapBounds pa[2], pb[2];
  int na = pieces(a, pa), nb = pieces(b, pb);
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j)
      if (pa[i].west < pb[j].east && pb[j].west < pa[i].east && pa[i].south < pb[j].north &&
          pb[j].south < pa[i].north)
        return true;
  return false;
}

std::string json_text(const char *text) {
  std::string out = "\"";
  for (const char *p = text; *p != 0; ++p) {
    unsigned char c = (unsigned char)*p;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

bool ends_with(const char *name, const char *ending) {
  size_t n = strlen(name), e = strlen(ending);
  return n >= e && strcasecmp(name + n - e, ending) == 0;
}

void write_svg(FILE *out, const std::vector<Tile> &tiles, const std::vector<uint32_t> &families,
               const std::vector<InputSummary> &inputs) {
  double west = 180, east = -180, south = 90, north = -90;
  for (const Tile &t : tiles) {
    const MapBounds &b = t.seen->bounds;
    west = std::min(west, crosses_date_line(b) ? -180.0 : degrees(b.west));
    east = std::max(east, crosses_date_line(b) ? 180.0 : degrees(b.east));
    south = std::min(south, degrees(b.south));
    north = std::max(north, degrees(b.north));
  }
  if (tiles.empty()) west = east = south = north = 0;
  double width = std::max(east - west, 0.001), height = std::max(north - south, 0.001);
  double legend = height * 0.08 * (double)(inputs.size() + families.size() + 1);
  fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  fprintf(out,
          "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"%.6f %.6f %.6f %.6f\" width=\"800\" "
          "preserveAspectRatio=\"xMinYMin meet\">\n",
          west, -north, width, height + legend);
  double line = height * 0.002;
  fprintf(out, "<g id=\"maps\" stroke-width=\"%.6f\" fill-opacity=\"0.35\">\n", line);
  for (const Tile &t : tiles) {
    const MapBounds &b = t.seen->bounds;
    const char *colour = kColours[t.family_index % (sizeof kColours / sizeof kColours[0])];
    MapBounds pieces[2] = {b, b};
    int count = 1;
    if (crosses_date_line(b)) {
      pieces[0].east = 0x800000;
      pieces[1].west = -0x800000;
      count = 2;
    }
    for (int k = 0; k < count; ++k) {
      const MapBounds &p = pieces[k];
      fprintf(out,
              "<rect x=\"%.6f\" y=\"%.6f\" width=\"%.6f\" height=\"%.6f\" fill=\"%s\" stroke=\"%s\"%s "
              "data-map-id=\"%u\" data-family-id=\"%u\"><title>%u (%X) %s</title></rect>\n",
              degrees(p.west), -degrees(p.north), degrees(p.east) - degrees(p.west),
              degrees(p.north) - degrees(p.south), colour, t.marked ? "#ff0000" : colour,
              t.marked ? " class=\"clash\" stroke-dasharray=\"0.01\"" : "", t.seen->map_id, t.seen->family_id,
              t.seen->map_id, t.seen->map_id, xml_escaped(t.file_name).c_str());
    }
  }
  fprintf(out, "</g>\n<g id=\"legend\" font-size=\"%.6f\">\n", height * 0.05);
  double y = -south + height * 0.08;
  for (size_t f = 0; f < families.size(); ++f, y += height * 0.08)
    fprintf(out, "<text x=\"%.6f\" y=\"%.6f\" fill=\"%s\">FID %u</text>\n", west, y,
            kColours[f % (sizeof kColours / sizeof kColours[0])], families[f]);
  for (const InputSummary &input : inputs) {
    fprintf(out, "<text x=\"%.6f\" y=\"%.6f\">%s</text>\n", west, y, xml_escaped(input.file->name).c_str());
    y += height * 0.08;
  }
  fprintf(out, "<text x=\"%.6f\" y=\"%.6f\" fill=\"#ff0000\">%s</text>\n", west, y,
          xml_escaped(pick("red edge: repeated map ID or overlap in one family",
                        "czerwona krawędź: powtórzony numer ID mapy lub nakładanie w jednej rodzinie"))
              .c_str());
  fprintf(out, "</g>\n</svg>\n");
}

void ring(FILE *out, double west, double south, double east, double north) {
  fprintf(out, "[[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f]]", west, south, east, south, east,
          north, west, north, west, south);
}

void write_geojson(FILE *out, const std::vector<Tile> &tiles) {
  fprintf(out, "{\"type\":\"FeatureCollection\",\"features\":[");
  for (size_t i = 0; i < tiles.size(); ++i) {
    const Tile &t = tiles[i];
    const MapBounds &b = t.seen->bounds;
    fprintf(out, "%s\n{\"type\":\"Feature\",\"properties\":{\"map_id\":%u,\"family_id\":%u,\"file\":%s,\"clash\":%s},",
            i == 0 ? "" : ",", t.seen->map_id, t.seen->family_id, json_text(t.file_name).c_str(),
            t.marked ? "true" : "false");
    // A box across the date line is cut into two, east and west of it.
    if (crosses_date_line(b)) {
      fprintf(out, "\"geometry\":{\"type\":\"MultiPolygon\",\"coordinates\":[[");
      ring(out, degrees(b.west), degrees(b.south), 180.0, degrees(b.north));
      fprintf(out, "],[");
      ring(out, -180.0, degrees(b.south), degrees(b.east), degrees(b.north));
      fprintf(out, "]]}}");
    } else {
      fprintf(out, "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[");
      ring(out, degrees(b.west), degrees(b.south), degrees(b.east), degrees(b.north));
      fprintf(out, "]}}");
    }
  }
  fprintf(out, "\n]}\n");
}

}  // namespace

int write_coverage(InputFile *head, const char *name) {
  bool svg = ends_with(name, ".svg");
  if (!svg && !ends_with(name, ".geojson")) {
    say("Coverage file must end in .svg or .geojson: %s\n", "Plik pokrycia musi mieć końcówkę .svg lub .geojson: %s\n",
        name);
    return 0;
  }
  std::vector<InputSummary> inputs;
  for (InputFile *file = head; file != nullptr; file = file->next) inputs.push_back(summarise_input(file));
  std::vector<uint32_t> families;
  std::vector<Tile> tiles;
  for (const InputSummary &input : inputs)
    for (const TileSeen &seen : input.tiles) {
      // Bounds no place on the earth has are reported by the check and
      // drawn nowhere.
      if (!seen.has_bounds || !bounds_possible(seen.bounds)) continue;
      auto at = std::find(families.begin(), families.end(), seen.family_id);
      if (at == families.end()) at = families.insert(families.end(), seen.family_id);
      tiles.push_back(Tile{&seen, input.file->name, (uint32_t)(at - families.begin()), false});
    }
  for (size_t i = 0; i < tiles.size(); ++i)
    for (size_t j = i + 1; j < tiles.size(); ++j) {
      bool same_id = tiles[i].seen->map_id != 0 && tiles[i].seen->map_id == tiles[j].seen->map_id;
      bool same_family_overlap =
          tiles[i].seen->family_id == tiles[j].seen->family_id && overlaps(tiles[i].seen->bounds, tiles[j].seen->bounds);
      if (same_id || same_family_overlap) tiles[i].marked = tiles[j].marked = true;
    }

  OutputFile out;
  if (!create_output_at(&out, name, true)) return 0;
  if (svg)
    write_svg(out.stream, tiles, families, inputs);
  else
    write_geojson(out.stream, tiles);
  return finish_output(&out);
}
