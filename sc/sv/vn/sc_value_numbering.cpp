/*
 * Gives instructions value numbers so that equal computations share one, working on one component
 * of the block graph at a time. ProcessInstruction forwards copies, simplifies, builds an
 * expression from the source numbers in MakeValue and looks it up; LookupValue or AssignValue
 * supplies the number and SetValue stores it. Cyclic components are first iterated against a
 * temporary optimistic table, then numbered once more into the lasting valid table. Facts hang as
 * phaseData records on blocks, instructions and operands until ClearPassData detaches them.
 */
#include "sc/sv/vn/sc_value_numbering.h"

#include <cstring>
#include <unordered_set>

#include "analysis/util/hash.h"
#include "sc/core/compiler.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/vn/sc_block_vn.h"

namespace orv::sc {

namespace {

bool IsPrivate(const SCOperand* r) { return r && SCKindIsPrivate(r->kind); }
bool IsImmediate(const SCOperand* r) { return r && r->kind == SCOperandKind::Immediate; }

// Stores count their sources by class; everything else by its vector.
uint32_t CountedSources(const SCInst* inst) {
  if (inst->IsStore() && inst->NumSources() > 0) return inst->NumSources();
  return inst->SrcCount();
}

SC_CurrentValue* AsValue(Slot s) { return reinterpret_cast<SC_CurrentValue*>(s); }

// Hashes raw bytes, so unused bytes of a source record have to be defined; MakeValue takes the
// records from zeroed storage.
uint32_t HashExpression(const SC_VNExpr& e) {
  uint32_t h = HashBytes(&e.header, sizeof(SC_VNExprHeader), 0);
  if (e.count > 0) h = HashBytes(e.sources, e.count * sizeof(SC_VNExprSource), h);
  return h;
}

uint32_t MixIntrinsic(uint32_t h, const SC_VNIntrinsicProp& p) {
  // Spreading values over buckets needs no strong mix of every field.
  uint32_t x = static_cast<uint32_t>(p.kind);
  for (const int32_t f : p.fields) x = x * 31u + static_cast<uint32_t>(f);
  h = WangHash32(h ^ x);
  if (p.pointers[0] || p.pointers[1]) {
    const uint32_t first = WangHashPointer(reinterpret_cast<Slot>(p.pointers[0]));
    // The factor 3 keeps the two slots apart, so swapping the pointers normally changes the hash.
    h ^= first + 3u * WangHashPointer(reinterpret_cast<Slot>(p.pointers[1]));
  }
  return h;
}

uint32_t HashValue(Slot s) { return AsValue(s)->hash; }

// Returns 0 for equal. A value without sources equals nothing, not even itself, so such
// instructions are never merged. The class fields are read through the instructions, not from the
// value records, and fields on one side only count as a difference.
int CompareValues(Slot a, Slot b) {
  const SC_CurrentValue* x = AsValue(a);
  const SC_CurrentValue* y = AsValue(b);
  if (x->hash != y->hash || x->expr.count != y->expr.count || x->expr.count == 0) return 1;
  if (std::memcmp(&x->expr.header, &y->expr.header, sizeof(SC_VNExprHeader)) != 0) return 1;
  if (std::memcmp(x->expr.sources, y->expr.sources, x->expr.count * sizeof(SC_VNExprSource)) != 0) return 1;
  const SC_VNInstProp* px = SCVNInstProp(x->inst);
  const SC_VNInstProp* py = SCVNInstProp(y->inst);
  const SC_VNIntrinsicProp* ix = px ? px->intrinsic : nullptr;
  const SC_VNIntrinsicProp* iy = py ? py->intrinsic : nullptr;
  if (!ix && !iy) return 0;
  if (!ix || !iy) return 1;
  return ix->Differs(*iy) ? 1 : 0;
}

// The constant table's record: the first 16 bytes are the key.
struct SC_VNConstant {
  uint32_t low = 0;
  uint32_t high = 0;
  int32_t type = 0;
  uint16_t size = 0;
  // Fills bytes 14 and 15: 4 + 4 + 4 + 2 + 2 makes the 16 key bytes, with no padding of unknown
  // content.
  uint16_t zero = 0;
  // Outside the key, so a probe that has no number yet still matches its record.
  int32_t number = 0;
};
constexpr std::size_t kConstantKeyBytes = 16;

uint32_t HashConstant(Slot s) { return HashBytes(reinterpret_cast<const void*>(s), kConstantKeyBytes, 0); }
int CompareConstants(Slot a, Slot b) {
  return std::memcmp(reinterpret_cast<const void*>(a), reinterpret_cast<const void*>(b), kConstantKeyBytes) != 0;
}

// Empties the buckets the listed values went to, not every bucket: after a
// large component the table keeps its grown bucket array for every round.
void ClearTable(HashTable* table, ArenaVector* inserted) {
  for (uint32_t i = 0; i < inserted->size; ++i) {
    // Masking with bucketCount - 1 selects a bucket correctly only when the count is a power of
    // two. The hash must not have changed since insertion, or the value would stay behind in
    // another bucket.
    ArenaVector* b = table->buckets[AsValue(inserted->data[i])->hash & (table->bucketCount - 1)];
    if (b) b->size = 0;
  }
  inserted->size = 0;
  table->elementCount = 0;
}

bool IsRegisterKindForPhi(SCOperandKind k) {
  const auto n = static_cast<int32_t>(k);
  return k == SCOperandKind::VirtualVector || k == SCOperandKind::VirtualScalar ||
         k == SCOperandKind::VirtualLaneMask || (n >= 18 && n <= 25);
}

}  // namespace

// ---- Records and predicates ----

bool SC_VNIntrinsicProp::Differs(const SC_VNIntrinsicProp& other) const {
  return kind != other.kind || std::memcmp(fields, other.fields, sizeof(fields)) != 0 ||
         pointers[0] != other.pointers[0] || pointers[1] != other.pointers[1];
}

// Only reads: null means nothing has been recorded, and private operands answer null without their
// phaseData being touched. OperandProp is the variant that creates the record.
SC_VNOperandProp* SCVNOperandProp(const SCOperand* operand) {
  if (!operand || IsPrivate(operand)) return nullptr;
  return static_cast<SC_VNOperandProp*>(operand->phaseData);
}

const SC_VNKnownValue* SCVNGetKnownValue(const SCOperand* operand) {
  const SC_VNOperandProp* p = SCVNOperandProp(operand);
  return p ? p->known : nullptr;
}

bool SCVNBlockExecutable(const SCBlock* block) {
  const auto* f = static_cast<const SCBlockExecuteFlag*>(block->phaseData);
  return f && f->executable;
}

SC_VNInstProp* SCVNInstProp(const SCInst* inst) { return inst ? static_cast<SC_VNInstProp*>(inst->phaseData) : nullptr; }

bool SCVNIsConstantOperand(const SCOperand* operand) {
  if (!operand) return false;
  if (IsImmediate(operand)) return true;
  const SC_VNKnownValue* k = SCVNGetKnownValue(operand);
  return k && k->constant.isConstant;
}

// Callers need SCVNIsConstantOperand first, because 0 is returned both for an operand with no
// record and for the constant 0. Words 2 and 1, low first, give 0x100000002.
uint64_t SCVNConstantBits(const SCOperand* operand) {
  if (IsImmediate(operand)) return operand->Value64();
  const SC_VNKnownValue* k = SCVNGetKnownValue(operand);
  if (!k) return 0;
  return (static_cast<uint64_t>(k->constant.words[1]) << 32) | k->constant.words[0];
}

bool SCVNIsPlainOperand(const SCOperand* operand) {
  if (!operand) return false;
  switch (operand->kind) {
    case SCOperandKind::VirtualVector:
    case SCOperandKind::VirtualScalar:
    case SCOperandKind::VirtualLaneMask:
    case SCOperandKind::Immediate:
      return true;
    default:
      break;
  }
  const SCInst* d = operand->definer;
  return d && (d->opcode == SCOpcode::sys_input || d->opcode == SCOpcode::init_opnd);
}

bool SCVNIsMultiplyOpcode(SCOpcode opcode) {
  return opcode == SCOpcode::s_mul_i32 || opcode == SCOpcode::v_mul_i32_i24 || opcode == SCOpcode::v_mul_lo_i32 ||
         opcode == SCOpcode::v_mul_lo_u32 || opcode == SCOpcode::v_mul_u32_u24;
}

bool SCVNIsMultiply(const SCInst* inst) { return inst && SCVNIsMultiplyOpcode(inst->opcode); }

namespace {

bool IsBufferStoreToUav(const SCInst* inst) {
  const SCOperand* d = inst->GetDstOperand(0);
  return inst->IsBuffer() && inst->IsStore() && d && d->kind == SCOperandKind::MemUav;
}

bool IsKill(const SCInst* inst) {
  return inst->opcode == SCOpcode::killz || inst->opcode == SCOpcode::killnz ||
         inst->opcode == SCOpcode::v_interp_mac2_f32;
}

}  // namespace

// Answers true as soon as one reason against moving applies. Anything but a virtual result, a
// buffer store to a UAV or a kill is refused early. ignoreFloatFlag drops only the float flag from
// the first test.
bool SCVNIsImmovable(const SCInst* inst, bool ignoreFloatFlag) {
  if (inst->flags & (kSCInstIrFlag1 | (ignoreFloatFlag ? 0u : kSCInstIrFloatFlag))) return true;
  const SCOperand* d = inst->GetDstOperand(0);
  const bool virtualResult = d && (d->kind == SCOperandKind::VirtualVector || d->kind == SCOperandKind::VirtualScalar ||
                                   d->kind == SCOperandKind::VirtualLaneMask);
  if (!virtualResult && !IsBufferStoreToUav(inst) && !IsKill(inst)) return true;
  const bool bufferLoad = inst->IsBuffer() && inst->IsLoad();
  if (!bufferLoad && !IsBufferStoreToUav(inst) && !IsKill(inst)) {
    for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
      const SCOperand* s = inst->GetSrcOperand(i);
      if (s && !SCVNIsPlainOperand(s)) return true;
    }
  }
  if (inst->MiscByte() != 0) return true;
  if (inst->block) {
    if (inst->block->region && inst->block->region->IsJumpTable()) return true;
    if (inst->block->flags & kSCBlockHasBody) return true;
  }
  if (inst->opcode == SCOpcode::undefined || inst->opcode == SCOpcode::callrtn || inst->opcode == SCOpcode::phi)
    return true;
  if (d) {
    const auto k = static_cast<int32_t>(d->kind);
    if (k >= 13 && k <= 17) return true;
  }
  return inst->IsImage() || inst->IsDataShare();
}

// The last source is taken as the link between stores. Either b's link is defined by a, or both
// links have the same definer and the two blocks share their single predecessor. The first test
// runs one way, so the order of the arguments matters.
bool SCVNSameStoreChain(const SCInst* a, const SCInst* b) {
  if (!(a->IsBuffer() && a->IsStore() && b->IsBuffer() && b->IsStore())) return false;
  if (a->SrcCount() == 0 || b->SrcCount() == 0) return false;
  const SCOperand* la = a->GetSrcOperand(a->SrcCount() - 1);
  const SCOperand* lb = b->GetSrcOperand(b->SrcCount() - 1);
  if (lb && lb->definer == a) return true;
  if (!la || !lb || la->definer != lb->definer || IsPrivate(la)) return false;
  return a->block && b->block && a->block->PredCount() == 1 && b->block->PredCount() == 1 &&
         SCBlockPredecessor(a->block, 0) == SCBlockPredecessor(b->block, 0);
}

// Follows forward records to the final operand and adds up the offsets: starting at 0, hops of 4
// and 8 leave 12. It ends at an immediate, at a private operand or where no target is recorded.
SCOperand* SCVNResolveForward(SCOperand* operand, uint16_t* offset) {
  // Short chains are the rule; a set catches a cycle on long ones.
  std::unordered_set<const SCOperand*> seen;
  uint32_t steps = 0;
  while (operand && !IsImmediate(operand)) {
    const SC_VNOperandProp* p = SCVNOperandProp(operand);
    if (!p || !p->forward || !p->forward->target) break;
    // The set fills only from hop 33 on, so a cycle ends at the first operand that repeats after
    // that.
    if (++steps > 32) {
      if (!seen.insert(operand).second) break;
    }
    *offset = static_cast<uint16_t>(*offset + p->forward->offset);
    operand = p->forward->target;
  }
  return operand;
}

// ---- SC_SCCVN ----

SC_SCCVN::SC_SCCVN(SCCFG* cfg) : compiler_(cfg->compiler), arena_(cfg->PassArena()), cfg_(cfg) {
  codeMotion_ = compiler_->IsOption(Option::CodeMotion) || compiler_->IsOption(Option::BlockValueNumbering);
  constants_.Init(arena_, &CompareConstants, &HashConstant, kSCVNBucketCount);
  valid_.Init(arena_, &CompareValues, &HashValue, kSCVNBucketCount);
  current_ = &valid_;
  evaluator_ = ArenaMake<SCAluEvaluator>(arena_, compiler_, this);
}

const SCConstValue* SC_SCCVN::GetOperandValue(const SCOperand* operand) const {
  if (overrideCount_) {
    if (const SCConstValue* o = GetOperandValueOverride(operand)) return o;
  }
  const SC_VNKnownValue* k = SCVNGetKnownValue(operand);
  return k && k->constant.isConstant ? &k->constant : nullptr;
}

void SC_SCCVN::NewOptimisticTable() {
  // One table serves every round: emptied, never left behind.
  if (!optimisticMade_) {
    optimistic_.Init(arena_, &CompareValues, &HashValue, kSCVNBucketCount);
    ArenaVectorInitEmpty(&optimisticInserts_, arena_);
    optimisticMade_ = true;
    return;
  }
  ClearTable(&optimistic_, &optimisticInserts_);
}

SC_VNOperandProp* SC_SCCVN::OperandProp(SCOperand* operand) {
  if (!operand || IsPrivate(operand)) return nullptr;
  if (!operand->phaseData) operand->phaseData = ArenaMake<SC_VNOperandProp>(arena_);
  return static_cast<SC_VNOperandProp*>(operand->phaseData);
}

SC_VNKnownValue* SC_SCCVN::KnownValueOf(SCOperand* operand) {
  SC_VNOperandProp* p = OperandProp(operand);
  if (!p) return nullptr;
  if (!p->known) p->known = ArenaMake<SC_VNKnownValue>(arena_);
  return p->known;
}

void SC_SCCVN::ClearKnownValue(SCOperand* operand) {
  SC_VNOperandProp* p = SCVNOperandProp(operand);
  if (p && p->known) *p->known = SC_VNKnownValue{};
}

void SC_SCCVN::CopyKnownValue(SCOperand* to, const SCOperand* from) {
  const SC_VNKnownValue* k = SCVNGetKnownValue(from);
  if (!k || to == from) return;
  if (SC_VNKnownValue* t = KnownValueOf(to)) *t = *k;
}

// Type and size are part of the key: the same bits with sizes 4 and 2 get different numbers. The
// probe sits on the stack, and a miss makes an arena record because the table keeps the pointer.
int32_t SC_SCCVN::ConstantNumber(uint64_t bits, int32_t type, uint16_t size) {
  SC_VNConstant key;
  key.low = static_cast<uint32_t>(bits);
  key.high = static_cast<uint32_t>(bits >> 32);
  key.type = type;
  key.size = size;
  if (Slot f = constants_.Lookup(reinterpret_cast<Slot>(&key))) return reinterpret_cast<SC_VNConstant*>(f)->number;
  auto* record = ArenaMake<SC_VNConstant>(arena_, key);
  record->number = NewConstantNumber();
  constants_.Insert(reinterpret_cast<Slot>(record));
  return record->number;
}

// Collects what tells two instructions apart beyond opcode and sources, such as offsets, rounding
// or clamping. Null means the class adds nothing. Pointers are compared by identity, so buffer and
// image accesses match only if they name the same operand object.
SC_VNIntrinsicProp* SC_SCCVN::MakeIntrinsic(SCInst* inst, SC_VNIntrinsicProp* reuse) {
  SC_VNIntrinsicProp p;
  if (inst->IsDataShare()) {
    const auto* ds = dynamic_cast<const SCInstDataShare*>(inst);
    if (!ds) return nullptr;
    const bool two = ds->IsTwoOffset();
    p.kind = SC_VNIntrinsicProp::Kind::DataShare;
    p.fields[0] = two;
    p.fields[1] = ds->gds;
    p.fields[2] = ds->offset0;
    // The second offset counts only in the two-offset form; otherwise 0 keeps an unused field from
    // separating equal accesses.
    p.fields[3] = two ? ds->offset1 : 0;
  } else if (inst->IsBuffer() || inst->IsImage()) {
    p.kind = SC_VNIntrinsicProp::Kind::Buffer;
    p.fields[0] = inst->IsBuffer();
    p.fields[1] = inst->IsImage();
    if (inst->IsLoad()) {
      if (inst->IsImage()) {
        p.fields[2] = 1;
      } else {
        if (const auto* mb = dynamic_cast<const SCInstMemBuf*>(inst)) {
          p.fields[2] = mb->lds;
          p.fields[3] = mb->offset;
        }
      }
      p.pointers[0] = inst->GetSrcOperand(1);
    } else if (inst->IsStore()) {
      p.pointers[0] = inst->GetSrcOperand(2);
    }
  } else if (inst->IsCompare()) {
    p.kind = SC_VNIntrinsicProp::Kind::Compare;
    p.fields[0] = inst->GetCondition();
    if (const SCInstVectorAlu* v = inst->IsVectorAlu() ? inst->AsVectorAlu() : nullptr) {
      p.fields[1] = v->denormMode;
      p.fields[2] = v->roundMode;
    } else {
      p.fields[1] = p.fields[2] = 1;
    }
    const SCOperand* d = inst->GetDstOperand(0);
    // Ties a lane-mask compare to its block, so equal compares in different blocks do not match.
    if (d && d->kind == SCOperandKind::VirtualLaneMask) p.pointers[0] = inst->block;
  } else if (inst->IsVectorAlu()) {
    const SCInstVectorAlu* v = inst->AsVectorAlu();
    if (!v) return nullptr;
    p.kind = SC_VNIntrinsicProp::Kind::VectorAlu;
    p.fields[0] = v->denormMode;
    p.fields[1] = v->roundMode;
    p.fields[2] = v->clamp;
    p.fields[3] = v->outputShift;
  } else {
    return nullptr;
  }
  if (reuse) {
    *reuse = p;
    return reuse;
  }
  return ArenaMake<SC_VNIntrinsicProp>(arena_, p);
}

// Builds the lookup key from the source numbers as they stand now, so the same instruction can
// give a different expression in a later round. The number itself is left for LookupValue or
// AssignValue.
SC_CurrentValue* SC_SCCVN::MakeValue(SCInst* inst) {
  auto* v = ArenaMake<SC_CurrentValue>(arena_);
  v->inst = inst;
  const uint32_t n = CountedSources(inst);
  v->expr.count = n;
  if (n > 0) v->expr.sources = static_cast<SC_VNExprSource*>(ArenaCalloc(arena_, n, sizeof(SC_VNExprSource)));
  const bool vectorAlu = inst->IsVectorAlu();
  const auto srcType = static_cast<int32_t>(inst->Row().srcType);
  for (uint32_t i = 0; i < n && i < inst->SrcCount(); ++i) {
    SCOperand* s = inst->GetSrcOperand(i);
    if (!s || s->kind == SCOperandKind::Label) continue;
    SC_VNExprSource& e = v->expr.sources[i];
    if (IsImmediate(s)) {
      e.number = ConstantNumber(s->Value64(), srcType, inst->GetSrcSize(i));
    } else {
      const SCInst* d = s->definer;
      const SC_VNInstProp* dp = SCVNInstProp(d);
      if (dp && dp->value) {
        e.number = dp->value->number;
      } else if (inst->opcode == SCOpcode::callrtn) {
        e.number = NewNumber();
      } else if (dp) {
        // The definer belongs to the numbered program but has no value yet, as with a source that
        // comes round a loop's back edge. AssignValue lets phis skip kSCVNUndetermined.
        e.number = (d->flags & kSCInstRemoved) ? kSCVNRemoved : kSCVNUndetermined;
      } else {
        // Defined outside the numbered program (an operand table, an input
        // record): a number of its own per record, never "undetermined".
        SC_VNOperandProp* op = OperandProp(s);
        if (op && op->ownNumber == 0) op->ownNumber = NewNumber();
        e.number = op ? op->ownNumber : NewNumber();
      }
    }
    e.size = inst->GetSrcSize(i);
    e.offset = inst->GetSrcOffset(i);
    if (vectorAlu) {
      e.negate = inst->GetSrcNeg(i) ? 1 : 0;
      e.absolute = inst->GetSrcAbs(i) ? 1 : 0;
    }
  }
  v->expr.header.opcode = static_cast<int32_t>(inst->opcode);
  if (const SCOperand* d = inst->GetDstOperand(0)) {
    v->expr.header.dstKind = static_cast<int32_t>(d->kind);
    v->expr.header.dstSize = d->size;
  }
  v->hash = HashExpression(v->expr);
  if (SC_VNInstProp* p = SCVNInstProp(inst)) {
    // The record is read through the instruction, so refilling it in place
    // is the same as replacing it.
    p->intrinsic = MakeIntrinsic(inst, p->intrinsic);
    // Equal values have equal class fields: mixing them in keeps values
    // that differ only there (lane-mask compares of many blocks) out of
    // one bucket.
    if (p->intrinsic) v->hash = MixIntrinsic(v->hash, *p->intrinsic);
  }
  return v;
}

bool SC_SCCVN::IsPlainCopy(const SCInst* inst) const {
  return CountedSources(inst) == 1 && SCIsPlainCopy(inst);
}

// A table hit is used only if both instructions have one result. Phis must also share a block,
// because their sources belong to that block's predecessors, and are refused outright in
// pessimistic mode. Null means no usable match, even when insert has just had a number assigned.
SC_CurrentValue* SC_SCCVN::LookupValue(SC_CurrentValue* value, bool insert) {
  SC_CurrentValue* f = AsValue(current_->Lookup(reinterpret_cast<Slot>(value)));
  SCInst* inst = value->inst;
  if (f && f->inst->DstCount() == 1 && inst->DstCount() == 1 &&
      (inst->opcode != SCOpcode::phi || inst->block == f->inst->block) &&
      !(pessimistic_ && inst->opcode == SCOpcode::phi)) {
    value->number = f->number;
    SCOperand* d = inst->GetDstOperand(0);
    const SC_VNKnownValue* mine = SCVNGetKnownValue(d);
    if (!(mine && (mine->constant.isConstant || mine->hasRange))) CopyKnownValue(d, f->inst->GetDstOperand(0));
    return f;
  }
  if (insert) AssignValue(value);
  return nullptr;
}

// Numbers a value that matched nothing. A phi with one distinct source value takes that number, a
// plain copy takes its source's, and the rest get a new number. Only the last kind enters the
// table.
void SC_SCCVN::AssignValue(SC_CurrentValue* value) {
  SCInst* inst = value->inst;
  SCOperand* d = inst->GetDstOperand(0);
  if (inst->opcode == SCOpcode::phi && d && IsRegisterKindForPhi(d->kind) && !pessimistic_) {
    // The unique source value, undetermined sources skipped.
    int32_t u = kSCVNUndetermined;
    uint16_t size = 0, offset = 0;
    bool ok = true;
    for (uint32_t i = 0; i < value->expr.count && ok; ++i) {
      const SC_VNExprSource& e = value->expr.sources[i];
      if (e.number == kSCVNNone) {
        ok = false;
      } else if (e.number == kSCVNUndetermined) {
        continue;
      } else if (u == kSCVNUndetermined) {
        u = e.number;
        size = e.size;
        offset = e.offset;
      } else if (e.number != u || e.size != size || e.offset != offset) {
        ok = false;
      }
    }
    const SCOperand* s0 = inst->GetSrcOperand(0);
    // The phi can stand for its source only when it takes the full width of it from offset 0.
    if (ok && value->expr.count > 0 && s0 && d->size == s0->size && inst->GetSrcOffset(0) == 0) {
      value->number = u;
      const SC_VNKnownValue* mine = SCVNGetKnownValue(d);
      if (u != kSCVNUndetermined && !(mine && (mine->constant.isConstant || mine->hasRange))) CopyKnownValue(d, s0);
      return;
    }
  }
  if (IsPlainCopy(inst)) {
    value->number = value->expr.sources[0].number;
    const SC_VNKnownValue* mine = SCVNGetKnownValue(d);
    if (!(mine && (mine->constant.isConstant || mine->hasRange))) CopyKnownValue(d, inst->GetSrcOperand(0));
    return;
  }
  value->number = NewNumber();
  current_->Insert(reinterpret_cast<Slot>(value));
  // ClearTable empties buckets from this list, so an insertion missing here would leak into the
  // next round.
  if (current_ == &optimistic_) ArenaVectorPush(&optimisticInserts_, reinterpret_cast<Slot>(value));
}

// Stores the value and reports whether its number moved. A step to or from kSCVNUndetermined is
// stored but not reported: 12 to 15 is a change, undetermined to 15 is not.
bool SC_SCCVN::SetValue(SC_CurrentValue* value) {
  SC_VNInstProp* p = SCVNInstProp(value->inst);
  if (!p) return false;
  const SC_CurrentValue* old = p->value;
  const bool changed = !old || (old->number != value->number && old->number != kSCVNUndetermined &&
                                value->number != kSCVNUndetermined);
  p->value = value;
  return changed;
}

// Sources are redirected here, at the reader, so ForwardResult need not search for the users of a
// replaced result. An immediate is cut to the part addressed by offset and size; other targets
// keep the summed offset on the source.
void SC_SCCVN::PropagateCopies(SCInst* inst) {
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    SCOperand* s = inst->GetSrcOperand(i);
    if (!s || IsPrivate(s)) continue;
    const SC_VNOperandProp* p = SCVNOperandProp(s);
    if (!p || !p->forward || !p->forward->target) continue;
    uint16_t offset = inst->GetSrcOffset(i);
    SCOperand* t = SCVNResolveForward(s, &offset);
    if (t == s) continue;
    if (IsImmediate(t)) {
      // The addressed part first, then the modifiers on the value read.
      SCOperand imm = *t;
      inst->SetSrcOperandPart(i, &imm, offset, inst->GetSrcSize(i), compiler_);
      if (inst->IsVectorAlu() && (inst->GetSrcNeg(i) || inst->GetSrcAbs(i)))
        inst->FoldSrcModifiersIntoImmed(i, compiler_);
    } else {
      inst->ReplaceSrcOperand(i, t, compiler_);
      inst->SetSrcOffset(i, offset);
    }
  }
}

// Makes d stand for t from offset on and takes d's definer out of its block. Readers still name d
// until PropagateCopies reaches them, so the forward record must last until then.
void SC_SCCVN::ForwardResult(SCOperand* d, SCOperand* t, uint16_t offset, uint16_t size) {
  SC_VNOperandProp* dp = OperandProp(d);
  if (!dp || !t) return;
  if (!dp->forward) dp->forward = ArenaMake<SC_VNForward>(arena_);
  dp->forward->target = t;
  dp->forward->offset = offset;
  dp->forward->size = size;
  SCInst* definer = d->definer;
  if (definer && definer->block) {
    SCBlockUnlink(definer);
    if (IsBufferStoreToUav(definer) && cfg_->IsPinned(definer)) cfg_->Unpin(definer);
  }
  if (!IsImmediate(t)) {
    SC_VNOperandProp* tp = OperandProp(t);
    if (tp) {
      if (!tp->forward) tp->forward = ArenaMake<SC_VNForward>(arena_);
      tp->forward->isTarget = true;
    }
  }
}

bool SC_SCCVN::ProcessInstruction(SCInst* inst) {
  if (!IsLive(inst)) return false;
  // Facts about the result are derived afresh on every numbering.
  for (uint32_t i = 0; i < inst->DstCount(); ++i) ClearKnownValue(inst->GetDstOperand(i));
  // Copies are resolved first, so Simplify sees the final sources. It may remove the instruction,
  // which counts as a change.
  PropagateCopies(inst);
  Simplify(inst);
  if (!IsLive(inst)) return true;
  SC_CurrentValue* v = MakeValue(inst);
  if (!IsLive(v->inst)) return true;
  if (IsOptimisticPhase()) {
    // The round's own table is searched before the lasting one, which is only read in this phase:
    // guesses made during a round must not reach it. The optimistic table has to be current again
    // before AssignValue inserts.
    if (!LookupValue(v, false)) {
      UseValidTable();
      SC_CurrentValue* f = LookupValue(v, false);
      UseOptimisticTable();
      // The round's table was just searched: a miss there stands.
      if (!f) AssignValue(v);
    }
  } else {
    LookupValue(v, true);
  }
  return SetValue(v);
}

// Numbers the count blocks of one component. A single block without a cycle needs one pass; a loop
// repeats until a round changes nothing or roundLimit_ is reached, then gets a last pass on the
// valid table.
void SC_SCCVN::ProcessBlockComponent(SC_SCCBLK* driver, int32_t count) {
  UseValidTable();
  pessimistic_ = false;
  lastRounds_ = 0;
  if (count == 1 && !driver->IsCyclic()) {
    if (driver->MarkExecutable(0, nullptr)) driver->NumberBlock(0);
    return;
  }
  const int32_t start = GetNextNumber();
  int32_t highest = start;
  bool settled = false;
  for (int32_t round = 0; round < roundLimit_; ++round) {
    NewOptimisticTable();
    UseOptimisticTable();
    // Rounds count from the same start, so an instruction whose inputs did not change can get the
    // same number again. With numbers running on, SetValue would keep reporting changes.
    SetNextNumber(start);
    bool changed = false;
    for (int32_t i = 0; i < count; ++i) {
      if (driver->MarkExecutable(i, &changed)) changed |= driver->NumberBlock(i);
    }
    highest = std::max(highest, GetNextNumber());
    ++lastRounds_;
    if (!changed) {
      settled = true;
      break;
    }
  }
  // Continues above what the rounds handed out, so numbers assigned from here on do not repeat
  // theirs.
  SetNextNumber(highest);
  UseValidTable();
  if (!settled) {
    // No fixed point in time: assume nothing of the loop.
    pessimistic_ = true;
    ++unsettled_;
  }
  // This pass fills the valid table. After a settled loop it starts from the agreed numbers;
  // otherwise pessimistic_ stops phis from being matched or reduced to a common source value.
  for (int32_t i = 0; i < count; ++i) {
    if (driver->MarkExecutable(i, nullptr)) driver->NumberBlock(i);
  }
  pessimistic_ = false;
  // A back edge source may be forwarded only after the header's phis were processed, so these phis
  // are resolved once more.
  if (codeMotion_) {
    for (int32_t i = 0; i < count; ++i) {
      SCBlock* b = driver->Member(i);
      if (!SCBlockIsLoopHeader(b)) continue;
      for (SCInst* inst = b->FirstInst(); inst && inst->opcode == SCOpcode::phi; inst = SCBlock::Next(inst))
        PropagateCopies(inst);
    }
  }
}

// The record attached here marks the instruction as part of the numbered program; without it
// MakeValue would treat its result as defined outside, and SetValue would store nothing.
SCInst* SC_SCCVN::NewInstAfter(SCInst* pos, SCOpcode opcode) {
  SCInst* inst = SCOpcodeTableOf(compiler_)->NewInst(compiler_, opcode);
  if (!inst) return nullptr;
  SCBlockInsertAfter(pos->block, pos, inst);
  inst->phaseData = ArenaMake<SC_VNInstProp>(arena_);
  return inst;
}

// Drops only the pointers; the records belong to the pass arena. Block flags go too, so pruning
// must run earlier: afterwards the blocks look unflagged and would all be kept.
void SC_SCCVN::ClearPassData() {
  for (DListNode* x = cfg_->blocks.head.next; x != cfg_->blocks.End(); x = x->next) {
    auto* b = static_cast<SCBlock*>(x);
    b->phaseData = nullptr;
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      inst->phaseData = nullptr;
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        if (SCOperand* d = inst->GetDstOperand(i)) d->phaseData = nullptr;
      }
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        SCOperand* s = inst->GetSrcOperand(i);
        if (s && !IsPrivate(s)) s->phaseData = nullptr;
      }
    }
  }
}

}  // namespace orv::sc
