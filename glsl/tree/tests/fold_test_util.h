// Pool set-up and constant-node builders shared by the GLSL front-end tests
// (promotion, folding, parse state, tree builder).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "glsl/tree/fold_operators.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/pool.h"

namespace orv::glsl::test_support {

// Base fixture that gives each test a fresh pool and sink, so nodes and messages do not carry over
// between tests.
class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : pool_(false, 8192, TPool::kMinAlignment), scope_(&pool_) { pool_.Push(); }
  ~PoolTest() override { pool_.PopAll(); }

  // Has to be declared before scope_, which takes its address when constructed and, as members are
  // destroyed in reverse, ends before the pool does.
  TPool pool_;
  TPoolScope scope_;
  TMessageSink sink_;
};

inline TType Vec(TBasicType b, int size, int q = kQualConst) { return TType(b, q, size); }
// Takes columns first, while the TType constructor takes rows first; the swap below is deliberate,
// and Mat(2, 4) means two columns of four rows.
inline TType Mat(int cols, int rows, TBasicType b = kTypeFloat, int q = kQualConst) {
  return TType(b, q, rows, cols, true);
}

// The list has to hold as many values as the type has components, since Records reads that many.
// Matrix values go in column by column.
inline TIntermConstantUnion* Floats(std::initializer_list<float> v, const TType& type) {
  TConstValue* a = NewConstArray(static_cast<int64_t>(v.size()));
  int i = 0;
  for (float f : v) a[i++].SetFloat(f);
  return PoolMake<TIntermConstantUnion>(a, type, 5);
}
inline TIntermConstantUnion* Floats(std::initializer_list<float> v) {
  return Floats(v, Vec(kTypeFloat, static_cast<int>(v.size())));
}
// One signed list serves three types: -1 as uint is stored as 0xffffffff, and a nonzero value as
// bool is true.
inline TIntermConstantUnion* Ints(std::initializer_list<int32_t> v, TBasicType b = kTypeInt) {
  TConstValue* a = NewConstArray(static_cast<int64_t>(v.size()));
  int i = 0;
  for (int32_t x : v) {
    if (b == kTypeUInt) a[i++].SetUInt(static_cast<uint32_t>(x));
    else if (b == kTypeBool) a[i++].SetBool(x != 0);
    else a[i++].SetInt(x);
  }
  return PoolMake<TIntermConstantUnion>(a, Vec(b, static_cast<int>(v.size())), 5);
}
inline TIntermConstantUnion* Doubles(std::initializer_list<double> v) {
  TConstValue* a = NewConstArray(static_cast<int64_t>(v.size()));
  int i = 0;
  for (double d : v) a[i++].SetDouble(d);
  return PoolMake<TIntermConstantUnion>(a, Vec(kTypeDouble, static_cast<int>(v.size())), 5);
}

// Tag and 32-bit pattern of each record (doubles: their 64 bits).
struct Bits {
  // Part of the equality, so an int 1 and a uint 1 do not match.
  int tag;
  // Compared as a pattern: 0.0 and -0.0 differ, and a NaN equals itself.
  uint64_t bits;
  bool operator==(const Bits&) const = default;
};
inline Bits F(float f) { return {TConstValue::kFloat, std::bit_cast<uint32_t>(f)}; }
inline Bits I(int32_t v) { return {TConstValue::kInt, static_cast<uint32_t>(v)}; }
inline Bits U(uint32_t v) { return {TConstValue::kUInt, v}; }
inline Bits B(bool v) { return {TConstValue::kBool, v ? 1u : 0u}; }
inline Bits D(double d) { return {TConstValue::kDouble, std::bit_cast<uint64_t>(d)}; }

inline std::vector<Bits> Records(const TIntermTyped* node) {
  std::vector<Bits> out;
  // A refused fold ends here as an empty list, which tests compare with Recs{}.
  if (node == nullptr || node->GetConstArray() == nullptr) return out;
  const TConstValue* v = node->GetConstArray();
  for (int64_t i = 0; i < node->GetTypePointer()->ComponentCount(); ++i) {
    const int tag = v[i].Tag();
    // Float, int and uint records are all read through GetUInt, giving their raw 32 bits without a
    // conversion.
    out.push_back({tag, tag == TConstValue::kDouble ? std::bit_cast<uint64_t>(v[i].GetDouble())
                        : tag == TConstValue::kBool  ? uint64_t{v[i].GetBool()}
                                                     : uint64_t{v[i].GetUInt()}});
  }
  return out;
}

// Lets the test library print a mismatch legibly. Hex mode sticks to a stream, hence the switch
// back to decimal.
inline std::ostream& operator<<(std::ostream& os, const Bits& b) {
  return os << "{tag " << b.tag << ", 0x" << std::hex << b.bits << std::dec << "}";
}

}  // namespace orv::glsl::test_support
