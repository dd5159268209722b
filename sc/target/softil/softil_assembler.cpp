/*
 * Turns a shader's IR into an array of fixed-size SoftIlRecord entries. The emitters append
 * records to a linked list in program order, while float and integer literals collect in a second
 * list, four values to a pool register. EmitList walks the instructions and dispatches them, and
 * the structured-flow methods place if, else, loop and break records around those lists. An ALU
 * instruction usually becomes one record per written channel, which MergesIntoLast tries to fold
 * into the record just before it. FinishCode comes last: it copies the pool and then the records
 * into one client allocation, passes that to the model and frees both lists.
 */
#include "sc/target/softil/softil_assembler.h"

#include <bit>
#include <cstring>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/previous_value_copies.h"
#include "sc/target/softil/softil.h"
#include "sc/target/softil/softil_tables.h"

namespace orv::sc {

namespace {

using namespace rec;

constexpr uint32_t kWordKind = 4;        // capability row: translation kind
constexpr uint32_t kWordCompareCode = 13;
constexpr uint32_t kWordEncodedValue = 14;

constexpr uint32_t kKindLiteral = 13;    // `K`
constexpr uint32_t kKindIcb = 72;        // `icb`
constexpr uint32_t kKindEncoded = 55;    // `ENC`
constexpr uint32_t kKindCb = 65;         // `cb`
constexpr uint32_t kKindOli = 47;        // `OLI`
constexpr uint32_t kKindOri = 76;        // `ORI`
// Result kinds that name no register of their own: GRAD, A, KN, PRED.
constexpr uint32_t kKindsWithoutRegister[] = {33, 35, 36, 57};

constexpr uint32_t kInstFixedResult = 0x02;
constexpr uint32_t kInstNoOwnRegister = 0x20000000u;
constexpr uint32_t kInstNoRecord = 0x10000;
constexpr uint8_t kNoRegisterResult = 0x01;  // opcode flag byte 20
// IR mask bytes run opposite to record mask bits: 0 means the channel is written, 1 means it is
// masked out. EmitPerChannel skips only a 1 while EncodeDestination sets a bit only for a 0, so a
// byte of another value gives a record that writes nothing.
constexpr uint8_t kMaskWritten = 0;
constexpr uint8_t kMaskMasked = 1;

// Translation kinds of the capability table, by what they emit.
enum class EmitForm : uint8_t { None, PerChannel, Single };
// Indexed by the translation kind of the opcode's capability row. EmitAlu treats a kind past the
// end like None and emits no record for it.
constexpr EmitForm kEmitByKind[] = {
    EmitForm::PerChannel, EmitForm::PerChannel, EmitForm::PerChannel, EmitForm::PerChannel,  // 0-3
    EmitForm::None,       EmitForm::PerChannel, EmitForm::None,       EmitForm::None,        // 4-7
    EmitForm::PerChannel, EmitForm::Single,     EmitForm::Single,                            // 8-10
};
// Wide instructions compute their four channels in one record, so EncodeDestination gives them the
// whole write mask and EncodeSource keeps the four selectors apart.
constexpr uint32_t kKindWide = 10;

// IR selector bytes to record selector codes: 0-3 components, 4 and 5 the
// constant 0.0, 6 the constant 1.0.
constexpr uint32_t kSelectorCode[] = {0, 1, 2, 3, 4, 4, 5};
uint32_t SelectorCode(uint32_t irSelector) {
  return irSelector < std::size(kSelectorCode) ? kSelectorCode[irSelector] : kSelectorZero;
}

struct OpcodeValue {
  uint32_t opcode;
  uint32_t value;
};

// An opcode that is not listed gets control value 0, so a new comparison or IEEE variant needs a
// row here to be told apart from the plain form.
constexpr OpcodeValue kControlValues[] = {
    {IrOp::IrCndEFloat, 1},      {IrOp::IrSetEFloat, 1},    {IrOp::IrMovaRoundFloat, 1}, {IrOp::IrRecipSqrtFF, 1},
    {IrOp::IrSetE, 1},           {IrOp::IrMovaRound, 1},    {IrOp::IrMulIEEE, 1},        {IrOp::IrMaxDx10, 1},
    {IrOp::IrMinDx10, 1},        {IrOp::IrDot4IEEE, 1},     {IrOp::IrDot3IEEE, 1},       {IrOp::IrMulAddIEEE, 1},
    {IrOp::IrCndGEFloat, 2},     {IrOp::IrSetGEFloat, 2},   {IrOp::IrLogIEEE, 2},        {IrOp::IrRecipSqrtIEEE, 2},
    {IrOp::IrSetGE, 2},          {IrOp::IrCndGTFloat, 3},   {IrOp::IrSetGTFloat, 3},     {IrOp::IrRecipIEEE, 3},
    {IrOp::IrSetGT, 3},
};

uint32_t ControlValue(uint32_t opcode) {
  for (const OpcodeValue& e : kControlValues)
    if (e.opcode == opcode) return e.value;
  return 0;
}

// Output shifts 1, 2, 3, -1, -2, -3 as codes 1-6; anything else 0.
uint32_t ShiftCode(int32_t shift) {
  // Negative shifts continue the positive codes: -1 gives 3 - (-1) = 4 and -3 gives 6.
  if (shift >= 1 && shift <= 3) return static_cast<uint32_t>(shift);
  if (shift <= -1 && shift >= -3) return static_cast<uint32_t>(3 - shift);
  return 0;
}

// Register bases of the export types 13-19 (added when they become VOUTPUT).
constexpr uint32_t kExportBase[] = {2, 99, 8, 1, 8, 3, 5};

// Condition compare codes to control values.
uint32_t CompareControl(uint32_t code) {
  // Codes 0 and 6 share control 1, code 2 gives 3 and code 3 gives 2. The remaining codes, and
  // those past the table, give 0.
  constexpr uint32_t kByCode[] = {1, 0, 3, 2, 0, 0, 1, 0};
  return code < std::size(kByCode) ? kByCode[code] : 0;
}

// Opcodes whose per-channel records never merge.
constexpr int32_t kNoMergeOpcodes[] = {2, 4, 5, 18, 34, 35, 45, 46, 60, 61, 81, 85, 88, 89, 100};

// These opcodes combine several components of a source into a result, so the source must keep its
// four separate selectors instead of one selector replicated for the current channel.
constexpr uint32_t kFullSwizzleOpcodes[] = {IrOp::IrDot3, IrOp::IrDot4,     IrOp::IrDot2Add,  IrOp::IrLit,
                                            IrOp::IrDp3Add, IrOp::IrDot4IEEE, IrOp::IrDot3IEEE};

// Opcodes whose first two (or last two) sources change places in a record.
constexpr uint32_t kSwapFirstTwo[] = {IrOp::IrSetGTDx10, IrOp::IrSetGTInt, IrOp::IrSetGTUint};

// Destinations without a register number.
constexpr uint32_t kNoDestinationRegister[] = {IrOp::IrCmp1D,       IrOp::IrFlt64To32,   IrOp::IrFlt32To64,
                                               IrOp::IrPredSetGT64, IrOp::IrPredSetEQ64, IrOp::IrPredSetGE64};

// T is deduced from both arguments, so list and value must have exactly the same type. That is why
// MergesIntoLast casts its opcode to int32_t before searching kNoMergeOpcodes.
template <class T, std::size_t N>
bool Contains(const T (&list)[N], T v) {
  for (const T& e : list)
    if (e == v) return true;
  return false;
}

// This test must hold before kExportBase is indexed with the type, as the table has entries for
// the export range alone.
bool IsExportType(int32_t t) { return t >= kIlTypeFirstExport && t <= kIlTypeLastExport; }

// Reads the chip's own table when it has one and the static table otherwise. An opcode out of
// range answers 0, which kEmitByKind maps to per-channel emission.
uint32_t CapKind(const HwLimits* chip, uint32_t opcode) {
  const OpcodeCapRow* rows = chip->capTable ? chip->capTable : SoftIlOpcodeCapTable();
  return opcode < kIrOpcodeCount ? rows[opcode].words[kWordKind] : 0;
}

// Answers register 0 when the compiler, its CFG or the instruction is absent, so callers may pass
// the result of GetSourceInst without a check.
int32_t Allocated(const Compiler* c, const IRInst* inst) {
  return c && c->cfg && inst ? c->cfg->AllocatedRegister(inst) : 0;
}

// A source takes four words, starting at word 7: slots 0, 1 and 2 begin at words 7, 11 and 15.
void CopySource(SoftIlRecord& r, uint32_t to, const uint32_t from[4]) {
  std::memcpy(&r.words[7 + 4 * to], from, 4 * sizeof(uint32_t));
}

void SwapSources(SoftIlRecord& r, uint32_t a, uint32_t b) {
  uint32_t t[4];
  std::memcpy(t, &r.words[7 + 4 * a], sizeof t);
  std::memcpy(&r.words[7 + 4 * a], &r.words[7 + 4 * b], sizeof t);
  CopySource(r, b, t);
}

// Replicates one code over the four selectors, so that whichever channel the record writes reads
// the same component.
void SetAllSelectors(SoftIlRecord& r, uint32_t slot, uint32_t code) {
  for (uint32_t c = 0; c < 4; ++c) SrcSelector(c).InSource(slot).Set(r, code);
}

void SetAllNegates(SoftIlRecord& r, uint32_t slot, bool on) {
  for (uint32_t c = 0; c < 4; ++c) SrcNegate(c).InSource(slot).Set(r, on ? 1 : 0);
}

// The constant sources read type 4 with every selector 4 (0.0) or 5 (1.0).
void ConstantZeroSource(SoftIlRecord& r, uint32_t slot) {
  kSrcType.InSource(slot).Set(r, kIlTypeImmediate);
  SetAllSelectors(r, slot, kSelectorZero);
  kSrcRelative.InSource(slot).Set(r, 0);
}

void ConstantOneSource(SoftIlRecord& r, uint32_t slot, bool negate) {
  kSrcType.InSource(slot).Set(r, kIlTypeImmediate);
  SetAllSelectors(r, slot, kSelectorOne);
  SetAllNegates(r, slot, negate);
  kSrcRelative.InSource(slot).Set(r, 0);
}

// The record with its write mask and source selectors cleared, for the
// merge comparison.
SoftIlRecord WithoutMaskAndSelectors(const SoftIlRecord& r) {
  SoftIlRecord m = r;
  kWriteMask.Set(m, 0);
  for (uint32_t s = 0; s < kSourceSlots; ++s)
    for (uint32_t c = 0; c < 4; ++c) SrcSelector(c).InSource(s).Set(m, 0);
  return m;
}

// Channels a record writes, one bit each.
uint32_t WrittenChannels(const SoftIlRecord& r) {
  // Bit c stands for channel c, so a record writing x and z gives 0b0101. MergesIntoLast
  // intersects two of these to find channels written twice.
  uint32_t bits = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (WriteMaskOf(c).Get(r) == 1) bits |= 1u << c;
  return bits;
}

// Entry and exit markers and instructions without flag 0 or opcode info produce no records;
// EmitList relies on this before it dereferences info.
bool IsLive(const IRInst* inst) {
  return inst->TestFlag(0) && inst->info && !inst->info->Has(OpProp::IsEntry) && !inst->info->Has(OpProp::IsExit);
}

}  // namespace

SoftILMachineAssembler::SoftILMachineAssembler(SoftIL* model, Compiler* c) : chip(model) { compiler = c; }

SoftILMachineAssembler::~SoftILMachineAssembler() { FreeNodes(); }

// Used by both FinishCode and the destructor; clearing the list pointers makes a second call do
// nothing. The counters and the pool index are not reset here, so the assembler is not ready for a
// second shader afterwards.
void SoftILMachineAssembler::FreeNodes() {
  for (RecordNode* n = firstRecord; n;) {
    // The link must be read before the node goes back to the client.
    RecordNode* next = n->next;
    compiler->ClientRelease(n);
    n = next;
  }
  for (PoolNode* n = firstPool; n;) {
    PoolNode* next = n->next;
    compiler->ClientRelease(n);
    n = next;
  }
  firstRecord = lastRecord = nullptr;
  firstPool = lastPool = nullptr;
}

MachineAssembler* NewSoftIlAssembler(SoftIL* chip, Compiler* c) {
  // The arena has to exist before arenas[1] is used. The assembler lives there, but its record and
  // pool nodes come from the client, hence the separate FreeNodes.
  c->EnsureArena(1);
  return ArenaMake<SoftILMachineAssembler>(c->arenas[1], chip, c);
}

// ---- Records and the literal pool ----

SoftIlRecord* SoftILMachineAssembler::AppendRecord() {
  // A refused node fails the compile (2): no emitter is left without its record.
  auto* node = static_cast<RecordNode*>(compiler->ClientAlloc(sizeof(RecordNode)));
  // Emitters set only the fields they need and count on the others being 0; the zeroed link also
  // ends the list.
  std::memset(node, 0, sizeof *node);
  if (lastRecord) lastRecord->next = node;
  else firstRecord = node;
  lastRecord = node;
  ++recordCount;
  return &node->record;
}

void SoftILMachineAssembler::AppendOpcodeRecord(int32_t ilOpcode) {
  kOpcode.Set(*AppendRecord(), static_cast<uint32_t>(ilOpcode));
}

// Values are keyed by their bits, not their type, so the float 2.0 and the integer 0x40000000
// share one slot. Five distinct values fill slots 0-3 of the first register and slot 0 of the
// next.
bool SoftILMachineAssembler::AddPoolLiteral(uint32_t value, int32_t* reg, int32_t* slot) {
  if (auto it = poolIndex.find(value); it != poolIndex.end()) {
    *reg = it->second.reg;
    *slot = it->second.slot;
    return true;
  }
  // Position 0 means the last node is full, or that there is none yet, so a new one is opened. Its
  // unused slots stay 0.
  if (!lastPool || poolPosition == 0) {
    auto* node = static_cast<PoolNode*>(compiler->ClientAlloc(sizeof(PoolNode)));
    std::memset(node, 0, sizeof *node);
    if (lastPool) lastPool->next = node;
    else firstPool = node;
    lastPool = node;
    ++poolNodes;
  }
  lastPool->reg = nextPoolRegister;
  lastPool->values[poolPosition] = value;
  *reg = nextPoolRegister;
  *slot = poolPosition;
  // The first slot holding a value answers for it.
  poolIndex.emplace(value, PoolSlot{nextPoolRegister, poolPosition});
  // The register number moves on only after the fourth value, so up to four literals share a
  // register and differ by selector.
  if (++poolPosition == 4) {
    poolPosition = 0;
    ++nextPoolRegister;
  }
  return true;
}

// ---- Destinations and sources ----

void SoftILMachineAssembler::EncodeDestination(IRInst* inst, SoftIlRecord& r, uint32_t channel) {
  // Fills the record's head: destination, opcode, shift, clamp, control and write mask. The
  // channel argument matters only when the mask is not taken whole. EmitPerChannel changes some
  // fields afterwards, so this has to run first.
  const uint32_t op = inst->Opcode();
  const uint32_t kind = ResultKind(inst);
  int32_t type = SoftIlRegisterTypeOf(kind);
  kDstType.Set(r, static_cast<uint32_t>(type));
  int32_t reg = 0;
  bool fullMask = false;
  if (op == IrOp::IrExportFloat) {
    // An export names its target by the number in operand 0, offset by the base of its type. For
    // type 18 with number 2, the base is 3 and the output register becomes 5.
    reg = inst->ops[0].number + (IsExportType(type) ? static_cast<int32_t>(kExportBase[type - kIlTypeFirstExport]) : 0);
    if (IsExportType(type)) type = kIlTypeVOutput;
  } else if (!Contains(kNoDestinationRegister, op)) {
    // A result owns a register only if its kind allows one and neither the instruction flags nor
    // the opcode flag byte rule it out. Otherwise OLI and ORI results take their number from
    // regInfoWord, the listed kinds use 0, and the rest still ask the allocator.
    const bool ownRegister = inst->resultCount != 0 && RegKindFlagBit0(kind) &&
                             !(inst->flags[0] & (kInstFixedResult | kInstNoOwnRegister)) &&
                             !(inst->info->FlagByte(20) & kNoRegisterResult);
    if (ownRegister) reg = Allocated(compiler, inst);
    else if (kind == kKindOli || kind == kKindOri) reg = static_cast<int32_t>(inst->regInfoWord);
    else if (op == IrOp::IrUndefined || Contains(kKindsWithoutRegister, kind)) reg = 0;
    else reg = Allocated(compiler, inst);
    fullMask = op == IrOp::IrLit || CapKind(chip, op) == kKindWide;
  }
  kDstRelative.Set(r, 0);
  if (IsExportType(type)) {
    reg += static_cast<int32_t>(kExportBase[type - kIlTypeFirstExport]);
    type = kIlTypeVOutput;
  }
  kDstType.Set(r, static_cast<uint32_t>(type));
  const uint32_t regClass = GetSourceKindClass(inst, 0);
  // A relative destination replaces the register chosen above with the operand's info word as
  // base. Word 6 holds the index fields and is cleared first, since the two classes set different
  // ones: class 2 an index channel, class 1 the loop index.
  if (RegClassIs2(regClass)) {
    kDstRelative.Set(r, 1);
    reg = static_cast<int32_t>(GetOperandRegInfoWord(inst, 0));
    r.words[6] = 0;
    kDstIndexChannel.Set(r, SelectorCode(inst->GetOperandSwizzleByte(1, 0)));
  } else if (RegClassIs1(regClass)) {
    kDstRelative.Set(r, 1);
    reg = static_cast<int32_t>(GetOperandRegInfoWord(inst, 0));
    r.words[6] = 0;
    kDstLoopIndex.Set(r, 1);
  }
  kDstRegister.Set(r, static_cast<uint32_t>(reg));
  kOpcode.Set(r, static_cast<uint32_t>(SoftIlOpcodeOf(op)));
  kShift.Set(r, ShiftCode(inst->outputShift));
  kClamp.Set(r, inst->clamp ? 1 : 0);
  kControl.Set(r, ControlValue(op));
  kWriteMask.Set(r, 0);
  // Whole-mask records take the four mask bytes together, while the others set just the bit of the
  // current channel and leave joining the channels to MergesIntoLast.
  if (fullMask) {
    for (uint32_t c = 0; c < 4; ++c)
      if (inst->GetWriteMaskByte(c) == kMaskWritten) WriteMaskOf(c).Set(r, 1);
    return;
  }
  if (inst->GetWriteMaskByte(channel) == kMaskWritten) WriteMaskOf(channel).Set(r, 1);
}

// Encodes IR source i, counted from 1, into record slot, counted from 0. With plain set, the
// opcode's full-swizzle form is ignored and one selector is replicated. A literal component that
// is absent or of an unhandled type returns early and leaves the slot as it was.
void SoftILMachineAssembler::EncodeSource(IRInst* inst, uint32_t i, SoftIlRecord& r, uint32_t slot, uint32_t channel,
                                          bool plain) {
  const uint32_t op = inst->Opcode();
  IRInst* source = inst->GetSourceInst(i);
  IRInst* def = source;
  const uint32_t swizzle = inst->GetOperandSwizzle(i);
  uint32_t m = (swizzle >> (8 * channel)) & 0xff;
  // With this capability the component depends on the source's position, not on the channel
  // written: source 2 reads byte 0 of its swizzle, so 0x03020100 gives x for every channel.
  if (InstCapBit2(compiler, inst)) {
    constexpr uint32_t kFixedChannel[] = {3, 0, 2, 1};  // sources 1-4: w, x, z, y
    m = (swizzle >> (8 * kFixedChannel[(i - 1) & 3])) & 0xff;
  }
  // A load with a constant index needs no register of its own: its reader looks through it to
  // source 1 and takes the offset from the index further down. With a run-time index the load
  // keeps its register, filled by the record EmitList emits for it.
  if (def && def->Opcode() == IrOp::IrCbLoad) {
    const uint32_t k = ResultKind(def->GetSourceInst(2));
    if (k == kKindLiteral || k == kKindEncoded) def = def->GetSourceInst(1);
  }
  // Phi operands are read without negate or absolute modifiers.
  const bool phi = op == IrOp::IrPhi;
  const bool neg = !phi && inst->GetOperandNeg(i);
  const bool abs = !phi && inst->GetOperandAbs(i);
  const uint32_t kind = def ? ResultKind(def) : OperandKind(inst, i);

  if (kind == kKindLiteral || kind == kKindIcb) {
    const uint32_t sel = (swizzle >> (8 * channel)) & 0xff;
    if (!def || sel > 3 || !HasConstComponent(def, sel)) return;
    // Each component has a type word two words after the previous one, from word 13: component 2
    // has its type in word 17.
    const uint32_t type = def->OpWord(13 + 2 * sel);
    uint32_t value = GetConstComponent(def, sel);
    if (type == kValueFloat) {
      float f = std::bit_cast<float>(value);
      // Negation is folded into the value before the tests below, so the slot needs no negate
      // bits. A literal -1.0 read negated becomes the constant 1.0, while 1.0 read negated becomes
      // -1.0 and goes to the pool. Both signed zeros compare equal to 0.0 and use the zero
      // constant.
      if (neg) f = -f;
      if (f == 0.0f) {
        ConstantZeroSource(r, slot);
        return;
      }
      if (f == 1.0f) {
        ConstantOneSource(r, slot, false);
        return;
      }
      value = std::bit_cast<uint32_t>(f);
    } else if (type != kValueInt) {
      return;
    }
    int32_t reg = 0, at = 0;
    if (!AddPoolLiteral(value, &reg, &at)) return;
    kSrcRegister.InSource(slot).Set(r, static_cast<uint32_t>(reg));
    kSrcType.InSource(slot).Set(r, kIlTypeLiteral);
    // The selector names the pool slot holding the value, not a component of the IR literal: a
    // value in slot 2 is read with selector 2 in all four places.
    SetAllSelectors(r, slot, static_cast<uint32_t>(at));
    return;
  }
  if (kind == kKindEncoded) {
    // Only the encoded values 0 and 1 have a constant form. The fallback 2 matches neither, so a
    // source without a definition leaves the slot unchanged.
    const uint32_t encoded = def ? def->OpWord(kWordEncodedValue) : 2;
    if (encoded == 0) ConstantZeroSource(r, slot);
    else if (encoded == 1) ConstantOneSource(r, slot, neg);
    return;
  }
  if (kind == kKindCb && source) {
    const IRInst* offset = source->GetSourceInst(2);
    // The load's own index operand supplies the offset, and only when its swizzle selects one and
    // the same component 0-3; otherwise the offset field is not written.
    const int32_t u = ReplicatedSelector(source->GetOperandSwizzle(2));
    if (offset && u >= 0 && u <= 3) kSrcCbOffset.InSource(slot).Set(r, GetConstComponent(offset, static_cast<uint32_t>(u)));
  }
  kSrcRelative.InSource(slot).Set(r, 0);
  kSrcType.InSource(slot).Set(r, static_cast<uint32_t>(SoftIlRegisterTypeOf(kind)));
  // With no defining instruction, the operand's own number serves as the register.
  kSrcRegister.InSource(slot).Set(r, static_cast<uint32_t>(def ? Allocated(compiler, def) : inst->GetOperandNum(i)));
  // The modifier word is cleared before abs, negates and selectors are written, so nothing may set
  // those fields earlier for this slot.
  r.words[8 + 4 * slot] = 0;
  kSrcAbs.InSource(slot).Set(r, abs ? 1 : 0);
  SetAllNegates(r, slot, neg);

  const uint32_t formOpcode = plain ? 0 : op;
  const bool full = !plain && (Contains(kFullSwizzleOpcodes, op) ||
                               (op != IrOp::IrFlt32To64 && CapKind(chip, formOpcode) == kKindWide));
  if (full) {
    for (uint32_t c = 0; c < 4; ++c) SrcSelector(c).InSource(slot).Set(r, SelectorCode((swizzle >> (8 * c)) & 0xff));
    // The second source's z reads 0.0, so a third product contributes nothing to a two-component
    // dot product. The addend in source 3 is handled by the extra add record in EmitPerChannel.
    if (op == IrOp::IrDot2Add && i == 2) SrcSelector(2).InSource(slot).Set(r, kSelectorZero);
    if ((op == IrOp::IrDot2Add || op == IrOp::IrDp3Add) && i == 3) SrcSelector(3).InSource(slot).Set(r, kSelectorZero);
  } else {
    SetAllSelectors(r, slot, SelectorCode(m));
  }

  const uint32_t regClass = GetSourceKindClass(inst, i);
  // Mirrors the relative destination: the register becomes the definition's info word as base, and
  // the slot's fourth word is cleared before the index channel or loop index goes in.
  if ((RegClassIs2(regClass) || RegClassIs1(regClass)) && def) {
    kSrcRelative.InSource(slot).Set(r, 1);
    kSrcRegister.InSource(slot).Set(r, def->regInfoWord);
    r.words[10 + 4 * slot] = 0;
    if (RegClassIs2(regClass)) kSrcIndexChannel.InSource(slot).Set(r, SelectorCode(def->GetOperandSwizzleByte(1, 0)));
    else kSrcLoopIndex.InSource(slot).Set(r, 1);
  }
}

// ---- ALU records ----

bool SoftILMachineAssembler::MergesIntoLast(const SoftIlRecord& r) const {
  // Decides whether r can join the previous record, which may come from another instruction: two
  // moves from the same source register, one writing r1.x and the next r1.y, can become one
  // record.
  if (!lastRecord) return false;
  const SoftIlRecord& q = lastRecord->record;
  if (Contains(kNoMergeOpcodes, static_cast<int32_t>(kOpcode.Get(r)))) return false;
  // Separate records let the second read what the first wrote, whereas a merged one reads its
  // sources before writing. A source naming the destination register therefore blocks the merge,
  // whichever component it selects.
  for (uint32_t s = 0; s < kSourceSlots; ++s)
    if (kSrcRegister.InSource(s).Get(r) == kDstRegister.Get(r) && kSrcType.InSource(s).Get(r) == kDstType.Get(r))
      return false;
  // Apart from mask and selectors the two records must match bit for bit, including opcode,
  // modifiers, registers and index fields.
  const SoftIlRecord a = WithoutMaskAndSelectors(r), b = WithoutMaskAndSelectors(q);
  if (std::memcmp(&a, &b, sizeof a) != 0) return false;
  // Two records with empty masks would pass the overlap test below, so equal heads are refused
  // here.
  if (std::memcmp(r.words, q.words, 7 * sizeof(uint32_t)) == 0) return false;
  return (WrittenChannels(r) & WrittenChannels(q)) == 0;
}

// Adding r2.xy and r3.xy into r1.xy first appends a record with mask x and selectors xxxx. The y
// record then merges: the mask becomes xy and selector 1 becomes y, giving x, y, x, x, where the
// last two serve unwritten channels.
void SoftILMachineAssembler::EmitPerChannel(IRInst* inst) {
  const int32_t n = inst->NumSources();
  // A record holds three sources: more cannot be written.
  if (n > static_cast<int32_t>(kSourceSlots)) {
    failed = true;
    return;
  }
  const uint32_t op = inst->Opcode();
  for (uint32_t c = 0; c < 4; ++c) {
    if (inst->GetWriteMaskByte(c) == kMaskMasked) continue;
    SoftIlRecord r{};
    EncodeDestination(inst, r, c);
    for (int32_t j = 0; j < n; ++j) EncodeSource(inst, static_cast<uint32_t>(j + 1), r, static_cast<uint32_t>(j), c, false);
    if (op == IrOp::IrCbLoad) {
      const IRInst* index = inst->GetSourceInst(2);
      // Reached for loads with a run-time index. Relative code 2 marks a source indexed by a
      // general register, as opposed to code 1, which EncodeSource uses for the index-channel and
      // loop-index forms.
      kSrcRelative.InSource(0).Set(r, 2);
      kSrcIndexRegister.InSource(0).Set(r, static_cast<uint32_t>(Allocated(compiler, index)));
      kSrcIndexSelector.InSource(0).Set(r, index ? SelectorCode(index->GetWriteMaskByte(0)) : 0);
    }
    if (Contains(kSwapFirstTwo, op)) SwapSources(r, 0, 1);
    // Subtraction is expressed through the second source's sign. The bits are flipped, not set, so
    // that subtracting an already negated value reads it plain.
    if (op == IrOp::IrSubInt)
      for (uint32_t k = 0; k < 4; ++k) SrcNegate(k).InSource(1).Set(r, SrcNegate(k).InSource(1).Get(r) ^ 1u);
    if (op == IrOp::IrCndEInt) SwapSources(r, 1, 2);
    if (MergesIntoLast(r)) {
      SoftIlRecord& q = lastRecord->record;
      // Only selector c is taken over from r: the other positions belong to channels the earlier
      // record already wrote, or to none.
      kWriteMask.Set(q, kWriteMask.Get(q) | kWriteMask.Get(r));
      for (uint32_t s = 0; s < kSourceSlots; ++s) SrcSelector(c).InSource(s).Set(q, SrcSelector(c).InSource(s).Get(r));
    } else {
      *AppendRecord() = r;
    }
  }
  if (op != IrOp::IrDp3Add && op != IrOp::IrDot2Add) return;
  // The add of the third source, reading the destination.
  const bool capBit2 = InstCapBit2(compiler, inst);
  const uint32_t component = op == IrOp::IrDp3Add ? (capBit2 ? 2 : 3) : (capBit2 ? 0 : 2);
  for (uint32_t c = 0; c < 4; ++c) {
    if (inst->GetWriteMaskByte(c) == kMaskMasked) continue;
    SoftIlRecord r2{};
    EncodeDestination(inst, r2, c);
    // Replaces the opcode that EncodeDestination has just stored; the destination fields stay the
    // same, so the add overwrites the dot product in place.
    kOpcode.Set(r2, kIlAdd);
    kSrcRegister.InSource(0).Set(r2, kDstRegister.Get(r2));
    kSrcType.InSource(0).Set(r2, kDstType.Get(r2));
    for (uint32_t k = 0; k < 4; ++k) SrcSelector(k).InSource(0).Set(r2, WriteMaskOf(k).Get(r2) == 1 ? k : kSelectorZero);
    kSrcRelative.InSource(0).Set(r2, kDstRelative.Get(r2));
    // Copies the destination's index word to the fourth word of slot 0, so a relatively addressed
    // result is read back through the same index it was written with.
    r2.words[10] = r2.words[6];
    EncodeSource(inst, 3, r2, 1, c, true);
    SetAllSelectors(r2, 1, SelectorCode(inst->GetOperandSwizzleByte(3, component)));
    *AppendRecord() = r2;
  }
}

// Encodes once for channel 0. Wide kinds still cover their four channels through the whole mask
// and separate selectors; the other single kind gets a mask bit for channel 0 alone, IrLit
// excepted. The record is appended without a merge attempt.
void SoftILMachineAssembler::EmitSingleRecord(IRInst* inst) {
  const int32_t n = inst->NumSources();
  if (n > static_cast<int32_t>(kSourceSlots)) {
    failed = true;
    return;
  }
  SoftIlRecord r{};
  EncodeDestination(inst, r, 0);
  for (int32_t j = 0; j < n; ++j) EncodeSource(inst, static_cast<uint32_t>(j + 1), r, static_cast<uint32_t>(j), 0, false);
  *AppendRecord() = r;
}

int32_t SoftILMachineAssembler::EmitAlu(IRInst* inst, int32_t, Compiler*) {
  const uint32_t kind = CapKind(chip, inst->Opcode());
  const EmitForm form = kind < std::size(kEmitByKind) ? kEmitByKind[kind] : EmitForm::None;
  if (form == EmitForm::PerChannel) EmitPerChannel(inst);
  else if (form == EmitForm::Single) EmitSingleRecord(inst);
  return 0;
}

// Exports go out per channel whatever their capability kind says, bypassing the kEmitByKind lookup
// of EmitAlu.
int32_t SoftILMachineAssembler::EmitExport(IRInst* inst, int32_t, Compiler*) {
  EmitPerChannel(inst);
  return 0;
}

// ---- Instruction lists ----

void SoftILMachineAssembler::EmitList(DList* instructions) {
  if (!instructions || instructions->IsEmpty()) return;
  bool groupContinues = false;
  for (DListNode* node = instructions->First(); node && node != instructions->End(); node = node->next) {
    auto* p = static_cast<IRInst*>(node);
    // Skipped before the group state is touched, so a dead instruction inside a group neither ends
    // it nor starts a new one.
    if (!IsLive(p)) continue;
    const bool startsGroup = !groupContinues;
    groupContinues = (p->flags[0] & kInstPairedNext) != 0;
    // PrepareGroup is asked once per group, at its first instruction. If it answers with a copy to
    // restart from, the walk continues at that copy, which must therefore be linked into the list,
    // and the paired flag is read again from it.
    if (startsGroup && driver) {
      const PrepareGroupAnswer answer = PrepareGroup(p, driver);
      if (answer.restart && answer.copy) {
        p = answer.copy;
        node = p;
        groupContinues = (p->flags[0] & kInstPairedNext) != 0;
      }
    }
    // A load with a run-time index is emitted here, ahead of the kInstNoRecord test, so that flag
    // cannot suppress it. Constant-index loads go on to the ordinary path.
    if (p->Opcode() == IrOp::IrCbLoad) {
      const uint32_t k = ResultKind(p->GetSourceInst(2));
      if (k != kKindLiteral && k != kKindEncoded) {
        EmitPerChannel(p);
        continue;
      }
    }
    if (p->flags[0] & kInstNoRecord) continue;
    p->info->Dispatch(p, this, 0, compiler);
  }
}

void SoftILMachineAssembler::TranslateBlock(DList* instructions, bool) { EmitList(instructions); }

// ---- Structured flow ----

void SoftILMachineAssembler::EmitConditionRecord(IRInst* condition, int32_t ilOpcode) {
  // Compares the condition's first source with 0.0, using the x channel; further sources are not
  // encoded. Compare code 2, for example, gives control value 3.
  SoftIlRecord* r = AppendRecord();
  kOpcode.Set(*r, static_cast<uint32_t>(ilOpcode));
  kControl.Set(*r, CompareControl(condition->OpWord(kWordCompareCode)));
  EncodeSource(condition, 1, *r, 0, 0, false);
  ConstantZeroSource(*r, 1);
}

void SoftILMachineAssembler::EmitLoopHeader(Block* block, DList* list, Compiler*) {
  // The block's own instructions must run once, ahead of the loop, so they precede the loop
  // record.
  EmitList(list);
  auto* header = static_cast<LoopHeader*>(block);
  const IRInst* start = header->loopStart;
  const bool whileLoop = header->isWhile || (start && start->Opcode() == IrOp::IrWhileStart);
  SoftIlRecord* r = AppendRecord();
  kOpcode.Set(*r, static_cast<uint32_t>(start ? SoftIlOpcodeOf(start->Opcode()) : whileLoop ? kIlWhileloop : kIlLoop));
  kControl.Set(*r, header->repeat ? 1 : 0);
  // Only a counted loop names a register in slot 0. While loops and headers without a start
  // instruction leave the source empty.
  if (whileLoop || !start) return;
  if (const IRInst* count = start->GetSourceInst(1)) {
    kSrcType.InSource(0).Set(*r, static_cast<uint32_t>(SoftIlRegisterTypeOf(ResultKind(count))));
    kSrcRegister.InSource(0).Set(*r, static_cast<uint32_t>(Allocated(compiler, count)));
  }
}

void SoftILMachineAssembler::EmitIfHeader(Block* block, DList* list, Compiler* c) {
  EmitList(list);
  IRInst* condition = static_cast<IfHeader*>(block)->condition;
  // The condition is dereferenced by the next call, so Fail must not return here.
  if (!condition) c->Fail(kStatusInternal, 0);
  EmitConditionRecord(condition, kIlIfc);
}

// Only a one-source condition is one breakc or continuec; any other goes
// out through ifc and break, so no part of the construct is lost.
bool SoftILMachineAssembler::EmitConditionalBreak(Block* block, DList* list, int32_t isContinue, int32_t, uint32_t) {
  auto* header = static_cast<IfHeader*>(block);
  IRInst* condition = header->condition;
  // This test comes before any record is appended: on false the caller can still emit the
  // construct in its long form without the list appearing twice.
  if (!condition || condition->NumSources() != 1) return false;
  EmitList(list);
  EmitConditionRecord(condition, isContinue ? kIlContinuec : kIlBreakc);
  // The footer's instructions follow the construct the driver skips.
  if (header->footer) EmitList(&header->footer->instructions);
  return true;
}

void SoftILMachineAssembler::EmitIfFooter(Block*, DList* list, Compiler*) {
  // The footer's instructions belong after the join, so endif has to close the construct before
  // the list is emitted.
  AppendOpcodeRecord(kIlEndif);
  EmitList(list);
}

void SoftILMachineAssembler::EmitPostLoopFooter(Block*, DList* list, Compiler*) {
  AppendOpcodeRecord(kIlEndloop);
  EmitList(list);
}

void SoftILMachineAssembler::EmitBreakBlock(Block*, DList* list, Compiler*) {
  // The list comes first because nothing placed after the break record would run in this block.
  EmitList(list);
  AppendOpcodeRecord(kIlBreak);
}

void SoftILMachineAssembler::EmitContinueBlock(Block*, DList* list, Compiler*) {
  EmitList(list);
  AppendOpcodeRecord(kIlContinue);
}

void SoftILMachineAssembler::BeginElse(Block* block, uint32_t, Compiler*) {
  auto* header = static_cast<IfHeader*>(block);
  Block* elseBlock = header->elseBlock;
  // An empty else block that leads straight to the footer needs no else record; the endif from
  // EmitIfFooter closes the ifc on its own.
  if (elseBlock && !elseBlock->FirstInst() && elseBlock->NumSuccessors() > 0 &&
      elseBlock->Successor(0) == header->footer)
    return;
  AppendOpcodeRecord(kIlElse);
}

int32_t SoftILMachineAssembler::EmitCondJump(bool conditional, int32_t reg, bool) {
  SoftIlRecord* r = AppendRecord();
  kOpcode.Set(*r, kIlIfnz);
  kSrcRegister.InSource(0).Set(*r, static_cast<uint32_t>(reg));
  kSrcType.InSource(0).Set(*r, kIlTypeConstBool);
  // With conditional set, the else follows at once and leaves the ifnz arm empty, so the code
  // emitted next runs when the constant is zero.
  if (conditional) AppendOpcodeRecord(kIlElse);
  return 0;
}

// ---- The array ----

void SoftILMachineAssembler::FinishCode(int32_t* sizeDwords, Compiler* c) {
  // One output record per pool node and per list record: five distinct literals and ten records
  // make 2 + 10 = 12. An empty shader still allocates one byte, so the client is never asked for
  // zero.
  const uint32_t count = static_cast<uint32_t>(poolNodes + recordCount);
  const uint32_t bytes = count * static_cast<uint32_t>(sizeof(SoftIlRecord));
  // A refused array fails the compile (2) rather than answer with no code.
  auto* code = static_cast<uint8_t*>(c->ClientAlloc(bytes ? bytes : 1));
  std::memset(code, 0, bytes ? bytes : 1);
  // Ownership passes to the model before the array is filled, which leaves the assembler nothing
  // to release but its nodes.
  chip->TakeCode(code, bytes);
  auto* out = reinterpret_cast<SoftIlRecord*>(code);
  // Literal definitions lead the array, so a pool register is defined before the first record that
  // reads it. The four values occupy words 7-10, the space of source slot 0 in other records.
  for (const PoolNode* n = firstPool; n; n = n->next) {
    SoftIlRecord& r = *out++;
    kDstRegister.Set(r, static_cast<uint32_t>(n->reg));
    kDstType.Set(r, kIlTypeLiteral);
    kOpcode.Set(r, kIlLiteral);
    std::memcpy(&r.words[7], n->values, sizeof n->values);
  }
  for (const RecordNode* n = firstRecord; n; n = n->next) *out++ = n->record;
  FreeNodes();
  // Without an output record the array is still kept by the model; its address and size are just
  // not reported there.
  if (SCCompileOutput* record = HwLimits::RequestOutputRecord(c)) {
    record->softIlRecords = code;
    record->softIlRecordBytes = bytes;
  }
  *sizeDwords = static_cast<int32_t>(bytes / 4);
}

}  // namespace orv::sc
