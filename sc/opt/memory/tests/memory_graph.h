// One block of linked IR with a UAV table, and builders for the accesses the
// memory passes read: UAV loads and chained UAV stores at constant or
// based addresses, scratch and LDS writes chained through their third
// source (no test framework: the fuzz target builds on it too).
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/tests/opt_graph.h"

namespace orv::sc::testing {

struct MemoryGraph : OptGraph {
  static constexpr uint32_t kScratchKind = 63;
  Block* body = nullptr;
  CfgUavRecord uavTable[4] = {{1}, {1}, {3}, {1}};
  std::vector<IRInst*> lastStore = std::vector<IRInst*>(4, nullptr);
  std::map<uint32_t, IRInst*> literals_;

  MemoryGraph() {
    body = OnlyBlock();
    cfg->uavs = uavTable;
    cfg->uavCount = 4;
    SetOption(c, Option::StoreMerging);
  }
  ~MemoryGraph() { cfg->uavs = nullptr; }

  // An integer literal (register kind C) as an address, made once in the
  // entry block as the shader's literals are.
  IRInst* At(uint32_t a) {
    auto it = literals_.find(a);
    if (it != literals_.end()) return it->second;
    build.SetInsertPoint(entry);
    IRInst* k = Const(a);
    k->ops[0].kind = 2;
    build.SetInsertPoint(body);
    return literals_[a] = k;
  }
  // A value the tests set, standing for an address nobody knows.
  IRInst* Unknown() { return build.Create(IrOp::IrLoadInterp); }

  // A load of element `address` + ch of UAV `uav` into channel ch.
  IRInst* UavLoad(int32_t uav, IRInst* address, uint32_t ch = 0) {
    IRInst* load = build.Create(IrOp::IrUavLoad, {lastStore[uav], address});
    load->SetResourceId(uav);
    build.SetWriteMask(load, WithChannelByte(kWriteNone, ch, kMaskWrite));
    load->GetOperand(2)->swizzle = 0;
    return load;
  }
  // A store of the channels `channels` (bit c) of data, chained to the
  // UAV's previous store; loads made later read after it.
  IRInst* UavStore(int32_t uav, IRInst* address, IRInst* data, uint32_t channels = 1) {
    IRInst* store = build.Create(IrOp::IrUavStore, {data, address});
    store->SetResourceId(uav);
    uint32_t swizzle = kSwizzleNone;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (channels >> ch & 1) swizzle = WithChannelByte(swizzle, ch, ch);
    store->GetOperand(1)->swizzle = swizzle;
    store->GetOperand(2)->swizzle = 0;
    if (lastStore[uav]) build.AppendSource(store, lastStore[uav], kIdentitySwizzle);
    lastStore[uav] = store;
    return Keep(store);
  }
  // A scratch store of buffer 0 writing `mask`, chained to `previous`.
  IRInst* ScratchStore(IRInst* previous, IRInst* address, IRInst* data, uint32_t mask) {
    IRInst* store = build.Create(IrOp::IrScratchStore, {data, address});
    store->SetOperandNumKindRaw(0, 0, kScratchKind);
    build.SetWriteMask(store, mask);
    store->GetOperand(2)->swizzle = 0;
    if (previous) build.AppendSource(store, previous, kIdentitySwizzle);
    return store;
  }
  IRInst* ScratchLoad(IRInst* memory, IRInst* address) {
    IRInst* load = build.Create(IrOp::IrScratchLoad, {memory, address});
    load->GetOperand(2)->swizzle = 0;
    return load;
  }
  IRInst* LdsWrite(IRInst* previous, IRInst* address, IRInst* data) {
    IRInst* write = build.Create(IrOp::IrLDSWrite, {address, data});
    write->GetOperand(1)->swizzle = 0;
    if (previous) build.AppendSource(write, previous, kIdentitySwizzle);
    return write;
  }
  // An export of `value` read through `swizzle`.
  IRInst* Export(IRInst* value, uint32_t swizzle = kIdentitySwizzle) {
    IRInst* e = Keep(build.Create(IrOp::IrExportFloat, {value}));
    e->GetOperand(1)->swizzle = swizzle;
    return e;
  }

  std::vector<IRInst*> Live(uint32_t opcode) const {
    std::vector<IRInst*> out;
    for (IRInst* i = body->FirstInst(); i; i = body->NextInst(i))
      if ((i->flags[0] & kInstInBlock) && i->Opcode() == opcode) out.push_back(i);
    return out;
  }
  // Exports only: the memory writes of a trace left out.
  static std::string ExportsOf(const std::string& trace) {
    std::istringstream in(trace);
    std::string out, token;
    while (in >> token)
      if (!(token.size() > 1 && token[0] == 's' && isdigit(static_cast<unsigned char>(token[1])))) out += token + " ";
    return out;
  }
  bool IsLive(const IRInst* inst) const { return (inst->flags[0] & kInstInBlock) && inst->block == body; }
};

// The written channels of an instruction as bits.
inline uint32_t WrittenBits(const IRInst* inst) {
  uint32_t bits = 0;
  for (uint32_t c = 0; c < 4; ++c) bits |= (inst->GetWriteMaskByte(c) == kMaskWrite ? 1u : 0u) << c;
  return bits;
}

}  // namespace orv::sc::testing
