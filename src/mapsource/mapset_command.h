// The split for MapSource (-S) as one command: the per-file split with the
// switches of -S between the decisions taken before the first file and
// the mapset files written after the last.
#pragma once

#include "mapsource/mapset.h"

// The mapset step of -S, after every input has been split, with the IDs
// and name decided before; the summary it decided is left in `decided` when
// given. A missing MDX or batch file does not stop the step, but the answer
// is then 0. 1 or 0.
int make_mapset(InputFile *head, const MapsetSummary *identity, const MapsetSettings &settings,
                MapsetSummary *decided = nullptr);

// A check that the caller adds to those made before the first file is
// written (the bundle's own name against the inputs): 1, or 0 after the
// message.
struct BeforeWriting {
  int (*check)(InputFile *head, const MapsetSummary *identity, void *context);
  void *context;
};
// -S: the IDs and name decided, each input split (or used as it is), then
// the mapset files. The mapset's summary is left in `decided` when given.
// 1, or 0 when anything failed.
int mapset_command(InputFile *head, const MapsetSettings &settings, MapsetSummary *decided = nullptr,
                   const BeforeWriting *before = nullptr);
