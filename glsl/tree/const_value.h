// One scalar component of a compile-time constant, tagged with its basic
// type; every constant is an array of these in component order. Arithmetic
// is defined for every input: integers wrap, nothing traps.
#pragma once

#include <cstdint>

namespace orv::glsl {

class TConstValue {
 public:
  // Tags are the basic-type codes.
  static constexpr int32_t kDouble = 1;
  static constexpr int32_t kFloat = 2;
  static constexpr int32_t kUInt = 3;
  static constexpr int32_t kInt = 4;
  static constexpr int32_t kBool = 5;

  TConstValue() : bits_(0), tag_(kFloat) {}
  TConstValue(const TConstValue& other) { CopyConstruct(other); }
  TConstValue& operator=(const TConstValue& other) {
    Assign(other);
    return *this;
  }

  static TConstValue Int(int32_t v) { TConstValue c; c.SetInt(v); return c; }
  static TConstValue UInt(uint32_t v) { TConstValue c; c.SetUInt(v); return c; }
  static TConstValue Float(float v) { TConstValue c; c.SetFloat(v); return c; }
  static TConstValue Double(double v) { TConstValue c; c.SetDouble(v); return c; }
  static TConstValue Bool(bool v) { TConstValue c; c.SetBool(v); return c; }

  void SetInt(int32_t v);
  void SetUInt(uint32_t v);
  void SetFloat(float v);
  void SetDouble(double v);
  void SetBool(bool v);

  int32_t Tag() const { return tag_; }
  int32_t GetInt() const;
  uint32_t GetUInt() const;
  float GetFloat() const;
  double GetDouble() const;
  bool GetBool() const;

  void CopyConstruct(const TConstValue& other);
  void Assign(const TConstValue& other);

  bool Equals(const TConstValue& other) const;
  bool EqualsFloat(float f) const { return GetFloat() == f; }
  bool GreaterThan(const TConstValue& other) const;
  bool LessThan(const TConstValue& other) const;

  TConstValue Add(const TConstValue& other) const;
  TConstValue Sub(const TConstValue& other) const;
  TConstValue Mul(const TConstValue& other) const;
  TConstValue Mod(const TConstValue& other) const;
  TConstValue ShiftRight(const TConstValue& other) const;
  TConstValue ShiftLeft(const TConstValue& other) const;
  TConstValue BitAnd(const TConstValue& other) const;
  TConstValue BitOr(const TConstValue& other) const;
  TConstValue BitXor(const TConstValue& other) const;
  TConstValue LogicalAnd(const TConstValue& other) const;
  TConstValue LogicalOr(const TConstValue& other) const;

 private:
  uint64_t bits_;  // the value's bytes; float, int and uint in the low four
  int32_t tag_;
};

// Integer arithmetic shared with constant folding, defined where the
// processor would trap: a zero divisor leaves the dividend as remainder and
// gives the largest value as quotient; INT32_MIN / -1 wraps to INT32_MIN.
int32_t WrappingDivide(int32_t a, int32_t b);
int32_t WrappingRemainder(int32_t a, int32_t b);
uint32_t UnsignedRemainder(uint32_t a, uint32_t b);

// Float to integer conversions as the processor does them: truncation toward
// zero, the "indefinite" integer (the most negative value) when the value is
// NaN or out of range.
int32_t ConvertToInt32(double v);
int64_t ConvertToInt64(double v);
// Through a 64-bit integer, keeping the low 32 bits.
uint32_t ConvertToUInt32(double v);

}  // namespace orv::glsl
