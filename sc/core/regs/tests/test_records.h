// Stand-in value records for the register tests: a record is just the
// instruction it names (the real record type is the value numbering's).
#pragma once

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/core/regs/ssa_lookup.h"

namespace orv::sc::testing {

struct TestRecord {
  IRInst* inst;
};

// Records made since the fixture last reset it.
inline int gRecordsMade = 0;

inline IRInst* TestRecordInst(const CurrentValue* r) { return reinterpret_cast<const TestRecord*>(r)->inst; }

inline CurrentValue* MakeTestRecord(IRInst* inst, Compiler* c) {
  ++gRecordsMade;
  auto* r = static_cast<TestRecord*>(ArenaAlloc(c->arenas[1], sizeof(TestRecord)));
  r->inst = inst;
  return reinterpret_cast<CurrentValue*>(r);
}

// Operations over these records, without the phi hooks.
inline ValueRecordOps TestRecordOps(IRInst* (*sourceProducer)(const CurrentValue*, uint32_t) = nullptr) {
  return {TestRecordInst, MakeTestRecord, nullptr, nullptr, nullptr, sourceProducer};
}

}  // namespace orv::sc::testing
