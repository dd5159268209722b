// A kind's input and output bookkeeping: per input component how often the
// program reads it, the compacted input and output lists the kind key and
// image carry, and the output-element records that drive the output
// generators.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/runtime/svp_fetch.h"
#include "svp/program/svp_kind_program.h"

namespace orv::svp {

enum SvpInputUsageBit : uint8_t {
  kSvpUsageDeclared = 0x1,
  kSvpUsageRead = 0x2,
  kSvpUsageReadTwice = 0x4,
  kSvpUsageNeverRead = 0x8,
};

struct SvpInputUsage {
  uint8_t usage = 0;
  uint8_t unused = 0;
  uint16_t reads = 0;
};

struct SvpIoEntry {
  uint32_t first = 0;  // the table entry's first word (inputs: usage byte in byte 1)
  uint32_t reg = 0;    // register word, component in bits 23-24
};
static_assert(sizeof(SvpIoEntry) == 8);

// Output-element records are the runtime's SvpOutputElement: slot in `buffer`,
// the register in `source`.

struct SvpKindIo {
  SvpInputUsage usage[kSvpTableRows][4];
  std::vector<SvpIoEntry> inputs;   // compacted
  std::vector<SvpIoEntry> outputs;  // compacted
  std::vector<SvpOutputElement> elements;
  std::vector<uint32_t> usedSlots;
};

// Read counts of the kind's decoded program (`forms`, `count` of them) over
// its declared inputs; `inputLimit` is the pipeline's input limit word.
void svpCountIoUsage(const SvpKindProgram& kind, const SvpDecodedInst* forms, uint32_t count, int32_t inputLimit,
                     SvpKindIo* io);
void svpBuildIoLists(const SvpKindProgram& kind, int32_t inputLimit, int32_t outputLimit, SvpKindIo* io);
// `requestFlags` 0x08 keeps colours plain.
void svpBuildOutputElements(const SvpKindProgram& kind, uint32_t requestFlags, SvpKindIo* io);

}  // namespace orv::svp
