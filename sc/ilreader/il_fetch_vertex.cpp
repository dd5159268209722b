/*
 * Turns an IL input operand with a vertex part and a register part into IR that leaves the four
 * channels in one register, whose number goes back to the caller. FetchVertexInput decodes both
 * parts and picks a path by how each is addressed and by the CFG's stage flags: an address built
 * in temporary p and consumed by one IrFetchVertex, a cached IrLoad in the entry block, or an
 * IrScratchLoad based on such a load. Instructions are made first and appended by Put, so the
 * order of the Put calls decides the order in the block. The load cache and the geometry input
 * list live in the CFG and carry over from one fetch to the next.
 */
#include "sc/ilreader/il_fetch_vertex.h"

#include "analysis/il/il_tokens.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_sample_routines.h"

namespace orv::sc {
namespace {

using enum IrOp;

constexpr uint32_t kKindSystemInput = 34;  // the fetch-index registers
constexpr uint32_t kKindAddress = 42;      // `SA`
constexpr uint32_t kKindVertexSelect = 62;  // `TBI`: a register chosen by a run-time index
constexpr uint32_t kKindTemporary = 0;      // `R`
constexpr uint32_t kInstInputNumberForm = 0x8000;
// Per-opcode words of the cached input load.
constexpr uint32_t kWordLoadRegister = 10, kWordLoadVertex = 11, kWordLoadCount = 12;
// The flags matter in the last branch of FetchVertexInput, where one set flag is enough to replace
// the IrFetchVertex by a cached load or a scratch load.
constexpr uint32_t kExportStageFlags[3] = {17, 20, 21};
constexpr uint32_t kLoadSlots = 4;

constexpr int32_t kStageGeometry = 2;

[[noreturn]] void Fail(const CFG* cfg) { cfg->compiler->Fail(kStatusInternal, static_cast<uint32_t>(cfg->ilPosition)); }

bool ExportStage(const CFG* cfg) {
  for (uint32_t f : kExportStageFlags)
    if (cfg->TestFlag(f)) return true;
  return false;
}

// A register the index part reads: its number, kind and replicated channel.
struct IndexRead {
  int32_t number;
  uint32_t kind;
  uint32_t swizzle;
};

// Decodes the register that holds a run-time index. The part must carry an address word; without
// one the compile fails.
IndexRead ReadIndexRegister(const CFG* cfg, const IlOperandPart& part) {
  Compiler* c = cfg->compiler;
  const uint32_t token = *part.token;
  if (!part.address) Fail(cfg);
  // This form packs the index into one word: the number in bits 0-15 and the channel in bits
  // 17-19. For example, 0x00040005 is register 5 read through channel 2 in all positions. Channel
  // values 4 to 7 fail.
  if (il::IlRelativeMode(token) == il::kIlRelRegister) {
    const uint32_t word = *part.address;
    const uint32_t channel = word >> 17 & 7;
    if (channel > 3) Fail(cfg);
    return {static_cast<int32_t>(word & 0xFFFF), kKindAddress, Rep(channel)};
  }
  const int32_t selector = ILSwizzleSelector(part.address, 0);
  if (selector < 0) Fail(cfg);
  return {ILRegisterNumber(*part.address, c), RegKindForILType(c, *part.address >> 16 & 0x3F),
          Rep(static_cast<uint32_t>(selector))};
}

// Makes the fetch without appending it, so the caller can still replace source 1 before Put. The
// address is read from channel 0 of p and the result overwrites all of p, which ends the address's
// life. The resource id is the input register, or 0 when the register offset is already part of
// the address.
IRInst* FetchVertex(IlTempEmitter& e, int32_t p, int32_t inputRegister) {
  IRInst* fetch = e.Make(IrFetchVertex, p, kWriteAll);
  IlTempEmitter::Reg(fetch, 1, p, Rep(0));
  fetch->SetResourceId(inputRegister);
  SetAuxValue(fetch, kIdentitySwizzle);
  return fetch;
}

// The system input register that holds the vertex's address.
void ReadVertexAddress(IRInst* inst, uint32_t i, HwLimits* chip, int32_t vertex, Block* block) {
  uint32_t swizzle = 0;
  chip->GetSwizzleForIndex(&swizzle, vertex, 0);
  IlTempEmitter::Reg(inst, i, chip->GetChannelDefault(vertex, block), swizzle, kKindSystemInput);
}

// The cached load of (slot, register), made in the entry block on first use.
IRInst* CachedLoad(CFG* cfg, uint32_t slot, int32_t inputRegister, int32_t vertex) {
  Compiler* c = cfg->compiler;
  if (!cfg->inputLoads[slot]) {
    c->EnsureArena(1);
    cfg->inputLoads[slot] = ArenaVectorNew(c->arenas[1]);
  }
  // The vector is indexed by input register number and grows to reach it. An entry that reads as
  // zero means no load has been made for this slot and register yet.
  Slot* at = ArenaVectorGrow(cfg->inputLoads[slot], static_cast<uint32_t>(inputRegister));
  if (*at) return reinterpret_cast<IRInst*>(*at);
  IRInst* load = NewIRInst(IrLoad, c);
  load->SetOperandNumKindRaw(0, TakeFreshNumber(c), 0);
  load->ops[0].swizzle = kWriteAll;
  load->OpWord(kWordLoadRegister) = static_cast<uint32_t>(inputRegister);
  load->OpWord(kWordLoadVertex) = static_cast<uint32_t>(vertex);
  load->OpWord(kWordLoadCount) = 1;
  load->flags[0] &= ~kInstInputNumberForm;
  // The entry block runs before every other block, so the loaded value can be reused by a later
  // fetch in whichever block that one sits.
  cfg->entry->Append(load);
  BindOperandRegisters(cfg, load);
  *at = reinterpret_cast<Slot>(load);
  return load;
}

// The selection of the vertex's base value that the chip's fetch set-up
// appended after `last`: its operands bound like the translator's own, so
// that the fetch after it reads the selected address.
void BindVertexSelection(IlBuildState& state, Block* block, IRInst* last) {
  // With no instruction before the set-up, last is null and the walk starts at the first
  // instruction of the block. Instructions that neither select nor copy a vertex-select register
  // are passed over.
  CFG* cfg = state.cfg;
  for (IRInst* i = last ? block->NextInst(last) : block->FirstInst(); i; i = block->NextInst(i)) {
    const bool select = i->Opcode() == IrProjection && i->ops[0].kind == kKindVertexSelect;
    const bool copy = i->Opcode() == IrMovFloat && i->sourceCount >= 1 && i->GetOperand(1)->kind == kKindVertexSelect;
    if (!select && !copy) continue;
    const IROperand& result = i->ops[0];
    if (copy && result.kind == kKindTemporary && result.number < 0 && result.number >= -kMaxInstructionTemps) {
      // Instruction temporaries have negative numbers, and the bit is the number negated:
      // temporary -3 uses bit 3, mask 8. The first write of a temporary is flagged and recorded,
      // so that a later write is not marked as the first definition too.
      const uint32_t bit = 1u << static_cast<uint32_t>(-result.number);
      if (!(state.definedTemps & bit)) {
        i->flags[0] |= kInstFirstTempDef;
        state.definedTemps |= bit;
      }
    }
    BindOperandRegisters(cfg, i);
  }
}

}  // namespace

void FetchVertexInput(IlBuildState& state, Block* block, const uint32_t* ilSource, int32_t* outRegister,
                      uint32_t* outType, const IlSystemValueOverride* override) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  if (!ilSource || !il::IlHasDimension(*ilSource)) Fail(cfg);
  IlOperandPart parts[2];
  DecodeILOperand(ilSource, parts);
  const IlOperandPart& vertexPart = parts[0];
  const IlOperandPart& registerPart = parts[1];
  const uint32_t vertexMode = il::IlRelativeMode(*vertexPart.token);
  const uint32_t registerMode = il::IlRelativeMode(*registerPart.token);
  const bool vertexAddress = vertexMode == il::kIlRelAddress;
  // A vertex index relative to a register is not a form the fetch knows;
  // mode 3 is none at all.
  if (vertexMode == il::kIlRelRegister || vertexMode > il::kIlRelAddress || registerMode > il::kIlRelAddress) Fail(cfg);
  const int32_t registerIndex = registerPart.hasIndex ? registerPart.index : 0;
  // The limit also covers the literal offset of a relative register index, so a negative offset
  // fails here. It bounds the vector CachedLoad grows as well, since that is indexed by this
  // number.
  if (registerIndex < 0 || registerIndex > kMaxVertexInputRegister) Fail(cfg);
  const int32_t shift = chip->GetConstantD();

  IlTempEmitter e(state, block);
  // p first carries the address and then the fetched channels. The paths through cached and
  // scratch loads return another register and leave p at most as a scratch value.
  const int32_t p = state.NewTemp();
  int32_t result = p;
  IRInst* fetch = nullptr;
  IRInst* overrideMove = nullptr;
  auto setup = [&](int32_t index) {
    IRInst* last = nullptr;
    // The last instruction is remembered before the chip appends its own, so that
    // BindVertexSelection visits just the new ones.
    for (IRInst* i = block->FirstInst(); i; i = block->NextInst(i)) last = i;
    // One base value per vertex of the input primitive: the index selects
    // among all of them.
    chip->EmitFetchSetup(cfg, block, vertexPart.address, 0, index, p, static_cast<int32_t>(kIlTypeTemporary),
                         cfg->inputPrimitive);
    BindVertexSelection(state, block, last);
  };

  // A fixed register with a relative vertex: the set-up leaves the selected vertex address in p,
  // and the register number travels as the fetch's resource id.
  if (registerMode == il::kIlRelNone && vertexAddress) {
    setup(vertexPart.hasIndex ? vertexPart.index : 0);
    fetch = FetchVertex(e, p, registerIndex);
  } else if (registerMode != il::kIlRelNone && (vertexAddress || registerMode != il::kIlRelAddress)) {
    // Here the register offset is computed at run time and added to the address in p. The literal
    // part of the register index goes into t, not into the set-up, which therefore gets index 0.
    setup(0);
    const IndexRead index = ReadIndexRegister(cfg, registerPart);
    // t is separate from p because p already holds the vertex address. The sum is formed before
    // the shift: with index 2, literal 3 and a shift of 4, t becomes 5 << 4 = 80. The shl is made
    // first but put after the add it reads.
    const int32_t t = state.NewLongLivedTemp();
    IRInst* shl = e.Make(IrLshlInt, t, MaskOf(1));
    if (registerPart.hasIndex) {
      IRInst* add = e.Make(IrAddInt, t, MaskOf(1));
      IlTempEmitter::Reg(add, 1, index.number, index.swizzle, index.kind);
      e.Int(add, 2, registerPart.index);
      e.Put(add);
      IlTempEmitter::Reg(shl, 1, t, Rep(0));
    } else {
      IlTempEmitter::Reg(shl, 1, index.number, index.swizzle, index.kind);
    }
    e.Int(shl, 2, shift);
    e.Put(shl);
    IRInst* add = e.Make(IrAddInt, p, MaskOf(1));
    IlTempEmitter::Reg(add, 1, p, Rep(0));
    IlTempEmitter::Reg(add, 2, t, Rep(0));
    e.Put(add);
    fetch = FetchVertex(e, p, 0);
  } else {
    // The vertex index is direct from here on.
    const int32_t vertex = vertexPart.index;
    if (vertex < 0) Fail(cfg);
    if (registerMode == il::kIlRelAddress) {
      chip->SetOutputFlag(1);
      const IndexRead index = ReadIndexRegister(cfg, registerPart);
      if (ExportStage(cfg)) {
        // The scratch load takes the register index unshifted, unlike the fetch path below.
        // Without a literal offset the index register is read directly and no add is needed.
        int32_t address = index.number;
        uint32_t kind = index.kind, swizzle = index.swizzle;
        if (registerPart.hasIndex) {
          IRInst* add = e.Make(IrAddInt, p, MaskOf(1));
          IlTempEmitter::Reg(add, 1, index.number, index.swizzle, index.kind);
          e.Int(add, 2, registerPart.index);
          e.Put(add);
          address = p, kind = 0, swizzle = Rep(0);
        }
        IRInst* base = CachedLoad(cfg, 0, 0, vertex);
        result = state.NewLongLivedTemp();
        IRInst* load = e.Make(IrScratchLoad, result, kWriteAll);
        IlTempEmitter::Reg(load, 1, base->ops[0].number, kIdentitySwizzle);
        IlTempEmitter::Reg(load, 2, address, swizzle, kind);
        e.Put(load);
      } else {
        IRInst* shl = e.Make(IrLshlInt, p, MaskOf(1));
        IlTempEmitter::Reg(shl, 1, index.number, index.swizzle, index.kind);
        e.Int(shl, 2, shift);
        e.Put(shl);
        if (registerPart.hasIndex) {
          IRInst* add = e.Make(IrAddInt, p, MaskOf(1));
          IlTempEmitter::Reg(add, 1, p, Rep(0));
          // The literal is shifted at compile time and added after the index has been shifted,
          // which gives the same sum: index 2, literal 3 and a shift of 4 make 32 + 48 = 80.
          e.Int(add, 2, static_cast<int32_t>(static_cast<uint32_t>(registerPart.index) << shift));
          e.Put(add);
        }
        IRInst* add = e.Make(IrAddInt, p, MaskOf(1));
        IlTempEmitter::Reg(add, 1, p, Rep(0));
        ReadVertexAddress(add, 2, chip, vertex, block);
        e.Put(add);
        fetch = FetchVertex(e, p, 0);
      }
    } else if (ExportStage(cfg)) {
      const uint32_t slot = chip->TakeNextDeferredBit() ? 0 : static_cast<uint32_t>(vertex) + 1;
      if (slot >= kLoadSlots) Fail(cfg);  // the cache holds vertices 0-2 besides slot 0
      // The caller gets the register of the cached load itself, not a copy. Later fetches of the
      // same slot and register share it, so writing to it would change what they read.
      result = CachedLoad(cfg, slot, registerIndex, vertex)->ops[0].number;
    } else {
      fetch = FetchVertex(e, p, registerIndex);
      // Replaces the p operand that FetchVertex set, because no set-up has written an address to p
      // on this path.
      ReadVertexAddress(fetch, 1, chip, vertex, block);
      if (override && override->inputRegister == registerIndex) {
        uint32_t swizzle = 0;
        const int32_t sv = chip->GetSystemValueSwizzleB(&swizzle, c);
        // The move is only made here and appended after the fetch. The fetch writes all four
        // channels of p, so an earlier move would be overwritten.
        overrideMove = e.Make(IrMovFloat, p, override->writeMask);
        IlTempEmitter::Reg(overrideMove, 1, sv, swizzle, kKindSystemInput);
      }
    }
  }
  if (fetch) {
    e.Put(fetch);
    // A geometry shader's fetches, in the order made, are the inputs its
    // vertex classification marks.
    if (cfg->stage == kStageGeometry) {
      c->EnsureArena(1);
      if (!cfg->inputInsts) cfg->inputInsts = ArenaVectorNew(c->arenas[1]);
      ArenaVectorPush(cfg->inputInsts, reinterpret_cast<Slot>(fetch));
    }
  }
  if (overrideMove) e.Put(overrideMove);
  *outRegister = result;
  *outType = kIlTypeTemporary;
}

}  // namespace orv::sc
