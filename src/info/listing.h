// The information listing (-i): a report on one analysed input file.
#pragma once

#include "img/model.h"

bool print_listing(const InputFile *file);
// Before the files of a bundle: a line naming the bundle and its number of
// maps where its files begin, and one naming each map folder where that
// map's files begin. `previous` is the input listed before, if any.
void print_bundle_heading(const InputFile *file, const InputFile *previous);
