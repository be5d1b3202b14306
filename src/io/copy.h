// Copying input bytes that go into an output unchanged.
//
// Bytes whose sum is wanted (a container's checksum) are by default read
// into a buffer, summed there and written out (the portable path). On
// Linux, the kernel can move bytes from the input to the output's temporary
// file instead (copy_file_range), never through this process; for a sum, a
// second thread then reads them back from the page cache, one small buffer
// at a time. Measured on a virtual machine with two processors, that second
// read made the kernel path the slower one for summed bytes, and the
// cheaper one for bytes copied without a sum (the maps of a split), so the
// automatic choice takes the kernel path only for the latter. TFG_COPY=kernel
// or TFG_COPY=portable in the environment fixes the choice. Scrambled
// inputs and file systems that refuse the kernel copy (across file systems,
// say) take the portable path either way. Both paths give the same bytes
// and the same sum; a failure prints its one line and answers 0, leaving
// the output's temporary to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct InputFile;

// Where copied bytes go.
struct CopyTarget {
  FILE *stream;       // the output, positioned where the bytes go; left after them
  const char *name;   // the output as messages show it
  uint8_t *buffer;    // the portable path's chunk buffer
  uint32_t chunk;     // its size
  bool summing;       // whether the byte sum is wanted
  uint32_t sum;       // the bytes copied are added to it
};

// Copies bytes [offset, offset + count) of the subfile whose FAT entries
// begin at first_slot. 1, or 0 after the message.
int copy_subfile_range(InputFile *file, uint32_t first_slot, uint64_t offset, uint64_t count, CopyTarget *to);
// The same for bytes of the input file itself (a separate data file).
int copy_input_range(InputFile *file, uint64_t offset, uint64_t count, CopyTarget *to);

// The path copies take. Automatic: the kernel's for bytes copied without a
// sum, the portable one for summed bytes, unless the environment variable
// TFG_COPY says "kernel" (the kernel's wherever it can be used) or
// "portable"; tests set the variable below directly.
enum CopyPath { COPY_AUTOMATIC, COPY_PORTABLE, COPY_KERNEL };
extern CopyPath g_copy_path;
// Called by the kernel path after every piece it copied, with the bytes of
// the range done so far (0 before the first); tests change the input there.
extern void (*g_copy_piece_hook)(uint64_t copied);

// The byte sum of a buffer, fast enough to keep pace with a copy.
uint32_t fast_byte_sum(const uint8_t *bytes, size_t count);
