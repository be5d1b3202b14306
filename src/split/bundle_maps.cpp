#include "split/bundle_maps.h"

#include <cstring>

#include "img/input.h"
#include "msg/message.h"
#include "split/split_maps.h"
#include "write/join.h"

namespace {

// The name each temporary is made under: hidden, and never given.
const char HELD_NAME[] = ".tfg-bundle-map";

char *kept_copy(const char *text) {
  size_t length = strlen(text) + 1;
  char *copy = (char *)allocate(length);
  if (copy != nullptr) memcpy(copy, text, length);
  return copy;
}

// The mapset name of the bundle's product record (which its first file
// carries), for the header description of each of its containers.
const char *bundle_name(const InputFile *head, const InputFile *first) {
  static const char fallback[] = "Tilforge Split";
  const InputFile *carrier = head;
  while (carrier != nullptr && (carrier->bundle == nullptr || strcmp(carrier->bundle, first->bundle) != 0))
    carrier = carrier->next;
  if (carrier == nullptr || carrier->mps_records == nullptr || carrier->mps_record_count == 0) return fallback;
  const MpsRecord *f = &carrier->mps_records[0];
  if (f->type != 'F' || f->length <= 8 || text_length_or_none(f->record, 7, f->length) <= 0) return fallback;
  return (const char *)f->record + 7;
}

// The files from `first` to `*last` (the map folder's last one) become one
// container, analysed into *first; the others leave the list.
int read_one_map(InputFile *head, InputFile *first, const SplitSettings &settings, std::vector<OutputFile> *made) {
  InputFile *last = first;
  while (last->next != nullptr && last->next->bundle_map != nullptr &&
         strcmp(last->next->bundle_map, first->bundle_map) == 0)
    last = last->next;
  OutputFile out;
  if (!create_output(&out, settings.output_folder, HELD_NAME, true)) return 0;
  if (!write_group_container(first, last, bundle_name(head, first), split_container_settings(settings), &out, true))
    return 0;
  made->push_back(out);
  InputFile container = {};
  container.name = kept_copy(out.temporary);
  if (container.name == nullptr || !analyse_input(&container, ReadSettings{settings.verbose, false})) return 0;
  container.next = last->next;
  container.bundle = first->bundle;
  container.bundle_map = first->bundle_map;
  // The records of Info.xml, which the bundle's first file carries.
  if (container.mps_records == nullptr) {
    container.mps = first->mps;
    container.mps_size = first->mps_size;
    container.mps_records = first->mps_records;
    container.mps_record_count = first->mps_record_count;
    first->mps = nullptr;
    first->mps_records = nullptr;
  }
  // The folder's files leave the list; the records after the first were
  // made for the bundle, the first takes the container.
  for (InputFile *file = first->next, *after = nullptr; file != container.next; file = after) {
    after = file->next;
    const char *folder = file->bundle_map;  // which release_input forgets
    const char *description = file->map_description;
    release_input(file);
    release((void *)file->name);
    release((void *)folder);
    release((void *)description);
    release(file);
  }
  const char *description = first->map_description;
  release_input(first);
  release((void *)first->name);
  release((void *)description);
  *first = container;
  return 1;
}

}  // namespace

int read_bundle_maps(InputFile *head, const SplitSettings &settings, std::vector<OutputFile> *made) {
  for (InputFile *file = head; file != nullptr; file = file->next)
    if (file->bundle_map != nullptr && file->kind != MapKind::none && !read_one_map(head, file, settings, made)) return 0;
  return 1;
}

void drop_bundle_maps(std::vector<OutputFile> *made) {
  for (OutputFile &out : *made) abandon_output(&out);
  made->clear();
}
