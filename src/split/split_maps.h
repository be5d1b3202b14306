// The split commands (-s, -S, -G, -g, -k).
#pragma once

#include "img/model.h"

int split_command(InputFile *head);
