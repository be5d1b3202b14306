#include "build/builder.h"

// Packing classic maps into GMP subfiles is not written yet: every
// conversion fails, and copy_map reports the map it could not convert.
int convert_to_nt(InputFile *, MapRecord *, ImgBuilder *, uint32_t) { return 0; }
