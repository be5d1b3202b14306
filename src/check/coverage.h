// The coverage picture of -K -o: the bounds of every map tile of the inputs,
// as an SVG map (name ending ".svg") or a GeoJSON FeatureCollection
// (".geojson"). The SVG is sized in pixels and shows only the longitudes the
// set covers (around 180 degrees for a set across the date line); the
// GeoJSON cuts a map across the date line into two polygons. Both are UTF-8
// whatever bytes the file names hold.
#pragma once

#include "img/model.h"

// 1 written; 0 after the message (unknown ending, or a write failure).
int write_coverage(InputFile *head, const char *name);
