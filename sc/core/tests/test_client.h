// A client for arena tests: counts its blocks, remembers their sizes and can
// refuse the k-th allocation.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>

#include "sc/core/arena.h"

namespace orv::sc::testing {

class TestClient {
 public:
  TestClient() {
    memory.userData = this;
    memory.alloc = &Alloc;
    memory.release = &Release;
  }
  ~TestClient() {
    for (auto& [p, size] : live) std::free(p);
  }

  // 0 never fails; k fails the k-th call (1-based) and only that one.
  long failAt = 0;
  long calls = 0;
  std::map<void*, std::size_t> live;
  std::size_t lastRequest = 0;
  int releases = 0;
  ClientMemory memory;

 private:
  static void* Alloc(void* user, std::size_t size) {
    auto* self = static_cast<TestClient*>(user);
    ++self->calls;
    self->lastRequest = size;
    if (self->failAt != 0 && self->calls == self->failAt) return nullptr;
    // Deliberately dirty so the arena's own zero-fill is what the tests see.
    void* p = std::malloc(size);
    std::memset(p, 0xa5, size);
    self->live[p] = size;
    return p;
  }
  static int Release(void* user, void* block) {
    auto* self = static_cast<TestClient*>(user);
    ++self->releases;
    auto it = self->live.find(block);
    if (it != self->live.end()) {
      self->live.erase(it);
      std::free(block);
    }
    return 0;
  }
};

// An arena over a TestClient, returned whole when the test ends.
class TestArena {
 public:
  explicit TestArena(bool releaseAllowed = true) {
    ArenaInit(&arena, &client.memory);
    arena.releaseAllowed = releaseAllowed ? 1 : 0;
  }
  ~TestArena() { ArenaReleaseAll(&arena); }
  Arena* get() { return &arena; }

  TestClient client;
  Arena arena;
};

}  // namespace orv::sc::testing
