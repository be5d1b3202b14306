// The maps of a bundle input under -S and -S -B.
//
// A bundle's map folder holds the map's subfiles as separate files, while
// the split for MapSource works on containers. So before the split each
// map folder (and the search index's folder) is joined into one container
// under a temporary name in the output folder, never given a final name;
// that container takes the place of the folder's files in the input list
// and is split like any other input. The temporaries are removed at the
// end of the run, and by an interrupt like every temporary.
#pragma once

#include <vector>

#include "img/model.h"
#include "io/files.h"
#include "split/split_maps.h"

// Joins every bundle map folder among the inputs into a container and puts
// it in the list in place of the folder's files. The bundle's product
// records move with its first file; the container keeps the folder's path
// (bundle_map) for messages. 1, or 0 after the message (what was made is
// in `made` either way).
int read_bundle_maps(InputFile *head, const SplitSettings &settings, std::vector<OutputFile> *made);
// Removes the temporaries read_bundle_maps made.
void drop_bundle_maps(std::vector<OutputFile> *made);
