#include "check/coverage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Names are bytes as the system gave them; the pictures are UTF-8 text.
// Each byte of a sequence that is not UTF-8 becomes U+FFFD (a whole
// broken sequence, as far as it went right, becomes one U+FFFD), so the
// reader sees that a character could not be known rather than a guess at
// the code page. `for_xml` also replaces the two noncharacters XML 1.0
// cannot hold.
std::string valid_utf8(const char *text, bool for_xml) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  const unsigned char *p = (const unsigned char *)text;
  while (*p != 0) {
    unsigned char c = *p;
    if (c < 0x80) {
      out += (char)c;
      ++p;
      continue;
    }
    // Length and the range of the second byte, which rules out overlong
    // forms, surrogates and code points past U+10FFFF.
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c == 0xE0) length = 3, low = 0xA0;
    else if (c == 0xED) length = 3, high = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) length = 3;
    else if (c == 0xF0) length = 4, low = 0x90;
    else if (c == 0xF4) length = 4, high = 0x8F;
    else if (c >= 0xF1 && c <= 0xF3) length = 4;
    int good = 1;
    while (length != 0 && good < length) {
      unsigned char next = p[good];
      bool fits = good == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
      if (!fits) break;
      ++good;
    }
    if (length == 0 || good < length) {
      out += kReplacement;
      p += good;
      continue;
    }
    bool nonchar = length == 3 && c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF);
    if (for_xml && nonchar)
      out += kReplacement;
    else
      out.append((const char *)p, (size_t)length);
    p += length;
  }
  return out;
}

std::string xml_text(const char *text) { return xml_escaped(valid_utf8(text, true)); }

std::string json_text(const char *text) {
  std::string clean = valid_utf8(text, false);
  std::string out = "\"";
  for (char byte : clean) {
    unsigned char c = (unsigned char)byte;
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

// Longitudes in map units, counted round the circle.
constexpr int64_t kFullTurn = 1 << 24;
constexpr int64_t kHalfTurnUnits = 1 << 23;

int64_t east_of(int64_t from, int64_t to) { return ((to - from) % kFullTurn + kFullTurn) % kFullTurn; }

// How far east of its west edge a map reaches.
int64_t width_of(const MapBounds &b) {
  return crosses_date_line(b) ? (int64_t)b.east - b.west + kFullTurn : (int64_t)b.east - b.west;
}

// The view of the picture: the shortest stretch of longitudes that holds
// every map, so a set lying across the date line is drawn around 180
// degrees and not across the whole globe. `west` lies in [-180, 180),
// `west + width` may pass 180.
struct View {
  int64_t west;
  int64_t width;
  double south, north;  // degrees
};

View view_of(const std::vector<Tile> &tiles) {
  // Covered stretches on [0, full turn), counted from 180 west; a map
  // across the end is cut there.
  struct Stretch {
    int64_t from, to;
  };
  std::vector<Stretch> covered;
  View view{-kHalfTurnUnits, kFullTurn, 90, -90};
  for (const Tile &t : tiles) {
    const MapBounds &b = t.seen->bounds;
    int64_t from = east_of(-kHalfTurnUnits, b.west), to = from + width_of(b);
    if (to > kFullTurn) {
      covered.push_back(Stretch{from, kFullTurn});
      covered.push_back(Stretch{0, to - kFullTurn});
    } else {
      covered.push_back(Stretch{from, to});
    }
    view.south = std::min(view.south, degrees(b.south));
    view.north = std::max(view.north, degrees(b.north));
  }
  if (covered.empty()) return View{0, 0, 0, 0};
  std::sort(covered.begin(), covered.end(), [](const Stretch &a, const Stretch &b) { return a.from < b.from; });
  std::vector<Stretch> merged;
  for (const Stretch &s : covered)
    if (!merged.empty() && s.from <= merged.back().to)
      merged.back().to = std::max(merged.back().to, s.to);
    else
      merged.push_back(s);
  // The widest gap is left out; the one across 180 degrees wins a tie, so
  // a set that does not need it keeps the usual view.
  int64_t gap = merged.front().from + kFullTurn - merged.back().to;
  int64_t west = merged.front().from;
  for (size_t i = 1; i < merged.size(); ++i)
    if (merged[i].from - merged[i - 1].to > gap) {
      gap = merged[i].from - merged[i - 1].to;
      west = merged[i].from;
    }
  if (gap <= 0) return view;  // the whole globe
  view.west = west - kHalfTurnUnits;
  view.width = kFullTurn - gap;
  return view;
}

// A map's pieces as drawn, in degrees east of the view's west edge's
// meridian: one, or two when the view is the whole globe and the map runs
// past its east edge.
struct Piece {
  double west, east;
};

int pieces_in_view(const MapBounds &b, const View &view, Piece out[2]) {
  int64_t west = view.west + east_of(view.west, b.west), east = west + width_of(b);
  int64_t view_east = view.west + view.width;
  if (east <= view_east) {
    out[0] = Piece{west * kDegreesPerUnit, east * kDegreesPerUnit};
    return 1;
  }
  out[0] = Piece{west * kDegreesPerUnit, view_east * kDegreesPerUnit};
  out[1] = Piece{view.west * kDegreesPerUnit, (east - kFullTurn) * kDegreesPerUnit};
  return 2;
}

// Text sizes in pixels. Widths are guessed from the character count with
// room to spare (a wide character counts as a full em), as the font is the
// viewer's.
constexpr double kPictureSide = 800;  // the longer side of the map
constexpr double kMargin = 12;
constexpr double kLegendFont = 13, kLegendLine = 18;
constexpr double kLabelFont = 11;

double text_width(const std::string &utf8, double font_size) {
  double ems = 0;
  for (unsigned char c : utf8) {
    if (c < 0x80) ems += 0.62;
    else if (c >= 0xC0) ems += 1.0;
  }
  return ems * font_size;
}

const char *colour_of(uint32_t family_index) { return kColours[family_index % (sizeof kColours / sizeof kColours[0])]; }

void write_svg(FILE *out, const std::vector<Tile> &tiles, const std::vector<uint32_t> &families,
               const std::vector<InputSummary> &inputs) {
  View view = view_of(tiles);
  // The map in plate carrée, one scale both ways. A tiny set still gets a
  // view of some size, and a long thin one is widened to at most 4:1 so
  // the picture keeps a usable shape.
  double west = view.west * kDegreesPerUnit, width = view.width * kDegreesPerUnit;
  double north = view.north, height = view.north - view.south;
  auto widen = [](double *start, double *span, double wanted) {
    if (*span >= wanted) return;
    *start -= (wanted - *span) / 2;
    *span = wanted;
  };
  widen(&west, &width, 0.01);
  double top = -north;
  widen(&top, &height, 0.01);
  widen(&west, &width, height / 4);
  widen(&top, &height, width / 4);
  double scale = kPictureSide / std::max(width, height);  // pixels per degree
  double map_width = width * scale, map_height = height * scale;

  std::vector<std::string> legend;
  for (uint32_t family_id : families) legend.push_back("FID " + std::to_string(family_id));
  for (const InputSummary &input : inputs) legend.push_back(xml_text(input.name.c_str()));
  // The file is UTF-8 whatever the console takes, so not pick().
  legend.push_back(xml_escaped(g_english ? "red edge: repeated map ID or overlap in one family"
                                         : "czerwona krawędź: powtórzony numer ID mapy lub nakładanie w jednej rodzinie"));
  double legend_width = 0;
  for (size_t i = 0; i < legend.size(); ++i)
    legend_width = std::max(legend_width, (i < families.size() ? kLegendLine : 0) + text_width(legend[i], kLegendFont));
  double picture_width = 2 * kMargin + std::max(map_width, legend_width);
  double legend_top = kMargin + map_height + kMargin;
  double picture_height = legend_top + kLegendLine * (double)legend.size() + kMargin;

  fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  fprintf(out,
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
          "font-family=\"sans-serif\">\n",
          std::ceil(picture_width), std::ceil(picture_height), std::ceil(picture_width), std::ceil(picture_height));
  fprintf(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n");
  // Maps in degrees (x east, y the latitude negated); stroke widths are
  // pixels divided by the scale, as not every renderer honours
  // vector-effect.
  fprintf(out,
          "<svg id=\"maps\" x=\"%.0f\" y=\"%.0f\" width=\"%.3f\" height=\"%.3f\" viewBox=\"%.6f %.6f %.6f %.6f\" "
          "overflow=\"visible\">\n",
          kMargin, kMargin, map_width, map_height, west, top, width, height);
  fprintf(out, "<g stroke-width=\"%.6g\" fill-opacity=\"0.35\">\n", 1 / scale);
  struct Label {
    double x, y;
    uint32_t map_id;
    double half_width;
  };
  std::vector<Label> labels;
  for (const Tile &t : tiles) {
    const MapBounds &b = t.seen->bounds;
    const char *colour = colour_of(t.family_index);
    Piece pieces[2];
    int count = pieces_in_view(b, view, pieces);
    double best = 0;
    Label label{0, 0, t.seen->map_id, 0};
    std::string id_text = std::to_string(t.seen->map_id);
    for (int k = 0; k < count; ++k) {
      const Piece &p = pieces[k];
      double piece_north = degrees(b.north), piece_height = degrees(b.north) - degrees(b.south);
      fprintf(out,
              "<rect x=\"%.6f\" y=\"%.6f\" width=\"%.6f\" height=\"%.6f\" fill=\"%s\" stroke=\"%s\"",
              p.west, -piece_north, p.east - p.west, piece_height, colour, t.marked ? "#ff0000" : colour);
      if (t.marked)
        fprintf(out, " class=\"clash\" stroke-width=\"%.6g\" stroke-dasharray=\"%.6g %.6g\"", 2.5 / scale, 6 / scale,
                3 / scale);
      fprintf(out, " data-map-id=\"%u\" data-family-id=\"%u\"><title>%u (%X) %s</title></rect>\n", t.seen->map_id,
              t.seen->family_id, t.seen->map_id, t.seen->map_id, xml_text(t.file_name).c_str());
      // The label goes into the larger piece, where it fits.
      double pixel_width = (p.east - p.west) * scale, pixel_height = piece_height * scale;
      if (pixel_width > best && pixel_width >= text_width(id_text, kLabelFont) + 4 &&
          pixel_height >= kLabelFont + 4) {
        best = pixel_width;
        label.x = kMargin + ((p.west + p.east) / 2 - west) * scale;
        label.y = kMargin + (-piece_north + piece_height / 2 - top) * scale + kLabelFont * 0.35;
      }
    }
    // Nor over a label already placed, where maps overlap.
    double half = text_width(id_text, kLabelFont) / 2;
    for (const Label &other : labels)
      if (best > 0 && std::fabs(other.x - label.x) < half + other.half_width &&
          std::fabs(other.y - label.y) < kLabelFont)
        best = 0;
    label.half_width = half;
    if (best > 0) labels.push_back(label);
  }
  fprintf(out, "</g>\n</svg>\n");
  fprintf(out, "<g id=\"labels\" font-size=\"%.0f\" text-anchor=\"middle\">\n", kLabelFont);
  for (const Label &l : labels) fprintf(out, "<text x=\"%.1f\" y=\"%.1f\">%u</text>\n", l.x, l.y, l.map_id);
  fprintf(out, "</g>\n<g id=\"legend\" font-size=\"%.0f\">\n", kLegendFont);
  double y = legend_top;
  for (size_t i = 0; i < legend.size(); ++i, y += kLegendLine) {
    double baseline = y + kLegendFont;
    if (i < families.size()) {
      const char *colour = colour_of((uint32_t)i);
      fprintf(out, "<rect x=\"%.0f\" y=\"%.1f\" width=\"%.0f\" height=\"%.0f\" fill=\"%s\" fill-opacity=\"0.35\" stroke=\"%s\"/>\n",
              kMargin, y + 1, kLegendFont, kLegendFont, colour, colour);
      fprintf(out, "<text x=\"%.0f\" y=\"%.1f\" fill=\"%s\">%s</text>\n", kMargin + kLegendLine, baseline, colour,
              legend[i].c_str());
    } else {
      bool note = i + 1 == legend.size();
      fprintf(out, "<text x=\"%.0f\" y=\"%.1f\"%s>%s</text>\n", kMargin, baseline, note ? " fill=\"#ff0000\"" : "",
              legend[i].c_str());
    }
  }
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
  std::vector<InputSummary> inputs = summarise_inputs(head);
  std::vector<uint32_t> families;
  std::vector<Tile> tiles;
  for (const InputSummary &input : inputs)
    for (const TileSeen &seen : input.tiles) {
      // Bounds no place on the earth has are reported by the check and
      // drawn nowhere.
      if (!seen.has_bounds || !bounds_possible(seen.bounds)) continue;
      auto at = std::find(families.begin(), families.end(), seen.family_id);
      if (at == families.end()) at = families.insert(families.end(), seen.family_id);
      tiles.push_back(Tile{&seen, input.name.c_str(), (uint32_t)(at - families.begin()), false});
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
