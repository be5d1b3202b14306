// What the options of -w may ask of an edit, each as a kind of its own.
#pragma once

#include <cstdint>

// -L, -l, -1: the case of every label.
enum class LabelCase : uint8_t {
  unchanged,
  upper,
  lower,
  words,  // first letter of each word upper case
};

// -t, -n: the map's transparency bit.
enum class Transparency : uint8_t { unchanged, transparent, opaque };

// -e: how each map ID changes (-e N, -e +N, -e -N).
enum class MapIdChange : uint8_t { unchanged, consecutive, add, subtract };
