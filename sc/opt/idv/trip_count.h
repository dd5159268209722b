// How many times a loop body runs, from the induction record of a loop whose
// exit tests one induction variable against a bound. Shared with the
// scalar/vector back end's induction pass, which keeps the same record and
// answers the two hooks for its own instruction classes.
//
// Contract:
// - Answers the count, 0 when the first test already leaves the loop, or -1
//   when there is no count of at most `kTripCountLimit` (never a larger
//   count). The evaluation takes at most `kTripCountLimit` + 1 tests.
// - The continue sense is true when the loop goes on while the test holds.
// - Integer records are evaluated in 64 bits in the range the test reads
//   (unsigned for the unsigned condition codes, else signed): a value that
//   leaves that range answers -1, so no count rests on arithmetic the
//   hardware would wrap. A step of 0 whose first test stays in the loop
//   answers -1.
// - Float records add the step one float32 addition at a time, as the loop
//   does; a NaN anywhere makes the ordered tests fail as the hardware does.
// - A masked test adds one test to the count; a mask that decides the test
//   outright answers 0.
#pragma once

#include <cstdint>

namespace orv::sc {

inline constexpr int32_t kTripCountLimit = 4096;

enum class InductionValueType : int32_t { kInteger = 1, kFloat = 2 };

// Which operand of the exit compare holds the bound.
enum class BoundPosition : int32_t { kFirst = 1, kSecond = 2 };

// The simple codes of an exit test that is not a one-source compare.
enum class SimpleCondition : int32_t { kEqual = 0, kNotEqual = 1, kGreaterEqual = 3, kLess = 4 };

// The fields of the induction record the count reads; start, step and bound
// hold float bits for a float record.
struct InductionRecord {
  int32_t start = 0x7ffffffe;
  int32_t step = 0x7ffffffe;
  int32_t bound = 0x7ffffffe;
  InductionValueType valueType = InductionValueType::kInteger;
  bool testAfterIncrement = false;
  bool invert = false;
  bool invertSense = false;
  int32_t condition = 0;
  BoundPosition boundPosition = BoundPosition::kSecond;
  bool maskedTest = false;
  bool maskedTestTrue = false;
};

class TripCounter {
 public:
  virtual ~TripCounter() = default;

  int32_t TripCount(bool continueSense) const;

  InductionRecord& Induction() { return induction_; }
  const InductionRecord& Induction() const { return induction_; }
  // Exit tests the last `TripCount` evaluated.
  int32_t TestsEvaluated() const { return tests_; }

 protected:
  // The exit test is a one-source compare: the condition holds a full
  // condition code rather than a simple one.
  virtual bool TestIsCompare1() const = 0;
  // The condition code as this class numbers it.
  virtual int32_t MapCondition(int32_t code) const { return code; }

 private:
  int32_t IntegerCount(bool continueSense) const;
  int32_t FloatCount(bool continueSense) const;

  InductionRecord induction_;
  mutable int32_t tests_ = 0;
};

}  // namespace orv::sc
