// The temporaries in progress and the work folder of a tree being built,
// kept where the signal handler reads them without allocating: SIGINT,
// SIGTERM and SIGHUP remove them, after the work set by set_signal_work.
// The work folder is made and removed here too.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/cleanup_signals.h"
#include "io/files.h"
#include "io/files_internal.h"
#include "msg/message.h"
#include "platform/platform.h"

// Temporaries in progress, kept where a signal handler can reach them
// without allocating. The table grows with the number of temporaries open
// at once (every volume of a join is held until all are written); it is
// changed only while the signals are blocked, so the handler always sees a
// whole table.
static char *volatile *volatile g_temporaries = nullptr;
static volatile int g_temporary_slots = 0;

// The work folder of a tree being built, when there is one.
static char *volatile g_work_folder = nullptr;

// What must be finished or undone before the temporaries go (a set of
// outputs being swapped in), when there is such work.
static void (*volatile g_signal_work)() = nullptr;

static void remove_temporaries() {
  if (g_signal_work != nullptr) g_signal_work();
  char *volatile *table = g_temporaries;
  for (int i = 0; i < g_temporary_slots; ++i)
    if (table[i] != nullptr) remove_file_now(table[i]);
  if (g_work_folder != nullptr) delete_tree_now(g_work_folder);
}

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // A file grown past the size limit and a closed pipe on the console are
  // failed writes like any other (the handler leaves them to the writes):
  // reported, and the temporaries removed.
  set_interrupt_handler(remove_temporaries);
}

static InterruptMask g_held_signals_before;

void hold_cleanup_signals() { block_interrupts(&g_held_signals_before); }
void release_cleanup_signals() { restore_interrupts(g_held_signals_before); }

void set_signal_work(void (*work)()) {
  install_signal_handlers();
  InterruptMask previous;
  block_interrupts(&previous);
  g_signal_work = work;
  restore_interrupts(previous);
}

int register_temporary(char *path) {
  int slots = g_temporary_slots;
  for (int i = 0; i < slots; ++i)
    if (g_temporaries[i] == nullptr) {
      g_temporaries[i] = path;
      return i;
    }
  if (slots > 1 << 24) return -1;
  int grown = slots == 0 ? 16 : 2 * slots;
  char *volatile *table = (char *volatile *)calloc((size_t)(unsigned)grown, sizeof(char *));
  if (table == nullptr) return -1;
  for (int i = 0; i < slots; ++i) table[i] = g_temporaries[i];
  table[slots] = path;
  char *volatile *old = g_temporaries;
  g_temporaries = table;
  g_temporary_slots = grown;
  free((void *)old);
  return slots;
}

void forget_temporary(OutputFile *out) {
  if (out->registry_slot < 0) return;
  InterruptMask previous;
  block_interrupts(&previous);
  g_temporaries[out->registry_slot] = nullptr;
  restore_interrupts(previous);
  out->registry_slot = -1;
}

int create_work_folder(const std::string &folder, const char *base, std::string *path) {
  std::string pattern = output_path(folder, ("." + std::string(base) + ".XXXXXX").c_str());
  char *name = strdup(pattern.c_str());
  if (name == nullptr) {
    say("Out of memeory.\n", "Brak pamieci operacyjnej.\n");
    return 0;
  }
  install_signal_handlers();
  // An interrupt waits until the folder is registered, so it cannot leave it behind.
  InterruptMask previous;
  block_interrupts(&previous);
  std::string made_name = name;
  bool made = create_unique_folder(&made_name);
  int error = errno;
  if (made) {
    // The same length as the pattern.
    memcpy(name, made_name.c_str(), made_name.size() + 1);
    g_work_folder = name;
  }
  restore_interrupts(previous);
  if (!made) {
    free(name);
    report_write_failure(pattern.c_str(), error);
    return 0;
  }
  *path = name;
  return 1;
}

void remove_work_folder(const std::string &path) {
  delete_tree(path.c_str());
  InterruptMask previous;
  block_interrupts(&previous);
  char *known = g_work_folder;
  if (known != nullptr && path == known) g_work_folder = nullptr;
  else known = nullptr;
  restore_interrupts(previous);
  free(known);
}
