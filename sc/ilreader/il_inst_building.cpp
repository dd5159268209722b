/*
 * Creates IR instructions from IL opcode tokens and appends them to blocks, and holds the opcode
 * tables, hash keys and slot rules that translation steps look up. The usual path is
 * NewInstForILOpcode for a detached instruction, NewTemp for scratch registers, then AppendInst,
 * which flags first definitions, binds operands and records writers. The temporary counter and the
 * first-definition mask live in IlBuildState and are reset together, so BeginInstruction must run
 * before each IL instruction.
 */
#include "sc/ilreader/il_inst_building.h"

#include <array>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc {
namespace {

using enum IrOp;

constexpr uint32_t kIlControlIeee = 1u << 16;
constexpr uint32_t kIlControlFine = 1u << 23;
constexpr uint32_t kRegKindR = 0;

// IL opcodes whose IEEE form replaces the table's opcode under hardware
// denormal handling.
struct IeeeForm {
  uint32_t ilOpcode;
  uint32_t irOpcode;
};
constexpr std::array<IeeeForm, 6> kIeeeForms = {{
    {34, IrDot3IEEE},   // dp3
    {35, IrDot4IEEE},   // dp4
    {64, IrMulAddIEEE}, // mad
    {65, IrMaxDx10},    // max
    {68, IrMinDx10},    // min
    {73, IrMulIEEE},    // mul
}};
constexpr uint32_t kIlDsx = 37, kIlDsy = 38;
constexpr std::array<uint32_t, 3> kMulInt24 = {392, 393, 425};  // imad24, imul24, imul24_high

constexpr std::array<IlSampleRow, 21> kSampleRows = {{
    {138, 0x24, IrSampleG, IrSample_G_CA, IrSampleG_EXT},
    {201, 0x20, IrGetDX101LOD, IrGetDX101LOD, 0},
    {137, 0x422, IrFetchTextureMapBias, IrSample_B_CA, IrSample_B_EXT},
    {93, 0, IrFetchTextureMap, IrFetchTextureMap, 0},
    {136, 0x20, IrFetchTextureMap, IrFetchTextureMapCA, IrFetchTextureMapExt},
    {199, 0x4020, IrFetch4, IrFetch4CA, IrFetch4Ext},
    {320, 0x5020, IrGather4_O, IrGather4_O, IrGather4_O_EXT},
    {319, 0x4160, IrGather4_C, IrGather4_C, IrGather4_C_EXT},
    {321, 0x5160, IrGather4_C_O, IrGather4_C_O, IrGather4_C_O_EXT},
    {139, 0x620, IrSampleL, IrSample_L_CA, IrSample_L_EXT},
    {134, 0x2020, IrFetchLoad, IrFetchLoad, IrFetchLoadExt},
    {140, 0x160, IrSampleC, IrSampleC_CA, IrSampleC_EXT},
    {141, 0x160, IrSampleCLZ, IrSampleCLZCA, IrSampleCLZ_EXT},
    {292, 0x6e0, IrSampleCL, IrSampleCL_CA, IrSampleCL_EXT},
    {293, 0x164, IrSampleCG, IrSampleCG_CA, IrSampleCG_EXT},
    {294, 0x6e0, IrSampleCB, IrSampleCB_CA, IrSampleCB_EXT},
    {94, 0x802, IrFetchTextureMapBias, IrFetchTextureMapBias, 0},
    {95, 0x4, IrFetchTextureMapGradients, IrFetchTextureMapGradients, 0},
    {96, 0x9, IrFetchMultiSample, IrFetchMultiSample, 0},
    {97, 0x10, IrGetWeights, IrGetWeights, 0},
    {351, 0x2020, IrFetchLoadFptr, IrFetchLoadFptr, IrFetchLoadFptrExt},
}};

// Extended forms outside the sampling table and their plain forms.
constexpr std::array<std::array<uint32_t, 2>, 5> kExtendedFallback = {{
    {IrLdBufferExt, IrLdBuffer},
    {IrLdSrvBufferZelvanExt, IrLdSrvBufferZelvan},
    {IrLdSrvStructBufferZelvanExt, IrLdSrvStructBufferZelvan},
    {IrGetResourceEXT, IrGetResource},
    {IrGetBufferInfoExt, IrGetBufferInfo},
}};

[[noreturn]] void FailAt(CFG* cfg, int32_t status) {
  cfg->compiler->Fail(status, static_cast<uint32_t>(cfg->ilPosition));
}

}  // namespace

// The limit of 31 fits the 32-bit definedTemps mask, where temporary -31 uses bit 31; a higher
// limit would need a wider mask.
int32_t IlBuildState::NewTemp() {
  if (tempCounter <= -kMaxInstructionTemps) FailAt(cfg, kStatusInternal);
  return --tempCounter;
}

int32_t IlBuildState::NewLongLivedTemp() { return TakeFreshNumber(cfg->compiler); }

void IlBuildState::NoteRelativeArray(uint32_t array) {
  for (uint32_t a : relativeArrays)
    if (a == array) return;
  relativeArrays.push_back(array);
}

// The low 16 bits select the chip's table row and higher bits adjust the choice: with bit 16 set
// and hardware denormal handling on, mad (64) becomes IrMulAddIEEE.
IRInst* NewInstForILOpcode(CFG* cfg, uint32_t opcodeToken) {
  Compiler* c = cfg->compiler;
  const uint32_t il = opcodeToken & 0xFFFF;
  if (il >= kIlOpcodeRowCount) FailAt(cfg, kStatusInternal);
  for (uint32_t m : kMulInt24)
    if (il == m && !c->chip->HasMulInt24()) c->Fail(kStatusInternal, static_cast<uint32_t>(-1));
  uint32_t ir = IlModelRow(*c->chip, il).irOpcode;
  if ((opcodeToken & kIlControlIeee) && c->UseHwDenormHandling())
    for (const IeeeForm& f : kIeeeForms)
      if (f.ilOpcode == il) ir = f.irOpcode;
  // Checked after the IEEE override, so it covers an opcode from either table.
  if (ir >= kOpcodeTableSize) FailAt(cfg, kStatusInternal);
  IRInst* inst = NewIRInst(ir, c);
  if ((il == kIlDsx || il == kIlDsy) && (opcodeToken & kIlControlFine)) inst->OpWord(9) = 1;
  return inst;
}

void AppendInst(IlBuildState& state, IRInst* inst, Block* block) {
  CFG* cfg = state.cfg;
  // Code after a break or continue inside its block is never placed.
  if (block->IsBreak() || block->IsContinue()) return;
  // No chip model asks for the scaled coordinate copy; one that does would
  // get wrong code from a plain append.
  if (cfg->compiler->chip->NeedsMoveBeforeStore(reinterpret_cast<uintptr_t>(cfg), reinterpret_cast<uintptr_t>(inst)))
    FailAt(cfg, kStatusInternal);
  const IROperand& result = inst->ops[0];
  if (inst->resultCount > 0 && result.kind == kRegKindR && result.number < 0 &&
      result.number >= -kMaxInstructionTemps) {
    // Temporary -3 uses bit 3 (mask 0x8). The first instruction to write it within the IL
    // instruction gets the flag; later ones find the bit set.
    const uint32_t bit = 1u << static_cast<uint32_t>(-result.number);
    if (!(state.definedTemps & bit)) {
      inst->flags[0] |= kInstFirstTempDef;
      state.definedTemps |= bit;
    }
  }
  block->Append(inst);
  BindOperandRegisters(cfg, inst);
  if (state.trackWriters && inst->resultCount > 0 && result.kind == kRegKindR) state.NoteWriter(inst);
}

// Updates only the channels the instruction writes. The count stops at 2, enough to tell a sole
// writer from several: three writes to x leave `last` at the third and the count at 2.
void IlBuildState::NoteWriter(IRInst* inst) {
  ChannelWriters& w = writers[inst->ops[0].number];
  for (uint32_t c = 0; c < 4; ++c) {
    if (inst->GetWriteMaskByte(c) == kMaskKeep) continue;
    w.last[c] = inst;
    if (w.count[c] < 2) ++w.count[c];
  }
}

const IlSampleRow* FindSampleRow(uint32_t ilOpcode) {
  for (const IlSampleRow& row : kSampleRows)
    if (row.ilOpcode == ilOpcode) return &row;
  return nullptr;
}

// The range tests rely on the numeric order of the opcodes, so an opcode inserted inside one of
// these ranges would count as a compare sample.
bool IsCompareSample(uint32_t op) {
  // The depth-compare samples in plain, CA and extended forms.
  return op == IrSampleC || op == IrSampleCLZ || (op >= IrSampleCL && op <= IrSampleCB) ||
         (op >= IrSampleC_CA && op <= IrSampleCB_CA) || (op >= IrSampleC_EXT && op <= IrSampleCB_EXT);
}

// Keeps the compare and CA variants apart; the default covers plain IrSampleG and any opcode
// without its own case.
uint32_t SampleGradientToLodOpcode(uint32_t op) {
  switch (op) {
    case IrSampleCG: return IrSampleCL;
    case IrSample_G_CA: return IrSample_L_CA;
    case IrSampleCG_CA: return IrSampleCL_CA;
    default: return IrSampleL;
  }
}

uint32_t ExtendedSampleToPlainOpcode(uint32_t op) {
  // No table row lists IrSample_LZ_EXT, so it borrows the row of IrSample_L_EXT and yields
  // IrSampleL.
  if (op == IrSample_LZ_EXT) op = IrSample_L_EXT;
  // Rows without an extended form hold 0, so searching for 0 would match the first of them and
  // return an unrelated opcode.
  if (op == 0) return 0;
  for (const IlSampleRow& row : kSampleRows)
    if (row.extOpcode == op) return row.irOpcode;
  for (const auto& pair : kExtendedFallback)
    if (pair[0] == op) return pair[1];
  return 0;
}

// These powers of two have a low word of 0, so the high word is enough. For scale 3, 8 = 2^3 has
// the biased exponent 1023 + 3 = 0x402, which gives 0x40200000.
uint32_t DoubleShiftFactor(uint32_t scale) {
  constexpr std::array<uint32_t, 7> kHigh = {0, 0x40000000, 0x40100000, 0x40200000,
                                             0x3FE00000, 0x3FD00000, 0x3FC00000};
  return scale < kHigh.size() ? kHigh[scale] : 0;
}

// Clears bits 0-10 of `word` before filling them: word 0x5FFF, id 5 and global give 0x5800 | 5 |
// 0x400 = 0x5C05.
uint32_t SemaphoreKey(uint32_t word, uint32_t id, bool global) {
  return (word & ~0x7FFu) | (id & 0x3FFu) | (global ? 0x400u : 0u);
}

uint32_t SemaphoreKeyHash(Slot key) { return static_cast<uint32_t>(key) & 0x3FFu; }

// Both hashes lie in 0-1023, so the difference cannot overflow. Keys that differ only in the
// global bit compare equal.
int SemaphoreKeyCompare(Slot a, Slot b) {
  return static_cast<int>(SemaphoreKeyHash(a)) - static_cast<int>(SemaphoreKeyHash(b));
}

uint32_t FunctionTableHash(Slot key) { return static_cast<uint32_t>(key % 37u); }

// Plain operations use the id as the slot. Opcodes 231 and 232 and tokens with bit 31 set use
// slots 8-10 instead, and bit-31 tokens choose by bits 26-27: id 3 with kind 1 gives slot 9, while
// the id stays 3 or, when arena UAVs alias, becomes 8.
UavSlot ResolveUavSlot(CFG* cfg, uint32_t token) {
  UavSlot out;
  const uint32_t opcode = token & 0xFFFF;
  const bool extended = (token >> 31) != 0;
  const bool arena = extended || opcode == 231 || opcode == 232;
  out.id = token >> 16 & 0x3FF;
  if (!arena) {
    out.slot = out.id;
    return out;
  }
  if (cfg->compiler->IsOption(Option::ArenaUavsAlias)) out.id = 8;
  out.slot = 8;
  if (extended) {
    out.kind = token >> 26 & 3;
    out.slot = out.kind == 1 ? 9 : out.kind == 2 ? 10 : 8;
  }
  return out;
}

int32_t AddStageValue(CFG* cfg, StageValue which, int32_t value) {
  Compiler* c = cfg->compiler;
  if (HwLimits::RecordsOneProgram(c)) return value;
  const int32_t side = cfg->TestFlag(17) || cfg->TestFlag(20) || cfg->TestFlag(21) ? 2 : 0;
  int32_t add = 0;
  switch (which) {
    case StageValue::A: add = c->chip->GetStageValueA(c, side); break;
    case StageValue::B: add = c->chip->GetStageValueB(c, side); break;
    case StageValue::C: add = c->chip->GetStageValueC(c, side); break;
  }
  // Added as unsigned, since signed overflow is undefined in C++.
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(add));
}

}  // namespace orv::sc
