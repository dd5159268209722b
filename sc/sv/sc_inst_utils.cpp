/*
 * Rewrites instruction sources to read through copies and answers questions about instructions:
 * whether they write VCC, match a kill and branch pattern, or can merge as data-share accesses.
 * Two constant tables indexed by opcode number drive the work, one naming the copies and one
 * holding data-share offset units and paired opcodes. Copy propagation walks definers, stores the
 * operand it reaches, then folds negate and absolute bits into it when it is an immediate. Pairing
 * measures two offsets from the lower one and tests them in plain and 64-times units. Only the two
 * source-rewriting methods change an instruction.
 */
#include "sc/sv/sc_inst_utils.h"

#include <array>
#include <initializer_list>

#include "sc/core/arena_hash.h"
#include "sc/core/compiler.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

constexpr uint32_t kSignBit = 0x80000000u;

bool IsVirtualRegister(const SCOperand* r) {
  return r->kind == SCOperandKind::VirtualVector || r->kind == SCOperandKind::VirtualScalar ||
         r->kind == SCOperandKind::VirtualLaneMask;
}

// The copies a source can be read through.
enum class CopyKind : uint8_t { None, Plain, VectorMove };

// A merge counts as a plain copy here, but PropagateCopyToSrc accepts it only when it has a single
// source.
constexpr std::array<CopyKind, kSCOpcodeCount> MakeCopyKinds() {
  std::array<CopyKind, kSCOpcodeCount> t{};
  for (SCOpcode op : {SCOpcode::s_mov_b32, SCOpcode::s_mov_b64, SCOpcode::merge}) t[OpNum(op)] = CopyKind::Plain;
  for (SCOpcode op : {SCOpcode::v_mov_b32, SCOpcode::v_mov_b64}) t[OpNum(op)] = CopyKind::VectorMove;
  return t;
}
constexpr auto kCopyKinds = MakeCopyKinds();

struct DsRow {
  // The shift is the log2 of the bytes in one offset unit: 2 means dwords, 8 means 64 dwords.
  SCOpcode op;
  uint8_t shift;
  SCOpcode pair;
  SCOpcode pairSt64;
};

constexpr std::array<DsRow, kSCOpcodeCount> MakeDsRows() {
  std::array<DsRow, kSCOpcodeCount> t{};
  // Every opcode gets a row, so lookups need no range check; opcodes outside the lists keep shift
  // 0 and no paired form.
  for (uint32_t op = 0; op < kSCOpcodeCount; ++op) {
    t[op] = {static_cast<SCOpcode>(op), 0, SCOpcode::sc_op_unknown, SCOpcode::sc_op_unknown};
  }
  using O = SCOpcode;
  for (O op : {O::ds_read2st64_b32, O::ds_write2st64_b32}) t[OpNum(op)].shift = 8;
  for (O op : {O::ds_read2st64_b64, O::ds_write2st64_b64}) t[OpNum(op)].shift = 9;
  for (O op : {O::ds_read2_b32, O::ds_read_b32, O::ds_write2_b32, O::ds_write_b32}) t[OpNum(op)].shift = 2;
  for (O op : {O::ds_read2_b64, O::ds_read_b64, O::ds_write2_b64, O::ds_write_b64}) t[OpNum(op)].shift = 3;
  for (O op : {O::ds_read_i16, O::ds_read_u16, O::ds_write_b16}) t[OpNum(op)].shift = 1;
  t[OpNum(O::ds_read_b32)].pair = O::ds_read2_b32;
  t[OpNum(O::ds_read_b64)].pair = O::ds_read2_b64;
  t[OpNum(O::ds_write_b32)].pair = O::ds_write2_b32;
  t[OpNum(O::ds_write_b64)].pair = O::ds_write2_b64;
  // The 64-stride form hangs off the read2/write2 opcode, so reaching it from a single access
  // takes two lookups: ds_read_b32, ds_read2_b32, ds_read2st64_b32.
  t[OpNum(O::ds_read2_b32)].pairSt64 = O::ds_read2st64_b32;
  t[OpNum(O::ds_read2_b64)].pairSt64 = O::ds_read2st64_b64;
  t[OpNum(O::ds_write2_b32)].pairSt64 = O::ds_write2st64_b32;
  t[OpNum(O::ds_write2_b64)].pairSt64 = O::ds_write2st64_b64;
  return t;
}
constexpr auto kDsRows = MakeDsRows();

int32_t DsOffset0(const SCInst* inst) {
  return inst->IsDataShare() ? static_cast<const SCInstDataShare*>(inst)->offset0 : 0;
}

}  // namespace

// Returns true only if at least one copy was passed; otherwise the source is left untouched. A
// break leaves operand, offset and modifiers as they stood after the last accepted copy.
bool SCInst::PropagateCopyToSrc(uint32_t i, Compiler* compiler) {
  const SCOperand* o = GetSrcOperand(i);
  uint32_t off = GetSrcOffset(i);
  const uint16_t size = GetSrcSize(i);
  const bool modifiers = IsVectorAlu();
  bool neg = GetSrcNeg(i);
  bool abs = GetSrcAbs(i);
  uint32_t passed = 0;
  // A chain of copies is at most as long as the program; a cycle of moves
  // (unreachable code) ends there instead of looping.
  const uint32_t limit = static_cast<uint32_t>(compiler->scNextInstId) + 1;
  while (o && IsVirtualRegister(o) && passed < limit) {
    const SCInst* d = o->definer;
    if (!d) break;
    const CopyKind kind = kCopyKinds[OpNum(d->opcode)];
    if (kind == CopyKind::None) break;
    const SCOperand* dst = d->GetDstOperand(0);
    if (d->DstCount() != 1 || d->SrcCount() != 1 || !dst || dst->size != o->size) break;
    bool dNeg = false;
    bool dAbs = false;
    if (kind == CopyKind::VectorMove) {
      const SCInstVectorAlu* v = d->AsVectorAlu();
      // An output shift or clamp changes the value, so such a move is not a copy.
      if (!v || v->outputShift || v->clamp) break;
      // The sign sits in the top dword, so the move's modifiers matter only if the part read
      // reaches the end of its result. For a 64-bit move, 4 bytes at offset 4 count (4 + 4 = 8),
      // while 4 bytes at offset 0 do not.
      const bool counted = size + off == dst->size;
      dNeg = counted && d->GetSrcNeg(0);
      dAbs = counted && d->GetSrcAbs(0);
      // A reader that is not a vector-ALU instruction cannot carry the modifiers, so the walk
      // stops before this move.
      if (!modifiers && (dNeg || dAbs)) break;
    }
    // Offsets add up along the chain: offset 4 of a copy whose own source starts at 8 becomes
    // offset 12.
    off += d->GetSrcOffset(0);
    o = d->GetSrcOperand(0);
    // Once an outer absolute is set, inner signs no longer matter. Otherwise negations cancel in
    // pairs: a negated read of a move of -|x| becomes |x|.
    if (modifiers && !abs) {
      if (dNeg) neg = !neg;
      if (dAbs) abs = true;
    }
    ++passed;
  }
  if (!passed || !o) return false;
  SetSrcOperandPart(i, const_cast<SCOperand*>(o), static_cast<uint16_t>(off), size, compiler);
  if (modifiers) {
    SetSrcNeg(i, neg);
    SetSrcAbs(i, abs);
    // Folding reads the bits back from the source, so they must be stored first.
    if (neg || abs) FoldSrcModifiersIntoImmed(i, compiler);
  }
  return true;
}

void SCInst::FoldSrcModifiersIntoImmed(uint32_t i, Compiler* compiler) {
  if (!IsVectorAlu()) return;
  const SCOperand* r = GetSrcOperand(i);
  if (!r || r->kind != SCOperandKind::Immediate) return;
  const bool neg = GetSrcNeg(i);
  const bool abs = GetSrcAbs(i);
  if (!neg && !abs) return;
  const uint16_t size = GetSrcSize(i);
  if (size != 4 && size != 8) return;
  // Absolute goes before negate, giving -|x|: with both set, 0xBF800000 becomes 0x3F800000 and
  // then 0xBF800000 again.
  auto apply = [&](uint32_t word) {
    if (abs) word &= ~kSignBit;
    if (neg) word ^= kSignBit;
    return word;
  };
  // The bits are cleared because the new immediate already includes them; leaving them set would
  // apply them twice.
  SetSrcNeg(i, false);
  SetSrcAbs(i, false);
  if (size == 4) {
    SetSrcImmed(i, apply(r->valueLow), compiler);
  } else {
    // Bit 63 holds the sign of a 64-bit value, so only the high word changes.
    SetSrcImmed64(i, r->valueLow, apply(r->valueHigh), compiler);
  }
}

// Finds the one value an instruction merges, ignoring null sources and its own result. Sources
// (self, v5, v5) give index 1; two different values, or no usable source, give -1. Immediates
// match by value even when their records differ.
int32_t SCInst::UniqueSrcIndex() const {
  const SCOperand* self = GetDstOperand(0);
  int32_t candidate = -1;
  for (uint32_t i = 0; i < SrcCount(); ++i) {
    const SCOperand* s = GetSrcOperand(i);
    if (!s || (self && s == self)) continue;
    if (candidate < 0) {
      candidate = static_cast<int32_t>(i);
      continue;
    }
    const SCOperand* c = GetSrcOperand(static_cast<uint32_t>(candidate));
    const bool same = s == c || (s->kind == SCOperandKind::Immediate && c->kind == SCOperandKind::Immediate &&
                                 s->Value64() == c->Value64());
    if (!same || GetSrcOffset(i) != GetSrcOffset(static_cast<uint32_t>(candidate))) return -1;
  }
  return candidate;
}

bool SCInstWritesVcc(Compiler*, const SCInst* inst) {
  // With no explicit carry destination, the carry goes to VCC implicitly, so scanning the
  // destinations alone would miss it.
  if ((inst->Row().attributes & kSCAttrVccCarry) && inst->CarryOutDstIndex() == -1) return true;
  for (uint32_t i = 0; i < inst->DstCount(); ++i) {
    const SCOperand* d = inst->GetDstOperand(i);
    if (d && d->kind == SCOperandKind::Vcc) return true;
  }
  return false;
}

// Matches when source a of i comes from a killnz that shares its condition with branch j and its
// other input with source b of i. The first successor of the region's entry must also dominate the
// first predecessor of i's block.
bool SCBlockIsKillBranchPair(const SCInst* i, const SCInst* j, uint32_t a, uint32_t b) {
  const SCOperand* killed = i->GetSrcOperand(a);
  const SCInst* k = killed ? killed->definer : nullptr;
  if (!k || k->opcode != SCOpcode::killnz || j->opcode != SCOpcode::if_th_bit1) return false;
  if (k->GetSrcOperand(0) != j->GetSrcOperand(0) || k->GetSrcOperand(1) != i->GetSrcOperand(b)) return false;
  const SCBlock* block = i->block;
  if (!block || !block->region || !block->region->entry) return false;
  const SCBlock* guard = SCBlockSuccessor(block->region->entry, 0);
  const SCBlock* first = SCBlockPredecessor(block, 0);
  return guard && first && SCBlockDominates(guard, first);
}

uint32_t DsOffsetShift(const SCInst* inst) { return kDsRows[OpNum(inst->opcode)].shift; }

// Both offsets must be non-negative whole units that fit in 8 bits. With shift 2, 1020 fits as
// 255, but 1024 does not.
bool DsOffsetPairFits(int64_t p, int64_t q, uint32_t shift) {
  const int64_t unit = int64_t{1} << shift;
  return p >= 0 && q >= 0 && p % unit == 0 && q % unit == 0 && (p >> shift) < 256 && (q >> shift) < 256;
}

SCOpcode DsPairOpcode(SCOpcode opcode) { return kDsRows[OpNum(opcode)].pair; }

SCOpcode DsPairSt64Opcode(SCOpcode opcode) { return kDsRows[OpNum(opcode)].pairSt64; }

// The unit comes from x alone and addresses are not compared, so callers must match those
// themselves. Equal offsets also pass.
int DsCanPair(const SCInst* x, const SCInst* y) {
  if (!x->block || x->block != y->block) return 0;
  // 64-bit differences: offsets from a broken program must not overflow.
  const int64_t p = DsOffset0(x);
  const int64_t q = DsOffset0(y);
  const int64_t m = p < q ? p : q;
  const uint32_t s = DsOffsetShift(x);
  // Adding 6 multiplies the unit by 64. Dword offsets 4096 and 8192 differ by 1024 dwords, too
  // many for the plain form, but by only 16 units of 256 bytes.
  return DsOffsetPairFits(p - m, q - m, s) || DsOffsetPairFits(p - m, q - m, s + 6) ? 1 : 0;
}

// Orders by source offset, then by signed value for two immediates, otherwise by record address,
// which can differ between runs.
int DsAddressKeyCompare(const SCInst* x, const SCInst* y) {
  // Signs, not differences: a difference of 32-bit values can overflow.
  auto order = [](auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); };
  if (x->GetSrcOffset(0) != y->GetSrcOffset(0)) return order(x->GetSrcOffset(0), y->GetSrcOffset(0));
  const SCOperand* a = x->GetSrcOperand(0);
  const SCOperand* b = y->GetSrcOperand(0);
  if (a && b && a->kind == SCOperandKind::Immediate && b->kind == SCOperandKind::Immediate) {
    return order(static_cast<int32_t>(a->valueLow), static_cast<int32_t>(b->valueLow));
  }
  return order(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
}

uint32_t DsAddressKeyHash(const SCInst* x) {
  const SCOperand* a = x->GetSrcOperand(0);
  return (a ? SCOperandKeyHash(reinterpret_cast<Slot>(a)) : 0) + 7u * x->GetSrcOffset(0);
}

uint32_t DsOperandHash(const SCOperand* record) {
  // Hashing the definer's id keeps the result independent of memory addresses; a null record and
  // one without a definer share the hash of 0.
  return WangHash32(record && record->definer ? static_cast<uint32_t>(record->definer->id) : 0);
}

}  // namespace orv::sc
