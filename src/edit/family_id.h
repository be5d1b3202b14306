// The Family ID change of -w (-F FID[,PID]): see family_id.cpp for the
// places it rewrites.
#pragma once

#include "edit/edit_common.h"
#include "edit/edit_requests.h"
#include "img/model.h"

// Gives the maps and data of the file that pass the settings' -f filter
// their new Family ID, and their new Product ID when one was given. A
// container keeps its byte sum. 1 done, nothing to do, or refused (message
// printed); 0 when the file was not changed, or an open, read or write failed.
int change_family_ids(InputFile *file, const EditSettings &settings, const EditRunState *run);
