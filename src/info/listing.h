// The information listing (-i): a report on one analysed input file.
#pragma once

#include "img/model.h"

// What a listing was asked for.
struct ListSettings {
  bool verbose = false;  // -v: the subfile table, header details, more MPS records
};

bool print_listing(const InputFile *file, const ListSettings &settings);
// Before the files of a bundle: a line naming the bundle and its number of
// maps where its files begin, and one naming each map folder where that
// map's files begin. `previous` is the input listed before, if any.
void print_bundle_heading(const InputFile *file, const InputFile *previous);

// -i: every input in command-line order, a file held by another process
// passed over.
void list_command(const InputFile *head, const ListSettings &settings);
