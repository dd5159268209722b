// Stand-in value records for the register tests: a record is just the
// instruction it names (the real record type is the value numbering's).
#pragma once

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/core/regs/ssa_lookup.h"
#include "sc/core/tests/test_value_numbering.h"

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

// A value numbering over these records, without the phi hooks; the
// producer (if any) answers what a record notes for source i.
class TestRecords final : public TestValueNumbering {
 public:
  using Producer = IRInst* (*)(const CurrentValue* record, uint32_t i);
  explicit TestRecords(Producer sourceProducer = nullptr) : producer_(sourceProducer) {}

  CurrentValue* MakeRecord(IRInst* inst, Compiler* c) override { return MakeTestRecord(inst, c); }
  IRInst* Instruction(const CurrentValue& r) const override { return TestRecordInst(&r); }
  IRInst* SourceProducer(const CurrentValue& r, uint32_t i) const override {
    return producer_ ? producer_(&r, i) : nullptr;
  }

 private:
  Producer producer_;
};

}  // namespace orv::sc::testing
