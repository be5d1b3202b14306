// The coverage picture of -K -o: the bounds of every map tile of the inputs,
// as an SVG map (name ending ".svg") or a GeoJSON FeatureCollection
// (".geojson").
#pragma once

#include "img/model.h"

// 1 written; 0 after the message (unknown ending, or a write failure).
int write_coverage(InputFile *head, const char *name);
