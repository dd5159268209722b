// A plain heap client for benchmarks that drive the hardware compiler through
// its C interface, as a driver would give it: calloc/free, no settings, no
// files.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "sc/core/sc_interface.h"

namespace orv::bench {

namespace heap_client {
inline void* Alloc(void*, std::size_t size) { return std::calloc(1, size ? size : 1); }
inline int Release(void*, void* block) {
  std::free(block);
  return 0;
}
inline int Query(void*, uint32_t, uint32_t* value) {
  *value = 0;
  return 0;
}
inline void* Open(void*, const char*, uint32_t) { return nullptr; }
inline int Close(void*, void*) { return 1; }
inline uint32_t Write(void*, void*, const void*, uint32_t, uint32_t) { return 0; }
inline uint32_t Read(void*, void*, void*, uint32_t) { return 0; }
}  // namespace heap_client

inline sc::SCClientRecord HeapClientRecord(uint32_t target) {
  sc::SCClientRecord r{};
  r.target = target;
  r.alloc = heap_client::Alloc;
  r.release = heap_client::Release;
  r.query = heap_client::Query;
  r.fileOpen = heap_client::Open;
  r.fileClose = heap_client::Close;
  r.fileWrite = heap_client::Write;
  r.fileRead = heap_client::Read;
  return r;
}

}  // namespace orv::bench
