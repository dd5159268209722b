// Encodes a group of vector adds and multiply-adds (and one trans add) with
// chosen bank swizzles as a one-clause program and runs the disassembler's
// hardware issue checks over it. Values become distinct GPRs 1, 2, ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/vliw/tests/vliw_encode.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/vliw/sched/read_ports.h"

namespace orv::sc::testing {

// Slots 0 to 3 are the vector channels x to w; kSlotT is the trans slot. perm is indexed by
// channel, and mode is the trans swizzle. Every source must be in values: a missing one silently
// reads GPR 0.
inline std::string EncodeGroup(vliw::DisasmTarget t, IRInst* const slots[5], const uint8_t perm[4], uint8_t mode,
                               const std::vector<IRInst*>& values) {
  using namespace vliw::test;
  auto gpr = [&](const IRInst* def) {
    for (size_t k = 0; k < values.size(); ++k)
      if (values[k] == def) return static_cast<uint32_t>(k + 1);
    return 0u;
  };
  struct Entry {
    IRInst* inst;
    uint32_t chan;
    bool trans;
  };
  // The trans entry goes in after the vector ones, and whichever entry ends up final carries the
  // last flag that closes the group.
  std::vector<Entry> order;
  for (uint32_t j = 0; j < 4; ++j)
    if (slots[j]) order.push_back({slots[j], j, false});
  if (IRInst* t5 = slots[kSlotT]) {
    // The trans slot has no channel of its own, so it writes the first one in its mask; an empty
    // mask gives -1, taken as x.
    const int32_t first = WriteMaskFirstChannel(t5->GetWriteMask());
    order.push_back({t5, static_cast<uint32_t>(first < 0 ? 0 : first) & 3, true});
  }
  std::vector<std::vector<uint32_t>> words;
  for (size_t k = 0; k < order.size(); ++k) {
    IRInst* inst = order[k].inst;
    AluFields a;
    a.dstGpr = 100;
    a.dstChan = order[k].chan;
    a.last = k + 1 == order.size();
    a.bank = order[k].trans ? mode : perm[order[k].chan];
    Src* src[3] = {&a.s0, &a.s1, &a.s2};
    const int32_t n = inst->NumSources();
    for (int32_t i = 1; i <= n && i <= 3; ++i) {
      const uint32_t sw = inst->GetOperandSwizzle(static_cast<uint32_t>(i));
      // A vector slot reads the selector byte of its own channel, the trans slot a single scalar
      // selector.
      const uint32_t ch = order[k].trans ? static_cast<uint32_t>(FirstUsedSelector(sw)) : ChannelByte(sw, order[k].chan);
      src[i - 1]->sel = gpr(inst->GetSourceInst(static_cast<uint32_t>(i)));
      src[i - 1]->chan = ch & 3;
    }
    // Anything but a multiply-add is encoded as a plain add, whatever its opcode.
    if (inst->Opcode() == IrOp::IrMulAddFloat)
      words.push_back(Op3(t == vliw::DisasmTarget::Vexan ? 20 : 16, a));
    else
      words.push_back(Op2(0, a, vliw::IsTovanTarget(t)));
  }
  return Disassemble(Clause(t, words), t, 1);
}

inline bool HasErrorLine(const std::string& text) { return text.find("Error") != std::string::npos; }

}  // namespace orv::sc::testing
