// The global allocation functions of a test program that checks what a
// refused allocation does: while `refuseAllocationsFrom` is not 0, every
// request of at least that many bytes throws std::bad_alloc. Include it from
// one file of the program only (it defines the replacements).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace orv::arb::test {
inline std::size_t refuseAllocationsFrom = 0;
}  // namespace orv::arb::test

void* operator new(std::size_t size) {
  const std::size_t from = orv::arb::test::refuseAllocationsFrom;
  if (from != 0 && size >= from) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
