#include "split/split_maps.h"

#include "msg/message.h"

int split_command(InputFile *) {
  say_line("The split commands are not available in this version.",
           "Komendy podziału nie są dostępne w tej wersji.");
  return 0;
}
