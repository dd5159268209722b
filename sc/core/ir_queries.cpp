/*
 * Answers questions about single IR instructions for the shader compiler and makes small edits to
 * them. The predicates combine opcode ranges, flag bytes of the opcode info and register kinds,
 * and the simpler ones feed the broader ones, so a changed kind list or flag mask reaches callers
 * further down. The setters pack words inside the instruction that the getters unpack again, so
 * both sides must agree on word index and bit layout. Later parts follow source links between
 * instructions, to prove that a value fits in a number of bits or to look through moves and
 * earlier writes. Target-dependent answers come from the chip and CFG held by the compiler.
 */
#include "sc/core/ir_queries.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

// Null maps to opcode 0, so the opcode tests built on this can take a null instruction without
// dereferencing it.
uint32_t Op(const IRInst* inst) { return inst ? inst->Opcode() : 0; }
// Both ends are included. The range tests below depend on the numeric order of the opcodes, so an
// opcode inserted between two endpoints joins the group silently.
bool InRange(uint32_t op, uint32_t a, uint32_t b) { return op >= a && op <= b; }

// Shared by the result test and the dependency test further down. WritesMemory keeps its own list,
// which also has kinds 79 and 80 and treats kind 91 separately, so a new kind has to be considered
// in both places.
bool IsMemoryKind(uint32_t kind) {
  return kind == 49 || kind == 63 || kind == 90 || kind == 91 || kind == 96 || kind == 121;
}

bool IsMove(const IRInst* inst) { return inst && inst->info && (inst->info->FlagByte(19) & 0x20); }

}  // namespace

bool IsResourceLoadExt(const IRInst* inst) { return inst && IsResourceLoadExt(inst->info); }

// Reads inst->info directly, so inst itself must not be null; a null info answers false.
bool IsNeverRemoved(const IRInst* inst) {
  constexpr uint8_t kNeverRemovedBits = 0x18;
  return inst->info && (inst->info->FlagByte(17) & kNeverRemovedBits) != 0;
}

// The conditional selects are not one contiguous block of opcodes, hence three more ranges and a
// single opcode besides the float range.
bool IsCnd(const IRInst* inst) {
  const uint32_t op = Op(inst);
  return InRange(op, IrOp::IrCndEFloat, IrOp::IrCndGTFloat) || op == IrOp::IrCnd05 ||
         InRange(op, IrOp::IrCndE1, IrOp::IrCndGT1) || InRange(op, IrOp::IrCndEInt, IrOp::IrCndGEInt) ||
         InRange(op, IrOp::IrCndE, IrOp::IrCndGE);
}
bool IsIntCompare(const IRInst* inst) {
  const uint32_t op = Op(inst);
  return InRange(op, IrOp::IrSetE_Dx10, IrOp::IrSetNE_Dx10) || InRange(op, IrOp::IrSetEInt, IrOp::IrSetNEInt);
}
bool IsFloatCompare(const IRInst* inst) {
  const uint32_t op = Op(inst);
  return InRange(op, IrOp::IrSetEFloat, IrOp::IrSetNEFloat) || InRange(op, IrOp::IrSetE, IrOp::IrSetNE);
}
bool IsAdd(const IRInst* inst) {
  const uint32_t op = Op(inst);
  return op == IrOp::IrAddFloat || op == IrOp::IrAdd || op == IrOp::IrAddInt;
}
bool IsGdsAllocOrConsume(const IRInst* inst) {
  const uint32_t op = Op(inst);
  return op == IrOp::IrGdsAlloc || op == IrOp::IrGdsConsume;
}
bool IsSampleCL(const IRInst* inst) {
  const uint32_t op = Op(inst);
  return op == IrOp::IrSampleCL || op == IrOp::IrSampleCL_CA || op == IrOp::IrSampleCL_EXT;
}
namespace {

constexpr uint32_t kChipFlagExplicitLodGradients = 0x800000;
constexpr uint32_t kExplicitLodSamples[] = {IrOp::IrFetchTextureLOD, IrOp::IrSampleL,     IrOp::IrSampleCL,
                                            IrOp::IrSample_L_CA,     IrOp::IrSampleCL_CA, IrOp::IrSample_L_EXT,
                                            IrOp::IrSampleCL_EXT};

}  // namespace

// Three independent reasons lead to true: the opcode property, the IrSetCFIndex opcode, or a
// sample with explicit level of detail on a chip whose flag word has the matching bit. Without a
// chip the third reason cannot apply, and the answer is false.
bool UsesQuadGradients(const IRInst* inst, const HwLimits* chip) {
  if (!inst) return false;
  if (inst->info && inst->info->Has(OpWordProp::UsesImplicitDerivatives)) return true;
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrSetCFIndex) return true;
  if (!chip || !(chip->flagWord & kChipFlagExplicitLodGradients)) return false;
  return std::find(std::begin(kExplicitLodSamples), std::end(kExplicitLodSamples), op) != std::end(kExplicitLodSamples);
}

bool IsMemInitCK(const IRInst* inst) { return Op(inst) == IrOp::IrMemInit && ResultKind(inst) == 75; }

// Maps a sample opcode to its level-zero form. An opcode that is not in the table, IrSampleL among
// them, falls through to plain IrSampleLZ, so the caller must pass only opcodes for which that
// replacement makes sense.
uint32_t SampleLzOpcode(uint32_t opcode) {
  struct Row {
    IrOp from, to;
  };
  static constexpr Row kLevelZero[] = {{IrOp::IrSampleCL, IrOp::IrSampleCLZ},
                                       {IrOp::IrSample_L_CA, IrOp::IrSample_LZ_CA},
                                       {IrOp::IrSampleCL_CA, IrOp::IrSampleCLZCA},
                                       {IrOp::IrSample_L_EXT, IrOp::IrSample_LZ_EXT},
                                       {IrOp::IrSampleCL_EXT, IrOp::IrSampleCLZ_EXT}};
  for (const Row& row : kLevelZero)
    if (row.from == opcode) return row.to;
  return IrOp::IrSampleLZ;
}

// A missing capability row gives -1 here but 0 in OpcodeCapWord4, so the two results need
// different tests for absence.
int32_t OpcodeCapWord3(const Compiler* compiler, uint32_t opcode) {
  const OpcodeCapRow* row = OpcodeCapRowOf(compiler, opcode);
  return row ? static_cast<int32_t>(row->words[3]) : -1;
}
int32_t OpcodeCapWord4(const Compiler* compiler, uint32_t opcode) {
  const OpcodeCapRow* row = OpcodeCapRowOf(compiler, opcode);
  return row ? static_cast<int32_t>(row->words[4]) : 0;
}
bool InstCapBit2Gated(const Compiler* compiler, const IRInst* inst) {
  return compiler && compiler->chip && (compiler->chip->flagWord & kChipFlagOpcodeCapBit2) &&
         InstCapBit2(compiler, inst);
}
bool InstCapBit1Not7(const Compiler* compiler, const IRInst* inst) {
  return OpcodeCapBit(compiler, Op(inst), 1) && !OpcodeCapBit(compiler, Op(inst), 7);
}

// Class codes pass through unchanged except 0 and 15. Both of those become 1 when capability bit 2
// is set and 0 otherwise, but code 15 first checks bit 0 of flag byte 16, which gives 9 whatever
// the capability bit says.
int32_t GetClassCode(const Compiler* compiler, const IRInst* inst) {
  if (!inst || !inst->info) return 0;
  const int32_t code = inst->info->classCode;
  const bool bit2 = InstCapBit2(compiler, inst);
  if (code == 0) return bit2 ? 1 : 0;
  if (code == 15) {
    if (inst->info->FlagByte(16) & 1) return 9;
    return bit2 ? 1 : 0;
  }
  return code;
}

// Operand 0 is the result and sources start at 1. For a source linked to a defining instruction,
// the kind of that definition's result takes precedence over the kind stored in the operand, which
// is read only when there is no link.
uint32_t OperandKind(const IRInst* inst, uint32_t i) {
  if (!inst) return kRegKindUnset;
  if (i > 0) {
    if (const IRInst* def = inst->GetSourceInst(i)) return def->ops[0].kind;
  }
  const IROperand* op = inst->GetOperand(i);
  return op ? op->kind : kRegKindUnset;
}

// Four conditions must hold together: a result exists, neither of two instruction flags is set,
// the opcode info does not exclude it, and the register kind has flag bit 0. IsPureCopyable and
// HasPartialWrite build on this test.
bool HasPlainRegisterResult(const IRInst* inst) {
  if (!inst || inst->resultCount == 0) return false;
  if (inst->flags[0] & (0x2u | 0x20000000u)) return false;
  if (inst->info && (inst->info->FlagByte(20) & 1)) return false;
  return (RegKindFlags(ResultKind(inst)) & 1) != 0;
}

// Kind 82 counts for every opcode, while kind 95 counts only when the instruction is a move. With
// kind 95 on a move, WritesSBI is true as well, so the two answers are not exclusive.
bool WritesSR(const IRInst* inst) {
  const uint32_t kind = ResultKind(inst);
  return kind == 82 || (kind == 95 && IsMove(inst));
}
bool WritesSBI(const IRInst* inst) { return IsMove(inst) && ResultKind(inst) == 95; }

// One channel with mask byte 2 or 3 is enough. Instructions whose result is neither a plain
// register nor accepted by WritesSR are rejected before the mask is looked at.
bool HasPartialWrite(const IRInst* inst) {
  if (!HasPlainRegisterResult(inst) && !WritesSR(inst)) return false;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint8_t b = inst->GetWriteMaskByte(c);
    if (b == 2 || b == 3) return true;
  }
  return false;
}

bool IsOperandKindSROrSBI(const IRInst* inst, uint32_t i) {
  const uint32_t kind = OperandKind(inst, i);
  return kind == 82 || kind == 95;
}

// Kind 91 is a memory write except for the two GDS alloc and consume opcodes. IsMemoryKindResult
// makes no such exception and does not check the result count, so the two functions are not
// interchangeable.
bool WritesMemory(const IRInst* inst) {
  if (!inst || inst->resultCount == 0) return false;
  const uint32_t kind = ResultKind(inst);
  if (kind == 91) return !IsGdsAllocOrConsume(inst);
  return kind == 49 || kind == 63 || kind == 79 || kind == 80 || kind == 90 || kind == 96 || kind == 121;
}

bool IsMemoryKindResult(const IRInst* inst) { return inst && IsMemoryKind(ResultKind(inst)); }

bool IsConstDef(const IRInst* inst) {
  return inst && inst->info && (inst->info->FlagByte(18) & 0x8) && ResultKind(inst) != 64;
}
// Bit c of knownBits tells whether channel c holds a known constant. Test this before trusting
// GetConstComponent, which returns the raw word without looking at the bit.
bool HasConstComponent(const IRInst* inst, uint32_t c) {
  return c < 4 && IsConstDef(inst) && ((inst->knownBits >> c) & 1);
}
bool HasSideLinks(const IRInst* inst) {
  return inst && (inst->clamp || inst->outputShift || inst->sideLinks[0] || inst->sideLinks[1]);
}
// Sources beyond the opcode's fixed count are extra, but a trailing predicate source does not
// count as one. With 2 fixed sources and the predicate flag set, a sourceCount of 3 gives false
// and 4 gives true.
bool HasExtraSource(const IRInst* inst) {
  if (!inst) return false;
  const int32_t predicate = (inst->flags[0] & kInstPredicateLast) ? 1 : 0;
  return inst->sourceCount > inst->NumSources() + predicate;
}

// Index 0 asks about the result, so an instruction without results answers 0 before its operand is
// examined.
uint32_t GetSourceKindClass(const IRInst* inst, uint32_t i) {
  if (!inst || (i == 0 && inst->resultCount == 0)) return 0;
  return RegKindExtra(OperandKind(inst, i));
}

// Flag 0x400 is tested first and wins when a kind carries both flags. Kinds with neither flag come
// back unchanged.
uint32_t RegKindCanonicalInput(uint32_t kind) {
  const uint32_t flags = RegKindFlags(kind);
  if (flags & 0x400) return 25;
  if (flags & 0x800) return 24;
  return kind;
}
bool RegClassIs1(uint32_t code) { return (code & 0xf) == 1; }
bool RegClassIs2(uint32_t code) { return (code & 0xf) == 2; }
// The low four bits of 1536 are zero, so the masked test cannot match it and it needs its own
// comparison against the full code.
bool RegClassIs2Or1536(uint32_t code) { return (code & 0xf) == 2 || code == 1536; }

// The operand position depends on the opcode: IrGDSWrite has this source at 2, other opcodes at 3.
// GetAddrSourceInst makes a similar choice, but there IrLDSWrite shares the earlier position with
// IrGDSWrite.
IRInst* GetChainSourceInst(const IRInst* inst) {
  if (!inst) return nullptr;
  return inst->GetSourceInst(Op(inst) == IrOp::IrGDSWrite ? 2 : 3);
}
IRInst* GetAddrSourceInst(const IRInst* inst) {
  if (!inst) return nullptr;
  const uint32_t op = Op(inst);
  return inst->GetSourceInst((op == IrOp::IrLDSWrite || op == IrOp::IrGDSWrite) ? 1 : 2);
}
namespace {
// Either flag exchanges sources 1 and 2. GetSwappableSourceA and GetSwappableSourceB both ask
// here, so together they return each of the two sources once.
bool SwapsFirst(const IRInst* inst) {
  return inst->info && ((inst->info->FlagByte(21) & 0x80) || (inst->info->FlagByte(23) & 0x2));
}
}  // namespace
IRInst* GetSwappableSourceA(const IRInst* inst) {
  return inst ? inst->GetSourceInst(SwapsFirst(inst) ? 2 : 1) : nullptr;
}
IRInst* GetSwappableSourceB(const IRInst* inst) {
  return inst ? inst->GetSourceInst(SwapsFirst(inst) ? 1 : 2) : nullptr;
}

// Packs a into bits 16 to 23 and b into the low 16 bits, which also clears the top byte that
// GetComponentTag reads. Channels 0 to 3 live in operation words 9 to 12, and a larger c is
// ignored.
void SetComponentInfo(IRInst* inst, uint32_t c, uint32_t a, uint32_t b) {
  if (c < 4) inst->OpWord(9 + c) = ((a & 0xff) << 16) | (b & 0xffff);
}
// Unlike SetComponentInfo, the first value here goes into the tag byte and the second into the
// kind byte. For example a = 1, b = 5, v = 0x20 stores 0x01050020, which the getters below read
// back as tag 1, kind 5 and value 0x20.
void SetComponentInfo4(IRInst* inst, uint32_t c, uint32_t a, uint32_t b, uint32_t v) {
  if (c < 4) inst->OpWord(9 + c) = (a << 24) | ((b << 16) & 0xff0000) | (v & 0xffff);
}
uint32_t GetComponentValue16(const IRInst* inst, uint32_t c) { return c < 4 ? inst->OpWord(9 + c) & 0xffff : 0; }
uint32_t GetComponentKind(const IRInst* inst, uint32_t c) { return c < 4 ? (inst->OpWord(9 + c) >> 16) & 0xff : 0; }
uint32_t GetComponentTag(const IRInst* inst, uint32_t c) { return c < 4 ? inst->OpWord(9 + c) >> 24 : 0; }
// Builds one selector byte per channel, channel 0 lowest: tag 1 becomes 5, tag 2 becomes 6 and
// other tags become 4. Tags 1, 2, 0, 0 give 0x04040605.
uint32_t ComponentTagSwizzle(const IRInst* inst) {
  uint32_t swizzle = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t tag = GetComponentTag(inst, c);
    const uint32_t selector = tag == 1 ? 5 : tag == 2 ? 6 : 4;
    swizzle |= selector << (8 * c);
  }
  return swizzle;
}
namespace {
bool IsUavFamily(const IRInst* inst) { return (inst->info->FlagByte(20) & 0xe0) != 0; }
}  // namespace

// Bit 0 of flag byte 16 decides which validity byte applies, the texture one or the fetch one.
// SetTypeWord uses the same bit when it clears validity, so the two must change together.
bool HasResourceId(const IRInst* inst) {
  if (!inst || !inst->info) return false;
  return (inst->info->FlagByte(16) & 0x1) ? inst->TextureValidByte() != 0 : inst->FetchValidByte() != 0;
}

// Returns -1 when there is no id. For the UAV family the id is the low 16 bits, sign-extended, so
// a stored 0xffff also reads as -1, and the validity byte is not consulted. Other instructions
// need bit 0 or bit 3 of flag byte 16 and a set validity byte.
int32_t GetResourceId(const IRInst* inst) {
  if (!inst || !inst->info) return -1;
  if (IsUavFamily(inst)) return static_cast<int16_t>(inst->OpWord(kWordTextureResource) & 0xffffu);
  const uint8_t b16 = inst->info->FlagByte(16);
  if ((b16 & 0x9) == 0 || !HasResourceId(inst)) return -1;
  return static_cast<int32_t>(inst->OpWord((b16 & 0x1) ? kWordTextureResource : kWordFetchResource));
}

int32_t GetResourceType(const IRInst* inst, const Compiler* compiler) {
  if (!inst || !inst->info) return 0;
  // The extended forms carry their resource type themselves.
  if (IsSampleExt(inst->info) || IsResourceLoadExt(inst->info)) {
    return static_cast<int32_t>(inst->OpWord(kWordFetchResource));
  }
  const CFG* cfg = compiler ? compiler->cfg : nullptr;
  if (!cfg) return 0;
  // Without a resource id the first component word names the (sampler) entry.
  const int32_t id =
      HasResourceId(inst) ? GetResourceId(inst) : static_cast<int32_t>(inst->OpWord(kWordTextureResource));
  const CfgResourceRecord* record = cfg->ResourceRecord(id);
  return record ? record->type : 0;
}

// Stores the word and then clears the validity byte, so HasResourceId answers false and
// GetResourceType uses this word directly as the record index. Leaving the byte set would make the
// word pass for a real resource id.
void SetTypeWord(IRInst* inst, uint32_t v) {
  inst->OpWord(kWordTextureResource) = v;
  if (inst->info && (inst->info->FlagByte(16) & 0x1)) inst->SetTextureValidByte(0);
  else inst->SetFetchValidByte(0);
}

// Falls back in steps: the instruction's own word for the result, then the word of the defining
// instruction, and for an unlinked source the number of the register's indexed base, or 0 if it
// has none.
uint32_t GetOperandRegInfoWord(const IRInst* inst, uint32_t i) {
  if (!inst) return 0;
  if (i == 0) return inst->regInfoWord;
  if (const IRInst* def = inst->GetSourceInst(i)) return def->regInfoWord;
  return RegisterInfoWord(inst->GetOperandReg(i));
}

uint32_t RegisterInfoWord(const VRegInfo* reg) {
  const VRegInfo* base = reg ? reg->IndexedBase() : nullptr;
  return base ? static_cast<uint32_t>(base->Number()) : 0;
}

namespace {
// Selects the word that holds the auxiliary value. The setter and the getter both go through this
// choice, which keeps them on the same word; changing info between a write and a read could make
// them disagree.
bool AuxInFormatWord(const IRInst* inst) {
  return !inst->info || (inst->info->FlagByte(16) & 0x1) || !(inst->info->FlagByte(20) & 0x20);
}
}  // namespace

void SetAuxValue(IRInst* inst, uint32_t v) { inst->OpWord(AuxInFormatWord(inst) ? kWordAux : kWordDescriptor) = v; }

uint32_t GetAuxValue(const IRInst* inst) {
  return inst->OpWord(AuxInFormatWord(inst) ? kWordAux : kWordDescriptor);
}

// Formats 23 to 26 qualify outright and 27 depends on a chip feature. Format 41 is decided per
// channel: a nonzero tag with a kind outside the plain list is enough. Tag 1 with kind 30
// qualifies, while tag 1 with kind 18, or tag 0 with any kind, does not.
bool HasSpecialFormat(const IRInst* inst, const Compiler* compiler) {
  if (!inst || !inst->info || !(inst->info->FlagByte(18) & 0x10)) return false;
  const uint32_t kind = inst->OpWord(kWordFormat);
  if (kind >= 23 && kind <= 26) return true;
  if (kind == 27) return compiler && compiler->chip && compiler->chip->HasFeatureO();
  if (kind != 41) return false;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t k = GetComponentKind(inst, c);
    const bool plain = k == 0 || k == 5 || k == 9 || (k >= 17 && k <= 21) || k == 26;
    if (GetComponentTag(inst, c) != 0 && !plain) return true;
  }
  return false;
}

SamplerDescriptor* NewSamplerDescriptor(Compiler* compiler) {
  static constexpr uint16_t kDefaults[10] = {3, 3, 3, 7, 7, 3, 3, 1, 0, 1};
  // The arena must exist before arenas[1] is used below. The descriptor is allocated from that
  // arena, so its lifetime is tied to the arena and callers do not delete it.
  compiler->EnsureArena(1);
  auto* d = static_cast<SamplerDescriptor*>(ArenaNew(compiler->arenas[1], sizeof(SamplerDescriptor)));
  *d = SamplerDescriptor{};
  for (uint32_t k = 0; k < 10; ++k) d->fields[k] = kDefaults[k];
  return d;
}

// Does nothing when the instruction has no sampler descriptor. Negative values are kept as 16-bit
// two's complement: -1.0 becomes -16 and is stored as 0xfff0.
void SetSamplerFixedA(IRInst* inst, float x) {
  if (inst->sampler) inst->sampler->fields[kSamplerFixedFieldA] = static_cast<uint16_t>(FloatToFixed(x, 3, 4));
}
void SetSamplerFixedB(IRInst* inst, float x) {
  if (inst->sampler) inst->sampler->fields[kSamplerFixedFieldB] = static_cast<uint16_t>(FloatToFixed(x, 3, 4));
}

uint32_t GetConstComponent(const IRInst* inst, uint32_t c) { return c < 4 ? inst->OpWord(14 + 2 * c) : 0; }
// Each channel uses a pair of words, type then value, so channel 2 occupies words 17 and 18.
// Setting the known bit is part of the write, because HasConstComponent reports the channel as
// unknown without it.
void SetConstComponent(IRInst* inst, uint32_t c, uint32_t type, uint32_t value) {
  if (c >= 4) return;
  inst->OpWord(13 + 2 * c) = type;
  inst->OpWord(14 + 2 * c) = value;
  inst->knownBits = static_cast<uint8_t>(inst->knownBits | (1u << c));
}

// Makes source i read the constant identified by kind and number. If each channel the operand
// reads is a known constant, the values are embedded as a literal; otherwise the operand is linked
// to the defining instruction. Operand 0 is the result and is refused, as is a call without a CFG
// or register table.
void SetupCbLoadOperand(IRInst* inst, uint32_t i, uint32_t kind, int32_t number, Compiler* compiler) {
  CFG* cfg = compiler ? compiler->cfg : nullptr;
  if (!inst || i == 0 || !cfg || !cfg->regTable) return;
  IRInst* def = FindOrCreateConstDef(cfg->regTable, kind, number);
  if (!def) return;
  // The operand may not exist yet, so it is grown before its swizzle is read. That swizzle decides
  // which constant channels are needed below.
  const uint32_t swizzle = inst->GrowOperand(i, compiler)->swizzle;
  if (IsConstDef(def)) {
    TypedValue values[4];
    int32_t first = -1;
    bool known = true;
    for (uint32_t c = 0; c < 4 && known; ++c) {
      const uint32_t sel = (swizzle >> (8 * c)) & 0xff;
      if (sel == kSelectorUnused) continue;
      // One read channel that is not a known constant, or a selector outside 0 to 3, rules out the
      // literal form for the whole operand.
      known = sel < 4 && ((def->knownBits >> sel) & 1u);
      if (!known) break;
      values[c] = TypedValue{def->OpWord(13 + 2 * sel), GetConstComponent(def, sel)};
      if (first < 0) first = static_cast<int32_t>(c);
    }
    // When the swizzle reads no channel at all, first stays -1 and there is no value to repeat, so
    // the operand is linked instead. With channels 0 and 2 read and 1 and 3 unused, values[0] is
    // copied into positions 1 and 3.
    if (known && first >= 0) {
      // Unread positions repeat a read value so that they add no literal channel.
      for (uint32_t c = 0; c < 4; ++c)
        if (((swizzle >> (8 * c)) & 0xff) == kSelectorUnused) values[c] = values[first];
      SetSourceLiteral(inst, cfg, i, values);
      return;
    }
  }
  inst->LinkOperandTo(i, def, cfg);
}

void KnownValueUnknown(uint32_t* word) { *word = kUnknownValue; }
// Stores the bit pattern of the float rather than a converted integer, so 1.0 is recorded as
// 0x3f800000.
void KnownValueSetAllF(KnownValueRecord* v, float x) { KnownValueSetAllI(v, std::bit_cast<uint32_t>(x)); }
void KnownValueSetAllI(KnownValueRecord* v, uint32_t a) {
  for (uint32_t c = 0; c < 4; ++c) {
    v->values[c] = a;
    // Clears only bit 0 of each flag byte and leaves the other bits as they were.
    v->flags[c] = static_cast<uint8_t>(v->flags[c] & ~1u);
  }
}
void KnownValueSetAllZero(KnownValueRecord* v) { KnownValueSetAllI(v, 0); }

// Clamps x, scales it by two to the power of fractionBits and drops the remainder toward zero.
// With 3 integer and 4 fraction bits the limits are -4 and 3.875: 1.5 gives 24, 10 gives 62 and
// -10 gives -64.
int32_t FloatToFixed(float x, int intBits, int fractionBits) {
  const float hi = std::ldexp(1.0f, intBits - 1) - std::ldexp(1.0f, -(fractionBits - 1));
  const float lo = -std::ldexp(1.0f, intBits - 1);
  // A NaN clamps to the low end rather than reaching an undefined conversion.
  if (!(x >= lo)) x = lo;
  if (x > hi) x = hi;
  return static_cast<int32_t>(x * std::ldexp(1.0f, fractionBits));
}

}  // namespace orv::sc

namespace orv::sc {

namespace {

bool IsProjection(const IRInst* inst) { return inst && inst->info && (inst->info->FlagByte(19) & 0x80); }

// For an instruction that is not a projection the result is all ones, which equals none of the
// kinds the callers compare against, so they need no separate check.
uint32_t ProjectedSourceKind(const IRInst* inst) { return IsProjection(inst) ? OperandKind(inst, 1) : 0xffffffffu; }

bool IsWriterOfMemory(const IRInst* def) { return def && IsMemoryKind(ResultKind(def)); }

}  // namespace

bool IsSrc1OliOrOri(const IRInst* inst) {
  const uint32_t kind = ProjectedSourceKind(inst);
  return kind == 47 || kind == 76;
}
bool IsSrc1Lds(const IRInst* inst) { return ProjectedSourceKind(inst) == 90; }
bool IsSrc1Gds(const IRInst* inst) { return ProjectedSourceKind(inst) == 91; }

bool WritesIndexReg(const IRInst* inst) {
  if (!IsProjection(inst)) return false;
  const uint32_t kind = ResultKind(inst);
  return kind == 43 || kind == 62 || kind == 76 || kind == 94 || kind == 95;
}
bool WritesConstCacheReg(const IRInst* inst) {
  if (!IsProjection(inst)) return false;
  const uint32_t kind = ResultKind(inst);
  return kind == 73 || kind == 74;
}
bool WritesRbuf(const IRInst* inst) { return IsProjection(inst) && ResultKind(inst) == 97; }

bool HasMemoryDependency(const IRInst* inst) {
  if (!inst || !inst->info) return false;
  const uint32_t op = Op(inst);
  // This test must stay ahead of the flag tests, since a store that also carries one of those
  // flags would otherwise be reported as dependent.
  if (op == IrOp::IrUavStore) return false;
  if ((inst->info->FlagByte(20) & 0x20) || (inst->info->FlagByte(16) & 0x8) || op == IrOp::IrCbLoad) return true;
  // Finds the last source that is not the predicate. It counts only if it lies beyond the fixed
  // sources: with sourceCount 4, the predicate flag set and 2 fixed sources, last is 3 and source
  // 3 is checked for a memory kind.
  int32_t last = inst->sourceCount - ((inst->flags[0] & kInstPredicateLast) ? 1 : 0);
  const int32_t fixed = inst->NumSources();
  if (last <= fixed || last < 1) return false;
  return IsWriterOfMemory(inst->GetSourceInst(static_cast<uint32_t>(last)));
}

// Returns the 1-based index of the first fixed source defined with kind 102. Since operand 0 is
// the result, 0 is free to mean that none was found.
uint32_t FindLdsQueueSource(const IRInst* inst) {
  if (!inst) return 0;
  const int32_t fixed = inst->NumSources();
  for (int32_t i = 1; i <= fixed; ++i) {
    const IRInst* def = inst->GetSourceInst(static_cast<uint32_t>(i));
    if (def && ResultKind(def) == 102) return static_cast<uint32_t>(i);
  }
  return 0;
}

bool SourceHasClass(const IRInst* inst, uint32_t i) { return GetSourceKindClass(inst, i) != 0; }

// The loop runs to sourceCount rather than to the fixed count, so a modifier or a nonzero kind
// class on an extra or predicate source also disqualifies the instruction.
bool IsPureCopyable(const IRInst* inst) {
  if (!inst || HasSideLinks(inst) || !HasPlainRegisterResult(inst)) return false;
  for (int32_t i = 1; i <= inst->sourceCount; ++i) {
    if (inst->HasOperandModifier(static_cast<uint32_t>(i)) || SourceHasClass(inst, static_cast<uint32_t>(i)))
      return false;
  }
  return true;
}

bool IsSimpleMove(const IRInst* inst) {
  if (!IsMove(inst) || !IsPureCopyable(inst) || (inst->flags[0] & 0x2)) return false;
  const uint32_t result = ResultKind(inst), source = OperandKind(inst, 1);
  return result != 82 && result != 95 && source != 82 && source != 95;
}

// Looks for a source that reads the same register number as the result, with kinds 82 and 95
// treated alike. A linked source returns its defining instruction. An unlinked operand naming that
// register returns inst itself, so callers must tell that case apart from a real earlier writer.
IRInst* FindEqualSRWriter(IRInst* inst) {
  const uint32_t kind = ResultKind(inst);
  if ((kind != 82 && kind != 95) || IsSimpleMove(inst)) return nullptr;
  for (int32_t i = 1; i <= inst->sourceCount; ++i) {
    const auto n = static_cast<uint32_t>(i);
    if (IRInst* def = inst->GetSourceInst(n)) {
      const uint32_t k = ResultKind(def);
      if ((k == 82 || k == 95) && def->ops[0].number == inst->ops[0].number) return def;
      continue;
    }
    const IROperand* op = inst->GetOperand(n);
    if (op && (op->kind == 82 || op->kind == 95) && op->number == inst->ops[0].number) return inst;
  }
  return nullptr;
}

// True when both adds have a multiply among their first two sources or when neither does. Anything
// other than two IrAddFloat instructions gives false.
bool AddFloatsAlikeInMulSource(const IRInst* a, const IRInst* b) {
  if (Op(a) != IrOp::IrAddFloat || Op(b) != IrOp::IrAddFloat) return false;
  auto hasMul = [](const IRInst* add) {
    return Op(add->GetSourceInst(1)) == IrOp::IrMulFloat || Op(add->GetSourceInst(2)) == IrOp::IrMulFloat;
  };
  return hasMul(a) == hasMul(b);
}

// The chip is asked first, and a refusal or a missing chip returns false with the operand
// untouched. Callers can therefore try a replacement and carry on with the old operand if it
// fails.
bool SetOperandByTarget(IRInst* inst, uint32_t i, IRInst* source, int32_t number, uint32_t kind, uint32_t swizzle,
                        Compiler* compiler) {
  if (!compiler->chip ||
      !compiler->chip->CanPropagateThrough(inst, static_cast<int32_t>(i), source, number,
                                           static_cast<int32_t>(kind), compiler))
    return false;
  IROperand* op = inst->GrowOperand(i, compiler);
  op->source = source;
  op->number = number;
  op->kind = kind;
  op->swizzle = swizzle;
  return true;
}

namespace {

enum class Fit { Signed, Unsigned };

// Declared ahead because it and SourceFits call each other: Fits picks a rule by opcode, and the
// rule goes back through SourceFits to examine the operands.
bool Fits(const IRInst* inst, uint32_t c, const Compiler* compiler, uint32_t n, Fit fit, int depth);

// The source that feeds component c of the result through operand i.
bool SourceFits(const IRInst* inst, uint32_t i, uint32_t c, const Compiler* compiler, uint32_t n, Fit fit,
                int depth) {
  // The swizzle translates the result channel into a channel of the source. A selector of 4 or
  // more names no source channel, so nothing can be proven about it.
  const IRInst* def = inst->GetSourceInst(i);
  const uint8_t selector = inst->GetOperandSwizzleByte(i, c);
  return def && selector < 4 && Fits(def, selector, compiler, n, fit, depth + 1);
}

bool KnownShift(const IRInst* inst, uint32_t c, uint32_t* shift) {
  const IRInst* def = inst->GetSourceInst(2);
  const uint8_t selector = inst->GetOperandSwizzleByte(2, c);
  if (!def || selector >= 4 || !HasConstComponent(def, selector)) return false;
  // The hardware shifts by the low five bits.
  *shift = GetConstComponent(def, selector) & 31;
  return true;
}

// The early returns for n of 32 or more and for 0 keep the shifts below within the width of the
// type. For n = 8 the signed range is -128 to 127 and the unsigned range is 0 to 255.
bool ConstantFits(uint32_t value, uint32_t n, Fit fit) {
  if (n >= 32) return true;
  if (n == 0) return false;
  if (fit == Fit::Unsigned) return (value >> n) == 0;
  const auto v = static_cast<int32_t>(value);
  const int32_t limit = int32_t{1} << (n - 1);
  return v >= -limit && v < limit;
}

// Reads the field width from source 3 and keeps its low five bits, so a constant of 32 counts as
// width 0. Callers must check known, because an unknown width also returns 0.
uint32_t BitExtractWidth(const IRInst* inst, uint32_t c, bool* known) {
  const IRInst* def = inst->GetSourceInst(3);
  const uint8_t selector = inst->GetOperandSwizzleByte(3, c);
  *known = def && selector < 4 && HasConstComponent(def, selector);
  return *known ? (GetConstComponent(def, selector) & 31) : 0;
}

// Per-opcode answers; s is true for the signed question.
struct FitArgs {
  const IRInst* inst;
  uint32_t c;
  const Compiler* compiler;
  uint32_t n;
  Fit fit;
  int depth;
  bool s;
  bool Source(uint32_t i, uint32_t bits, Fit how) const { return SourceFits(inst, i, c, compiler, bits, how, depth); }
  bool Source(uint32_t i, uint32_t bits) const { return Source(i, bits, fit); }
  bool Both(uint32_t bits) const { return Source(1, bits) && Source(2, bits); }
};

bool FitConst(const FitArgs& a) {
  return HasConstComponent(a.inst, a.c) && ConstantFits(GetConstComponent(a.inst, a.c), a.n, a.fit);
}
// A fixed compute-shader temporary holding one of the two thread-id system values.
bool FitLoadTemp(const FitArgs& a) {
  const Compiler* compiler = a.compiler;
  if (!(a.inst->flags[0] & kInstFixedDest) || !compiler || !compiler->cfg || compiler->cfg->stage != 3 ||
      !compiler->chip)
    return false;
  uint32_t swizzle = 0;
  const int32_t x = compiler->chip->GetChannelPattern(&swizzle, 83, const_cast<Compiler*>(compiler));
  const int32_t y = compiler->chip->GetChannelPattern(&swizzle, 87, const_cast<Compiler*>(compiler));
  return a.inst->ops[0].number == x || a.inst->ops[0].number == y;
}
// An unsigned-fitting operand leaves no high bit in the result.
bool FitAnd(const FitArgs& a) {
  // A signed n-bit result needs its sign bit clear, so the mask may use only n - 1 bits. For n =
  // 16, an operand known to be at most 0x7fff is enough for the signed question and one of at most
  // 0xffff for the unsigned one.
  const uint32_t bits = a.s ? a.n - 1 : a.n;
  if (a.n >= 1 && (a.Source(1, bits, Fit::Unsigned) || a.Source(2, bits, Fit::Unsigned))) return true;
  return a.Both(a.n);
}
bool FitBoth(const FitArgs& a) { return a.Both(a.n); }
bool FitSignedBoth(const FitArgs& a) { return a.s && a.Both(a.n); }
bool FitUnsignedBoth(const FitArgs& a) { return !a.s && a.Both(a.n); }
// Adding can carry into one more bit, so both operands must fit in n - 1. For n = 16 signed, two
// 15-bit values sum to between -32768 and 32766.
bool FitAddInt(const FitArgs& a) { return a.n >= 1 && a.Both(a.n - 1); }
bool FitBitExtract(const FitArgs& a) {
  const uint32_t op = Op(a.inst);
  // A sign-extended field can be negative: no unsigned answer for it.
  if (op == IrOp::IrBitExtractInt && !a.s) return false;
  bool known = false;
  const uint32_t width = BitExtractWidth(a.inst, a.c, &known);
  // A zero-extended field of width w needs w + 1 bits as a signed value, since its top bit may be
  // set. A known width of 8 therefore satisfies unsigned 8 bits, but signed only from 9 bits up.
  const uint32_t limit = (op == IrOp::IrBitExtractUint && a.s) ? a.n - 1 : a.n;
  if (known && width <= limit) return true;
  return a.Source(1, a.n);
}
bool FitMove(const FitArgs& a) { return a.Source(1, a.n); }
bool FitAshr(const FitArgs& a) {
  uint32_t shift = 0;
  if (!a.s) return false;
  // An arithmetic shift by k leaves 32 - k significant bits including the sign, so a known shift
  // of 16 is enough for n = 16.
  if (KnownShift(a.inst, a.c, &shift) && a.n <= 32 && shift >= 32 - a.n) return true;
  return a.Source(1, 24);
}
bool FitLshr(const FitArgs& a) {
  uint32_t shift = 0;
  // A logical shift fills with zeros, and the signed question needs one extra zero for the sign
  // bit. For n = 16, a shift of 16 proves the unsigned answer and a shift of 17 the signed one.
  const uint32_t need = a.s ? 33 : 32;
  if (KnownShift(a.inst, a.c, &shift) && a.n <= need && shift >= need - a.n) return true;
  return a.Source(1, a.n);
}
// Source 1 is the condition, and the result is either source 2 or source 3, so both of those must
// fit.
bool FitCnd(const FitArgs& a) { return a.Source(2, a.n) && a.Source(3, a.n); }

struct FitRow {
  IrOp opcode;
  bool (*fits)(const FitArgs&);
};

// Maps each opcode to its rule. An opcode without a row is answered with false, so a new one stays
// conservative until a rule is added.
constexpr FitRow kFitRows[] = {
    {IrOp::IrLoadConst, FitConst},
    {IrOp::IrLoadTemp, FitLoadTemp},
    {IrOp::IrAndInt, FitAnd},
    {IrOp::IrOrInt, FitBoth},
    {IrOp::IrXorInt, FitBoth},
    {IrOp::IrMaxInt, FitSignedBoth},
    {IrOp::IrMinInt, FitSignedBoth},
    {IrOp::IrMaxUInt, FitUnsignedBoth},
    {IrOp::IrMinUInt, FitUnsignedBoth},
    {IrOp::IrAddInt, FitAddInt},
    {IrOp::IrBitExtractInt, FitBitExtract},
    {IrOp::IrBitExtractUint, FitBitExtract},
    {IrOp::IrMovFloat, FitMove},
    {IrOp::IrAshrInt, FitAshr},
    {IrOp::IrLshrInt, FitLshr},
    {IrOp::IrCndEInt, FitCnd},
    {IrOp::IrCndGTInt, FitCnd},
    {IrOp::IrCndGEInt, FitCnd},
};

// Core of the width proof. False means that no proof was found, not that the value is too wide.
// The depth limit ends long or cyclic source chains with that same answer.
bool Fits(const IRInst* inst, uint32_t c, const Compiler* compiler, uint32_t n, Fit fit, int depth) {
  if (!inst || c >= 4 || depth > 64) return false;
  // Mask byte 1 means this instruction does not write the channel and the value comes from the
  // previous definition, so the question moves there instead of to the opcode's rule.
  if (inst->GetWriteMaskByte(c) == 1) {
    const IRInst* previous = inst->GetPredicateSource();
    return previous && Fits(previous, c, compiler, n, fit, depth + 1);
  }
  const bool s = fit == Fit::Signed;
  const uint32_t op = Op(inst);
  // Truth values: 0 or all ones (1.0 for the float compares) sign-extend to themselves.
  if (InRange(op, IrOp::IrSetEFloat, IrOp::IrSetNEFloat) || InRange(op, IrOp::IrSetE_Dx10, IrOp::IrSetNE_Dx10) ||
      InRange(op, IrOp::IrSetEInt, IrOp::IrSetNEInt))
    return s;
  const FitArgs args{inst, c, compiler, n, fit, depth, s};
  for (const FitRow& row : kFitRows)
    if (row.opcode == op) return row.fits(args);
  return false;
}

}  // namespace

bool ValueFitsSigned(const IRInst* inst, uint32_t c, const Compiler* compiler, uint32_t n) {
  return Fits(inst, c, compiler, n, Fit::Signed, 0);
}

bool ValueFitsUnsigned(const IRInst* inst, uint32_t c, const Compiler* compiler, uint32_t n) {
  return Fits(inst, c, compiler, n, Fit::Unsigned, 0);
}

}  // namespace orv::sc

namespace orv::sc {

// Walks back through float moves that change nothing but channel order and returns the first
// instruction that is not such a move. The swizzle is updated at each step, so on return it
// selects channels of the returned instruction. Modifiers, side links and predicates stop the walk
// because they can alter the value.
IRInst* SkipPlainMoves(IRInst* inst, uint32_t* swizzle) {
  // Bounded: a malformed cycle of moves must not hang the walk.
  for (int steps = 0; inst && steps < 4096; ++steps) {
    if (inst->Opcode() != IrOp::IrMovFloat || inst->HasOperandModifier(1) || HasSideLinks(inst) ||
        (inst->flags[0] & kInstPredicateLast))
      break;
    IRInst* source = inst->GetSourceInst(1);
    if (!source) break;
    *swizzle = SwizzleCompose(inst->GetOperandSwizzle(1), *swizzle);
    inst = source;
  }
  return inst;
}

// When none of the channels selected by the swizzle is written by inst, their values come from its
// previous definition, so the walk starts there. This step is taken at most once and leaves the
// swizzle alone, because channels keep their positions in the previous value.
IRInst* SkipSwizzleMoves(IRInst* inst, uint32_t* swizzle) {
  if (inst) {
    bool readsWritten = false, readsAny = false;
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t selector = ChannelByte(*swizzle, i);
      // Selectors above 3 name no channel of the instruction and do not influence the decision. If
      // no real channel is read, inst is kept as the starting point.
      if (selector > 3) continue;
      readsAny = true;
      if (inst->GetWriteMaskByte(selector) != 1) readsWritten = true;
    }
    if (readsAny && !readsWritten) {
      if (IRInst* previous = inst->GetPredicateSource()) inst = previous;
    }
  }
  return SkipPlainMoves(inst, swizzle);
}

// Searches back through previous definitions for a log instruction that writes exactly the
// selected channel and no other. *inst is replaced only on success, so a failed search leaves the
// caller's pointer as it was.
bool FindLogClampSource(IRInst** inst, uint32_t selector, const Compiler* compiler) {
  IRInst* s = inst ? *inst : nullptr;
  // Bounded: a malformed cycle of previous values must not hang the walk.
  for (int steps = 0; s && selector <= 3 && steps < 4096; ++steps) {
    const uint32_t opcode = s->Opcode();
    // IrLogIEEE is accepted only when hardware denormal handling is off for it. That check
    // dereferences compiler, which must therefore not be null.
    const bool isLog =
        opcode == IrOp::IrLogClamp || (opcode == IrOp::IrLogIEEE && !compiler->UseHwDenormHandlingFor(s));
    if (!isLog) return false;
    if (WriteMaskSingleChannel(s->GetWriteMask()) == static_cast<int32_t>(selector)) {
      *inst = s;
      return true;
    }
    // Moving to the previous definition is valid only while this instruction keeps the channel. If
    // it writes the channel along with others, the search ends here.
    if (s->GetWriteMaskByte(selector) != kMaskKeep) return false;
    s = s->GetPredicateSource();
  }
  return false;
}

// Reports an empty result: both instructions null and the channel set to 4, one past the last
// valid channel 3.
void NoChannelPair(uint32_t, IRInst** a, IRInst** b, uint32_t* c) {
  *a = nullptr;
  *b = nullptr;
  *c = 4;
}

}  // namespace orv::sc
