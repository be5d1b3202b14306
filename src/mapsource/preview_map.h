// The preview map: its source in the Polish map text format, which the
// install batch compiles, and the coordinate routines that keep its boxes
// on the grid of a level.
//
// Coordinates are printed in degrees, "%1.7lf", as (latitude,longitude);
// every line ends with CR LF. Box edges are moved outward by half a grid
// step of the level so that a box always covers its map after rounding.
#pragma once

#include <cstdint>
#include <cstdio>

#include "img/model.h"
#include "mapsource/mapset.h"
#include "overview/overview_map.h"

constexpr double DEGREES_PER_UNIT = 360.0 / 16777216.0;

// Degree value x changed in place for a level of `bits` bits.
void latitude_plain(double &x, uint32_t bits);
void latitude_outward_north(double &x, uint32_t bits);
void latitude_outward_south(double &x, uint32_t bits);
void longitude_plain(double &x, uint32_t bits);
void longitude_outward_east(double &x, uint32_t bits);
void longitude_outward_west(double &x, uint32_t bits);

// One or more [POLYGON] blocks over the box (map units), cut into pieces
// by its width, and a blank line. Limit mode 0 none, 1 clamp, 2 clamp and
// cut at 178 degrees. Each piece is also added to `overview` when given.
void write_box_polygon(FILE *out, const char *type_line, const char *label_line, const char *prefix, int32_t north,
                       int32_t east, int32_t south, int32_t west, int limit_mode, uint32_t bits,
                       const MapsetLimit &limit, OverviewContent *overview = nullptr);
// One [POI] block and a blank line; the point is also added to `overview`.
void write_point(FILE *out, const char *type_line, const char *label_line, const char *prefix, int32_t latitude,
                 int32_t longitude, bool limited, uint32_t bits, bool shift, const MapsetLimit &limit,
                 OverviewContent *overview = nullptr);

// maxMapId OR 0x7FF when the numbered maps span fewer than 2047 numbers and
// that changes it; else 99999999.
uint32_t choose_preview_map_id(const MapsetSummary *summary);

// An empty DEM subfile with one level over the mapset's bounds, dated with
// the run timestamp: 101 bytes into `bytes`. The length.
uint32_t build_preview_dem(const MapsetSummary *summary, uint8_t *bytes);

// Writes "<name>.mp", the overview map "<name>.img" of the same content
// and, when every map has DEM data, the preview's DEM file; fixes
// previewMapId. The overview's content and subfiles are left in `overview`
// and `subfiles` when given. 1 or 0.
int write_preview_map(InputFile *head, MapsetSummary *summary, const MapsetSettings &settings,
                      OverviewContent *overview = nullptr, OverviewSubfiles *subfiles = nullptr);
