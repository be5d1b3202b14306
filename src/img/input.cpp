#include "img/input.h"

#include "io/files.h"

int analyse_input(InputFile *file) {
  if (!open_input(file, "rb")) {
    file->status = STATUS_OPEN_FAILED;
    return 0;
  }
  close_input(file);
  return 1;
}
