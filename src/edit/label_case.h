// The label case change of the write-changes command (-L, -l, -1): the label
// section of every map's LBL subfile is rewritten byte for byte in place, by
// the case rules of the code page its LBL header names.
//
// LBL header fields used (offsets in hex from the LBL header start):
//   00  u16  header length
//   15  u32  label section offset, from the start of the subfile
//   19  u32  label section length
//   1E  u8   label coding: 6 six-bit, 9 eight-bit, 10 UTF-8
//   AA  u16  code page
#pragma once

#include <cstddef>
#include <cstdint>

#include "edit/edit_common.h"
#include "edit/edit_requests.h"
#include "img/model.h"

// Changes the labels of every map of a container to the settings' label
// case, for the maps that pass their -f filter, saying each under their -v.
// 1 when every map was handled or refused with its own message (a separate
// data file is left alone); 0 after an open, read, write or allocation
// failure (message printed). The container header's
// checksum byte moves so that the file's byte sum stays what it was.
int change_label_case(InputFile *file, const EditSettings &settings, const EditRunState *run);

// Converts a buffer under the case rules of the code page; 0 when the code
// page has no single-byte rules (nothing changed).
int convert_case(LabelCase mode, uint8_t *buffer, size_t length, unsigned code_page);

// What the byte before a piece of text was, for the word rule (-1): a
// letter starts a word after a separator, but not after an apostrophe that
// follows a letter or digit ("McDonald's") nor after a digit or a number's
// hyphen ("4th", "3-go"). A word that is a Roman numeral from I to XXXIX
// ("Jana Pawła II") stays all upper case.
enum class WordSpot : uint8_t {
  outside,  // the start of the text, or a separator
  word,     // a letter, or a digit of a run that holds a letter
  number,   // a digit of a run of digits only
  joined,   // an apostrophe after a word or number, or a hyphen after a number
};

struct CaseState {
  WordSpot spot = WordSpot::outside;
  bool numeral = false;  // the word under way is a Roman numeral
};

// Bytes after a piece that the word rule looks at: more than the longest
// numeral, XXXVIII, so that a longer word is seen to be one.
constexpr size_t LABEL_CASE_LOOKAHEAD = 8;

// Converts one piece of a longer run of bytes under the code page set now.
// `after` holds the bytes that follow the piece, unconverted: the next
// LABEL_CASE_LOOKAHEAD of them, or all up to the end of the run. *state
// says what came before the piece and is left saying it of the piece's end.
void convert_case_piece(LabelCase mode, uint8_t *buffer, size_t length, const uint8_t *after, size_t after_length,
                        CaseState *state);
