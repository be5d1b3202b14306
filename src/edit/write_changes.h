// The write-changes command (-w): edits one input file in place.
#pragma once

#include "img/model.h"

int write_changes_to_file(InputFile *file, InputFile *head);
