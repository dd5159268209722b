// Small operations the IR passes share: typed constant tests of sources, the
// constant a value number stands for, the union of phi webs, rebinding a
// source to a live definition and the order of memory accesses.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sc {

class CFG;
class Compiler;
class IRInst;
struct BitVector;

namespace passutil {

// Source i is one known constant (for the written channels) equal to v, of
// integer type unless v is 0.
bool SourceIsConstant(const IRInst* inst, uint32_t i, uint32_t v);
// Source i is one known float constant equal to x.
bool SourceIsFloatConstant(const IRInst* inst, uint32_t i, float x);
bool IsGetResource(const IRInst* inst);
// A plain register result, SR, a move into SBI, or a result kind the
// register-type table marks with flag bit 7 or 8.
bool WritesRegister(const IRInst* inst);
// Every channel the read mask (write-mask form) leaves open holds one and the
// same constant value number: its bits. Needs the installed value numbering.
bool UniformConstantValue(const IRInst* inst, uint32_t readMask, uint32_t* bits, Compiler* compiler);
// Rebinds source a of inst to the first placed definition reached from s.
void SetSourceToLiveDef(CFG* cfg, IRInst* inst, uint32_t a, IRInst* s);

// Source a, defined by a constant register (kinds C and K), folds into the
// instruction as the chip allows for the channels still needed (`needed`, a
// channel set, one byte per channel, restricts the result's write mask). On
// success the channel set of the source read is stored in *channels: the
// instruction the operand names afterwards, if any, must keep it.
bool FoldConstantSource(IRInst* inst, uint32_t a, CFG* cfg, uint32_t needed, uint32_t* channels);

// A live UAV store to resource r, not flagged in payload word 4 (0x04),
// whose data leaves a channel unused and whose live users are UAV stores
// only (read through use lists; without one, no user may be counted).
bool IsMergeableUavStore(const IRInst* inst, int32_t r);

// A set of indexes kept as a bit vector or, without one, as a count.
struct IndexSet {
  const BitVector* bits = nullptr;
  uint32_t count = 0;
  uint32_t Count() const;
};

// One record per instruction id of the channel-balancing pass's phi webs.
struct PhiWebRecord {
  uint8_t channels[4] = {1, 1, 1, 1};
  int32_t first = 0;
  uint8_t flags = 0;
  bool visited = false;
  int32_t minimum = 0;
  int32_t maximum = 0;
};
// Unites the webs of the phi `inst` and the phis it reads; `parent` is
// indexed by instruction id (its own id for a root), as is `records`.
void MergePhiWebs(IRInst* inst, std::vector<PhiWebRecord>& records, std::vector<int32_t>& parent);
int32_t FindWebRoot(std::vector<int32_t>& parent, int32_t id);

struct MemoryAccessRecord {
  int32_t words[4];  // word 2 the address, word 3 the order
};
// Ascending address; equal addresses: the higher order first. Positive when
// a goes after b.
int MemoryAccessOrder(const MemoryAccessRecord& a, const MemoryAccessRecord& b);

}  // namespace passutil
}  // namespace orv::sc
