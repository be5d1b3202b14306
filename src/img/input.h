// Reading one input file into the model: a container with its subfiles,
// maps and product records, or a separate data file.
#pragma once

#include <cstdint>

#include "img/model.h"

// What reading an input was asked for.
struct ReadSettings {
  bool verbose = false;         // -v: say what is odd but readable
  bool use_other_data = false;  // -a: any file that is no container is data
};

int analyse_input(InputFile *file, const ReadSettings &settings);
// `any_data`: a file of no known signature is taken as data too.
int recognise_data_file(InputFile *file, const uint8_t *first_bytes, uint32_t count, bool any_data);
void analyse_data_file(InputFile *file);
int group_maps(InputFile *file);

// Frees everything the analysis attached to the record (the tool itself
// keeps its model to the end; long-lived callers such as tests do not).
void release_input(InputFile *file);

// The map number a map name stands for: "I" and hexadecimal digits, or
// decimal digits, the whole name one number from 1 to 99999999; else 0.
uint32_t map_number_from_name(const char *name);
