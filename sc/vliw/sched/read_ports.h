// Operand reads of one VLIW ALU instruction group: the constant-file reads
// and literal dwords it needs, the GPR reads per channel and read cycle, and
// the search for bank swizzles under which every read gets a port.
//
// Contract:
// - The scheduling model asks before registers exist: values are told apart
//   by their defining instruction. The machine assembler runs the same
//   search after allocation by filling a ReadTable itself.
// - Everything works on fixed-size records; nothing allocates, and malformed
//   operands (selectors above 3, unknown kinds) need no port or make the
//   group illegal, never an out-of-range access.
// - FindBankSwizzle tries at most 4 x 6^4 combinations.
#pragma once

#include <cstdint>

namespace orv::sc {

class Compiler;
class IRInst;

struct ConstRead {
  int32_t reg;  // register number, +256 for CBI and +512 for CLI
  uint8_t channel;
  uint8_t known;
  uint32_t value;
};

struct LiteralEntry {
  uint32_t value;
  uint32_t relocated;  // stands for the literal-constant base (value 0)
};

inline constexpr int32_t kMaxConstReads = 15;
inline constexpr int32_t kMaxLiterals = 4;
inline constexpr int32_t kMaxConstFileReads = 4;

// The constant-read and literal lists of one group.
struct GroupConstants {
  int32_t constCount = 0;
  ConstRead consts[kMaxConstReads] = {};
  int32_t literalCount = 0;
  LiteralEntry literals[kMaxLiterals] = {};

  void Clear() { *this = GroupConstants{}; }
};

// GPR reads of one group. Codes: -1 no port, 0-11 channel x 3 + k (the k-th
// distinct value read on that channel), 12 the LDS queue on channel x, 13 on
// another channel.
inline constexpr int8_t kNoPort = -1;
inline constexpr int8_t kLdsQueueX = 12;
inline constexpr int8_t kLdsQueueOther = 13;

struct ReadTable {
  int8_t vector[4][3];
  int8_t trans[3];
  int32_t transConstCount;
  uint8_t transForwarded[3];

  void Clear();
};

// Vector bank swizzle index per slot x-w, then the trans mode.
struct BankSwizzleChoice {
  uint8_t perm[4];
  uint8_t transMode;
};

// Read cycle of source positions 0-2 per vector bank swizzle and trans mode.
inline constexpr uint8_t kVectorSwizzleCycles[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0},
                                                      {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
inline constexpr uint8_t kTransModeCycles[4][3] = {{2, 1, 0}, {1, 2, 2}, {2, 1, 2}, {2, 2, 1}};

// Group slots in the order x, y, z, w, t.
inline constexpr int32_t kSlotT = 4;

// A source whose kind is constant-like: linked sources take their
// definition's result kind, others the operand's own.
bool IsConstantLikeSource(const IRInst* inst, uint32_t i);

// A known component value that needs neither a literal nor a constant read
// when `consumer` reads it (type: the component's known-value type).
bool IsInlineConstant(uint32_t value, uint32_t type, const IRInst* consumer, const Compiler* compiler);

// Adds the candidate's constant reads and literals to the lists, then runs
// CheckConstantReads. False when a list overflows or the reads do not fit.
bool CollectConstantReads(IRInst* candidate, GroupConstants* lists, Compiler* compiler, bool pairRule);

// Decides which known constant reads become literals; fills the literal
// list. pairRule: at most two (register, x/y or z/w half) pairs.
bool CheckConstantReads(GroupConstants* lists, bool pairRule);

// Component c of def, read by consumer, takes a literal slot.
bool NeedsLiteralSlot(uint32_t c, const IRInst* def, const IRInst* consumer, Compiler* compiler);

// slots: x, y, z, w, t; previous: the previous group's results in the same
// order. False when some channel needs a fourth value.
bool BuildReadTable(Compiler* compiler, IRInst* const slots[5], IRInst* const previous[5], ReadTable* out);

bool BankSwizzleFits(int32_t transMode, const ReadTable& table, const uint8_t perm[4]);

// The first fitting combination (trans mode outermost, then x, y, z, w).
bool FindBankSwizzle(const ReadTable& table, BankSwizzleChoice* out);

}  // namespace orv::sc
