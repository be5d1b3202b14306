// Each command's settings, made from what the command line asked for.
#pragma once

#include "app/options.h"
#include "edit/edit_requests.h"
#include "img/input.h"
#include "info/listing.h"
#include "mapsource/mapset.h"
#include "split/split_maps.h"
#include "write/join.h"

ReadSettings read_settings(const Options &options);
ListSettings list_settings(const Options &options);
JoinSettings join_settings(const Options &options);
// -s, -G, -g, -k; the output folder is the name -o gave.
SplitSettings split_settings(const Options &options);
// -S and -S -B.
MapsetSettings mapset_settings(const Options &options);
// -w.
EditSettings edit_settings(const Options &options);
