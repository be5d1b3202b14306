#include "info/listing.h"

bool print_listing(const InputFile *) { return true; }
