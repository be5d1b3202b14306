// Reading one input file into the model: a container with its subfiles,
// maps and product records, or a separate data file.
#pragma once

#include <cstdint>

#include "img/model.h"

int analyse_input(InputFile *file);
int recognise_data_file(InputFile *file, const uint8_t *first_bytes, uint32_t count);
void analyse_data_file(InputFile *file);
int group_maps(InputFile *file);
