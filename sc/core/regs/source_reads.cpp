#include "sc/core/regs/source_reads.h"

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/hw_limits.h"

namespace orv::sc {

namespace {

// Channel sets.
constexpr uint32_t kX = 0x00000001, kY = 0x00000100, kZ = 0x00010000, kW = 0x01000000;
constexpr uint32_t kXY = kX | kY, kXYZ = kXY | kZ, kAll = kXYZ | kW, kNone = 0;

constexpr uint32_t kKindStreamBuffer = 63;  // SMB
constexpr uint32_t kKindTemplate = 71;      // TPL
constexpr uint32_t kChipComponentWiseClass8 = 0x1000;

uint32_t ComponentWise(uint32_t m) { return WrittenChannelFlags(m); }

bool WritesAny(uint32_t m, uint32_t a, uint32_t b) { return ChannelByte(m, a) == 0 || ChannelByte(m, b) == 0; }

uint32_t ReadKind(const IRInst* inst, uint32_t i) {
  const IROperand* op = inst->GetOperand(i);
  if (!op) return 0;
  if (op->source) return ResultKind(op->source);
  return op->reg ? op->reg->kind : op->kind;
}

uint32_t Compiled(const CFG* cfg) { return cfg && cfg->compiler && cfg->compiler->chip ? 1 : 0; }

// Dimensions whose fetches drop z for operands 2 and 3 of some opcodes.
bool DropsZ(int32_t d) { return d == 4 || d == 8 || d == 9 || d == 10 || d == 13; }

uint32_t FetchReads(const IRInst* inst, uint32_t i, const CFG* cfg, uint32_t m) {
  const uint32_t op = inst->Opcode();
  if (op >= 149 && op <= 152) return ComponentWise(m);
  const OpcodeInfo* info = inst->info;
  if (IsSampleCA(info) && static_cast<int32_t>(i) == inst->NumSources()) return kX;
  int32_t d;
  if (IsSampleExt(info)) {
    d = static_cast<int32_t>(inst->OpWord(10));
  } else if (cfg && cfg->resourceReads && cfg->resourceReads->dimension) {
    d = cfg->resourceReads->dimension(cfg, inst);
  } else {
    return kAll;
  }
  uint32_t set = DimensionCoordChannels(static_cast<uint32_t>(d < 0 ? 0 : d));
  if ((info->FlagByte(16) & 0x10) && (i == 2 || i == 3) && DropsZ(d)) set &= ~kZ;
  const int32_t aux = info->AuxCode();
  if (aux & 8) set |= kW;
  if (aux & 4) set |= kZ;
  if (aux & 1) set |= kX;
  if (aux & 2) set |= kY;
  return set;
}

uint32_t GdsReads(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  if (IsGdsAllocOrConsume(inst)) return kY;
  if (op == 367) return kAll;  // whether w is read rides on a flag not modelled here
  if (inst->NumSources() != 1) return kX;
  if (op == 446) return kX;
  if (op == 460 || (op >= 474 && op <= 476)) return kXY | kW;
  return kXY;
}

uint32_t Gds64Reads(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  if (IsGdsAllocOrConsume(inst)) return kY | kZ;
  if (op == 367) return kAll;
  if (inst->NumSources() == 1 && (op == 584 || op == 598 || op == 599 || op == 600)) return kAll;
  return kXY;
}

}  // namespace

uint32_t ResourceReturnChannels(const CFG* cfg, const IRInst* inst) {
  if (!cfg || !cfg->resourceReads || !cfg->resourceReads->returnChannels) return kAll;
  return cfg->resourceReads->returnChannels(cfg, inst);
}

uint32_t SourceChannelsRead(const IRInst* inst, uint32_t i, const CFG* cfg, uint32_t m) {
  if (!inst || !inst->info) return kAll;
  if (i > 0) {
    const uint32_t kind = ReadKind(inst, i);
    if (kind == kKindStreamBuffer || kind == kKindTemplate) return kX;
  }
  const Compiler* compiler = cfg ? cfg->compiler : nullptr;
  int32_t cls = GetClassCode(compiler, inst);
  if (cls == 25) cls = i == 1 ? 23 : 0;
  const uint32_t op = inst->Opcode();
  switch (cls) {
    case 0: case 18: return ComponentWise(m);
    case 1: return i == 1 ? kW : i == 2 ? kX : i == 3 ? kZ : kNone;
    case 2: return kXY | kW;
    case 3: return i == 3 ? kZ : kXY;
    case 4: return kXYZ;
    case 5:
      if (op != 261 && op != 262) return kAll;
      if (i >= 1 && i <= 8) {
        constexpr uint32_t kPairs[4] = {kX, kY, kZ, kW};
        return kPairs[(i - 1) / 2];
      }
      return kNone;
    case 6: return i == 1 ? WrittenOrConstChannelFlags(inst->GetWriteMask()) : kAll;
    case 7: return i <= 2 ? kXYZ : kW;
    case 8:
      return Compiled(cfg) && (cfg->compiler->chip->flagWord & kChipComponentWiseClass8) ? ComponentWise(m) : kAll;
    case 9: return FetchReads(inst, i, cfg, m);
    case 10: case 15: return kAll;
    case 11: return i == 1 && (op == 282 || op == 283) ? kXY : kX;
    case 12: {
      uint32_t set = kNone;
      for (uint32_t c = 0; c < 4; ++c) {
        if (ChannelByte(m, c) == 0 && inst->GetOperandSwizzleByte(i, c) != 4) set |= 1u << (8 * c);
      }
      return set;
    }
    case 13: return i == 2 ? kX : kAll;
    case 14: return i == 1 ? ComponentWise(m) : i == 2 ? kX : i == 3 ? kAll : kNone;
    case 16:
      if (op == 334 || op == 507 || op == 508) return kX;
      if (op == 335) return i == 1 ? kXY : kX;
      return kXY;
    case 17: return i == 2 ? kXY : kAll;
    case 19:
      if ((inst->info->FlagByte(20) & 0x10) && inst->OpWord(9) != 0) return i == 1 ? kXYZ : i == 2 ? kX : kAll;
      return kAll;
    case 20: return i == 1 ? kAll : ResourceReturnChannels(cfg, inst);
    case 21:
      if (i == 1) {
        if (!Compiled(cfg)) return kAll;
        uint32_t pattern = kAll;
        return *cfg->compiler->chip->GetStoreWriteMask(&pattern, const_cast<CFG*>(cfg), const_cast<IRInst*>(inst));
      }
      return ResourceReturnChannels(cfg, inst);
    case 22: return i == 2 ? kX : kAll;
    case 23: return (WritesAny(m, 0, 1) ? kXY : kNone) | (WritesAny(m, 2, 3) ? kZ | kW : kNone);
    case 24: return WrittenChannelFlags(m) ? kXY : kNone;
    case 26: return i == 2 ? kX : (WrittenChannelFlags(m) ? kXY : kNone);
    case 27: return GdsReads(inst);
    case 28: return kX;
    case 29: return Gds64Reads(inst);
    case 30: return kXY;
    case 31:
      if (op != 166) return kAll;
      return i == 1 ? kXY : i == 2 ? kZ : i == 3 ? kW : i == 4 ? kAll : kNone;
    default: return kAll;
  }
}

uint32_t SourceChannelsReadFlags(const IRInst* inst, uint32_t i, uint32_t f, const CFG* cfg) {
  const uint32_t positions = SourceChannelsRead(inst, i, cfg, WriteMaskRestrict(inst->GetWriteMask(), f));
  uint32_t set = kNone;
  for (uint32_t p = 0; p < 4; ++p) {
    const uint32_t ch = inst->GetOperandSwizzleByte(i, p);
    if (ChannelByte(positions, p) && ch < 4) set |= 1u << (8 * ch);
  }
  return set;
}

void TrimSourceSwizzle(IRInst* inst, uint32_t i, const CFG* cfg) {
  const uint32_t positions = SourceChannelsRead(inst, i, cfg, inst->GetWriteMask());
  for (uint32_t p = 0; p < 4; ++p) {
    if (!ChannelByte(positions, p)) inst->SetOperandSwizzleByte(i, p, 4);
  }
}

bool ReadsOnlyChannelsWrittenBy(const IRInst* inst, uint32_t i, const IRInst* def, const CFG* cfg) {
  const uint32_t read = SourceChannelsReadFlags(inst, i, kAll, cfg);
  for (uint32_t c = 0; c < 4; ++c) {
    if (ChannelByte(read, c) && def->GetWriteMaskByte(c) == 1) return false;
  }
  return true;
}

bool ReadsChannelWrittenBy(const IRInst* inst, uint32_t i, const IRInst* def, const CFG* cfg) {
  const uint32_t read = SourceChannelsReadFlags(inst, i, kAll, cfg);
  for (uint32_t c = 0; c < 4; ++c) {
    if (ChannelByte(read, c) && def->GetWriteMaskByte(c) != 1) return true;
  }
  return false;
}

}  // namespace orv::sc
