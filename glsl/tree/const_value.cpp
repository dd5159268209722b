/*
 * Each constant is kept as raw bytes at the start of a 64-bit word, and the tag alone tells how to
 * read them. Arithmetic and ordering dispatch on the left operand's tag and read the right
 * operand's bytes as that same type, so callers must bring both operands to one type first. An
 * operation that has no meaning for the tag returns the default value, a float zero. The free
 * functions at the end give division, remainder and narrowing a result for inputs where C++ leaves
 * them undefined.
 */
#include "glsl/tree/const_value.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace orv::glsl {

namespace {

template <class T>
T Load(uint64_t bits) {
  // memcpy reads the bits as another type without breaking the aliasing rules.
  T v;
  std::memcpy(&v, &bits, sizeof(T));
  return v;
}

template <class T>
void Store(uint64_t& bits, T v) {
  // Only the first sizeof(T) bytes change. Going from a double to a float leaves four old bytes
  // behind, which a four-byte read does not see.
  std::memcpy(&bits, &v, sizeof(T));
}

// Bytes a tag's value occupies; 0 for an unknown tag.
size_t ValueBytes(int32_t tag) {
  switch (tag) {
    case TConstValue::kDouble:
      return 8;
    case TConstValue::kFloat:
    case TConstValue::kUInt:
    case TConstValue::kInt:
      return 4;
    case TConstValue::kBool:
      return 1;
    default:
      return 0;
  }
}

bool IsInteger(int32_t tag) { return tag == TConstValue::kUInt || tag == TConstValue::kInt; }

// Integer operations run on the unsigned 32-bit words: two's-complement
// wrapping for both tags.
template <class Op>
TConstValue IntegerOp(const TConstValue& a, const TConstValue& b, Op op) {
  // Only the left tag is tested. Int(-1) plus UInt(2) adds 0xFFFFFFFF and 2, wraps to 1 and
  // returns Int(1).
  if (!IsInteger(a.Tag())) return TConstValue();
  const uint32_t r = op(a.GetUInt(), b.GetUInt());
  return a.Tag() == TConstValue::kUInt ? TConstValue::UInt(r) : TConstValue::Int(static_cast<int32_t>(r));
}

}  // namespace

void TConstValue::SetInt(int32_t v) {
  Store(bits_, v);
  tag_ = kInt;
}
void TConstValue::SetUInt(uint32_t v) {
  Store(bits_, v);
  tag_ = kUInt;
}
void TConstValue::SetFloat(float v) {
  Store(bits_, v);
  tag_ = kFloat;
}
void TConstValue::SetDouble(double v) {
  Store(bits_, v);
  tag_ = kDouble;
}
void TConstValue::SetBool(bool v) {
  Store<uint8_t>(bits_, v ? 1 : 0);
  tag_ = kBool;
}

int32_t TConstValue::GetInt() const { return Load<int32_t>(bits_); }
uint32_t TConstValue::GetUInt() const { return Load<uint32_t>(bits_); }
float TConstValue::GetFloat() const { return Load<float>(bits_); }
double TConstValue::GetDouble() const { return Load<double>(bits_); }
bool TConstValue::GetBool() const { return Load<uint8_t>(bits_) != 0; }

void TConstValue::CopyConstruct(const TConstValue& other) {
  // The constructor calls this on uninitialized members, so the word is cleared before a partial
  // copy.
  bits_ = 0;
  tag_ = other.tag_;
  std::memcpy(&bits_, &other.bits_, ValueBytes(other.tag_));
}

void TConstValue::Assign(const TConstValue& other) {
  if (this == &other) return;
  const size_t n = ValueBytes(other.tag_);
  // An unknown tag leaves the target's old value and tag in place, whereas CopyConstruct takes
  // over the tag with zero bits.
  if (n == 0) return;
  tag_ = other.tag_;
  std::memcpy(&bits_, &other.bits_, n);
}

bool TConstValue::Equals(const TConstValue& other) const {
  // There is no conversion here: Int(1) and UInt(1) are unequal.
  if (tag_ != other.tag_) return false;
  switch (tag_) {
    case kDouble:
      return GetDouble() == other.GetDouble();
    case kFloat:
      return GetFloat() == other.GetFloat();
    case kUInt:
    case kInt:
      // Equal bits mean equal values for both integer tags, so one unsigned compare serves them.
      return GetUInt() == other.GetUInt();
    case kBool:
      return Load<uint8_t>(bits_) == Load<uint8_t>(other.bits_);
    default:
      return false;
  }
}

// The right operand's tag is not looked at. Bools have no order, and NaN compares false here and
// in LessThan.
bool TConstValue::GreaterThan(const TConstValue& other) const {
  switch (tag_) {
    case kDouble:
      return GetDouble() > other.GetDouble();
    case kFloat:
      return GetFloat() > other.GetFloat();
    case kUInt:
      return GetUInt() > other.GetUInt();
    case kInt:
      return GetInt() > other.GetInt();
    default:
      return false;
  }
}

bool TConstValue::LessThan(const TConstValue& other) const {
  switch (tag_) {
    case kDouble:
      return GetDouble() < other.GetDouble();
    case kFloat:
      return GetFloat() < other.GetFloat();
    case kUInt:
      return GetUInt() < other.GetUInt();
    case kInt:
      return GetInt() < other.GetInt();
    default:
      return false;
  }
}

TConstValue TConstValue::Add(const TConstValue& other) const {
  if (tag_ == kDouble) return Double(GetDouble() + other.GetDouble());
  if (tag_ == kFloat) return Float(GetFloat() + other.GetFloat());
  return IntegerOp(*this, other, [](uint32_t a, uint32_t b) { return a + b; });
}

TConstValue TConstValue::Sub(const TConstValue& other) const {
  if (tag_ == kDouble) return Double(GetDouble() - other.GetDouble());
  if (tag_ == kFloat) return Float(GetFloat() - other.GetFloat());
  return IntegerOp(*this, other, [](uint32_t a, uint32_t b) { return a - b; });
}

TConstValue TConstValue::Mul(const TConstValue& other) const {
  if (tag_ == kDouble) return Double(GetDouble() * other.GetDouble());
  if (tag_ == kFloat) return Float(GetFloat() * other.GetFloat());
  return IntegerOp(*this, other, [](uint32_t a, uint32_t b) { return a * b; });
}

TConstValue TConstValue::Mod(const TConstValue& other) const {
  // The helpers accept a zero divisor and return the dividend. Float and double fall through to
  // the default value.
  if (tag_ == kUInt) return UInt(UnsignedRemainder(GetUInt(), other.GetUInt()));
  if (tag_ == kInt) return Int(WrappingRemainder(GetInt(), other.GetInt()));
  return TConstValue();
}

TConstValue TConstValue::ShiftRight(const TConstValue& other) const {
  // The mask keeps the count within 0 to 31, since shifting by 32 or more is undefined: 33 shifts
  // by 1.
  const uint32_t count = other.GetUInt() & 31u;
  if (tag_ == kUInt) return UInt(GetUInt() >> count);
  if (tag_ == kInt) return Int(GetInt() >> count);  // arithmetic
  return TConstValue();
}

TConstValue TConstValue::ShiftLeft(const TConstValue& other) const {
  return IntegerOp(*this, other, [](uint32_t a, uint32_t b) { return a << (b & 31u); });
}

TConstValue TConstValue::BitAnd(const TConstValue& other) const {
  return IntegerOp(*this, other, [](uint32_t a, uint32_t b) { return a & b; });
}

TConstValue TConstValue::BitOr(const TConstValue& other) const {
  return IntegerOp(*this, other, [](uint32_t a, uint32_t b) { return a | b; });
}

TConstValue TConstValue::BitXor(const TConstValue& other) const {
  return IntegerOp(*this, other, [](uint32_t a, uint32_t b) { return a ^ b; });
}

TConstValue TConstValue::LogicalAnd(const TConstValue& other) const {
  // A left operand that is not a bool gives float zero, not Bool(false).
  if (tag_ != kBool) return TConstValue();
  return Bool(GetBool() && other.GetBool());
}

TConstValue TConstValue::LogicalOr(const TConstValue& other) const {
  if (tag_ != kBool) return TConstValue();
  return Bool(GetBool() || other.GetBool());
}

int32_t WrappingDivide(int32_t a, int32_t b) {
  if (b == 0) return std::numeric_limits<int32_t>::max();
  if (a == std::numeric_limits<int32_t>::min() && b == -1) return a;
  return a / b;
}

int32_t WrappingRemainder(int32_t a, int32_t b) {
  if (b == 0) return a;
  // Besides being the right answer, this keeps INT32_MIN % -1, which overflows, from being
  // evaluated.
  if (b == -1) return 0;
  return a % b;
}

uint32_t UnsignedRemainder(uint32_t a, uint32_t b) { return b == 0 ? a : a % b; }

int32_t ConvertToInt32(double v) {
  // The range check is done in double: every int32 is exact there.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  // The open bounds lie one outside the int32 range because the fraction is cut off: 2147483647.5
  // still gives 2147483647. NaN fails both comparisons and so takes the early return.
  return static_cast<int32_t>(v);
}

int64_t ConvertToInt64(double v) {
  // Both limits are exact doubles. The lower one is included, and no double lies between it and
  // the range's true edge.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// -1.0 gives 4294967295 and 4294967296.0 gives 0. NaN and values outside int64 also give 0, the
// low half of INT64_MIN.
uint32_t ConvertToUInt32(double v) { return static_cast<uint32_t>(static_cast<uint64_t>(ConvertToInt64(v))); }

}  // namespace orv::glsl
