/*
 * Gives each instruction class its behaviour: kind predicates, the C++ type to build, equivalence,
 * cloning and the operand table's lookup. Predicates combine the class row with a second table of
 * per-opcode exceptions, both built at compile time. MakeSCInstOfClass picks the type from the
 * same class bits that AsVectorAlu later trusts for its cast, so the two must agree. IsEquivalent
 * and Clone do the common work in the base and leave class fields to the virtual SameFields and
 * CopyFieldsTo; a new field usually needs a line in both.
 */
#include "sc/sv/sc_inst_classes.h"

#include <array>
#include <initializer_list>

#include "analysis/util/hash.h"
#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/sv/sc_class_traits.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc {

namespace {

using namespace class_traits;

// Per-opcode answers that differ from the class's.
enum : uint8_t {
  kOpShift = 1u << 0,
  kOpNotBranch = 1u << 1,
  kOpCarryOut = 1u << 2,
  kOpTwoOffset = 1u << 3,
  kOpEndProgram = 1u << 4,
  // A flag of its own is needed because the sources entry of an unlisted opcode is 0, which could
  // not be told from a real count of 0.
  kOpSourcesOverride = 1u << 5,
};

// The sources entry means something only when flags has kOpSourcesOverride.
struct OpcodeTraits {
  uint8_t flags;
  int8_t sources;
};

struct SourceCount {
  SCOpcode op;
  int8_t count;
};

// Opcodes not listed keep flags of 0 and simply follow their class.
constexpr std::array<OpcodeTraits, kSCOpcodeCount> MakeOpcodeTraits() {
  std::array<OpcodeTraits, kSCOpcodeCount> t{};
  // Bits are ORed in, so an opcode may stand in several lists: s_endpgm gets both kOpNotBranch and
  // kOpEndProgram.
  auto mark = [&](std::initializer_list<SCOpcode> ops, uint8_t bit) {
    for (SCOpcode op : ops) t[OpNum(op)].flags |= bit;
  };
  using O = SCOpcode;
  mark({O::v_ashr_i32, O::v_lshl_b32, O::v_lshr_b32, O::v_ashr_i64, O::v_lshl_b64, O::v_lshr_b64, O::s_ashr_i32,
        O::s_ashr_i64, O::s_lshl_b32, O::s_lshl_b64, O::s_lshr_b32, O::s_lshr_b64},
       kOpShift);
  // Exceptions to kBranches: these opcodes answer no to IsBranch even when their class has that
  // bit.
  mark({O::call, O::ret, O::tabjmp, O::s_endpgm, O::s_barrier}, kOpNotBranch);
  // Read only for class VectorOp2; the carry-in and bool-writing classes answer through their
  // class bit.
  mark({O::v_add_i32, O::v_subrev_i32, O::v_sub_i32}, kOpCarryOut);
  mark({O::ds_read2st64_b32, O::ds_read2st64_b64, O::ds_read2_b32, O::ds_read2_b64, O::ds_write2st64_b32,
        O::ds_write2st64_b64, O::ds_write2_b32, O::ds_write2_b64, O::ds_wrxchg2st64_rtn_b32,
        O::ds_wrxchg2st64_rtn_b64, O::ds_wrxchg2_rtn_b32, O::ds_wrxchg2_rtn_b64},
       kOpTwoOffset);
  mark({O::s_endpgm}, kOpEndProgram);
  // These counts replace the class's fixed count in NumSources, except for a class that uses
  // kCurrentCount, which is tested first.
  for (SourceCount s : {SourceCount{O::v_movreld_b32, 2}, {O::v_movrelsd_b32, 2}, {O::v_movrels_b32, 2},
                        {O::if_th_bit0, 1}, {O::if_th_bit1, 1}, {O::if_wv_vccnz, 1}, {O::if_wv_vccz, 1},
                        {O::ret, 1}, {O::ds_gws_barrier, 3}, {O::ds_gws_init, 3}, {O::ds_gws_sema_br, 3},
                        {O::v_interp_mov_f32, 2}}) {
    t[OpNum(s.op)].flags |= kOpSourcesOverride;
    t[OpNum(s.op)].sources = s.count;
  }
  return t;
}
constexpr auto kOpcodeTraits = MakeOpcodeTraits();

}  // namespace

// ---- Kind predicates ----

namespace {
uint32_t Preds(SCClass cls) { return kClassTraits[static_cast<uint32_t>(cls)].predicates; }
uint8_t OpFlags(SCOpcode op) { return kOpcodeTraits[OpNum(op)].flags; }
}  // namespace

// An InternalOpn instruction has no fixed side: its row lacks kScalar, and the kind of destination
// 0 decides. The answer can therefore change when that destination is set or rewritten.
bool SCInst::IsScalar() const {
  if (cls == SCClass::InternalOpn) return SCOperand::IsKind2Or8Or9(GetDstOperand(0));
  return Preds(cls) & kScalar;
}
// The opcode list mixes vector and scalar shifts; IsVector or IsScalar tells them apart.
bool SCInst::IsShift() const { return (Preds(cls) & kAlu) && (OpFlags(opcode) & kOpShift); }
bool SCInst::IsEndProgram() const { return cls == SCClass::ScalarOpp && (OpFlags(opcode) & kOpEndProgram); }
// The class says yes first, then the opcode may take it back: a ScalarOpp instruction is a branch
// unless its opcode is one such as s_endpgm.
bool SCInst::IsBranch() const { return (Preds(cls) & kBranches) && !(OpFlags(opcode) & kOpNotBranch); }

// The current count wins, then the opcode's override, then the class row. v_movreld_b32 thus
// answers 2 whatever its class row says. Apart from the first case the result does not depend on
// how many sources are attached.
uint32_t SCInst::NumSources() const {
  const int8_t n = kClassTraits[static_cast<uint32_t>(cls)].sources;
  if (n == kCurrentCount) return srcs.size;
  if (OpFlags(opcode) & kOpSourcesOverride) return static_cast<uint32_t>(kOpcodeTraits[OpNum(opcode)].sources);
  return static_cast<uint32_t>(n);
}

// The cast rests on MakeSCInstOfClass building an SCInstVectorAlu, or a type derived from it, for
// each class with both the vector and ALU bits. A class that gains those bits must keep to that.
SCInstVectorAlu* SCInst::AsVectorAlu() {
  return IsVectorAlu() ? static_cast<SCInstVectorAlu*>(this) : nullptr;
}
const SCInstVectorAlu* SCInst::AsVectorAlu() const {
  return IsVectorAlu() ? static_cast<const SCInstVectorAlu*>(this) : nullptr;
}

namespace {

constexpr uint32_t kNegBit = 1u << 0;
constexpr uint32_t kAbsBit = 1u << 1;

// Bit i of a negate word and of an absolute word as kNegBit | kAbsBit.
constexpr uint32_t ModifierPair(uint32_t negWord, uint32_t absWord, uint32_t i) {
  // With negWord 0b100 and absWord 0b110, source 2 gives 3 (both bits) and source 1 gives 2
  // (absolute only).
  return ((negWord >> i) & 1u) * kNegBit | ((absWord >> i) & 1u) * kAbsBit;
}

// Source i's negate and absolute bits: none past source 7 or on other
// classes. Read in place, so the matchers' modifier compares make no calls.
uint32_t SrcModifierBits(const SCInst* inst, uint32_t i) {
  // A null instruction counts as having no modifiers. The index test also keeps the shifts in
  // ModifierPair within range.
  if (!inst || !inst->IsVectorAlu() || i >= kSCModifierSources) return 0;
  const auto* v = static_cast<const SCInstVectorAlu*>(inst);
  return ModifierPair(v->negBits, v->absBits, i);
}

}  // namespace

bool SCInst::GetSrcNeg(uint32_t i) const { return SrcModifierBits(this, i) & kNegBit; }

bool SCInst::GetSrcAbs(uint32_t i) const { return SrcModifierBits(this, i) & kAbsBit; }

// Classes whose mask sits in a fixed place name the index; the rest go by the opcode row.
bool SCInst::IsSrcLaneMask(uint32_t i) const {
  const SCOpcodeRow& row = Row();
  // For these scalar classes any 8-byte source counts, whatever type the row gives and whatever i
  // is, so i is not checked against the source count.
  if (Preds(cls) & kScalarLaneMask) return row.srcSize == 8;
  switch (cls) {
    case SCClass::VectorOp2Cndmask:
      // Other opcodes of this class answer no for all their sources.
      return i == 0 && opcode == SCOpcode::v_cndmask_b32;
    case SCClass::VectorOp2CarryIn:
      return i == 2;
    case SCClass::VectorOp3ReadsVcc:
      return i == 3;
    default:
      return i < NumSources() && row.srcType == SCType::LaneMask && row.srcSize == 8;
  }
}

// A vector compare always writes a lane mask, so its row is not consulted. The scalar classes go
// by size alone, as on the source side.
bool SCInst::IsDstLaneMask() const {
  const SCOpcodeRow& row = Row();
  if (cls == SCClass::VectorOpc) return true;
  if (Preds(cls) & kScalarLaneMask) return row.dstSize == 8;
  return row.dstType == SCType::LaneMask && row.dstSize == 8;
}

bool SCInst::IsDstDouble() const { return Row().dstType == SCType::Float && Row().dstSize == 8; }

// An 8-byte lane mask has its own type in the row and does not count as an integer here.
bool SCInst::IsDst64BitInt() const {
  const SCOpcodeRow& row = Row();
  return (row.dstType == SCType::Signed || row.dstType == SCType::Unsigned) && row.dstSize == 8;
}

// Needs both an opcode or class that can carry and exactly two destinations: v_add_i32 in class
// VectorOp2 answers 1 with two destinations and -1 with one.
int32_t SCInst::CarryOutDstIndex() const {
  const bool carries = (Preds(cls) & kCarryOut) || (cls == SCClass::VectorOp2 && (OpFlags(opcode) & kOpCarryOut));
  return carries && dsts.size == 2 ? 1 : -1;
}

bool SCInstInternalMisc::IsSrcLaneMask(uint32_t i) const {
  return i == 0 && (opcode == SCOpcode::killnz || opcode == SCOpcode::killz);
}

// The answer depends on messageKind, so that field has to be set before anyone asks.
bool SCInstScalarOppMisc::IsSrcLaneMask(uint32_t i) const {
  return i == 2 && opcode == SCOpcode::s_sendmsg && (messageKind == 2 || messageKind == 4);
}

// Wave sync instructions share the data-share base but are ruled out by class before the opcode is
// looked at.
bool SCInstDataShare::IsTwoOffset() const {
  return Class() != SCClass::DataShareGlobalWaveSync && (OpFlags(opcode) & kOpTwoOffset);
}

// Stores and atomics hold the resource one place later than the other image classes.
uint32_t SCInstImage::ResourceSrcIndex() const {
  return Class() == SCClass::ImageStore || Class() == SCClass::ImageAtomic ? 2 : 1;
}

// ---- Construction ----

SCInstVectorAlu::SCInstVectorAlu(Compiler* compiler, SCOpcode opcodeIn, int32_t idIn, SCClass clsIn)
    : SCInst(compiler, opcodeIn, idIn, clsIn) {
  const SCOpcodeRow& row = Row();
  // Only float results of 8 or 4 bytes are touched, each under its own option; all others keep the
  // field's initial value. When an instruction is cloned, CopyFieldsTo later overwrites this
  // choice with the original's mode.
  if (row.dstType == SCType::Float &&
      ((row.dstSize == 8 && compiler->IsOption(Option::KeepFoldedDenormals)) ||
       (row.dstSize == 4 && compiler->IsOption(Option::IeeeFloatMode)))) {
    denormMode = kDenormKeepAll;
  }
}

SCInstOperandTable::SCInstOperandTable(Compiler* compiler, SCOpcode opcodeIn, int32_t idIn)
    : SCInst(compiler, opcodeIn, idIn, SCClass::OperandTable) {
  // The two callbacks must agree: records that compare equal have to hash equal, or a lookup
  // misses them.
  records.Init(OwnArena(), &SCOperandKeyCompare, &SCOperandKeyHash, 256);
}

namespace {

template <class T>
SCInst* Make(Arena* arena, Compiler* compiler, SCOpcode opcode, int32_t id, SCClass cls) {
  return ArenaMake<T>(arena, compiler, opcode, id, cls);
}

}  // namespace

// Returns null for class None. The classes named in the switch come first because some would also
// pass a bit test below: VectorOpc has the vector ALU bits and DataShareGlobalWaveSync the
// data-share bit, and either would be built as its base type, without its extra field.
SCInst* MakeSCInstOfClass(SCClass cls, Arena* arena, Compiler* compiler, SCOpcode opcode, int32_t id) {
  switch (cls) {
    case SCClass::None:
      return nullptr;
    case SCClass::OperandTable:
      // Made directly, since its constructor takes no class argument.
      return ArenaMake<SCInstOperandTable>(arena, compiler, opcode, id);
    case SCClass::InternalCF:
      return Make<SCInstInternalCF>(arena, compiler, opcode, id, cls);
    case SCClass::ScalarOpc:
      return Make<SCInstScalarOpc>(arena, compiler, opcode, id, cls);
    case SCClass::InternalOp0:
      return Make<SCInstInternalOp0>(arena, compiler, opcode, id, cls);
    case SCClass::InternalMisc:
      return Make<SCInstInternalMisc>(arena, compiler, opcode, id, cls);
    case SCClass::Export:
      return Make<SCInstExport>(arena, compiler, opcode, id, cls);
    case SCClass::ScalarOppMisc:
      return Make<SCInstScalarOppMisc>(arena, compiler, opcode, id, cls);
    case SCClass::VectorOpc:
      return Make<SCInstVectorOpc>(arena, compiler, opcode, id, cls);
    case SCClass::DataShareGlobalWaveSync:
      return Make<SCInstDataShareGlobalWaveSync>(arena, compiler, opcode, id, cls);
    default:
      break;
  }
  const uint32_t p = Preds(cls);
  // Both bits are required: ScalarOp2 has kAlu and UbufLoad has kVector, and neither may become a
  // vector ALU object.
  if ((p & kVecAlu) == kVecAlu) return Make<SCInstVectorAlu>(arena, compiler, opcode, id, cls);
  if (p & kDataShare) return Make<SCInstDataShare>(arena, compiler, opcode, id, cls);
  if (p & kBuffer) return Make<SCInstMemBuf>(arena, compiler, opcode, id, cls);
  if (p & kImage) return Make<SCInstImage>(arena, compiler, opcode, id, cls);
  // Classes without fields of their own.
  return Make<SCInst>(arena, compiler, opcode, id, cls);
}

// ---- Equivalence ----

namespace {

bool Ignored(const SCInstIgnoreMask& mask, uint32_t bit) { return (mask.words[0] & bit) != 0; }

// Equal fields are the common case: the mask is read only for a difference.
template <class T>
bool FieldEqual(const T& a, const T& b, const SCInstIgnoreMask& mask, uint32_t bit) {
  // Fields pass when they are equal or when the mask has the given bit of word 0.
  return a == b || Ignored(mask, bit);
}

// Bit c of mask word 1 skips channel c: a word of 0b0010 compares channels 0, 2 and 3.
bool ChannelsEqual(const uint8_t* a, const uint8_t* b, const SCInstIgnoreMask& mask) {
  for (uint32_t c = 0; c < 4; ++c) {
    if (!((mask.words[1] >> c) & 1) && a[c] != b[c]) return false;
  }
  return true;
}

}  // namespace

bool SCIsPlainCopy(const SCInst* inst) {
  if (inst->DstCount() != 1 || inst->SrcCount() != 1) return false;
  const SCOperand* s = inst->GetSrcOperand(0);
  const SCOperand* d = inst->GetDstOperand(0);
  // A source that starts inside its record is not a whole copy. Reading the low half of an 8-byte
  // record into 4 bytes has offset 0 but fails the size comparison below.
  if (!s || !d || inst->GetSrcOffset(0) != 0) return false;
  if (inst->opcode == SCOpcode::s_mov_b32 || inst->opcode == SCOpcode::s_mov_b64) return d->size == s->size;
  if (inst->opcode != SCOpcode::v_mov_b32) return false;
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  return v && d->size == s->size && v->outputShift == 0 && v->clamp == 0 && !inst->GetSrcNeg(0) &&
         !inst->GetSrcAbs(0);
}

// The twin rule works one way: only b's row is read, so a scalar a may match a vector b, but not
// the reverse.
bool SCOpcodeMatches(SCOpcode a, const SCInst* other, SCOpcode b, Compiler*) {
  if (a == b) return true;
  if (OpNum(b) >= kSCOpcodeCount || SCRow(b).scalarTwin != a) return false;
  for (uint32_t i = 0; i < other->DstCount(); ++i) {
    const SCOperand* d = other->GetDstOperand(i);
    // One marked destination is enough to refuse the twin; destinations without phase data count
    // as unmarked.
    if (d && d->phaseData && (d->phaseData->flags & kSCOpndUsedMark)) return false;
  }
  return true;
}

// The cheap tests run first, and the virtual SameFields last. A null mask means that nothing is
// ignored. Operands themselves are not compared, so a caller has to match sources, their parts and
// their modifiers itself.
bool SCInst::IsEquivalent(const SCInst* other, const SCInstIgnoreMask* maskIn, Compiler* compiler) const {
  static const SCInstIgnoreMask kExact{};
  const SCInstIgnoreMask& mask = maskIn ? *maskIn : kExact;
  if (cls == SCClass::OperandTable || !other) return false;
  if (!Ignored(mask, kIgnoreOpcode) && !SCOpcodeMatches(opcode, other, other->opcode, compiler)) return false;
  // The XOR below leaves the differing flags, and only those collected here count; a difference in
  // kSCInstRemoved, for one, does not matter.
  uint32_t compared = kSCInstIrFlag1 | kSCInstCopy;
  if (Row().dstType == SCType::Float) compared |= kSCInstIrFloatFlag;
  if ((flags ^ other->flags) & compared) return false;
  if (srcs.size > other->srcs.size || dsts.size > other->dsts.size) return false;
  // Dispatches on this instruction's type. With the opcode ignored, or through the twin rule, the
  // other may be of a different class, so an override must check the type before it reads fields.
  return SameFields(other, mask);
}

bool SCInst::SameFields(const SCInst*, const SCInstIgnoreMask&) const { return true; }

bool SCInstConditional::SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const {
  // GetCondition is virtual and gives 0 in the base, so no cast is needed and an instruction
  // without a condition compares as 0.
  return FieldEqual(condition, other->GetCondition(), mask, kIgnoreCondition);
}

bool SCInstInternalOp0::SameFields(const SCInst* otherIn, const SCInstIgnoreMask& mask) const {
  auto* other = dynamic_cast<const SCInstInternalOp0*>(otherIn);
  // Without input fields on the other side there is nothing to compare, so both fields must be
  // ignored for a match.
  if (!other) return Ignored(mask, kIgnoreInputKind) && Ignored(mask, kIgnoreInputIndex);
  return FieldEqual(inputKind, other->inputKind, mask, kIgnoreInputKind) &&
         FieldEqual(inputIndex, other->inputIndex, mask, kIgnoreInputIndex);
}

bool SCInstInternalMisc::SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const {
  return FieldEqual(flagByte, other->MiscByte(), mask, kIgnoreMiscFlag);
}

bool SCInstExport::SameFields(const SCInst* otherIn, const SCInstIgnoreMask& mask) const {
  auto* other = dynamic_cast<const SCInstExport*>(otherIn);
  // An instruction that is not an export compares as if its four channels were 0.
  static constexpr uint8_t kNone[4] = {};
  return ChannelsEqual(channels, other ? other->channels : kNone, mask);
}

bool SCInstScalarOppMisc::SameFields(const SCInst* otherIn, const SCInstIgnoreMask& mask) const {
  auto* other = dynamic_cast<const SCInstScalarOppMisc*>(otherIn);
  // Another class reads as message kind 0 and stream 0.
  const int32_t kind = other ? other->messageKind : 0;
  const int32_t otherStream = other ? other->stream : 0;
  return FieldEqual(messageKind, kind, mask, kIgnoreMessageKind) &&
         FieldEqual(stream, otherStream, mask, kIgnoreStream);
}

// Negate and absolute bits are left out here because they belong to single sources, which may be
// matched in another order; SameSrcModifiers compares them.
bool SCInstVectorAlu::SameFields(const SCInst* otherIn, const SCInstIgnoreMask& mask) const {
  const SCInstVectorAlu* other = otherIn->AsVectorAlu();
  if (!other) return false;
  return FieldEqual(outputShift, other->outputShift, mask, kIgnoreOutputShift) &&
         FieldEqual(denormMode, other->denormMode, mask, kIgnoreDenormMode) &&
         FieldEqual(roundMode, other->roundMode, mask, kIgnoreRoundMode) &&
         FieldEqual(clamp, other->clamp, mask, kIgnoreClamp) &&
         FieldEqual(relaxedExempt, other->relaxedExempt, mask, kIgnoreRelaxedExempt);
}

bool SCInstVectorOpc::SameFields(const SCInst* other, const SCInstIgnoreMask& mask) const {
  return SCInstVectorAlu::SameFields(other, mask) &&
         FieldEqual(condition, other->GetCondition(), mask, kIgnoreCondition);
}

bool SCInstDataShare::SameFields(const SCInst* otherIn, const SCInstIgnoreMask& mask) const {
  // Another class reads as the fields' initial values.
  auto* other = dynamic_cast<const SCInstDataShare*>(otherIn);
  const uint8_t otherGds = other ? other->gds : 0;
  const int32_t otherOffset0 = other ? other->offset0 : 0;
  const int32_t otherOffset1 = other ? other->offset1 : 0;
  if (!FieldEqual(gds, otherGds, mask, kIgnoreGds)) return false;
  // With one offset, only offset0 is compared, under kIgnoreDsOffset. With two, each has its own
  // mask bit and kIgnoreDsOffset has no effect, so a caller that ignores offsets in general sets
  // all three bits.
  if (!IsTwoOffset()) return FieldEqual(offset0, otherOffset0, mask, kIgnoreDsOffset);
  return FieldEqual(offset0, otherOffset0, mask, kIgnoreDsOffset0) &&
         FieldEqual(offset1, otherOffset1, mask, kIgnoreDsOffset1);
}

bool SCInstDataShareGlobalWaveSync::SameFields(const SCInst* otherIn, const SCInstIgnoreMask& mask) const {
  auto* other = dynamic_cast<const SCInstDataShareGlobalWaveSync*>(otherIn);
  // An instruction of another class counts as resource 0, in line with the base's defaults.
  return SCInstDataShare::SameFields(otherIn, mask) &&
         FieldEqual(resource, other ? other->resource : 0, mask, kIgnoreWaveSyncResource);
}

// Unlike the data-share rule, another class never matches, whatever the mask says. Of the copied
// fields, addr64, fetchFlag, fetchBytes and stride take no part in the comparison, and lds counts
// only for UbufLoad.
bool SCInstMemBuf::SameFields(const SCInst* otherIn, const SCInstIgnoreMask& mask) const {
  auto* other = dynamic_cast<const SCInstMemBuf*>(otherIn);
  if (!other) return false;
  return FieldEqual(glc, other->glc, mask, kIgnoreGlc) && FieldEqual(slc, other->slc, mask, kIgnoreSlc) &&
         FieldEqual(idxen, other->idxen, mask, kIgnoreIdxen) && FieldEqual(offen, other->offen, mask, kIgnoreOffen) &&
         FieldEqual(offset, other->offset, mask, kIgnoreBufferOffset) &&
         (Class() != SCClass::UbufLoad || FieldEqual(lds, other->lds, mask, kIgnoreLds));
}

bool SCInstImage::SameFields(const SCInst* otherIn, const SCInstIgnoreMask& mask) const {
  auto* other = dynamic_cast<const SCInstImage*>(otherIn);
  if (!other) return false;
  return ChannelsEqual(channels, other->channels, mask) && FieldEqual(glc, other->glc, mask, kIgnoreGlc) &&
         FieldEqual(slc, other->slc, mask, kIgnoreSlc) &&
         FieldEqual(dimension, other->dimension, mask, kIgnoreDimension) &&
         FieldEqual(unorm, other->unorm, mask, kIgnoreUnorm) && FieldEqual(tfe, other->tfe, mask, kIgnoreTfe) &&
         FieldEqual(lwe, other->lwe, mask, kIgnoreLwe);
}

// This side has no modifiers, so a vector ALU partner is asked instead, with the indices swapped.
// That override does not call back, so the exchange ends there. If neither side is vector ALU,
// there is nothing to differ.
bool SCInst::SameSrcModifiers(uint32_t i, const SCInst* other, uint32_t j, const SCInstIgnoreMask* mask) const {
  if (other && other->IsVectorAlu()) return other->SameSrcModifiers(j, this, i, mask);
  return true;
}

bool SCInstVectorAlu::SameSrcModifiers(uint32_t i, const SCInst* other, uint32_t j,
                                       const SCInstIgnoreMask* maskIn) const {
  // XOR keeps the modifiers found on one side only. Negate here against negate and absolute there
  // is 1 ^ 3 = 2, so the pair matches only if the mask ignores absolute for source j.
  const uint32_t differ = SrcModifierBits(this, i) ^ SrcModifierBits(other, j);
  if (!differ) return true;
  // Mask words have 32 bits, so a larger j cannot be looked up and the difference stands.
  if (!maskIn || j >= 32) return false;
  return (differ & ~ModifierPair(maskIn->words[2], maskIn->words[3], j)) == 0;
}

// ---- Cloning ----

void SCInst::CopyFieldsTo(SCInst*) const {}

// The cast is sound because Clone makes the new instruction from the same opcode; the other
// overrides rely on this too.
void SCInstConditional::CopyFieldsTo(SCInst* clone) const { static_cast<SCInstConditional*>(clone)->condition = condition; }

void SCInstInternalOp0::CopyFieldsTo(SCInst* cloneIn) const {
  auto* clone = static_cast<SCInstInternalOp0*>(cloneIn);
  clone->inputKind = inputKind;
  clone->inputIndex = inputIndex;
}

void SCInstInternalMisc::CopyFieldsTo(SCInst* clone) const { static_cast<SCInstInternalMisc*>(clone)->flagByte = flagByte; }

void SCInstExport::CopyFieldsTo(SCInst* clone) const {
  for (uint32_t c = 0; c < 4; ++c) static_cast<SCInstExport*>(clone)->channels[c] = channels[c];
}

void SCInstScalarOppMisc::CopyFieldsTo(SCInst* cloneIn) const {
  auto* clone = static_cast<SCInstScalarOppMisc*>(cloneIn);
  clone->messageKind = messageKind;
  clone->stream = stream;
}

// The modifier bits have to be copied here, since the source setters that CloneWithOperands uses
// leave them alone.
void SCInstVectorAlu::CopyFieldsTo(SCInst* cloneIn) const {
  auto* clone = static_cast<SCInstVectorAlu*>(cloneIn);
  clone->outputShift = outputShift;
  clone->denormRequest = denormRequest;
  clone->roundRequest = roundRequest;
  clone->denormMode = denormMode;
  clone->roundMode = roundMode;
  clone->clamp = clamp;
  clone->relaxedExempt = relaxedExempt;
  clone->negBits = negBits;
  clone->absBits = absBits;
}

void SCInstVectorOpc::CopyFieldsTo(SCInst* clone) const {
  // The base call is needed: this override replaces the vector ALU one, and without it the clone
  // would lose its modes and modifiers.
  SCInstVectorAlu::CopyFieldsTo(clone);
  static_cast<SCInstVectorOpc*>(clone)->condition = condition;
}

void SCInstDataShare::CopyFieldsTo(SCInst* cloneIn) const {
  auto* clone = static_cast<SCInstDataShare*>(cloneIn);
  clone->offset0 = offset0;
  clone->offset1 = offset1;
  clone->gds = gds;
}

void SCInstDataShareGlobalWaveSync::CopyFieldsTo(SCInst* clone) const {
  SCInstDataShare::CopyFieldsTo(clone);
  static_cast<SCInstDataShareGlobalWaveSync*>(clone)->resource = resource;
}

void SCInstMemBuf::CopyFieldsTo(SCInst* cloneIn) const {
  auto* clone = static_cast<SCInstMemBuf*>(cloneIn);
  clone->glc = glc;
  clone->idxen = idxen;
  clone->offen = offen;
  clone->slc = slc;
  clone->offset = offset;
  clone->addr64 = addr64;
  clone->fetchFlag = fetchFlag;
  clone->fetchBytes = fetchBytes;
  clone->lds = lds;
  clone->stride = stride;
}

void SCInstImage::CopyFieldsTo(SCInst* cloneIn) const {
  auto* clone = static_cast<SCInstImage*>(cloneIn);
  for (uint32_t c = 0; c < 4; ++c) clone->channels[c] = channels[c];
  clone->dimension = dimension;
  clone->unorm = unorm;
  clone->glc = glc;
  clone->slc = slc;
  clone->tfe = tfe;
  clone->lwe = lwe;
}

// The table draws up a fresh instruction and only flags and class fields are carried over, so
// block, sourceIndex and phaseData are not copied. All flag bits go along, kSCInstRemoved
// included.
SCInst* SCInst::Clone(Arena* arena, Compiler* compiler) const {
  if (cls == SCClass::OperandTable) return nullptr;
  SCInst* clone = SCOpcodeTableOf(compiler)->MakeInst(arena, compiler, opcode);
  if (!clone) return nullptr;
  clone->flags = flags;
  CopyFieldsTo(clone);
  return clone;
}

// Virtual destinations get new numbers, so original and clone can live side by side; other
// destinations keep their number and name the same register. Returns null where Clone does.
SCInst* SCInst::CloneWithOperands(Arena* arena, Compiler* compiler) const {
  SCInst* clone = Clone(arena, compiler);
  if (!clone) return nullptr;
  for (uint32_t i = 0; i < dsts.size; ++i) {
    const SCOperand* d = GetDstOperand(i);
    // An empty destination is skipped, not copied, so one at the end leaves the clone with fewer
    // destinations.
    if (!d) continue;
    // Kind 10 draws from the M0 counter like every other maker of M0 values,
    // so numbers stay unique within the kind.
    const int32_t number = SCKindIsVirtual(d->kind) ? NextVirtualRegister(compiler, d->kind) : d->number;
    clone->SetDstReg(compiler, i, d->kind, number, d->size);
  }
  for (uint32_t j = 0; j < srcs.size; ++j) {
    // Shares register records and copies private ones. A source that reads the original's own
    // destination still names the original's record, not the clone's. Size and offset follow in
    // this order because SetSrcOperand resets the part to the whole record.
    clone->SetSrcOperand(j, GetSrcOperand(j), compiler);
    clone->SetSrcSize(j, GetSrcSize(j));
    clone->SetSrcOffset(j, GetSrcOffset(j));
  }
  return clone;
}

// ---- Operand table ----

uint32_t SCOperandKeyHash(Slot slot) {
  const auto* r = reinterpret_cast<const SCOperand*>(slot);
  const bool immediate = r->kind == SCOperandKind::Immediate;
  // The value words count only for immediates, as in SCOperandKeyCompare; for other kinds they are
  // set to 0, so stale values cannot split equal keys. The size is left out of both.
  const uint32_t key[4] = {static_cast<uint32_t>(r->kind), static_cast<uint32_t>(r->number),
                           immediate ? r->valueLow : 0, immediate ? r->valueHigh : 0};
  return HashBytes(key, sizeof key, 0);
}

// Tells equal from different only: every mismatch gives -1 in either direction, so it cannot serve
// for sorting.
int SCOperandKeyCompare(Slot sa, Slot sb) {
  const auto* a = reinterpret_cast<const SCOperand*>(sa);
  const auto* b = reinterpret_cast<const SCOperand*>(sb);
  if (a->kind != b->kind || a->number != b->number) return -1;
  if (a->kind == SCOperandKind::Immediate && (a->valueLow != b->valueLow || a->valueHigh != b->valueHigh)) return -1;
  return 0;
}

// Lookup takes a record as its key, so a candidate is made first and deleted if an equal one
// exists. Size is not part of the key: after a request for number 5 with size 4, a request for the
// same kind and number with size 8 returns the 4-byte record.
SCOperand* SCInstOperandTable::FindOrAdd(Compiler*, SCOperandKind kind, int32_t number, uint16_t size) {
  Arena* arena = OwnArena();
  SCOperand* candidate = ArenaMake<SCOperand>(arena);
  candidate->kind = kind;
  candidate->number = number;
  candidate->size = size;
  const Slot found = records.Lookup(reinterpret_cast<Slot>(candidate));
  if (found) {
    ArenaDelete(candidate);
    return reinterpret_cast<SCOperand*>(found);
  }
  // Marks the record as the table's, which is what SetDstReg and SetDstOperand check before they
  // would change it or take it over.
  candidate->definer = this;
  records.Insert(reinterpret_cast<Slot>(candidate));
  return candidate;
}

}  // namespace orv::sc
