// A set of outputs that replace an earlier set (the volumes of a divided
// join) as a whole.
#pragma once

#include <cstddef>

#include "io/files.h"

// Gives every closed output its final name, or none: earlier files of those
// names (regular files, replaced only where overwrite is set) are first moved
// aside to ".NAME.tfg-old", then the new files renamed in; when any step
// fails, the new files are removed and the earlier ones put back. The earlier
// files are removed only when every new one is in place. 1, or 0 after the
// message; the outputs are finished either way.
int commit_outputs_together(OutputFile *outs, size_t count);
