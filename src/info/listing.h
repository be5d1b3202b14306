// The information listing (-i): a report on one analysed input file.
#pragma once

#include "img/model.h"

bool print_listing(const InputFile *file);
