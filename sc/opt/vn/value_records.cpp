// The value-numbering record: construction, copies, key storage, read
// masks, the canonical order of exchangeable sources and the predicates the
// numbering code shares.
#include <algorithm>
#include <cstring>
#include <new>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/vn/current_value.h"
#include "sc/opt/vn/value_tables.h"

namespace orv::sc {

namespace {

Arena* PassArena(Compiler* compiler) {
  compiler->EnsureArena(2);
  return compiler->arenas[2];
}

uint32_t KeySlotsFor(const IRInst* inst, uint32_t sources) {
  uint32_t slots = sources + 1;
  if (IsMoveToIndexedOutput(inst) || OpFlag(inst, 21, 0x80)) ++slots;
  return slots;
}

constexpr std::size_t RoundToWords(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// A cleared record in zeroed memory.
CurrentValue* InitRecord(void* at, IRInst* inst, uint32_t readMask, Compiler* compiler) {
  auto* v = static_cast<CurrentValue*>(at);
  v->inst = inst;
  v->readMask = readMask;
  v->compiler = compiler;
  v->keyHash = -1;
  return v;
}

CurrentValue* NewRecord(IRInst* inst, uint32_t readMask, Compiler* compiler) {
  // Arena memory comes zeroed.
  return InitRecord(ArenaCalloc(PassArena(compiler), 1, sizeof(CurrentValue)), inst, readMask, compiler);
}

static_assert(sizeof(CurrentValue) % alignof(IRInst*) == 0, "the source arrays follow the record");

// A full record's block: the record, the per-position arrays (positions 1
// to positions - 1), the key of `slots` slots, then `tailBytes` more; all
// zeroed. The key's offset is returned in `keyAt`.
uint8_t* NewFullBlock(Compiler* compiler, uint32_t positions, uint32_t slots, std::size_t tailBytes,
                      std::size_t* keyAt) {
  const std::size_t arrayBytes = RoundToWords((sizeof(IRInst*) + sizeof(uint32_t)) * (positions - 1));
  *keyAt = sizeof(CurrentValue) + arrayBytes;
  const std::size_t bytes = *keyAt + RoundToWords(VnKeyBytes(slots)) + tailBytes;
  return static_cast<uint8_t*>(ArenaCalloc(PassArena(compiler), 1, bytes));
}

}  // namespace

// ---- ValueRecord

bool ValueFacts::SameChannel(uint32_t c, const ValueFacts& from, uint32_t at) const {
  return signClass[c] == from.signClass[at] && rangeClass[c] == from.rangeClass[at] &&
         factFlagA[c] == from.factFlagA[at] && factA[c] == from.factA[at] && factFlagB[c] == from.factFlagB[at] &&
         factB[c] == from.factB[at] && factC[c] == from.factC[at] && factD[c] == from.factD[at] &&
         factE[c] == from.factE[at];
}

void ValueFacts::CopyChannel(uint32_t c, const ValueFacts& from, uint32_t at) {
  signClass[c] = from.signClass[at];
  rangeClass[c] = from.rangeClass[at];
  factFlagA[c] = from.factFlagA[at];
  factA[c] = from.factA[at];
  factFlagB[c] = from.factFlagB[at];
  factB[c] = from.factB[at];
  factC[c] = from.factC[at];
  factD[c] = from.factD[at];
  factE[c] = from.factE[at];
}

ValueFacts& ValueRecord::NewFacts(Arena* arena) {
  auto* f = new (ArenaAlloc(arena, sizeof(ValueFacts))) ValueFacts(Facts());
  facts = f;
  return *f;
}

void ValueRecord::Clear() { *this = ValueRecord{}; }

void ValueRecord::CopyChannelAcross(const ValueRecord& from, uint32_t at, uint32_t c, Arena* arena) {
  vn[c] = from.vn[at];
  if (facts == from.facts) {
    if (!facts || at == c) return;
  }
  const ValueFacts& source = from.Facts();
  if (Facts().SameChannel(c, source, at)) return;
  // `source` may be this record's own block: it stays as it is.
  NewFacts(arena).CopyChannel(c, source, at);
}

// ---- Predicates

bool HasSwappableSources(const IRInst* inst, const Compiler* compiler) {
  const uint32_t op = inst->Opcode();
  return op != IrOp::IrScratchLoad && op != IrOp::IrScratchStore && OpcodeCapBit0(compiler, op);
}

bool DefinesTrackedValue(const IRInst* inst) {
  if (HasPlainRegisterResult(inst)) return true;
  const uint32_t kind = ResultKind(inst);
  return kind == vnkind::kTbi || kind == vnkind::kOri || kind == vnkind::kCfIndex || kind == vnkind::kAr;
}

bool IsCndSelect(const IRInst* inst) {
  switch (inst->Opcode()) {
    case IrOp::IrCndEFloat:
    case IrOp::IrCndGEFloat:
    case IrOp::IrCndGTFloat:
    case IrOp::IrCndEInt:
    case IrOp::IrCndGTInt:
    case IrOp::IrCndGEInt: return true;
    default: return false;
  }
}

bool SourceIsPlain(const IRInst* inst, uint32_t i) {
  return !inst->clamp && !inst->outputShift && !inst->sideLinks[0] && !inst->sideLinks[1] &&
         !inst->GetOperandNeg(i) && !inst->GetOperandAbs(i);
}

bool AllSourcesLinked(const IRInst* inst) {
  for (int32_t i = 1; i <= inst->sourceCount; ++i)
    if (!inst->GetSourceInst(static_cast<uint32_t>(i))) return false;
  return true;
}

CurrentValue* RegisterTop(const IRInst* inst, uint32_t i) {
  VRegInfo* reg = inst->GetOperandReg(i);
  return reg && reg->defStack ? reg->TopCurrentDef() : nullptr;
}

int32_t GetValueNumber(const IRInst* inst, uint32_t i, uint32_t c, const Compiler* compiler) {
  const CurrentValue* v = inst->GetCurrentValue(i, compiler);
  return v ? v->result.vn[c] : kVnUnknown;
}

// ---- Construction and copies

CurrentValue* CurrentValue::MakeShort(IRInst* inst, uint32_t readMask, Compiler* compiler) {
  return NewRecord(inst, readMask, compiler);
}

CurrentValue* CurrentValue::MakeFull(IRInst* inst, Compiler* compiler) {
  // Walks number a block's instructions in order, and an instruction spans
  // several cache lines that the step reads one after another: the next
  // one in the list starts loading while this one is numbered (a prefetch
  // never faults, so the block's end marker needs no test).
  if (const auto* next = reinterpret_cast<const char*>(inst->next))
    for (std::size_t at = 0; at < sizeof(IRInst); at += 64) __builtin_prefetch(next + at);
  // One zeroed block holds the record, the per-source arrays, its key and
  // (when the instruction has none yet) its value list.
  const int32_t raw = inst->NumSources();
  const uint32_t sources = static_cast<uint32_t>(std::max(raw, 0));
  const uint32_t slots = KeySlotsFor(inst, sources);
  const uint32_t positions = static_cast<uint32_t>(std::max(raw, inst->sourceCount)) + 2;
  const std::size_t keyBytes = RoundToWords(VnKeyBytes(slots));
  const bool newList = !inst->GetCurrentValueList(compiler);
  const std::size_t listBytes = newList ? RoundToWords(sizeof(ArenaVector)) + sizeof(Slot) : 0;
  Arena* arena = PassArena(compiler);
  std::size_t keyAt = 0;
  uint8_t* block = NewFullBlock(compiler, positions, slots, listBytes, &keyAt);
  CurrentValue* v = InitRecord(block, inst, 0, compiler);
  v->sourcesInfo = inst->info;
  v->sourcesOwn = inst->sourceCount;
  v->sources = sources;
  v->sourcePositions = positions;
  v->PlaceKey(block + keyAt, slots);
  for (uint32_t i = 1; i < positions; ++i) v->SourceLeader(i) = inst->GetSourceInst(i);
  v->ComputeReadMasks();
  if (newList) {
    // The instruction's value list, with room for its own entry (only
    // phis hold more), follows in the block. In register form a new list
    // starts with the instruction's own record: this record is it from the
    // start (nothing reads the entry before the result is published; a
    // short record made only to be replaced would double the memory the
    // walk touches).
    auto* list = new (block + keyAt + keyBytes) ArenaVector{};
    list->capacity = 1;
    list->arena = arena;
    list->data = reinterpret_cast<Slot*>(reinterpret_cast<uint8_t*>(list) + RoundToWords(sizeof(ArenaVector)));
    if (!(compiler->cfg && compiler->cfg->LinkedMode())) ArenaVectorPush(list, reinterpret_cast<Slot>(v));
    inst->SetCurrentValueList(list, compiler);
  }
  VnSession::Of(compiler).NoteList(inst);
  return v;
}

void CurrentValue::PlaceKey(uint8_t* block, uint32_t slots) {
  // The block is sized from the host layout of the fixed part; only the
  // value fields are compared.
  key = reinterpret_cast<VnKey*>(block);
  key->slots = slots;
  slotCount = slots;
  keyHash = -1;
  bucketHashSet = false;
}

bool SamePayloadRecord(const VnKey* a, const VnKey* b) {
  if (a->payloadRecord == b->payloadRecord) return true;
  static constexpr uint8_t kZero[sizeof(SamplerDescriptor)] = {};
  const void* x = a->payloadRecord ? static_cast<const void*>(a->payloadRecord) : kZero;
  const void* y = b->payloadRecord ? static_cast<const void*>(b->payloadRecord) : kZero;
  return std::memcmp(x, y, sizeof(SamplerDescriptor)) == 0;
}

bool SamePayload(const VnKey* a, const VnKey* b) {
  if (a->payload == b->payload) return true;
  static constexpr uint32_t kZero[kVnKeyPayloadWords] = {};
  const uint32_t* x = a->payload ? a->payload : kZero;
  const uint32_t* y = b->payload ? b->payload : kZero;
  uint32_t differ = 0;
  for (uint32_t w = 0; w < kVnKeyPayloadWords; ++w) differ |= x[w] ^ y[w];
  return differ == 0;
}

void CurrentValue::ClearKey() {
  std::memset(reinterpret_cast<uint8_t*>(key) + kVnKeyComparedStart, 0, KeySize());
  key->slots = slotCount;
  key->payloadRecord = nullptr;
  key->payload = nullptr;
  // A rebuilt key hashes anew (its record must not sit in a table then).
  VnSession::Of(compiler).ForgetChannelHashes(this);
  keyHash = -1;
  bucketHashSet = false;
}

uint32_t CurrentValue::TakeSources() const {
  sourcesInfo = inst->info;
  sourcesOwn = inst->sourceCount;
  sources = static_cast<uint32_t>(std::max(inst->NumSources(), 0));
  return sources;
}

namespace {
// Kinds whose every source reads x alone, whatever the opcode's class.
constexpr uint32_t kKindStreamBuffer = 63;
constexpr uint32_t kKindTemplate = 71;

// The register kind operand i reads (that of its definition when linked).
uint32_t SourceReadKind(const IRInst* inst, uint32_t i) {
  const IROperand* op = inst->GetOperand(i);
  if (!op) return 0;
  if (op->source) return ResultKind(op->source);
  return op->reg ? op->reg->kind : op->kind;
}

// `GetClassCode` with the capability row the session keeps.
int32_t ClassCode(const IRInst* inst, const Compiler* compiler) {
  const int32_t code = inst->info->classCode;
  if (code != 0 && code != 15) return code;
  if (code == 15 && (inst->info->FlagByte(16) & 1)) return 9;
  return (VnSession::Of(compiler).CapWord0(inst->Opcode()) & (1u << 2)) ? 1 : 0;
}

// 1 in each byte of the write mask that writes (`WrittenChannelFlags`).
constexpr uint32_t WrittenBytes(uint32_t m) {
  static_assert(kMaskWrite == 0);
  const uint32_t nonZero = ((((m & 0x7f7f7f7fu) + 0x7f7f7f7fu) | m) >> 7) & 0x01010101u;
  return nonZero ^ 0x01010101u;
}
}  // namespace

void CurrentValue::ComputeReadMasks() {
  if (inst->Opcode() == IrOp::IrPhi && !AllSourcesLinked(inst)) return;
  const CFG* cfg = compiler->cfg;
  const uint32_t n = std::min(Sources(), sourcePositions ? sourcePositions - 1 : 0u);
  const uint32_t m = inst->GetWriteMask();
  // Channel-wise classes read, of every source, the channels written: the
  // class is asked once for all sources (`SourceChannelsRead` gives the same).
  int32_t cls = -1;
  if (inst->info && cfg && cfg->compiler == compiler) {
    cls = ClassCode(inst, compiler);
  } else if (inst->info) {
    cls = GetClassCode(cfg ? cfg->compiler : nullptr, inst);
  }
  if (cls == 0 || cls == 18) {
    const uint32_t written = WrittenBytes(m);
    for (uint32_t i = 1; i <= n; ++i) {
      const uint32_t kind = SourceReadKind(inst, i);
      SourceReadMask(i) = kind == kKindStreamBuffer || kind == kKindTemplate ? 0x1u : written;
    }
    return;
  }
  for (uint32_t i = 1; i <= n; ++i) SourceReadMask(i) = SourceChannelsRead(inst, i, cfg, m);
}

void CurrentValue::CopyRecords(const CurrentValue& from) {
  inst = from.inst;
  readMask = from.readMask;
  compiler = from.compiler;
  result.Assign(from.result);
  evaluated.Assign(from.evaluated);
  // Shared records are shared again; an own one is copied.
  previousRecord = from.PreviousOwned() ? nullptr : from.previousRecord;
  if (from.PreviousOwned()) MutablePrevious() = from.Previous();
}

namespace {
ValueRecord ClearedRecord(int32_t vn) {
  ValueRecord r{};
  r.Clear();
  for (int32_t& x : r.vn) x = vn;
  return r;
}
const ValueRecord kClearedPrevious = ClearedRecord(kVnNone);
const ValueRecord kUndefinedPrevious = ClearedRecord(kVnUndefined);
}  // namespace

void CurrentValue::SetChannelConst(uint32_t c, ConstantVN* k) {
  if (!channelConsts) {
    if (!k) return;
    channelConsts = static_cast<ConstantVN**>(ArenaCalloc(PassArena(compiler), 4, sizeof(ConstantVN*)));
  }
  channelConsts[c] = k;
}

bool CurrentValue::PreviousOwned() const {
  return previousRecord && previousRecord != &kUndefinedPrevious;
}

const ValueRecord& CurrentValue::Previous() const { return previousRecord ? *previousRecord : kClearedPrevious; }

ValueRecord& CurrentValue::MutablePrevious() {
  if (!PreviousOwned()) {
    auto* r = static_cast<ValueRecord*>(ArenaCalloc(PassArena(compiler), 1, sizeof(ValueRecord)));
    *r = Previous();
    previousRecord = r;
  }
  return *const_cast<ValueRecord*>(previousRecord);
}

void CurrentValue::SetPreviousUndefined() {
  if (PreviousOwned()) {
    for (int32_t& x : MutablePrevious().vn) x = kVnUndefined;
    return;
  }
  previousRecord = &kUndefinedPrevious;
}

CurrentValue* CurrentValue::CloneShort() const {
  CurrentValue* v = NewRecord(inst, readMask, compiler);
  v->CopyRecords(*this);
  return v;
}

CurrentValue* CurrentValue::CloneFull() const {
  const uint32_t slots = Sources() + 1;
  const uint32_t positions = slots + 1;
  std::size_t keyAt = 0;
  CurrentValue* v = InitRecord(NewFullBlock(compiler, positions, slots, 0, &keyAt), inst, readMask, compiler);
  v->CopyRecords(*this);
  v->sourcePositions = positions;
  v->PlaceKey(reinterpret_cast<uint8_t*>(v) + keyAt, slots);
  if (!key) return v;
  if (v->KeySize() == KeySize()) {
    std::memcpy(reinterpret_cast<uint8_t*>(v->key) + kVnKeyComparedStart,
                reinterpret_cast<const uint8_t*>(key) + kVnKeyComparedStart, KeySize());
    v->key->payloadRecord = key->payloadRecord;  // never changed once made
    v->key->payload = key->payload;
  } else {
    // Copy only the slots both keys have.
    const uint32_t n = std::min(slots, slotCount) - 1;
    std::memcpy(v->key->Modifiers(), key->Modifiers(), n);
    std::memcpy(v->key->values, key->values, 16u * n);
    std::memcpy(v->key->SlotWords(), key->SlotWords(), 4u * n);
  }
  // Position 0 is never used (nothing is stored for it).
  const uint32_t shared = std::min(positions, sourcePositions);
  for (uint32_t i = 1; i < shared; ++i) {
    v->SourceLeader(i) = SourceLeader(i);
    v->SourceReadMask(i) = SourceReadMask(i);
  }
  return v;
}

bool CurrentValue::CanonicalizeSources() {
  if (!key || slotCount < 3 || sourcePositions < 3) return false;
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrScratchLoad || op == IrOp::IrScratchStore || !(VnSession::Of(compiler).CapWord0(op) & 1u))
    return false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!ChannelByte(SourceReadMask(1), c)) continue;
    const int32_t a = key->Value(1, c);
    const int32_t b = key->Value(2, c);
    if (a < b) return false;
    if (a > b) {
      std::swap(SourceLeader(1), SourceLeader(2));
      SwapOperandRecords(inst, 1, 2);
      std::swap(SourceReadMask(1), SourceReadMask(2));
      return true;
    }
  }
  return false;
}

bool CurrentValue::IsNotShareable() const {
  if (!AllSourcesLinked(inst)) return false;
  const uint32_t op = inst->Opcode();
  return OpFlag(inst, 18, 0x02 | 0x04) || OpFlag(inst, 17, 0x20 | 0x40) || OpFlag(inst, 19, 0x80) ||
         ResultKind(inst) == vnkind::kOri || op == IrOp::IrCalleeDef || op == IrOp::IrScatter ||
         OpFlag(inst, 19, 0x10) || OpFlag(inst, 20, 0x10);
}

bool CurrentValue::ReadsIndexedOutput() const {
  if (!OpFlag(inst, 19, 0x80)) return false;
  const uint32_t kind = OperandKind(inst, 1);
  return kind == vnkind::kOli || kind == vnkind::kOri;
}


}  // namespace orv::sc
