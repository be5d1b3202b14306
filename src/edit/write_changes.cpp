#include "edit/write_changes.h"

#include "msg/message.h"

int write_changes_to_file(InputFile *file, InputFile *) {
  say("Changes are not available in this version, file %s.\n", "Zmiany nie są dostępne w tej wersji, plik %s.\n",
      file->name);
  return 0;
}
