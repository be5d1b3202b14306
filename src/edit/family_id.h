// The Family ID change of -w (-F FID[,PID]): see family_id.cpp for the
// places it rewrites.
#pragma once

#include "img/model.h"

// Gives the maps and data of the file that pass the -f filter the new
// Family ID, and the new Product ID when one was given. A container keeps
// its byte sum. 1 done, nothing to do, or refused (message printed); 0 when
// the file was not changed, or an open, read or write failed.
int change_family_ids(InputFile *file);
