// What the UAV merging passes share: the address of an access split into a
// base and a constant element offset, whether a UAV takes merged accesses,
// the element records and their order, and linking that keeps use counts
// exact whether or not the CFG keeps use lists.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sc {

class Block;
class CFG;
class IRInst;

namespace uavmerge {

// Walking a block's list backwards; null past its ends.
IRInst* LastInBlock(const Block* b);
IRInst* PreviousInBlock(const Block* b, const IRInst* inst);

// Address of an access: constant form (the whole address is `offset`) or
// base form: channel `aChannel` of `a`, plus channel `bChannel` of the buffer
// load `b`, plus `offset`; either base may be absent.
struct UavAddress {
  bool constant = false;
  int64_t offset = 0;
  const IRInst* a = nullptr;
  uint32_t aChannel = 4;
  const IRInst* b = nullptr;
  uint32_t bChannel = 4;

  // Same form and, in the base form, the same bases in the same channels.
  bool SameForm(const UavAddress& other) const;
};
bool AnalyseUavAddress(const IRInst* inst, UavAddress* out);

// The UAV id of a load or store; -1 without one.
int32_t UavIdOf(const IRInst* inst);
// Raw UAVs, and structured ones on chips that do not address them as such,
// with nothing else asked of the access.
bool UavTakesMergedAccesses(const CFG* cfg, int32_t id);

// One element an access reads or writes.
struct ElementRecord {
  IRInst* inst;
  uint32_t channel;
  int64_t address;
  int32_t order;
  bool flag;
};
// Ascending address; equal addresses: the higher order first.
void SortElements(std::vector<ElementRecord>& records);

// Source links and removals with use counts kept exact in both modes.
class Linker {
 public:
  explicit Linker(CFG* cfg);
  void Link(IRInst* user, uint32_t i, IRInst* def);
  void LinkPredicate(IRInst* user, IRInst* def);
  // Drops the links of sources from `first` on.
  void UnlinkFrom(IRInst* user, uint32_t first);
  // Removes an instruction, giving back the uses its sources hold.
  void Remove(IRInst* inst);
  bool UseLists() const { return lists_; }

 private:
  CFG* cfg_;
  bool lists_;
};

// Operand i of `to` becomes operand j of `from`: register, link, swizzle
// and modifiers.
void CopySource(IRInst* to, uint32_t i, const IRInst* from, uint32_t j, Linker& link);

// A new instruction writing the channels of `writeMask`, its result a
// temporary numbered by its own id.
IRInst* NewTempInst(uint32_t opcode, CFG* cfg, uint32_t writeMask);
// Whether an element address can be written as a 32-bit literal.
bool FitsAddressWord(int64_t address);
// The integer value of channel `baseChannel` of `base` plus `e` in channel
// `out` of a new instruction placed before `position`; `base` itself when
// `reuse` allows it, e = 0 and both channels are x. Without a base the value
// is the literal e.
IRInst* MakeAddressValue(CFG* cfg, Linker& link, IRInst* position, IRInst* base, uint32_t baseChannel, int64_t e,
                         uint32_t out, bool reuse);

}  // namespace uavmerge
}  // namespace orv::sc
