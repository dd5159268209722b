/*
 * Shares literal constants between instructions, so that a source needing certain values is
 * pointed at an existing constant definition when one holds them, and else at a new or extended
 * one. SetSourceLiteral is the main path: four floats that the chip's MatchInlineConstant accepts
 * go to a list searched per CFG, and other values are reduced to distinct sorted ones and looked
 * up in a hash table chosen by their count. InitLiteralTables has to run first, as it makes the
 * tables, the lists and the probe instruction that lookups share.
 */
#include "sc/core/regs/literals.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sc/core/arena_hash.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindLiteral = 13;
constexpr uint32_t kKindFloatLiteral = 55;
constexpr uint32_t kUndefinedFloat = 0x7ffffffe;

// A table entry: the instruction and the hash of the channel subset it was
// entered for. Rehashing reads the stored hash, never the channels.
struct LiteralEntry {
  IRInst* inst;
  uint32_t hash;
};

uint32_t EntryHash(Slot e) { return reinterpret_cast<const LiteralEntry*>(e)->hash; }

// Channel c keeps its type in word 13 + 2c and its value in word 14 + 2c, so z (2) uses words 17
// and 18.
TypedValue ValueAt(const IRInst* inst, uint32_t c) { return {inst->OpWord(13 + 2 * c), inst->OpWord(14 + 2 * c)}; }

bool Live(const IRInst* inst) { return (inst->flags[0] & kInstInBlock) != 0; }

// Stores a value; raw bits stay without their known bit.
void PutValue(IRInst* inst, uint32_t c, TypedValue v) {
  inst->OpWord(13 + 2 * c) = v.type;
  inst->OpWord(14 + 2 * c) = v.value;
  if (v.type == kValueBits) {
    inst->knownBits = static_cast<uint8_t>(inst->knownBits & ~(1u << c));
  } else {
    inst->knownBits = static_cast<uint8_t>(inst->knownBits | (1u << c));
  }
}

// Channels of the stored literal holding probe values depth..n-1, first
// fit first, trying the next channel for a value when a later one fails.
bool PickChannels(const IRInst* s, const IRInst* p, uint32_t depth, uint32_t n, uint32_t limit, uint32_t* pick) {
  if (depth == n) return true;
  for (uint32_t ch = 0; ch < limit; ++ch) {
    if (!KnownValueMatch(s, ch, p, depth)) continue;
    pick[depth] = ch;
    if (PickChannels(s, p, depth + 1, n, limit, pick)) return true;
  }
  return false;
}

// The n-channel matcher; the reading swizzle goes to the stored source 1.
// A single value is only looked for in channel x.
template <uint32_t N>
int MatchChannels(Slot stored, Slot probeEntry) {
  IRInst* s = reinterpret_cast<const LiteralEntry*>(stored)->inst;
  const IRInst* p = reinterpret_cast<const LiteralEntry*>(probeEntry)->inst;
  if (!Live(s) || !Live(p)) return 1;
  uint32_t pick[4] = {4, 4, 4, 4};
  if (!PickChannels(s, p, 0, N, N == 1 ? 1 : 4, pick)) return 1;
  // The answer is left on the stored instruction: looking up {3, 1} against a literal (1, 2, 3, 4)
  // sets this swizzle to z, x, 4, 4. The next match overwrites it, so callers copy it right after
  // the lookup.
  s->ops[1].swizzle = PackChannels(pick[0], pick[1], pick[2], pick[3]);
  return 0;
}

constexpr HashCompareFn kMatchers[4] = {MatchChannels<1>, MatchChannels<2>, MatchChannels<3>, MatchChannels<4>};

// Subsets in registration order, as (channel count, channels); a literal of
// k values takes the last entries of its row.
struct Subset {
  uint8_t n;
  uint8_t channels[4];
};
constexpr Subset kSubsets[15] = {
    {4, {0, 1, 2, 3}}, {3, {0, 1, 3}}, {3, {0, 2, 3}}, {3, {1, 2, 3}}, {2, {0, 3}},
    {2, {1, 3}},       {2, {2, 3}},    {1, {3}},       {3, {0, 1, 2}}, {2, {0, 2}},
    {2, {1, 2}},       {1, {2}},       {2, {0, 1}},    {1, {1}},       {1, {0}},
};
// With k values the last 2^k - 1 rows apply, and the rows are ordered so that those use only
// channels below k: for k = 2 they are xy, y and x.
constexpr uint32_t kSubsetsFor[5] = {0, 1, 3, 7, 15};

uint32_t SumHash(const IRInst* inst, const uint8_t* channels, uint32_t n) {
  uint32_t sum = 0;
  // A plain sum does not depend on order, so values stored as (1, 3) and looked up as (3, 1) hash
  // alike.
  for (uint32_t i = 0; i < n; ++i) sum += inst->OpWord(14 + 2 * channels[i]);
  return LiteralValueHash(sum);
}

Arena* MainArena(Compiler* c) {
  c->EnsureArena(1);
  return c->arenas[1];
}

void Insert(VRegTable* table, uint32_t n, IRInst* inst, uint32_t hash) {
  auto* e = static_cast<LiteralEntry*>(ArenaAlloc(MainArena(table->compiler), sizeof(LiteralEntry)));
  e->inst = inst;
  e->hash = hash;
  table->literalTables[n - 1].Insert(reinterpret_cast<Slot>(e));
}

// Puts the n values into the probe instruction, the rest empty.
void FillProbe(IRInst* probe, uint32_t n, const TypedValue* values) {
  probe->knownBits = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    probe->OpWord(13 + 2 * c) = 0;
    probe->OpWord(14 + 2 * c) = 0;
  }
  for (uint32_t c = 0; c < n; ++c) PutValue(probe, c, values[c]);
}

IRInst* Lookup(VRegTable* table, uint32_t n, const TypedValue* values) {
  // The probe keeps these values after the call, and FindOrCreateLiteralReg relies on that when it
  // hands the probe to PackLiteral after a miss.
  FillProbe(table->probeConst, n, values);
  uint32_t sum = 0;
  for (uint32_t c = 0; c < n; ++c) sum += values[c].value;
  LiteralEntry probe{table->probeConst, LiteralValueHash(sum)};
  const Slot hit = table->literalTables[n - 1].Lookup(reinterpret_cast<Slot>(&probe));
  return hit ? reinterpret_cast<LiteralEntry*>(hit)->inst : nullptr;
}

Block* EntryBlockOf(Compiler* c) {
  if (!c->cfg || !c->cfg->entry) c->Fail(kStatusInternal, 0);
  return c->cfg->entry;
}

}  // namespace

void InitLiteralTables(VRegTable* table, Arena* arena) {
  for (uint32_t n = 0; n < 4; ++n) table->literalTables[n].Init(arena, kMatchers[n], EntryHash, 16);
  table->floatLiterals = ArenaVectorNew(arena);
  table->floatLiteralCfgs = ArenaVectorNew(arena);
  table->probeConst = NewIRInst(IrOp::IrLoadConst, table->compiler);
}

LiteralFloat4::LiteralFloat4(float x, float y, float z, float w) : values{x, y, z, w} {}

void LiteralFloat4ToKnownValues(const LiteralFloat4& record, TypedValue out[4]) {
  for (uint32_t c = 0; c < 4; ++c) {
    // A channel with flag bit 0 set gets one fixed pattern, so two records undefined in the same
    // channel compare equal there whatever floats they hold.
    out[c] = {kValueFloat, (record.flags[c] & 1) ? kUndefinedFloat : std::bit_cast<uint32_t>(record.values[c])};
  }
}

// Orders by type first, then by value. Int and raw values compare as unsigned, so int -1
// (0xffffffff) sorts above int 1. A NaN is neither less nor greater than another float, so the
// sort in SetSourceLiteral does not swap the two when they are neighbours.
bool KnownValueLess(TypedValue a, TypedValue b) {
  if (a.type != b.type) return a.type < b.type;
  if (a.type == kValueFloat) {
    const float x = std::bit_cast<float>(a.value);
    const float y = std::bit_cast<float>(b.value);
    if (x != x || y != y) return false;
    return x < y;
  }
  return a.value < b.value;
}

// Mixes the count of trailing zeros with the remaining bits: 12 has two, 12 >> 2 is 3, and 2 xor 3
// gives 1. Zero is handled apart because its count is 32, and shifting a 32-bit value by 32 is
// undefined.
uint32_t LiteralValueHash(uint32_t v) {
  if (v == 0) return 0;
  const auto tz = static_cast<uint32_t>(std::countr_zero(v));
  return tz ^ (v >> tz);
}

// Raw bits match only raw bits. Otherwise the types are not compared, just the stored channel's
// known bit and the value, so int 0x3f800000 and float 1.0 can share a channel.
bool KnownValueMatch(const IRInst* stored, uint32_t a, const IRInst* probe, uint32_t b) {
  const TypedValue s = ValueAt(stored, a);
  const TypedValue p = ValueAt(probe, b);
  if (s.type == kValueBits || p.type == kValueBits) return s.type == p.type && s.value == p.value;
  return ((stored->knownBits >> a) & 1) && s.value == p.value;
}

// Counts the unbroken run of known channels from x: known bits 0b1011 give 2. A raw channel has no
// known bit and ends the run.
uint32_t LiteralChannelCount(const IRInst* inst) {
  uint32_t k = 0;
  while (k < 4 && ((inst->knownBits >> k) & 1)) ++k;
  return k;
}

// Enters the literal once for each subset of its first k channels, so that a lookup for fewer
// values can find it too. A literal grown by PackLiteral is entered again with its new count.
void RegisterLiteral(VRegTable* table, uint32_t k, IRInst* inst) {
  if (k == 0) return;
  if (k > 4) k = 4;
  for (uint32_t i = 15 - kSubsetsFor[k]; i < 15; ++i) {
    const Subset& s = kSubsets[i];
    Insert(table, s.n, inst, SumHash(inst, s.channels, s.n));
  }
}

// Takes the literal out of the table for its full value count only. Entries for smaller subsets
// stay, and MatchChannels passes over them once the instruction is no longer in a block.
void UnregisterLiteral(VRegTable* table, IRInst* inst) {
  const uint32_t n = LiteralChannelCount(inst);
  if (n == 0) return;
  HashTable& t = table->literalTables[n - 1];
  if (t.bucketCount == 0) return;
  const auto drop = [&](ArenaVector* bucket) {
    bool found = false;
    // Runs backwards so that a removal cannot make it miss an entry, and goes on after a hit
    // because one literal can have several entries in a bucket.
    for (uint32_t k = bucket ? bucket->size : 0; k-- > 0;) {
      if (reinterpret_cast<LiteralEntry*>(bucket->data[k])->inst == inst) {
        ArenaVectorRemoveAt(bucket, k);
        --t.elementCount;
        found = true;
      }
    }
    return found;
  };
  // Its entries sit in the buckets of its n-channel subsets' hashes (the
  // values entered stay as they were): searching every bucket made removing
  // many literals quadratic. Only an entry found nowhere there sends the
  // search through every bucket.
  bool found = false;
  ArenaVector* searched[15] = {};
  uint32_t count = 0;
  for (const Subset& sub : kSubsets) {
    if (sub.n != n) continue;
    // Has to pick the same bucket as the table itself does. The mask works only while bucketCount
    // is a power of two.
    ArenaVector* bucket = t.buckets[SumHash(inst, sub.channels, n) & (t.bucketCount - 1)];
    if (std::find(searched, searched + count, bucket) != searched + count) continue;
    searched[count++] = bucket;
    // drop stands first so that it still runs when an earlier bucket already had a hit.
    found = drop(bucket) || found;
  }
  if (found) return;
  for (uint32_t b = 0; b < t.bucketCount; ++b) drop(t.buckets[b]);
}

IRInst* FindOrCreateLiteralInst(VRegTable* table, uint32_t n, uint32_t* swizzle, const TypedValue* values) {
  Compiler* c = table->compiler;
  if (IRInst* hit = Lookup(table, n, values)) {
    *swizzle = hit->ops[1].swizzle;
    // A shared literal must also write the channels this reader selects; unused positions hold 4
    // and are skipped.
    for (uint32_t p = 0; p < 4; ++p) {
      const uint32_t s = ChannelByte(*swizzle, p);
      if (s <= 3) hit->SetWriteMaskByte(s, 0);
    }
    return hit;
  }
  IRInst* lit = NewIRInst(IrOp::IrLoadConst, c);
  const bool internal = c->cfg && (c->cfg->flags[0] & 0x4000);
  lit->ops[0].number = internal ? c->chip->AllocateInternalConst(kKindLiteral, static_cast<int32_t>(values[0].type), -1,
                                                                 false, c)
                                : table->DecCounter();
  lit->ops[0].kind = kKindLiteral;
  for (uint32_t ch = 0; ch < n; ++ch) PutValue(lit, ch, values[ch]);
  EntryBlockOf(c)->InsertDeclaration(lit);
  const uint32_t known = lit->knownBits & 0xf;
  // Raw values leave their known bits clear, so a pattern other than x, xy or xyz is registered
  // with all 15 subsets. Going by the count of known bits would leave raw values out of the
  // tables.
  RegisterLiteral(table, known == 1 ? 1 : known == 3 ? 2 : known == 7 ? 3 : 4, lit);
  *swizzle = lit->ops[1].swizzle;
  return lit;
}

// Extends an earlier literal instead of making a new one. The walk goes back from the entry
// block's cursor, stops at the first instruction whose info has the tested flag, and settles on
// the nearest live literal with n free channels. The probe must hold no raw bits, since each value
// added is marked known.
IRInst* PackLiteral(VRegTable* table, IRInst*, uint32_t n, const IRInst* probe) {
  Compiler* c = table->compiler;
  auto* entry = static_cast<EntryBlock*>(EntryBlockOf(c));
  for (DListNode* node = entry->cursor; node && node != &entry->instructions.head; node = node->previous) {
    auto* inst = static_cast<IRInst*>(node);
    if (inst->info && (inst->info->FlagByte(17) & 0x8)) break;
    if (!IsConstDef(inst) || !Live(inst) || inst->ops[0].kind != kKindLiteral) continue;
    const uint32_t k = LiteralChannelCount(inst);
    if (4 - k < n) continue;
    // Raw bits carry no known bit, so they hide among the channels that look
    // free: a literal holding any is never packed into.
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (inst->OpWord(13 + 2 * ch) == kValueBits) return nullptr;
    }
    for (uint32_t ch = 0; ch < n; ++ch) {
      const TypedValue v = ValueAt(probe, ch);
      inst->OpWord(13 + 2 * (k + ch)) = v.type;
      inst->OpWord(14 + 2 * (k + ch)) = v.value;
      inst->knownBits = static_cast<uint8_t>(inst->knownBits | (1u << (k + ch)));
      // With two channels taken and n = 2, the values go to z and w, and positions x and y of the
      // swizzle now select them.
      inst->ops[1].swizzle = WithChannelByte(inst->ops[1].swizzle, ch, k + ch);
    }
    return inst;
  }
  return nullptr;
}

VRegInfo* FindOrCreateLiteralReg4(VRegTable* table, uint32_t* swizzle, const TypedValue values[4]) {
  return FindOrCreateLiteralReg(table, 4, swizzle, values);
}

VRegInfo* FindOrCreateLiteralReg(VRegTable* table, uint32_t n, uint32_t* swizzle, const TypedValue* values) {
  Compiler* c = table->compiler;
  bool raw = false;
  for (uint32_t ch = 0; ch < n; ++ch) raw = raw || values[ch].type == kValueBits;
  if (IRInst* hit = Lookup(table, n, values)) {
    *swizzle = hit->ops[1].swizzle;
    return hit->GetOperandReg(0);
  }
  // Raw values skip packing, because a packed channel gets a known bit and raw bits must not have
  // one.
  if ((c->chip->flagWord & kChipFlagLiteralPacking) && !raw) {
    if (IRInst* packed = PackLiteral(table, nullptr, n, table->probeConst)) {
      RegisterLiteral(table, LiteralChannelCount(packed), packed);
      *swizzle = packed->ops[1].swizzle;
      return packed->GetOperandReg(0);
    }
  }
  *swizzle = kIdentitySwizzle;
  VRegInfo* reg = table->Create(kKindLiteral, table->DecCounter(), 0);
  if (reg->defs.vector && reg->defs.vector->size) {
    auto* def = reinterpret_cast<IRInst*>(reg->defs.vector->data[0]);
    for (uint32_t ch = 0; ch < n; ++ch) PutValue(def, ch, values[ch]);
    RegisterLiteral(table, n, def);
  }
  return reg;
}

// Returns the register's first live definition and makes a constant load in the entry block only
// when there is none, so repeated calls share one definition.
IRInst* FindOrCreateConstDef(VRegTable* table, uint32_t kind, int32_t number) {
  Compiler* c = table->compiler;
  VRegInfo* reg = VregFindOrCreate(c, kind, number, 0);
  IRInst* def = reg->defs.table ? reg->FirstLiveDefHashed() : nullptr;
  if (!def && reg->defs.vector) {
    for (uint32_t i = 0; i < reg->defs.vector->size && !def; ++i) {
      auto* d = reinterpret_cast<IRInst*>(reg->defs.vector->data[i]);
      if (Live(d)) def = d;
    }
  }
  if (def) return def;
  def = NewIRInst(IrOp::IrLoadConst, c);
  def->ops[0].reg = reg;
  reg->AddDef(def, c);
  EntryBlockOf(c)->InsertDeclaration(def);
  // A fixed register passes on its location and marks the destination as fixed; a temporary is
  // numbered by its definition's own id.
  if (reg->flags & kVRegFixedLocation) {
    def->ops[0].number = reg->location;
    def->ops[0].kind = reg->kind;
    def->flags[0] |= kInstFixedDest;
  } else if (reg->IsTempValue()) {
    def->ops[0].number = def->id;
    def->ops[0].kind = 0;
  }
  return def;
}

// Handles the literals that the chip's MatchInlineConstant accepts; on nullptr the caller has to
// take another route, as SetSourceLiteral does with the tables. Positions where `used` holds 4 are
// not compared, so a reader of x and y alone can take (1, 2, 3, 4) when it asks for (1, 2, 9, 9).
IRInst* FindOrCreateLiteralConst(CFG* cfg, const LiteralFloat4& record, uint32_t used) {
  Compiler* c = cfg->compiler;
  VRegTable* table = cfg->regTable;
  int32_t code = 0;
  // The chip may fill the unused channels of what it is shown.
  LiteralFloat4 probe = record;
  if (!c->chip->MatchInlineConstant(&probe, &code, used, 0)) return nullptr;
  TypedValue want[4];
  LiteralFloat4ToKnownValues(record, want);
  for (uint32_t i = 0; i < table->floatLiterals->size; ++i) {
    auto* inst = reinterpret_cast<IRInst*>(table->floatLiterals->data[i]);
    if (reinterpret_cast<CFG*>(table->floatLiteralCfgs->data[i]) != cfg || !Live(inst)) continue;
    bool same = true;
    for (uint32_t p = 0; p < 4 && same; ++p) {
      if (ChannelByte(used, p) == 4) continue;
      const TypedValue have = ValueAt(inst, p);
      same = have.type == want[p].type && have.value == want[p].value;
    }
    if (same) {
      // Adds the newly read channels to the literal's mask; without this, a channel that no
      // earlier reader used could stay unwritten.
      inst->ops[0].swizzle = WriteMaskUnion(SwizzleReadMask2(used), inst->ops[0].swizzle);
      return inst;
    }
  }
  const int32_t number = table->DecCounter();
  IRInst* lit;
  if (cfg->LinkedMode()) {
    lit = NewIRInst(IrOp::IrLoadConst, c);
    lit->ops[0].number = number;
    lit->ops[0].kind = kKindFloatLiteral;
    EntryBlockOf(c)->InsertDeclaration(lit);
  } else {
    VRegInfo* reg = table->Create(kKindFloatLiteral, number, 0);
    if (!reg->defs.vector || !reg->defs.vector->size) return nullptr;
    lit = reinterpret_cast<IRInst*>(reg->defs.vector->data[0]);
  }
  ArenaVectorPush(table->floatLiterals, reinterpret_cast<Slot>(lit));
  ArenaVectorPush(table->floatLiteralCfgs, reinterpret_cast<Slot>(cfg));
  for (uint32_t p = 0; p < 4; ++p) SetConstComponent(lit, p, want[p].type, want[p].value);
  return lit;
}

namespace {

// Links operand i to literal L (linked mode) keeping use counts.
void LinkToLiteral(IRInst* inst, CFG* cfg, uint32_t i, IRInst* lit, bool baseCount) {
  Compiler* c = cfg->compiler;
  const bool track = cfg->KeepsUseLists();
  inst->SetSource(i, lit, track, c);
  if (!track) {
    if (baseCount) {
      // Lifts a counter below the base before counting: with a base of 100, 3 becomes 101 and 105
      // becomes 106.
      if (lit->useCounter < cfg->useCountBase) lit->useCounter = cfg->useCountBase;
      ++lit->useCounter;
    } else {
      lit->IncUseCount(cfg->useCountBase);
    }
  }
}

}  // namespace

// Makes position p of source i read values[p]. The operand's old selectors matter only for which
// positions are in use, that is, not 4. Operand 0 is the result, so it is left alone, as is an
// operand that does not exist.
void SetSourceLiteral(IRInst* inst, CFG* cfg, uint32_t i, const TypedValue values[4]) {
  IROperand* op = inst->GetOperand(i);
  if (!op || i == 0) return;
  Compiler* c = cfg->compiler;
  VRegTable* table = cfg->regTable;

  bool allFloat = true;
  for (uint32_t ch = 0; ch < 4; ++ch) allFloat = allFloat && values[ch].type == kValueFloat;
  if (allFloat) {
    LiteralFloat4 record(std::bit_cast<float>(values[0].value), std::bit_cast<float>(values[1].value),
                         std::bit_cast<float>(values[2].value), std::bit_cast<float>(values[3].value));
    if (IRInst* lit = FindOrCreateLiteralConst(cfg, record, kIdentitySwizzle)) {
      if (cfg->LinkedMode()) {
        LinkToLiteral(inst, cfg, i, lit, false);
      } else {
        op->reg = lit->GetOperandReg(0);
      }
      op = inst->GetOperand(i);
      op->swizzle = SwizzleKeepFlagged(kIdentitySwizzle, SwizzleUsedPositions(op->swizzle));
      if (lit->ops[0].swizzle != 0) {
        for (uint32_t p = 0; p < 4; ++p) {
          const uint32_t ch = ChannelByte(op->swizzle, p);
          if (ch > 3) continue;
          lit->SetWriteMaskByte(ch, 0);
          lit->MarkLiteralChannel(ch);
        }
      }
      return;
    }
  }

  // Distinct values in channel order.
  TypedValue distinct[4];
  uint32_t index[4];
  uint32_t m = 0;
  // Ints (5, 2, 5, 7) give the distinct values 5, 2, 7 and index 0, 1, 0, 2. Sorted they are 7, 5,
  // 2, so the ranks of 5, 2 and 7 are 1, 2 and 0, and x below becomes 1, 2, 1, 0. Equality is by
  // type and bits, which keeps 0.0 and -0.0 apart.
  for (uint32_t ch = 0; ch < 4; ++ch) {
    uint32_t d = 0;
    while (d < m && !(distinct[d].type == values[ch].type && distinct[d].value == values[ch].value)) ++d;
    if (d == m) distinct[m++] = values[ch];
    index[ch] = d;
  }
  // Descending order; rank[d] is distinct value d's place.
  uint32_t order[4] = {0, 1, 2, 3};
  // Sorting makes (1, 2) and (2, 1) ask for the same list of values, so both can share one
  // literal.
  for (uint32_t pass = 0; pass < m; ++pass) {
    for (uint32_t k = 0; k + 1 < m; ++k) {
      if (KnownValueLess(distinct[order[k]], distinct[order[k + 1]])) {
        const uint32_t t = order[k];
        order[k] = order[k + 1];
        order[k + 1] = t;
      }
    }
  }
  uint32_t rank[4] = {};
  TypedValue sorted[4];
  for (uint32_t k = 0; k < m; ++k) {
    rank[order[k]] = k;
    sorted[k] = distinct[order[k]];
  }
  uint32_t x = 0x04040404;
  for (uint32_t p = 0; p < 4; ++p) {
    if (ChannelByte(op->swizzle, p) != 4) x = WithChannelByte(x, p, rank[index[p]]);
  }
  uint32_t out = kIdentitySwizzle;
  if (cfg->LinkedMode()) {
    IRInst* lit = FindOrCreateLiteralInst(table, m, &out, sorted);
    LinkToLiteral(inst, cfg, i, lit, true);
  } else {
    VRegInfo* reg = FindOrCreateLiteralReg(table, m, &out, sorted);
    op = inst->GetOperand(i);
    op->reg = reg;
    op->number = reg->number;
    op->kind = reg->kind;
  }
  (void)c;
  // x leads from position to rank and `out` from rank to literal channel: if position 0 has rank 1
  // and `out` holds w at 1, position 0 reads w.
  inst->GetOperand(i)->swizzle = SwizzleCompose(out, x);
}

void SetSourceLiteralInt(IRInst* inst, CFG* cfg, uint32_t i, int32_t x, int32_t y, int32_t z, int32_t w) {
  const TypedValue v[4] = {{kValueInt, static_cast<uint32_t>(x)},
                           {kValueInt, static_cast<uint32_t>(y)},
                           {kValueInt, static_cast<uint32_t>(z)},
                           {kValueInt, static_cast<uint32_t>(w)}};
  SetSourceLiteral(inst, cfg, i, v);
}

void SetSourceLiteralFloat(IRInst* inst, CFG* cfg, uint32_t i, float x, float y, float z, float w) {
  const TypedValue v[4] = {{kValueFloat, std::bit_cast<uint32_t>(x)},
                           {kValueFloat, std::bit_cast<uint32_t>(y)},
                           {kValueFloat, std::bit_cast<uint32_t>(z)},
                           {kValueFloat, std::bit_cast<uint32_t>(w)}};
  SetSourceLiteral(inst, cfg, i, v);
}

// Raw bits fail the all-float test in SetSourceLiteral, so these values go straight to the hash
// tables.
void SetSourceLiteralBits(IRInst* inst, CFG* cfg, uint32_t i, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
  const TypedValue v[4] = {{kValueBits, x}, {kValueBits, y}, {kValueBits, z}, {kValueBits, w}};
  SetSourceLiteral(inst, cfg, i, v);
}

// An opcode without a row becomes IrFetchTextureMap whatever it was, so callers should pass
// sampling opcodes only.
uint32_t SampleOpcodeWithoutGradients(uint32_t opcode) {
  struct Row {
    IrOp from, to;
  };
  constexpr Row kRows[] = {{IrOp::IrSampleCG, IrOp::IrSampleC},
                           {IrOp::IrSample_G_CA, IrOp::IrFetchTextureMapCA},
                           {IrOp::IrSampleCG_CA, IrOp::IrSampleC_CA}};
  for (const Row& r : kRows) {
    if (r.from == opcode) return r.to;
  }
  return IrOp::IrFetchTextureMap;
}

// Works out one code for the channels that `swizzle` uses. If each holds the same entry of
// inlineBits, the code is that entry's index: with 1.0 at index 2, used channels 1.0 and 1.0 give
// 2. Two different entries give plainCode. Comparison is by bits, so -0.0 does not match an entry
// for 0.0. Fails when a used channel is undefined or none is used.
bool MatchInlineConstantCode(LiteralFloat4* literal, int32_t* outCode, uint32_t swizzle, const uint32_t* inlineBits,
                             int32_t inlineCount, int32_t plainCode) {
  constexpr int32_t kNoCode = -1;
  constexpr uint32_t kUnusedChannel = 4;
  auto bitsOf = [](float f) { return std::bit_cast<uint32_t>(f); };
  int32_t code = kNoCode;
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    if (((swizzle >> (8 * i)) & 0xff) == kUnusedChannel) continue;
    if (literal->flags[i] & 1) return false;
    const uint32_t v = bitsOf(literal->values[i]);
    int32_t k = kNoCode;
    for (int32_t n = 0; n < inlineCount; ++n)
      if (inlineBits[n] == v) {
        k = n;
        break;
      }
    if (k != kNoCode) {
      if (code == kNoCode) {
        code = k;
        value = v;
      } else if (code != k) {
        code = plainCode;
        value = 0;
      }
    } else if (code == kNoCode) {
      code = plainCode;
      value = v;
    } else if (code == plainCode && value != v) {
      value = 0;
    }
  }
  if (code == kNoCode) return false;
  for (uint32_t i = 0; i < 4; ++i) {
    if (((swizzle >> (8 * i)) & 0xff) != kUnusedChannel) continue;
    // Unused channels take the common value, or 0 where the used ones were found to differ, and
    // stop being undefined. This changes the caller's record, which is why
    // FindOrCreateLiteralConst passes a copy.
    literal->values[i] = std::bit_cast<float>(value);
    literal->flags[i] = static_cast<uint8_t>(literal->flags[i] & ~1u);
  }
  *outCode = code;
  return true;
}

// `literal` must point at four float bit patterns, one per channel, and they are used as given. A
// swizzle of all 4s reads nothing, so it gets no literal.
IRInst* FindReplicatedLiteral(CFG* cfg, const uint32_t* literal, uint32_t swizzle) {
  if (swizzle == 0x04040404u || !cfg || !literal) return nullptr;
  LiteralFloat4 record(std::bit_cast<float>(literal[0]), std::bit_cast<float>(literal[1]),
                       std::bit_cast<float>(literal[2]), std::bit_cast<float>(literal[3]));
  return FindOrCreateLiteralConst(cfg, record, swizzle);
}


}  // namespace orv::sc
