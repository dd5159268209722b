// The channel passes ask which positions of a source an instruction reads
// for every source of every instruction, often once per channel. The answer
// depends on the opcode's read class, which costs a capability-row lookup
// each time; most ALU opcodes read component-wise, so the class is asked
// once per opcode and those answer from the write mask alone.
#pragma once

#include <cstdint>
#include <vector>

#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/regs/vreg.h"
#include "sc/opt/channels/channel_bytes.h"

namespace orv::sc {

class SourceReadSets {
 public:
  explicit SourceReadSets(const CFG* cfg) : cfg_(cfg) {}

  // SourceChannelsRead(x, i, cfg, m), for i >= 1.
  uint32_t Positions(const IRInst* x, uint32_t i, uint32_t m) {
    if (ComponentWise(x) && !NamesSingleChannelKind(x, i)) return bytes::Written(m);
    return SourceChannelsRead(x, i, cfg_, m);
  }
  // SourceChannelsReadFlags(x, i, f, cfg): the source's channels read for
  // the written channels in f.
  uint32_t Channels(const IRInst* x, uint32_t i, uint32_t f) {
    return ThroughSwizzle(Positions(x, i, bytes::Restrict(x->GetWriteMask(), f)), x->GetOperandSwizzle(i));
  }
  // TrimSourceSwizzle(x, i, cfg).
  void Trim(IRInst* x, uint32_t i) {
    const uint32_t positions = Positions(x, i, x->GetWriteMask());
    for (uint32_t p = 0; p < 4; ++p)
      if (!ChannelByte(positions, p)) x->SetOperandSwizzleByte(i, p, 4);
  }

  // The channels of a source read at `positions` through `swizzle`.
  static uint32_t ThroughSwizzle(uint32_t positions, uint32_t swizzle) {
    uint32_t set = 0;
    for (uint32_t p = 0; p < 4; ++p) {
      const uint32_t ch = ChannelByte(swizzle, p);
      if (ChannelByte(positions, p) && ch < 4) set |= 1u << (8 * ch);
    }
    return set;
  }

  // GetClassCode(compiler, x), asked once per opcode.
  int32_t ClassCode(const IRInst* x) {
    const OpcodeInfo* info = x->info;
    if (!info || info->opcode < 0) return GetClassCode(cfg_ ? cfg_->compiler : nullptr, x);
    const auto op = static_cast<size_t>(info->opcode);
    if (op >= classes_.size()) classes_.resize(op + 1);
    Entry& e = classes_[op];
    if (e.info != info) e = Entry{info, GetClassCode(cfg_ ? cfg_->compiler : nullptr, x)};
    return e.cls;
  }

 private:
  // Read classes 0 and 18 read each written position and nothing else.
  bool ComponentWise(const IRInst* x) {
    if (!x->info) return false;
    const int32_t cls = ClassCode(x);
    return cls == 0 || cls == 18;
  }
  // Stream-buffer (63) and template (71) operands read x only, whatever
  // the class.
  static bool NamesSingleChannelKind(const IRInst* x, uint32_t i) {
    const IROperand* op = x->GetOperand(i);
    if (!op) return false;
    const uint32_t kind = op->source ? ResultKind(op->source) : op->reg ? op->reg->kind : op->kind;
    return kind == 63 || kind == 71;
  }

  struct Entry {
    const OpcodeInfo* info = nullptr;
    int32_t cls = 0;
  };
  const CFG* cfg_;
  std::vector<Entry> classes_;
};

}  // namespace orv::sc
