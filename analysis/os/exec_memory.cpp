/*
 * Hands out page-rounded blocks backed by an in-memory file that is mapped twice, read-write and
 * read-execute. ExecAlloc records the pair in a mutex-guarded table keyed by the write view's
 * address. ExecEntry translates a write address through that table, and ExecFree takes the entry
 * out before unmapping both views.
 */
#include "analysis/os/exec_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace orv::os {

namespace {

struct ExecBlock {
  std::size_t bytes;
  std::uint8_t* code;
};

// Live blocks by the start of their write view.
struct ExecTable {
  std::mutex lock;
  std::map<std::uintptr_t, ExecBlock> blocks;
};

ExecTable& Table() {
  static ExecTable* table = new ExecTable;  // outlives static destructors that free code
  return *table;
}

std::size_t PageRound(std::size_t size) {
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
  // Rounding up would wrap this close to SIZE_MAX, so the answer is 0, which ExecAlloc treats as a
  // refusal. With 4096-byte pages, 5000 becomes 8192.
  if (size > SIZE_MAX - (unit - 1)) return 0;
  return (size + unit - 1) / unit * unit;
}

}  // namespace

void* ExecAlloc(std::size_t size) {
  const std::size_t bytes = PageRound(size);
  if (size == 0 || bytes == 0) return nullptr;
  const int fd = memfd_create("orv-code", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void* data = MAP_FAILED;
  void* code = MAP_FAILED;
  // A fresh file reads as zeroes; both views share its pages.
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
    data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data != MAP_FAILED) code = mmap(nullptr, bytes, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
  }
  close(fd);  // the mappings keep the file
  if (code == MAP_FAILED) {
    if (data != MAP_FAILED) munmap(data, bytes);
    return nullptr;
  }
  ExecTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  t.blocks[reinterpret_cast<std::uintptr_t>(data)] = {bytes, static_cast<std::uint8_t*>(code)};
  return data;
}

void* ExecEntry(const void* writable) {
  const auto at = reinterpret_cast<std::uintptr_t>(writable);
  ExecTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  // upper_bound gives the first block starting above the address, so only the one before it can
  // contain the address; the offset check then rejects anything past its end.
  auto it = t.blocks.upper_bound(at);
  if (it == t.blocks.begin()) return nullptr;
  --it;
  const std::uintptr_t offset = at - it->first;
  if (offset >= it->second.bytes) return nullptr;
  return it->second.code + offset;
}

void ExecFree(void* writable) {
  if (!writable) return;
  ExecBlock block{};
  {
    ExecTable& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.blocks.find(reinterpret_cast<std::uintptr_t>(writable));
    if (it == t.blocks.end()) return;
    block = it->second;
    // The entry must go before the unmapping: afterwards a concurrent ExecAlloc may get the same
    // address and store its own entry under this key.
    t.blocks.erase(it);
  }
  munmap(block.code, block.bytes);
  munmap(writable, block.bytes);
}

}  // namespace orv::os
