/*
 * Decides whether the operand reads of one instruction group can be served, in two separate parts.
 * CollectConstantReads adds one instruction's constant reads and literals to the caller's
 * GroupConstants, and CheckConstantReads then settles which known values are read from the
 * constant file and which become literals. BuildReadTable turns the register reads into small
 * codes, one per distinct value on a channel, and FindBankSwizzle looks for read cycles in which
 * no two codes want the same cell of a channel-by-cycle grid. A false result while collecting or
 * building can leave the records partly filled, so a caller that is only trying a placement must
 * keep its own copy to go back to.
 */
#include "sc/vliw/sched/read_ports.h"

#include <cstring>

#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/sched/tovan_internal.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindConst = 2;      // C
constexpr uint32_t kKindLiteralK = 13;  // K
constexpr uint32_t kKindCbi = 43;
constexpr uint32_t kKindCli = 45;
constexpr uint32_t kKindEnc = 55;
constexpr uint32_t kKindSmi = 64;
constexpr uint32_t kKindIcb = 72;
constexpr uint32_t kKindLdsQueue = 102;
constexpr uint32_t kCapIntegerContext = 0x4000;
constexpr uint32_t kInstFlag64BitForward = 8;

bool Has(const IRInst* inst, OpProp p) { return inst && inst->info && inst->info->Has(p); }

// One byte per position, lowest first: 0x03020100 at position 2 gives 2. A result above 3 names no
// channel and must be tested for before it is used as an index.
uint32_t Selector(uint32_t swizzle, uint32_t position) { return (swizzle >> (8 * position)) & 0xff; }

bool Writes(const IRInst* inst, uint32_t c) { return tovan::ResultWrites(inst, c); }

// The kind a source reads: its definition's result kind when linked.
bool ConstantLike(const IROperand* op) {
  return (RegKindFlags(op->source ? op->source->ops[0].kind : op->kind) & 0x80u) != 0;
}

uint32_t SourceCount(const IRInst* inst) {
  const int32_t n = inst->NumSources();
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// A range test, so it relies on the opcodes between these two staying contiguous; an opcode added
// inside the range is treated as 64-bit too.
bool Is64BitTransOp(uint32_t op) { return op >= IrOp::IrSqrt64 && op <= IrOp::IrRsqClamped64; }

// A literal-valued source: a known component of a K constant, or an ENC/icb value.
bool IsLiteralValue(const IRInst* def, uint32_t d) {
  const uint32_t kind = ResultKind(def);
  if (kind == kKindEnc || kind == kKindIcb) return true;
  return kind == kKindLiteralK && Has(def, OpProp::IsLoadConst) && kind != kKindSmi && ((def->knownBits >> d) & 1);
}

uint32_t ComponentType(const IRInst* def, uint32_t d) { return d < 4 ? def->OpWord(13 + 2 * d) : 0; }

// Only a declaration the shader made can be read; asking must not make one.
IRInst* LiteralBase(Compiler* compiler) {
  return compiler && compiler->chip ? compiler->chip->FindLiteralCbBaseInst() : nullptr;
}

// Appends a literal value, sharing an equal non-relocated entry.
bool AddLiteral(GroupConstants* lists, uint32_t value) {
  // Relocated entries are passed over because they stand for the base, not for the number in their
  // value field.
  for (int32_t k = 0; k < lists->literalCount; ++k)
    if (!lists->literals[k].relocated && lists->literals[k].value == value) return true;
  if (lists->literalCount >= kMaxLiterals) return false;
  // An earlier trial may have left a relocated entry beyond the count.
  lists->literals[lists->literalCount++] = LiteralEntry{value, 0};
  return true;
}

bool AddConstRead(GroupConstants* lists, int32_t reg, uint32_t channel, bool known, uint32_t value) {
  // The first entry for a (register, channel) wins, so a repeated read costs nothing and does not
  // change the recorded known flag or value.
  for (int32_t k = 0; k < lists->constCount; ++k)
    if (lists->consts[k].reg == reg && lists->consts[k].channel == channel) return true;
  if (lists->constCount >= kMaxConstReads) return false;
  lists->consts[lists->constCount++] =
      ConstRead{reg, static_cast<uint8_t>(channel), static_cast<uint8_t>(known), known ? value : 0};
  return true;
}

int32_t ConstRegister(const IRInst* inst, uint32_t s, const IRInst* def) {
  const uint32_t kind = def ? ResultKind(def) : OperandKind(inst, s);
  // The offsets keep the kinds apart in one key space: info word 3 becomes 259 for CBI and 515 for
  // CLI, while a plain constant keeps its number.
  if (kind == kKindCbi || kind == kKindCli) {
    // A key, not an address: any info word wraps instead of overflowing.
    const uint32_t info = GetOperandRegInfoWord(inst, s);
    return static_cast<int32_t>(info + (kind == kKindCbi ? 256u : 512u));
  }
  if (def) return def->ops[0].number;
  const IROperand* op = inst->GetOperand(s);
  return op ? op->number : 0;
}

}  // namespace

// ReadTable has no default values, so this must run before the table is filled; sources that are
// never assigned a code then stay at kNoPort.
void ReadTable::Clear() {
  for (auto& slot : vector)
    for (int8_t& code : slot) code = kNoPort;
  for (int8_t& code : trans) code = kNoPort;
  transConstCount = 0;
  for (uint8_t& f : transForwarded) f = 0;
}

// Operand 0 is the result, so it is judged by its own kind; for sources the kind of the linked
// definition takes precedence.
bool IsConstantLikeSource(const IRInst* inst, uint32_t i) {
  if (!inst) return false;
  const IROperand* op = tovan::OperandAt(inst, i);
  return op && (i > 0 ? ConstantLike(op) : RegKindFlagBit7(op->kind) != 0);
}

bool IsInlineConstant(uint32_t value, uint32_t type, const IRInst* consumer, const Compiler* compiler) {
  const uint32_t op = consumer ? consumer->Opcode() : 0;
  const bool lds = Has(consumer, OpProp::IsLds);
  // The same bits can be inline in one context and not in the other: 1 is inline only for
  // integers, 0x3f800000 (1.0) only for floats. A move has no context of its own and follows the
  // type of the component.
  const bool integer = OpcodeCapFlag(compiler, op, kCapIntegerContext) ||
                       (Has(consumer, OpProp::IsMove) && type == kValueInt);
  if (integer) return value == 0 || value == 1 || (value == 0xffffffffu && !lds);
  // Floats accept 0, 0.5 and 1.0, and outside LDS instructions also -0.5 and -1.0. The compare is
  // on bits, so negative zero is not inline.
  if (value == 0 || value == 0x3f000000u || value == 0x3f800000u) return true;
  return !lds && (value == 0xbf000000u || value == 0xbf800000u);
}

// Works component by component and sorts each constant-like source into one of four outcomes:
// inline (no cost), literal, the shared base literal, or a constant-file read. The lists are added
// to, never cleared, so calling it for each instruction of a group accumulates the group's needs.
// Entries added before a false return stay in the lists.
bool CollectConstantReads(IRInst* candidate, GroupConstants* lists, Compiler* compiler, bool pairRule) {
  if (!candidate || !lists) return false;
  const uint32_t sources = SourceCount(candidate);
  // Which sources are constant-like, asked once per source.
  constexpr uint32_t kKnownSources = 32;
  uint32_t constantLike = 0;
  bool any = false;
  for (uint32_t s = 1; s <= sources && s <= kKnownSources; ++s) {
    const IROperand* op = tovan::OperandAt(candidate, s);
    if (op && ConstantLike(op)) {
      constantLike |= 1u << (s - 1);
      any = true;
    }
  }
  // The early exit is valid only when the mask covers every source; with more than 32, the rest
  // are asked one by one in the loop below.
  if (!any && sources <= kKnownSources) return CheckConstantReads(lists, pairRule);
  IRInst* base = LiteralBase(compiler);
  // Components are the outer loop, so literals are appended with position 0 of all sources before
  // position 1 of any.
  for (uint32_t i = 0; i < 4; ++i) {
    for (uint32_t s = 1; s <= sources; ++s) {
      const IROperand* op = tovan::OperandAt(candidate, s);
      if (!op) continue;
      const uint32_t d = Selector(op->swizzle, i);
      if (d > 3) continue;
      if (s <= kKnownSources ? !((constantLike >> (s - 1)) & 1u) : !IsConstantLikeSource(candidate, s)) continue;
      const IRInst* def = op->source;
      if (def && IsLiteralValue(def, d)) {
        const uint32_t value = GetConstComponent(def, d);
        if (IsInlineConstant(value, ComponentType(def, d), candidate, compiler)) continue;
        if (!AddLiteral(lists, value)) return false;
        continue;
      }
      // All reads of the base share one entry, whatever their channel, found by its relocated
      // flag. A null base cannot match here because def is tested first.
      if (def && def == base) {
        bool present = false;
        for (int32_t k = 0; k < lists->literalCount; ++k) present |= lists->literals[k].relocated != 0;
        if (present) continue;
        if (lists->literalCount >= kMaxLiterals) return false;
        lists->literals[lists->literalCount++] = LiteralEntry{0, 1};
        continue;
      }
      const uint32_t kind = def ? ResultKind(def) : op->kind;
      // Only an unlinked operand gets this far with this kind; a linked one was already taken as a
      // literal value above.
      if (kind == kKindEnc) continue;
      bool known = false;
      uint32_t value = 0;
      // A known component is still entered as a file read, but with its value, which leaves
      // CheckConstantReads free to turn it into a literal.
      if (def && kind == kKindConst && ((def->knownBits >> d) & 1)) {
        value = GetConstComponent(def, d);
        if (IsInlineConstant(value, ComponentType(def, d), candidate, compiler)) continue;
        known = true;
      }
      if (!AddConstRead(lists, ConstRegister(candidate, s, def), d, known, value)) return false;
    }
  }
  return CheckConstantReads(lists, pairRule);
}

// Unknown reads are placed first because the constant file is their only source. Known reads then
// reuse an equal literal, take a file read that is left over, or become a new literal, in that
// order. Literals added here stay in the list, so a later call for the same group finds those
// values already served.
bool CheckConstantReads(GroupConstants* lists, bool pairRule) {
  if (!lists) return false;
  int32_t fileReads = 0;
  int32_t pairs[2] = {};
  int32_t pairCount = 0;
  auto occupies = [&](int32_t pair) {
    for (int32_t k = 0; k < pairCount; ++k)
      if (pairs[k] == pair) return true;
    return false;
  };
  const int32_t count = lists->constCount < kMaxConstReads ? lists->constCount : kMaxConstReads;
  for (int32_t k = 0; k < count; ++k) {
    const ConstRead& r = lists->consts[k];
    if (r.known) continue;
    if (++fileReads > kMaxConstFileReads) return false;
    if (!pairRule) continue;
    // Each register has two halves, x/y and z/w: register 5 channel 3 gives 5 * 2 + 1 = 11, and
    // channel 0 of the same register gives 10.
    const int32_t pair = r.reg * 2 + r.channel / 2;
    if (occupies(pair)) continue;
    if (pairCount >= 2) return false;
    pairs[pairCount++] = pair;
  }
  // Known values in (register, channel) order.
  const ConstRead* known[kMaxConstReads];
  int32_t n = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (!lists->consts[k].known) continue;
    const ConstRead* r = &lists->consts[k];
    int32_t at = n++;
    // Insertion sort on pointers, so the result depends on registers and channels and not on the
    // order in which instructions were collected, while the caller's list keeps its order.
    while (at > 0 && (known[at - 1]->reg > r->reg ||
                      (known[at - 1]->reg == r->reg && known[at - 1]->channel > r->channel))) {
      known[at] = known[at - 1];
      --at;
    }
    known[at] = r;
  }
  for (int32_t k = 0; k < n; ++k) {
    const ConstRead& r = *known[k];
    bool served = false;
    for (int32_t l = 0; l < lists->literalCount && !served; ++l)
      served = !lists->literals[l].relocated && lists->literals[l].value == r.value;
    if (served) continue;
    // With pairRule and no other reads, known values in x of registers 1, 2 and 3 have pairs 2, 4
    // and 6: the first two are read from the file and the third becomes a literal, although only
    // two of the four file reads are used.
    if (fileReads < kMaxConstFileReads) {
      if (!pairRule) {
        ++fileReads;
        continue;
      }
      const int32_t pair = r.reg * 2 + r.channel / 2;
      if (occupies(pair) || pairCount < 2) {
        if (!occupies(pair)) pairs[pairCount++] = pair;
        ++fileReads;
        continue;
      }
    }
    if (lists->literalCount >= kMaxLiterals) return false;
    lists->literals[lists->literalCount++] = LiteralEntry{r.value, 0};
  }
  return true;
}

// Mirrors the literal cases of CollectConstantReads for a single component, but also answers true
// for a known C constant that might yet be read from the file.
bool NeedsLiteralSlot(uint32_t c, const IRInst* def, const IRInst* consumer, Compiler* compiler) {
  if (!def || c > 3) return false;
  if (def == LiteralBase(compiler)) return true;
  const bool literal = IsLiteralValue(def, c) || (ResultKind(def) == kKindConst && ((def->knownBits >> c) & 1));
  if (!literal) return false;
  return !IsInlineConstant(GetConstComponent(def, c), ComponentType(def, c), consumer, compiler);
}

namespace {

// Distinct values read per channel in one group.
struct ChannelValues {
  const void* values[4][3] = {};
  int32_t counts[4] = {};

  // The code of value v on channel ch, taking a new position when needed;
  // -2 when the channel already holds three other values.
  int32_t Take(uint32_t ch, const void* v) {
    // Codes are channel * 3 + position, so the second distinct value on channel 1 is 4. A value
    // seen before gets its old code back, which later lets both reads share a grid cell. The
    // channel must be 0 to 3.
    for (int32_t k = 0; k < counts[ch]; ++k)
      if (values[ch][k] == v) return static_cast<int32_t>(ch) * 3 + k;
    if (counts[ch] >= 3) return -2;
    values[ch][counts[ch]] = v;
    return static_cast<int32_t>(ch) * 3 + counts[ch]++;
  }
};

// Linked operands are told apart by definition, unlinked ones by their register object. Null means
// there is nothing to identify, and the callers then assign no port.
const void* ValueIdentity(const IROperand* op) {
  if (op->source) return op->source;
  return op->reg;
}

// A result counts as forwarded only if its instruction sits in the previous group's trans slot or
// in the vector slot of the channel read, and it writes that channel. A 64-bit read is refused
// when the definition carries kInstFlag64BitForward.
bool ReadsPrevious(const IRInst* def, uint32_t ch, bool wide, IRInst* const previous[5]) {
  if (!def || ch > 3 || !previous) return false;
  const IRInst* trans = previous[kSlotT];
  const IRInst* vec = previous[ch];
  const bool match = (trans && def == trans) || (vec && def == vec);
  if (!match) return false;
  if (!Writes(def, ch)) return false;
  return !(wide && def->TestFlag(kInstFlag64BitForward));
}

}  // namespace

// The trans slot goes first, then x to w, all sharing one ChannelValues, so equal values get equal
// codes across the whole group. Constants and forwarded results take no code.
bool BuildReadTable(Compiler* compiler, IRInst* const slots[5], IRInst* const previous[5], ReadTable* out) {
  if (!out) return false;
  out->Clear();
  ChannelValues values;
  if (IRInst* t = slots[kSlotT]) {
    const uint32_t sources = SourceCount(t);
    const bool wide = Is64BitTransOp(t->Opcode());
    for (uint32_t p = 0; p < 3; ++p) {
      const uint32_t s = p + 1;
      const IROperand* op = s <= sources ? tovan::OperandAt(t, s) : nullptr;
      if (!op) continue;
      const int32_t first = FirstUsedSelector(op->swizzle);
      uint32_t ch = first >= 0 && first <= 3 ? static_cast<uint32_t>(first) : kSelectorUnused;
      // A 64-bit operand takes the other half of its pair here: a swizzle beginning x, y first
      // finds x and then moves to position 1, which gives y.
      if (wide && ch <= 3) ch = Selector(op->swizzle, (ch == 0 || ch == 2) ? 1 : 0);
      if (ConstantLike(op)) {
        // Constants take no port, yet their number matters later: ClaimTrans keeps that many early
        // cycles free of the trans slot's other reads.
        ++out->transConstCount;
        if (p == 0 && slots[0] && Has(slots[0], OpProp::IsLds) && NeedsLiteralSlot(ch, op->source, t, compiler))
          return false;
        continue;
      }
      // No channel named: nothing to read through a port.
      if (ch > 3) continue;
      if (ReadsPrevious(op->source, ch, wide, previous)) {
        out->transForwarded[p] = 1;
        continue;
      }
      const void* v = ValueIdentity(op);
      if (!v) continue;
      const int32_t code = values.Take(ch, v);
      if (code < 0) return false;
      out->trans[p] = static_cast<int8_t>(code);
    }
  }
  for (uint32_t j = 0; j < 4; ++j) {
    IRInst* inst = slots[j];
    if (!inst) continue;
    const uint32_t op = inst->Opcode();
    const uint32_t sources = SourceCount(inst);
    // The eight-source form spreads its operands over the slots, two per slot: slot z (j = 2)
    // reads sources 5 and 6.
    const bool eight = op == IrOp::IrDot4_8S || op == IrOp::IrDot4IEEE_8S;
    const int32_t capKind = OpcodeCapWord4(compiler, op);
    const auto written = static_cast<uint32_t>(tovan::WrittenChannels(inst));
    const IRInst* prevDef = nullptr;
    uint32_t prevSel = kSelectorUnused;
    for (uint32_t p = 0; p < 3; ++p) {
      if (eight && p == 2) break;
      const uint32_t s = eight ? 2 * j + 1 + p : p + 1;
      const IROperand* operand = s <= sources ? tovan::OperandAt(inst, s) : nullptr;
      if (!operand || ConstantLike(operand)) {
        prevDef = nullptr;
        continue;
      }
      uint32_t ch;
      bool wide = false;
      uint32_t position;
      // For this kind, slots x and z read position 1 and slots y and w position 0. The two sources
      // excepted here read position 0 in each slot and are not treated as wide, so the 64-bit
      // forwarding limit does not apply to them.
      if (capKind == 10) {
        if ((op == IrOp::IrFlt32To64 && s == 1) || (op == IrOp::IrLDEXP64 && s == 2)) {
          position = 0;
        } else {
          position = (j == 0 || j == 2) ? 1 : 0;
          wide = true;
        }
        ch = Selector(operand->swizzle, position);
      } else if (!Writes(inst, j) && written == 1 && capKind != 3) {
        const int32_t first = FirstUsedSelector(operand->swizzle);
        ch = first >= 0 && first <= 3 ? static_cast<uint32_t>(first) : kSelectorUnused;
        position = 0;
        for (uint32_t q = 0; q < 4; ++q)
          if (Selector(operand->swizzle, q) == ch) {
            position = q;
            break;
          }
      } else {
        position = j;
        ch = Selector(operand->swizzle, j);
      }
      const IRInst* def = operand->source;
      if (ch > 3) {
        prevDef = nullptr;
        continue;
      }
      const uint32_t sel = ch;
      // Queue reads get their own codes and take none of the three positions on the channel;
      // ClaimSlot ties them to a fixed cycle instead.
      if (def && def->ops[0].kind == kKindLdsQueue) {
        out->vector[j][p] = ch == 0 ? kLdsQueueX : kLdsQueueOther;
      } else if (ReadsPrevious(def, ch, wide, previous)) {
        // forwarded: no port
      } else if (p == 1 && def && def == prevDef && sel == prevSel) {
        // the preceding source's read is shared
      } else {
        const void* v = ValueIdentity(operand);
        if (v) {
          const int32_t code = values.Take(ch, v);
          if (code < 0) return false;
          out->vector[j][p] = static_cast<int8_t>(code);
        }
      }
      // Remembered even when the read was forwarded. Only the second source is compared with it,
      // and a constant or unused source in between clears it.
      prevDef = def;
      prevSel = sel;
    }
  }
  return true;
}

namespace {

using Grid = int8_t[4][3];

// Claims a code's cell; false when another code holds it.
bool Claim(Grid& grid, int32_t code, uint32_t cycle) {
  // Rows are channels and columns are cycles: code 7 is the second value on channel 2. The same
  // code may claim a cell twice, since one read then serves both sources.
  const int32_t ch = code / 3;
  if (ch < 0 || ch > 3 || cycle > 2) return false;
  int8_t& cell = grid[ch][cycle];
  if (cell == kNoPort) {
    cell = static_cast<int8_t>(code);
    return true;
  }
  return cell == code;
}

bool ClaimTrans(Grid& grid, const ReadTable& table, int32_t mode) {
  for (uint32_t p = 0; p < 3; ++p) {
    const uint32_t cycle = kTransModeCycles[mode][p];
    const int32_t code = table.trans[p];
    if (code >= 0) {
      // With one constant, cycle 0 is closed to the other trans sources. Mode 0 reads its third
      // source in cycle 0 and fails, while mode 1 reads it in cycle 2 and can fit. Forwarded
      // sources take no cell but obey the same limit.
      if (static_cast<int32_t>(cycle) < table.transConstCount || code > 11 || !Claim(grid, code, cycle)) return false;
    } else if (table.transForwarded[p] && static_cast<int32_t>(cycle) < table.transConstCount) {
      return false;
    }
  }
  return true;
}

bool ClaimSlot(Grid& grid, const ReadTable& table, uint32_t j, uint8_t perm) {
  if (perm > 5) return false;
  for (uint32_t p = 0; p < 3; ++p) {
    const int32_t code = table.vector[j][p];
    if (code < 0) continue;
    const uint32_t cycle = kVectorSwizzleCycles[perm][p];
    // The queue's x value must fall in cycle 0 and the other in cycle 1, which restricts the
    // usable swizzles without claiming a grid cell.
    if (code == kLdsQueueX) {
      if (cycle != 0) return false;
    } else if (code == kLdsQueueOther) {
      if (cycle != 1) return false;
    } else if (code > 11 || !Claim(grid, code, cycle)) {
      return false;
    }
  }
  return true;
}

// Depth-first over the slots in nesting order: a prefix that already
// conflicts is never extended, so the first fit is the one the full nesting
// would find first. grids[j] holds the claims of slots before j.
bool SearchSlots(const Grid& grid, const ReadTable& table, const uint8_t limit[4], uint8_t perm[4]) {
  Grid grids[5];
  std::memcpy(grids[0], grid, sizeof(Grid));
  uint8_t next[4] = {};
  int32_t j = 0;
  while (j >= 0) {
    if (j == 4) return true;
    const auto slot = static_cast<uint32_t>(j);
    // All choices for this slot are used up: rewind it so that it starts afresh, then step back to
    // the previous slot. Stepping back from slot 0 ends the search.
    if (next[slot] >= limit[slot]) {
      next[slot] = 0;
      --j;
      continue;
    }
    const uint8_t k = next[slot]++;
    // Copied afresh for each try, because a failed ClaimSlot may already have claimed some cells.
    std::memcpy(grids[slot + 1], grids[slot], sizeof(Grid));
    if (!ClaimSlot(grids[slot + 1], table, slot, k)) continue;
    perm[slot] = k;
    ++j;
  }
  return false;
}

}  // namespace

// Checks one given combination by the same claims as the search. A swizzle index above 5 is
// rejected even for a slot that reads nothing.
bool BankSwizzleFits(int32_t transMode, const ReadTable& table, const uint8_t perm[4]) {
  if (transMode < 0 || transMode > 3) return false;
  Grid grid;
  // The cells are single bytes, so a byte fill sets each one to kNoPort.
  std::memset(grid, kNoPort, sizeof grid);
  if (!ClaimTrans(grid, table, transMode)) return false;
  for (uint32_t j = 0; j < 4; ++j)
    if (!ClaimSlot(grid, table, j, perm[j])) return false;
  return true;
}

bool FindBankSwizzle(const ReadTable& table, BankSwizzleChoice* out) {
  bool transReads = false;
  for (uint32_t p = 0; p < 3; ++p) transReads |= table.trans[p] != kNoPort || table.transForwarded[p];
  uint8_t limit[4];
  for (uint32_t j = 0; j < 4; ++j) {
    bool reads = false;
    for (uint32_t p = 0; p < 3; ++p) reads |= table.vector[j][p] != kNoPort;
    // A slot without port reads accepts any swizzle, so index 0 is enough; trying all six would
    // only repeat failed searches. The trans modes are cut to one for the same reason.
    limit[j] = reads ? 6 : 1;
  }
  const int32_t modes = transReads ? 4 : 1;
  for (int32_t m = 0; m < modes; ++m) {
    Grid grid;
    std::memset(grid, kNoPort, sizeof grid);
    if (!ClaimTrans(grid, table, m)) continue;
    uint8_t perm[4] = {};
    if (!SearchSlots(grid, table, limit, perm)) continue;
    // Written only on success; after a false return the caller's choice is unchanged.
    if (out) {
      for (uint32_t j = 0; j < 4; ++j) out->perm[j] = perm[j];
      out->transMode = static_cast<uint8_t>(m);
    }
    return true;
  }
  return false;
}

}  // namespace orv::sc
