#include "build/join.h"

#include "msg/message.h"

int join_command(InputFile *) {
  say_line("The join command is not available in this version.", "Komenda łączenia nie jest dostępna w tej wersji.");
  return 0;
}
