// Ondrel's reads of inputs whose vertex is chosen at run time: a geometry
// shader's vertex index selects one of the primitive's vertex offsets, kept
// in a scratch buffer; a hull shader's control point (vertex, attribute) is
// found from the thread's base, corrected by a driver offset when the
// vertex lies in another wave, and the attribute at 256 bytes a register.
#include <cstdint>
#include <iterator>

#include "analysis/il/il_tokens.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/ilreader/il_modifier_transfer.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_translate_steps.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

namespace {

using enum IrOp;

constexpr uint32_t kKindThreadIds = 34;
constexpr uint32_t kKindCb = 65;
constexpr uint32_t kIlTypeTemporary = 4;
// The driver's offset is kept in units of four vertices of 16 bytes.
constexpr int32_t kDriverOffsetBias = -4;
constexpr int32_t kDriverOffsetShift = 4;
// Threads of one wave share the bits above these.
constexpr int32_t kWaveShift = 6;
constexpr int32_t kAttributeShift = 8;

void SetInt(IRInst* inst, CFG* cfg, uint32_t i, int32_t v) { SetSourceLiteralInt(inst, cfg, i, v, v, v, v); }

// Vertices of the input primitive by its code: points, lines, triangles and
// the two forms with adjacency.
constexpr int32_t kVerticesByPrimitive[] = {1, 2, 3, 4, 6};

IRInst* Placed(IRInst* inst, Block* b, CFG* cfg) {
  b->Append(inst);
  BindOperandRegisters(cfg, inst);
  return inst;
}

}  // namespace

// Once per CFG the primitive's vertex offsets (the system inputs the
// hardware fills) stored in a scratch buffer kept in memory; every call
// reads the one at the IL address + `offset` into channel x of the
// destination. A primitive code outside 0-4 has no vertices to store: 13.
void Ondrel::EmitFetchSetup(CFG* cfg, Block* block, const uint32_t* ilOperand, int32_t, int32_t offset,
                            int32_t destNumber, int32_t destIlType, int32_t primitive) {
  Compiler* c = cfg ? cfg->compiler : compiler;
  if (!cfg || !block || !ilOperand || !cfg->entry) c->Fail(kStatusInternal, 0xffffffffu);
  if (!cfg->fetchSetupInst) {
    if (primitive < 0 || primitive >= static_cast<int32_t>(std::size(kVerticesByPrimitive)))
      FailTranslation(cfg);
    Block* body = cfg->entry->Successor(0);
    if (!body) c->Fail(kStatusInternal, 0xffffffffu);
    const int32_t count = kVerticesByPrimitive[primitive];
    const int32_t buffer = cfg->AllocScratchBuffer();
    if (buffer < 32) cfg->keptScratchBuffers |= 1u << buffer;
    *VectorSlotAt(cfg->scratchBufferSizes, static_cast<uint32_t>(buffer)) = static_cast<Slot>(count);
    for (int32_t i = 0; i < count; ++i) {
      IRInst* store = NewStepInst(c, IrScratchStore, buffer, kKindScratchBuffer, kWriteAll);
      uint32_t swizzle = kIdentitySwizzle;
      GetSwizzleForIndex(&swizzle, i, 0);
      ReadRegister(store, 1, GetChannelDefault(i, body), kKindThreadIds, swizzle);
      SetInt(store, cfg, 2, i);
      cfg->fetchSetupInst = Placed(store, body, cfg);
    }
  }
  const int32_t buffer = cfg->fetchSetupInst->ops[0].number;
  const uint32_t token = ilOperand[0];
  const uint32_t available = 1 + (token >> 22 & 1) + ((token >> 23 & 3) == 1 ? 1 : 0);
  const int32_t t = TakeFreshNumber(c);
  IRInst* add = NewStepInst(c, IrAddInt, t, kRegKindTemp, kWriteX);
  ReadRegister(add, 1, ILRegisterNumber(token, c), RegKindForILToken(c, ilOperand, available), kIdentitySwizzle);
  uint8_t identity[4] = {0, 1, 2, 3};
  ApplyILSourceModifiers(cfg, identity, ilOperand, 1, add);
  SetInt(add, cfg, 2, offset);
  Placed(add, block, cfg);
  IRInst* load =
      NewStepInst(c, IrScratchLoad, destNumber, RegKindForILType(c, static_cast<uint32_t>(destIlType)), kWriteX);
  ReadRegister(load, 1, buffer, kKindScratchBuffer, kIdentitySwizzle);
  ReadRegister(load, 2, t, kRegKindTemp, Replicate(0));
  Placed(load, block, cfg);
}

void Ondrel::EmitSystemValueInput(void* record, const uint32_t* il, int32_t* outRegister, int32_t* outIlType,
                                  Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!record || !il || !outRegister || !outIlType || !cfg) return;
  if (!il::IlHasDimension(*il)) FailTranslation(cfg);
  IlOperandPart parts[2];
  DecodeILOperand(il, parts);
  for (const IlOperandPart& part : parts) {
    const uint32_t mode = il::IlRelativeMode(*part.token);
    if (mode != il::kIlRelNone && mode != il::kIlRelAddress) FailTranslation(cfg);
  }
  const int32_t buffer = GetDriverCbId(c);
  const int32_t dword = GetDriverConst13(c);
  const int32_t k = GetDriverConst14(c);
  // Without the driver's buffer there is no offset to read.
  if (buffer < 0 || dword < 0 || k < 0 || k > 3) FailTranslation(cfg);
  int32_t number[2] = {};
  uint32_t kind[2] = {}, channel[2] = {};
  for (int p = 0; p < 2; ++p)
    if (il::IlRelativeMode(*parts[p].token) == il::kIlRelAddress &&
        !AddressChannel(c, parts[p], &number[p], &kind[p], &channel[p]))
      FailTranslation(cfg);

  DetachedSteps steps{c, *static_cast<DList*>(record)};
  const uint32_t x = Replicate(0);
  const bool relative[2] = {il::IlRelativeMode(*parts[0].token) == il::kIlRelAddress,
                            il::IlRelativeMode(*parts[1].token) == il::kIlRelAddress};

  // 1. c.x := the vertex index.
  const int32_t ct = TakeFreshNumber(c);
  if (relative[0]) {
    IRInst* first = steps.Step(parts[0].hasIndex ? IrAddInt : IrMovFloat, ct, kWriteX);
    ReadRegister(first, 1, number[0], kind[0], Replicate(channel[0]));
    if (parts[0].hasIndex) SetInt(first, cfg, 2, parts[0].index);
  } else {
    SetInt(steps.Step(IrMovFloat, ct, kWriteX), cfg, 1, parts[0].index);
  }
  // 2. d.k := (driver value - 4) << 4.
  const int32_t d = TakeFreshNumber(c);
  IRInst* load = steps.Step(IrCbLoad, d, kWriteAll);
  ReadRegister(load, 1, buffer, kKindCb, kIdentitySwizzle);
  SetInt(load, cfg, 2, dword);
  load->OpWord(kWordConstBuffer) = static_cast<uint32_t>(buffer);
  const uint32_t dk = Replicate(static_cast<uint32_t>(k));
  const uint32_t maskK = ~(0xFFu << (8 * static_cast<uint32_t>(k))) & 0x01010101u;
  IRInst* bias = steps.Step(IrAddInt, d, maskK);
  ReadRegister(bias, 1, d, kRegKindTemp, dk);
  SetInt(bias, cfg, 2, kDriverOffsetBias);
  IRInst* scale = steps.Step(IrLshlInt, d, maskK);
  ReadRegister(scale, 1, d, kRegKindTemp, dk);
  SetInt(scale, cfg, 2, kDriverOffsetShift);
  // 3. c.x += the thread's base.
  uint32_t baseSwizzle = kIdentitySwizzle;
  GetSwizzleForIndex(&baseSwizzle, 0, 0);
  const int32_t baseRegister = GetChannelDefault(0, cfg->entry);
  IRInst* base = steps.Step(IrAddInt, ct, kWriteX);
  ReadRegister(base, 1, ct, kRegKindTemp, x);
  ReadRegister(base, 2, baseRegister, kKindThreadIds, baseSwizzle);
  // 4. Another wave's vertex: c + d.
  const int32_t x1 = TakeFreshNumber(c);
  IRInst* ownWave = steps.Step(IrLshrInt, x1, kWriteX);
  ReadRegister(ownWave, 1, baseRegister, kKindThreadIds, baseSwizzle);
  SetInt(ownWave, cfg, 2, kWaveShift);
  const int32_t x2 = TakeFreshNumber(c);
  IRInst* vertexWave = steps.Step(IrLshrInt, x2, kWriteX);
  ReadRegister(vertexWave, 1, ct, kRegKindTemp, x);
  SetInt(vertexWave, cfg, 2, kWaveShift);
  const int32_t e = TakeFreshNumber(c);
  IRInst* same = steps.Step(IrSetEInt, e, kWriteX);
  ReadRegister(same, 1, x1, kRegKindTemp, x);
  ReadRegister(same, 2, x2, kRegKindTemp, x);
  const int32_t w = TakeFreshNumber(c);
  IRInst* shifted = steps.Step(IrAddInt, w, kWriteX);
  ReadRegister(shifted, 1, ct, kRegKindTemp, x);
  ReadRegister(shifted, 2, d, kRegKindTemp, dk);
  IRInst* pick = steps.Step(IrCndEInt, ct, kWriteX);
  ReadRegister(pick, 1, e, kRegKindTemp, x);
  ReadRegister(pick, 2, w, kRegKindTemp, x);
  ReadRegister(pick, 3, ct, kRegKindTemp, x);
  // 5. o.x := the attribute << 8.
  const int32_t o = TakeFreshNumber(c);
  if (relative[1]) {
    uint32_t from = Replicate(channel[1]);
    int32_t fromNumber = number[1];
    uint32_t fromKind = kind[1];
    if (parts[1].hasIndex) {
      const uint32_t maskCh = ~(0xFFu << (8 * channel[1])) & 0x01010101u;
      IRInst* add = steps.Step(IrAddInt, o, maskCh);
      ReadRegister(add, 1, number[1], kind[1], from);
      SetInt(add, cfg, 2, parts[1].index);
      fromNumber = o;
      fromKind = kRegKindTemp;
    }
    IRInst* shl = steps.Step(IrLshlInt, o, kWriteX);
    ReadRegister(shl, 1, fromNumber, fromKind, from);
    SetInt(shl, cfg, 2, kAttributeShift);
  } else {
    SetInt(steps.Step(IrMovFloat, o, kWriteX), cfg, 1,
           static_cast<int32_t>(static_cast<uint32_t>(parts[1].index) << kAttributeShift));
  }
  // 6., 7. The fetch at c + o.
  IRInst* sum = steps.Step(IrAddInt, ct, kWriteX);
  ReadRegister(sum, 1, ct, kRegKindTemp, x);
  ReadRegister(sum, 2, o, kRegKindTemp, x);
  const int32_t u = TakeFreshNumber(c);
  IRInst* fetch = steps.Step(IrFetchVertex, u, kWriteAll);
  ReadRegister(fetch, 1, ct, kRegKindTemp, x);
  *outRegister = u;
  *outIlType = static_cast<int32_t>(kIlTypeTemporary);
}

}  // namespace orv::sc
