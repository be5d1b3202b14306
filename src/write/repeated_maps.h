// Maps that two inputs of a join bring under one name.
//
// A container holding two sets of subfiles under the same names is read
// type by type from whichever comes last: a join of a tile with mkgmap's
// overview work file of it (ovm_NNNNNNNN.img) would make one map out of the
// TRE, RGN and LBL of the one and the NET and NOD of the other. So a map is
// taken whole from the first input that brings its name, and the later
// ones are left out whole.
#pragma once

#include "img/model.h"

// Marks skipped every classic or NT map whose name an earlier input already
// brings; when the two maps differ in any subfile or byte, a warning names
// the file kept and the file left out. 1, or 0 after the message (an input
// that could not be read for the comparison).
int leave_out_repeated_maps(InputFile *head);
