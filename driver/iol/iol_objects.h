// The object family of the I/O layer and the display-library object. Each
// class has one virtual operation, its deleting destructor; every record
// starts zeroed where the layer initialises it.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/os/lock.h"

namespace orv::iol {

class IOLObject {
 public:
  virtual ~IOLObject() = default;
};

// Sixteen words, zero at construction.
class IOVMIndirectBufferInfo : public IOLObject {
 public:
  std::array<std::uint32_t, 16> words{};
};

class IOVMCmdBufInfo : public IOLObject {
 public:
  IOVMIndirectBufferInfo main;
  std::uint32_t word = 0;
  IOVMIndirectBufferInfo buffers[8];
  std::uint32_t open[8];  // not initialised
  std::uint32_t words[2] = {};
  std::array<std::uint32_t, 16> block{};
  std::uint32_t last = 1;
};

// The display-library object: a lock and 250 slots whose first 16-bit field
// marks them unused (-1).
class Nexl {
 public:
  static constexpr std::uint32_t kSlotCount = 250;
  struct Slot {
    std::int16_t id;
    std::uint8_t rest[6];
  };

  Nexl();
  virtual ~Nexl();
  Nexl(const Nexl&) = delete;
  Nexl& operator=(const Nexl&) = delete;

  os::LockObject* lock = nullptr;
  std::uint32_t word = 0;
  std::uint8_t byte = 0;
  std::uint32_t open;  // not initialised
  Slot slots[kSlotCount];
};

}  // namespace orv::iol
