// The join command (-j): all inputs into one new container.
#pragma once

#include "img/model.h"

int join_command(InputFile *head);
