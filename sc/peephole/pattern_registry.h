// Pattern rows as data and the registration of the compiler's table.
//
// Contract:
// - A row is {position, class name, notation (null: its family is not built
//   yet, listed and skipped), benefit (kComputedBenefit or fixed), minimum
//   round, relaxed-float gate, predicate, hook, setup}. `setup` sets node
//   fields the notation cannot say, after the builder made the nodes.
// - BuildPeepholePattern parses the notation (checked at compile time by
//   the row tables; the product's rows come parsed at compile time) and
//   calls the builders: node ids and variable ids are
//   contiguous per pattern, match nodes first (children before parents, the
//   root last), then replacement nodes in row order.
// - RegisterPeepholePatterns builds and registers the built rows in
//   position order; a pattern that Register refuses stays out of the buckets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sc/peephole/pattern_notation.h"
#include "sc/peephole/peephole_pattern.h"

namespace orv::sc {

struct PeepholeRow {
  uint16_t position = 0;
  const char* name = "";
  const char* notation = nullptr;
  int32_t benefit = kComputedBenefit;
  uint32_t minRound = 0;
  bool relaxedFloat = false;
  PeepholePredicate predicate = nullptr;
  PeepholeHook hook = nullptr;
  void (*setup)(PeepholePattern* pattern, Compiler* compiler) = nullptr;
};

inline constexpr uint32_t kPeepholePatternPositions = 358;

// The product's rows, one per position 1..358.
struct PeepholeRowTable {
  const PeepholeRow* rows;
  uint32_t count;
  // Per row, its notation parsed at compile time (null: parse when built).
  const notation::PatternView* parsed = nullptr;
};
PeepholeRowTable ProductPeepholeRows();

// Every row's notation parses (rows not built pass).
template <std::size_t N>
constexpr bool RowsWellFormed(const PeepholeRow (&rows)[N]) {
  for (const PeepholeRow& row : rows) {
    if (row.notation && !notation::IsWellFormed(row.notation)) return false;
  }
  return true;
}

// Null for a row not built or a notation that does not parse.
PeepholePattern* BuildPeepholePattern(Compiler* compiler, const PeepholeRow& row);
// The same from the row's notation parsed beforehand.
PeepholePattern* BuildPeepholePattern(Compiler* compiler, const PeepholeRow& row, const notation::PatternView& parsed);
// Builds and registers rows in order (from `parsed` where given, one per
// row); answers how many were registered.
uint32_t RegisterPeepholeRows(PeepholePatternTable* table, const PeepholeRow* rows, uint32_t count,
                              const notation::PatternView* parsed = nullptr);
void RegisterPeepholePatterns(PeepholePatternTable* table);

}  // namespace orv::sc
