// Placeholder until the header parsers land: no records.
#include "img/headers.h"

int parse_tre(InputFile *, Subfile *) { return 1; }
int parse_lbl(InputFile *, Subfile *) { return 1; }
int parse_dem(InputFile *, Subfile *) { return 1; }
int parse_data_header(InputFile *, Subfile *) { return 1; }
