// Little-endian access to buffers read from files. Every getter takes the
// buffer's length and answers 0 for a field that does not lie wholly inside,
// so an offset taken from a file can never read past a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint8_t get_u8(const uint8_t *buffer, size_t length, size_t offset) {
  return offset < length ? buffer[offset] : 0;
}

inline uint16_t get_u16(const uint8_t *buffer, size_t length, size_t offset) {
  if (length < 2 || offset > length - 2) return 0;
  return (uint16_t)(buffer[offset] | buffer[offset + 1] << 8);
}

inline uint32_t get_u24(const uint8_t *buffer, size_t length, size_t offset) {
  if (length < 3 || offset > length - 3) return 0;
  return buffer[offset] | buffer[offset + 1] << 8 | (uint32_t)buffer[offset + 2] << 16;
}

inline uint32_t get_u32(const uint8_t *buffer, size_t length, size_t offset) {
  if (length < 4 || offset > length - 4) return 0;
  return buffer[offset] | buffer[offset + 1] << 8 | (uint32_t)buffer[offset + 2] << 16 |
         (uint32_t)buffer[offset + 3] << 24;
}

// The 32-bit FNV-1a hash of bytes.
inline uint32_t fnv1a_32(const uint8_t *bytes, size_t count) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash;
}

inline void put_u16(uint8_t *buffer, size_t offset, uint16_t value) {
  buffer[offset] = (uint8_t)value;
  buffer[offset + 1] = (uint8_t)(value >> 8);
}

inline void put_u24(uint8_t *buffer, size_t offset, uint32_t value) {
  buffer[offset] = (uint8_t)value;
  buffer[offset + 1] = (uint8_t)(value >> 8);
  buffer[offset + 2] = (uint8_t)(value >> 16);
}

inline void put_u32(uint8_t *buffer, size_t offset, uint32_t value) {
  buffer[offset] = (uint8_t)value;
  buffer[offset + 1] = (uint8_t)(value >> 8);
  buffer[offset + 2] = (uint8_t)(value >> 16);
  buffer[offset + 3] = (uint8_t)(value >> 24);
}
