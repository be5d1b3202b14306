/*
 * Builds the TRE, RGN and LBL subfiles of an overview map from points and from polygons of at most
 * four vertices, then writes them with an optional DEM block, either as separate files in a folder
 * or packed into one image with an allocation table. The build rounds each vertex to a grid of
 * `bits` resolution and stores each distinct label once. It groups objects into subdivisions by
 * 0x8000-unit cells, encodes them into RGN, and describes them in TRE on two levels. Either writer
 * takes the subfiles that build_overview_subfiles produced.
 */
#include "overview/overview_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "img/dates.h"
#include "io/bytes.h"
#include "io/files.h"
#include "msg/message.h"
#include "write/builder.h"

namespace {

// Each header size is written into its subfile's first two bytes and is where that subfile's first
// data section starts.
constexpr uint32_t TRE_HEADER_LENGTH = 0x78;
constexpr uint32_t RGN_HEADER_LENGTH = 0x1D;
constexpr uint32_t LBL_HEADER_LENGTH = 0xC4;
// A first point lies at most half a cell from its subdivision's centre, so
// its 16-bit offset always fits.
constexpr int64_t CELL = 0x8000;
// Fewer objects per subdivision than a device draws at once.
constexpr size_t OBJECTS_PER_SUBDIVISION = 200;
// build_labels refuses any text that would bring the section to this size, so every offset stays
// below 0x400000, clear of the 0x800000 bit set on point labels.
constexpr uint32_t LABEL_LIMIT = 0x400000;

// An object placed on the detailed level, in units of its grid.
struct PlacedObject {
  bool polygon;
  uint32_t index;
  // Offset inside the LBL label section, 0 for no label; set by build_labels.
  uint32_t label_offset;
  uint32_t count;
  int64_t latitude[4];
  int64_t longitude[4];
  // Cell of the first vertex, found by floor division by CELL; objects are sorted and grouped by
  // these two.
  int64_t cell_latitude;
  int64_t cell_longitude;
};

struct Subdivision {
  int64_t latitude;  // centre, grid units
  int64_t longitude;
  int64_t half_width;
  int64_t half_height;
  std::vector<const PlacedObject *> objects;
};

// The whole header is zero-filled first, so any field left unwritten reads as 0.
void put_common_header(std::vector<uint8_t> &bytes, uint32_t length, const char *type) {
  bytes.assign(length, 0);
  put_u16(bytes.data(), 0, (uint16_t)length);
  memcpy(bytes.data() + 2, "GARMIN ", 7);
  memcpy(bytes.data() + 9, type, 3);
  bytes[0x0C] = 1;
  put_run_timestamp(bytes.data() + 0x0E);
}

void append_u8(std::vector<uint8_t> &v, uint32_t x) { v.push_back((uint8_t)x); }
void append_u16(std::vector<uint8_t> &v, uint32_t x) {
  v.push_back((uint8_t)x);
  v.push_back((uint8_t)(x >> 8));
}
void append_u24(std::vector<uint8_t> &v, uint32_t x) {
  append_u16(v, x);
  v.push_back((uint8_t)(x >> 16));
}
void append_u32(std::vector<uint8_t> &v, uint32_t x) {
  append_u16(v, x);
  append_u16(v, x >> 16);
}

// Rounds as the readers expect: to the nearest grid point, halves upward.
int64_t to_grid(int32_t units, uint32_t shift) { return ((int64_t)units + ((int64_t)1 << shift >> 1)) >> shift; }

// Rounds toward minus infinity for positive b: floor_div(-1, 0x8000) is -1 and floor_div(0x7FFF,
// 0x8000) is 0, so the cells tile the negative side too.
int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The nibble whose width (sign bit included) holds every delta.
uint32_t width_nibble(int64_t largest, uint32_t *width) {
  // Nibbles 1 to 9 give 4 to 12 bits and 10 to 15 give 14 to 24 bits; a largest delta of 100 needs
  // 8 bits, which is nibble 5. Past 24 bits it returns 16 with width 0.
  for (uint32_t n = 1; n < 16; ++n) {
    uint32_t w = n <= 9 ? 3 + n : 2 * n - 6;
    if (largest <= ((int64_t)1 << (w - 1)) - 1) {
      *width = w;
      return n;
    }
  }
  *width = 0;
  return 16;
}

// Packs bits least significant first and opens a zero byte at each byte boundary; it reads only
// the low `count` bits, so a negative delta goes out in two's complement.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
  void put(uint64_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, ++bits) {
      if (bits % 8 == 0) bytes.push_back(0);
      if (value >> i & 1) bytes.back() |= (uint8_t)(1u << (bits % 8));
    }
  }
};

// The bit stream of the points after the first: both signs carried per
// delta, each axis at the narrowest width that holds its deltas.
int polygon_stream(const PlacedObject *o, std::vector<uint8_t> *stream, uint8_t *widths) {
  int64_t largest_x = 0, largest_y = 0;
  for (uint32_t i = 1; i < o->count; ++i) {
    largest_x = std::max(largest_x, std::abs(o->longitude[i] - o->longitude[i - 1]));
    largest_y = std::max(largest_y, std::abs(o->latitude[i] - o->latitude[i - 1]));
  }
  uint32_t wx = 0, wy = 0;
  uint32_t nx = width_nibble(largest_x, &wx), ny = width_nibble(largest_y, &wy);
  if (nx > 15 || ny > 15) {
    say_line("Overview map, polygon too large.", "Mapa przeglądowa, zbyt duży wielokąt.");
    return 0;
  }
  BitWriter w;
  w.put(0, 2);  // neither axis keeps one sign
  for (uint32_t i = 1; i < o->count; ++i) {
    w.put((uint64_t)(o->longitude[i] - o->longitude[i - 1]), wx);
    w.put((uint64_t)(o->latitude[i] - o->latitude[i - 1]), wy);
  }
  *stream = std::move(w.bytes);
  *widths = (uint8_t)(ny << 4 | nx);
  return 1;
}

int build_labels(const OverviewContent *c, std::vector<PlacedObject> &objects, OverviewSubfiles *out) {
  std::vector<uint8_t> labels(1, 0);  // offset 0: no label
  // The same text always gets the same offset.
  std::map<std::string, uint32_t> seen;
  for (PlacedObject &o : objects) {
    const std::string &text = o.polygon ? c->polygons[o.index].label : c->points[o.index].label;
    if (text.empty()) {
      o.label_offset = 0;
      continue;
    }
    auto found = seen.find(text);
    if (found != seen.end()) {
      o.label_offset = found->second;
      continue;
    }
    // The check counts the terminating zero and is made before adding, so the section stays below
    // LABEL_LIMIT.
    if (labels.size() + text.size() + 1 >= LABEL_LIMIT) {
      say_line("Overview map, too many labels.", "Mapa przeglądowa, zbyt wiele etykiet.");
      return 0;
    }
    o.label_offset = (uint32_t)labels.size();
    seen.emplace(text, o.label_offset);
    // A zero byte inside the text becomes a space so the label is not cut short there.
    for (char ch : text) labels.push_back(ch == 0 ? ' ' : (uint8_t)ch);
    labels.push_back(0);
  }

  std::vector<uint8_t> &lbl = out->lbl;
  put_common_header(lbl, LBL_HEADER_LENGTH, "LBL");
  uint8_t *h = lbl.data();
  uint32_t end = LBL_HEADER_LENGTH + (uint32_t)labels.size();
  put_u32(h, 0x15, LBL_HEADER_LENGTH);
  put_u32(h, 0x19, (uint32_t)labels.size());
  h[0x1D] = 0;
  h[0x1E] = 9;
  // Empty place sections, each with its usual record size.
  static const uint16_t record_sizes[] = {3, 5, 5, 4, 0, 4, 3, 6, 5, 3};
  // All ten sections point at the end of the labels with size 0. Nine take 14 bytes and index 4
  // takes 13, ending at 0xAA (0x1F + 9×14 + 13), where the code page goes.
  uint32_t at = 0x1F;
  for (uint32_t i = 0; i < 10; ++i) {
    put_u32(h, at, end);
    if (i == 4) {  // POI properties: offset, size, shift, flags, 3 bytes
      at += 13;
      continue;
    }
    put_u16(h, at + 8, record_sizes[i]);
    at += 14;
  }
  put_u16(h, 0xAA, (uint16_t)c->code_page);
  put_u32(h, 0xB0, end);
  lbl.insert(lbl.end(), labels.begin(), labels.end());
  lbl.push_back(0);  // a reader may look one byte past the last label
  return 1;
}

void place_objects(const OverviewContent *c, std::vector<PlacedObject> &objects, uint32_t shift) {
  for (uint32_t i = 0; i < c->points.size(); ++i) {
    const OverviewPoint &p = c->points[i];
    PlacedObject o = {};
    o.index = i;
    o.count = 1;
    // With shift 4, 24 units become (24+8)>>4 = 2 and -24 become (-24+8)>>4 = -1, so halves round
    // upward on both sides.
    o.latitude[0] = to_grid(p.latitude, shift);
    o.longitude[0] = to_grid(p.longitude, shift);
    objects.push_back(o);
  }
  for (uint32_t i = 0; i < c->polygons.size(); ++i) {
    const OverviewPolygon &p = c->polygons[i];
    PlacedObject o = {};
    o.polygon = true;
    o.index = i;
    o.count = std::min<uint32_t>(p.point_count, 4);
    for (uint32_t k = 0; k < o.count; ++k) {
      o.latitude[k] = to_grid(p.latitude[k], shift);
      o.longitude[k] = to_grid(p.longitude[k], shift);
    }
    objects.push_back(o);
  }
  for (PlacedObject &o : objects) {
    // Only the first vertex picks the cell; the others may lie outside it and widen the
    // subdivision.
    o.cell_latitude = floor_div(o.latitude[0], CELL);
    o.cell_longitude = floor_div(o.longitude[0], CELL);
  }
  // Points stay before polygons inside a cell: each subdivision holds its
  // points first.
  std::stable_sort(objects.begin(), objects.end(), [](const PlacedObject &a, const PlacedObject &b) {
    if (a.cell_latitude != b.cell_latitude) return a.cell_latitude < b.cell_latitude;
    return a.cell_longitude < b.cell_longitude;
  });
}

// The middle of a cell's part inside the world, whose edges lie at
// ±2^(bits-1) grid units: a centre must fit its 24-bit field.
int64_t cell_centre(int64_t cell, uint32_t bits) {
  // With bits 10 the edge is 512, so cell 0 covers 0..512 and centres on 256; with bits 16 cell -1
  // centres on -16384. A cell wholly outside gets its start clamped to the world.
  int64_t edge = (int64_t)1 << (bits - 1);
  int64_t low = std::max(cell * CELL, -edge), high = std::min((cell + 1) * CELL, edge);
  return low < high ? (low + high) / 2 : std::clamp(cell * CELL, -edge, edge - 1);
}

std::vector<Subdivision> make_subdivisions(const std::vector<PlacedObject> &objects, uint32_t bits) {
  std::vector<Subdivision> divisions;
  // Takes runs of equal cells from the sorted list, each at most OBJECTS_PER_SUBDIVISION long, so
  // a crowded cell gives several subdivisions with one centre.
  for (size_t i = 0; i < objects.size();) {
    size_t j = i;
    while (j < objects.size() && j - i < OBJECTS_PER_SUBDIVISION &&
           objects[j].cell_latitude == objects[i].cell_latitude &&
           objects[j].cell_longitude == objects[i].cell_longitude)
      ++j;
    Subdivision d = {};
    d.latitude = cell_centre(objects[i].cell_latitude, bits);
    d.longitude = cell_centre(objects[i].cell_longitude, bits);
    for (size_t k = i; k < j; ++k) {
      const PlacedObject &o = objects[k];
      d.objects.push_back(&o);
      for (uint32_t p = 0; p < o.count; ++p) {
        d.half_width = std::max(d.half_width, std::abs(o.longitude[p] - d.longitude));
        d.half_height = std::max(d.half_height, std::abs(o.latitude[p] - d.latitude));
      }
    }
    divisions.push_back(std::move(d));
    i = j;
  }
  // Polygons stay in their own subdivisions after the points, as a reader
  // takes the kinds of one subdivision in that order.
  for (Subdivision &d : divisions) {
    std::stable_sort(d.objects.begin(), d.objects.end(),
                     [](const PlacedObject *a, const PlacedObject *b) { return !a->polygon && b->polygon; });
    // Capping at 0x7FFF keeps bit 0x8000 of the width free for the last-record flag.
    d.half_width = std::clamp<int64_t>(d.half_width, 1, 0x7FFF);
    d.half_height = std::clamp<int64_t>(d.half_height, 1, 0x7FFF);
  }
  return divisions;
}

// Writes one subdivision's records and returns its kinds, 0x10 for points and 0x80 for polygons.
// With both kinds present, a leading 16-bit slot later receives the offset of the first polygon
// from the subdivision's start.
int append_objects(std::vector<uint8_t> &data, const Subdivision &d, const OverviewContent *c, uint8_t *kinds) {
  bool points = false, polygons = false;
  for (const PlacedObject *o : d.objects) (o->polygon ? polygons : points) = true;
  *kinds = (uint8_t)((points ? 0x10 : 0) | (polygons ? 0x80 : 0));
  size_t start = data.size();
  size_t pointer = start;
  if (points && polygons) append_u16(data, 0);
  bool polygon_started = false;
  for (const PlacedObject *o : d.objects) {
    int64_t dx = o->longitude[0] - d.longitude, dy = o->latitude[0] - d.latitude;
    if (!o->polygon) {
      const OverviewPoint &p = c->points[o->index];
      // A point record has 9 bytes: type, label with bit 0x800000 set, longitude and latitude
      // offsets from the centre, and subtype.
      append_u8(data, p.type);
      append_u24(data, o->label_offset | 0x800000);
      append_u16(data, (uint16_t)(int16_t)dx);
      append_u16(data, (uint16_t)(int16_t)dy);
      append_u8(data, p.subtype);
      continue;
    }
    if (!polygon_started && points && polygons) {
      if (data.size() - start > 0xFFFF) {
        say_line("Overview map, subdivision too large.", "Mapa przeglądowa, zbyt duży podobszar.");
        return 0;
      }
      put_u16(data.data(), pointer, (uint16_t)(data.size() - start));
    }
    polygon_started = true;
    std::vector<uint8_t> stream;
    uint8_t widths = 0;
    if (!polygon_stream(o, &stream, &widths)) return 0;
    // A stream of more than 255 bytes sets bit 0x80 of the type and takes a 2-byte length instead
    // of 1.
    bool long_stream = stream.size() > 0xFF;
    append_u8(data, c->polygons[o->index].type | (long_stream ? 0x80 : 0));
    append_u24(data, o->label_offset);
    append_u16(data, (uint16_t)(int16_t)dx);
    append_u16(data, (uint16_t)(int16_t)dy);
    if (long_stream) append_u16(data, (uint32_t)stream.size());
    else append_u8(data, (uint32_t)stream.size());
    append_u8(data, widths);
    data.insert(data.end(), stream.begin(), stream.end());
  }
  return 1;
}

// Each record holds the 24-bit RGN offset, the kinds, the centre shifted back to 24-bit units, the
// half width with 0x8000 on the last record of its level, and the half height. Only a level with
// children adds its first child's 16-bit index.
void append_subdivision(std::vector<uint8_t> &tre, uint32_t rgn_offset, uint8_t kinds, int64_t latitude,
                        int64_t longitude, uint32_t shift, int64_t half_width, int64_t half_height, bool last,
                        int child) {
  append_u24(tre, rgn_offset);
  append_u8(tre, kinds);
  append_u24(tre, (uint32_t)(longitude << shift));
  append_u24(tre, (uint32_t)(latitude << shift));
  append_u16(tre, (uint32_t)half_width | (last ? 0x8000 : 0));
  append_u16(tre, (uint32_t)half_height);
  if (child >= 0) append_u16(tre, (uint32_t)child);
}

void append_section(uint8_t *h, uint32_t at, uint32_t offset, uint32_t size, uint16_t record_size) {
  put_u32(h, at, offset);
  put_u32(h, at + 4, size);
  put_u16(h, at + 8, record_size);
}

}  // namespace

// A full circle is 2^24 units, so 90 degrees gives 4194304 (0x400000).
int32_t degrees_to_units(double degrees) { return (int32_t)std::lround(degrees * (16777216.0 / 360.0)); }

int build_overview_subfiles(const OverviewContent *c, OverviewSubfiles *out) {
  // bits is the detailed level's resolution: with bits 18 the shift is 6, and one grid unit spans
  // 64 units.
  uint32_t bits = std::clamp<uint32_t>(c->bits, 10, 24);
  uint32_t shift = 24 - bits;
  std::vector<PlacedObject> objects;
  place_objects(c, objects, shift);
  if (!build_labels(c, objects, out)) return 0;
  std::vector<Subdivision> divisions = make_subdivisions(objects, bits);
  // With no objects, one empty subdivision at the middle of the given bounds keeps the detailed
  // level from being empty.
  if (divisions.empty()) {
    Subdivision d = {};
    d.latitude = to_grid((c->north / 2) + (c->south / 2), shift);
    d.longitude = to_grid((c->east / 2) + (c->west / 2), shift);
    d.half_width = d.half_height = 1;
    divisions.push_back(d);
  }

  // The bounds widen to every rounded vertex, in 24-bit units, so the header covers anything that
  // rounding pushed past the given edges.
  int64_t north = c->north, east = c->east, south = c->south, west = c->west;
  for (const PlacedObject &o : objects)
    for (uint32_t p = 0; p < o.count; ++p) {
      north = std::max(north, o.latitude[p] << shift);
      south = std::min(south, o.latitude[p] << shift);
      east = std::max(east, o.longitude[p] << shift);
      west = std::min(west, o.longitude[p] << shift);
    }

  // RGN: the top level's subdivision is empty; the detailed ones follow.
  std::vector<uint8_t> &rgn = out->rgn;
  put_common_header(rgn, RGN_HEADER_LENGTH, "RGN");
  std::vector<uint8_t> data;
  std::vector<uint32_t> starts;
  std::vector<uint8_t> kinds;
  for (const Subdivision &d : divisions) {
    // Offsets are relative to the RGN data section, which begins right after the header.
    starts.push_back((uint32_t)data.size());
    uint8_t k = 0;
    if (!append_objects(data, d, c, &k)) return 0;
    kinds.push_back(k);
  }
  put_u32(rgn.data(), 0x15, RGN_HEADER_LENGTH);
  put_u32(rgn.data(), 0x19, (uint32_t)data.size());
  rgn.insert(rgn.end(), data.begin(), data.end());

  // TRE
  std::vector<uint8_t> &tre = out->tre;
  put_common_header(tre, TRE_HEADER_LENGTH, "TRE");
  // There are two 4-byte level records holding level number, resolution bits and subdivision
  // count. The top level is 1, two bits coarser, with one subdivision; the detailed level is 0 at
  // bits.
  uint32_t levels_offset = (uint32_t)tre.size();
  // The top level holds nothing of its own: marked inherited, as readers expect.
  append_u8(tre, 0x80 | 1);
  append_u8(tre, bits - 2);
  append_u16(tre, 1);
  append_u8(tre, 0);
  append_u8(tre, bits);
  append_u16(tre, (uint32_t)divisions.size());
  uint32_t subdivisions_offset = (uint32_t)tre.size();
  uint32_t top_shift = shift + 2;
  int64_t top_latitude = to_grid((int32_t)((north + south) / 2), top_shift);
  int64_t top_longitude = to_grid((int32_t)((east + west) / 2), top_shift);
  int64_t top_width = std::clamp<int64_t>(((east - west) >> top_shift) / 2 + 1, 1, 0x7FFF);
  int64_t top_height = std::clamp<int64_t>(((north - south) >> top_shift) / 2 + 1, 1, 0x7FFF);
  // The top subdivision is empty and last on its level; child index 2 names the first detailed
  // record, written right after it.
  append_subdivision(tre, 0, 0, top_latitude, top_longitude, top_shift, top_width, top_height, true, 2);
  for (size_t i = 0; i < divisions.size(); ++i) {
    const Subdivision &d = divisions[i];
    append_subdivision(tre, starts[i], kinds[i], d.latitude, d.longitude, shift, d.half_width, d.half_height,
                       i + 1 == divisions.size(), -1);
  }
  append_u32(tre, (uint32_t)data.size());
  uint32_t subdivisions_size = (uint32_t)tre.size() - subdivisions_offset;

  uint32_t copyright_offset = (uint32_t)tre.size();
  uint32_t polygon_overview = (uint32_t)tre.size();
  uint8_t polygon_types[128] = {};
  // Each polygon type present gets one 2-byte entry, with bit 0x80 masked off, in ascending order.
  for (const OverviewPolygon &p : c->polygons) polygon_types[p.type & 0x7F] = 1;
  for (uint32_t t = 0; t < 128; ++t)
    if (polygon_types[t]) {
      append_u8(tre, t);
      append_u8(tre, 0);
    }
  uint32_t point_overview = (uint32_t)tre.size();
  std::vector<uint32_t> point_types;
  // Type and subtype form one key, so sort and unique give each pair once, as a 3-byte entry.
  for (const OverviewPoint &p : c->points) point_types.push_back((uint32_t)p.type << 8 | p.subtype);
  std::sort(point_types.begin(), point_types.end());
  point_types.erase(std::unique(point_types.begin(), point_types.end()), point_types.end());
  for (uint32_t t : point_types) {
    append_u8(tre, t >> 8);
    append_u8(tre, 0);
    append_u8(tre, t & 0xFF);
  }
  uint32_t end = (uint32_t)tre.size();

  uint8_t *h = tre.data();
  put_u24(h, 0x15, (uint32_t)north);
  put_u24(h, 0x18, (uint32_t)east);
  put_u24(h, 0x1B, (uint32_t)south);
  put_u24(h, 0x1E, (uint32_t)west);
  put_u32(h, 0x21, levels_offset);
  put_u32(h, 0x25, 8);
  put_u32(h, 0x29, subdivisions_offset);
  put_u32(h, 0x2D, subdivisions_size);
  append_section(h, 0x31, copyright_offset, 0, 3);
  h[0x3F] = 1;
  put_u24(h, 0x40, 0x19);
  put_u32(h, 0x43, 0x110301);
  put_u16(h, 0x47, 1);
  // Next come an empty section of 2-byte records at 0x4A and then the polygon and point lists; the
  // map id at 0x74 ends the 0x78-byte header.
  append_section(h, 0x4A, polygon_overview, 0, 2);
  append_section(h, 0x58, polygon_overview, point_overview - polygon_overview, 2);
  append_section(h, 0x66, point_overview, end - point_overview, 3);
  put_u32(h, 0x74, c->map_id);
  return 1;
}

namespace {

struct Part {
  const char *type;
  const uint8_t *data;
  uint32_t size;
};

// The subfiles in the order they are written; their number.
uint32_t overview_parts(const OverviewSubfiles *s, const uint8_t *dem, uint32_t dem_length, Part parts[4]) {
  parts[0] = {"TRE", s->tre.data(), (uint32_t)s->tre.size()};
  parts[1] = {"RGN", s->rgn.data(), (uint32_t)s->rgn.size()};
  parts[2] = {"LBL", s->lbl.data(), (uint32_t)s->lbl.size()};
  parts[3] = {"DEM", dem, dem_length};
  return dem_length != 0 ? 4 : 3;
}

}  // namespace

int write_overview_folder(const std::string &output_folder, const char *folder, const OverviewContent *c,
                          const OverviewSubfiles *s, const uint8_t *dem, uint32_t dem_length) {
  std::string path = output_path(output_folder, folder);
  if (!make_folder(path.c_str())) return 0;
  Part parts[4];
  uint32_t part_count = overview_parts(s, dem, dem_length, parts);
  char map_name[9];
  // The name is eight decimal digits of the map id modulo 10^8, so id 7 names the files
  // 00000007.TRE and so on.
  snprintf(map_name, sizeof map_name, "%08u", c->map_id % 100000000);
  for (uint32_t i = 0; i < part_count; ++i) {
    std::string name = std::string(folder) + "/" + map_name + "." + parts[i].type;
    if (!write_output_bytes(output_folder, name.c_str(), parts[i].data, parts[i].size)) return 0;
  }
  return 1;
}

int write_overview_image(const std::string &output_folder, const char *name, const OverviewContent *c,
                         const OverviewSubfiles *s, const uint8_t *dem, uint32_t dem_length) {
  Part parts[4];
  uint32_t part_count = overview_parts(s, dem, dem_length, parts);

  // The smallest block size that keeps the block numbers in range.
  SizePlan plan = {};
  plan.header_base = 1024;
  // The block size doubles from 512 until the total stays under 60000 blocks and the header fits
  // the 240 blocks one table entry covers; at 65536 it gives up.
  for (plan.block_size = 512;; plan.block_size *= 2) {
    uint64_t blocks = 0, entries = 0;
    for (uint32_t i = 0; i < part_count; ++i) {
      uint64_t b = ceil_div(parts[i].size, plan.block_size);
      blocks += b;
      entries += ceil_div(b, 240);
      plan.largest_subfile = std::max(plan.largest_subfile, parts[i].size);
    }
    // The header is header_base plus one 512-byte entry per table entry and one more, rounded up
    // to whole blocks. Parts of 2000, 50000 and 3000 bytes at 512 need 108 blocks and 3 entries,
    // giving a 3072-byte header and a 58368-byte file.
    uint64_t header = plan.header_base + 512 * (entries + 1);
    header = ceil_div(header, plan.block_size) * plan.block_size;
    uint64_t header_blocks = header / plan.block_size;
    if (blocks + header_blocks < 60000 && ceil_div(header_blocks, 240) == 1) {
      plan.header_length = (uint32_t)header;
      plan.file_length = header + blocks * plan.block_size;
      break;
    }
    if (plan.block_size >= 65536) {
      say_line("Overview map too large.", "Mapa przeglądowa zbyt duża.");
      return 0;
    }
  }

  ImgBuilder builder = {};
  ImgBuilder *b = &builder;
  if (!allocate_builder(b, &plan)) return 0;
  OutputFile out;
  if (!create_output(&out, output_folder, name, true)) return 0;
  b->output = out.stream;
  b->output_name = out.path;
  int done = begin_image(b);
  put_header_description(b, "Overview map", 12);
  char map_name[9];
  snprintf(map_name, sizeof map_name, "%08u", c->map_id % 100000000);
  // The table name is the 8 digits followed by the 3-letter type with no dot, and each part is
  // padded to a whole block.
  for (uint32_t i = 0; done && i < part_count; ++i) {
    char fat_name[12];
    memcpy(fat_name, map_name, 8);
    memcpy(fat_name + 8, parts[i].type, 3);
    fat_name[11] = 0;
    done = write_output(b, parts[i].data, parts[i].size) && pad_to_block(b, parts[i].size) &&
           add_fat_entries(b, parts[i].size, fat_name);
  }
  // The header is written last, once every part's table entries exist.
  if (done) done = write_header(b);
  // The builder drops the stream before the output is finished or abandoned.
  b->output = nullptr;
  if (done) done = finish_output(&out);
  else abandon_output(&out);
  return done;
}
