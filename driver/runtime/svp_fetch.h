// Vertex fetch and outputs of the interpreter: the per-format converters that
// move one vertex element of the batch's four vertices from its stream into
// the four lanes of its destination register, the output writers that store
// a register to the output buffers, the small-float decoders they use, and
// the 95-entry vertex-routine table that holds them.
//
// Streams and output buffers carry their sizes: an element whose bytes for
// any of the four vertices lie outside its stream is skipped, a store outside
// an output buffer is dropped. Destinations are clamped like the
// interpreter's registers and never leave the register file; only format
// codes 0-81 convert.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "driver/runtime/svp_interp.h"

namespace orv::svp {

// ---- Records ---------------------------------------------------------------
// One fetched element, 20 bytes.
struct SvpVertexElement {
  uint8_t stream = 0;         // 0-31
  uint8_t fill = 0;           // SvpFill
  uint8_t componentMask = 0;  // bit c: component c is written
  uint8_t reserved = 0;
  uint32_t offset = 0;        // byte offset inside a vertex
  uint32_t formatWord = 0;    // bits 0-27 the format code
  uint32_t destination = 0;   // register word; its component is replaced per component
  uint32_t layout = 0;        // not read by the converters
};
static_assert(sizeof(SvpVertexElement) == 20);

enum SvpFill : uint8_t { kSvpFillFetch = 0, kSvpFillZero = 1, kSvpFillOne = 2 };

// One written output, 16 bytes.
struct SvpOutputElement {
  uint16_t buffer = 0;  // 0-31
  uint8_t mode = 0;     // SvpFill: 1 and 2 set the source lanes to 0.0 or 1.0 instead
  uint8_t mask = 0;
  uint32_t offset = 0;  // byte offset inside an output vertex
  uint32_t kind = 0;    // SvpOutputKind
  uint32_t source = 0;  // register word
};
static_assert(sizeof(SvpOutputElement) == 16);

enum SvpOutputKind : uint32_t { kSvpOutputColor = 0, kSvpOutputFloat = 1, kSvpOutputPosition = 2, kSvpOutputNone = 3 };

inline constexpr uint32_t kSvpStreamCount = 32;
inline constexpr uint32_t kSvpMaxUserPlanes = 6;
inline constexpr uint32_t kSvpFormatCodeMask = 0x0FFFFFFF;

struct SvpInputStream {
  const uint8_t* base = nullptr;  // vertex 0 of the batch
  uint32_t stride = 0;
  size_t bytes = 0;               // readable bytes from base
};
struct SvpOutputBuffer {
  uint8_t* base = nullptr;
  uint32_t stride = 0;
  size_t bytes = 0;
};

// Guard-band factors of the position writer, per lane: A x v > w sets the
// right (top) bit, B x v + w < 0 the left (bottom) one. All 1.0 until set, so
// the guard bits equal the frustum bits.
struct SvpGuardBandFactors {
  float xRight[4] = {1, 1, 1, 1};
  float xLeft[4] = {1, 1, 1, 1};
  float yTop[4] = {1, 1, 1, 1};
  float yBottom[4] = {1, 1, 1, 1};
};

// A vertex group's streams, output buffers and the position writer's inputs.
// The driver advances the bases by four strides and the outcodes by four
// words after each batch.
struct SvpStreamTable {
  SvpInputStream inputs[kSvpStreamCount];
  SvpOutputBuffer outputs[kSvpStreamCount];
  uint32_t* outcodes = nullptr;  // the batch's four outcode words; null: none written
  uint32_t userPlaneCount = 0;   // bounded to 6
  float userPlanes[kSvpMaxUserPlanes][4] = {};
  SvpGuardBandFactors guardBand;
};

// ---- Decoders ----------------------------------------------------------------
// Exponent 0 flushes to a signed zero, exponent 31 gives a signed infinity
// (payloads dropped), otherwise exact.
float SvpHalfToFloat(const uint16_t* half);
// Unsigned 5-bit exponent floats with 6 (11-bit) or 5 (10-bit) mantissa bits:
// exponent 0 stays a float exponent 0, exponent 31 infinity or NaN.
float SvpSmallFloat11ToFloat(uint32_t bits);
float SvpSmallFloat10ToFloat(uint32_t bits);

// ---- Format rows -------------------------------------------------------------
enum class SvpFieldDecode : uint8_t { kFloat, kUnsigned, kSigned, kHalf, kFloat11, kFloat10 };

// A field of a packed 32-bit word.
struct SvpPackedField {
  SvpFieldDecode decode;
  uint8_t shift;
  uint8_t width;
  uint32_t scale;  // float bits multiplied after conversion; 0: none
};

// One row per format code with a converter: components follow each other
// from the element offset (componentBytes each), or are fields of one packed
// word (componentBytes 0). Components past `count` get `absent`.
struct SvpFormatRow {
  uint8_t code;
  uint8_t count;
  uint8_t componentBytes;
  std::array<SvpPackedField, 4> fields;
  std::array<uint32_t, 4> absent;
};

namespace detail {
inline constexpr uint32_t kOne = 0x3F800000;
inline constexpr uint32_t kInv255 = 0x3B808081, kInv511 = 0x3B004020;
inline constexpr uint32_t kPow2m7 = 0x3C000000, kPow2m8 = 0x3B800000, kPow2m10 = 0x3A800000;
inline constexpr uint32_t kPow2m15 = 0x38000000, kPow2m16 = 0x37800000, kQuarter = 0x3E800000;

using D = SvpFieldDecode;
// Components of `bytes` each; absent y, z, w given as 0 or 1.
constexpr SvpFormatRow Plain(uint8_t code, D decode, uint8_t bytes, uint8_t count, uint32_t scale, int y = 0,
                             int z = 0, int w = 0) {
  SvpFormatRow row{code, count, bytes, {}, {0, y ? kOne : 0, z ? kOne : 0, w ? kOne : 0}};
  for (uint8_t c = 0; c < 4; ++c) row.fields[c] = {decode, 0, uint8_t(bytes * 8), scale};
  return row;
}
constexpr SvpFormatRow Packed(uint8_t code, uint8_t count, std::array<SvpPackedField, 4> fields, int w = 0) {
  return {code, count, 0, fields, {0, 0, 0, w ? kOne : 0}};
}
constexpr SvpPackedField U(uint8_t shift, uint8_t width, uint32_t scale = 0) { return {D::kUnsigned, shift, width, scale}; }
constexpr SvpPackedField S(uint8_t shift, uint8_t width, uint32_t scale = 0) { return {D::kSigned, shift, width, scale}; }
}  // namespace detail

inline constexpr SvpFormatRow kSvpFormatRows[] = {
    detail::Plain(0, detail::D::kFloat, 4, 1, 0, 0, 0, 1),
    detail::Plain(1, detail::D::kFloat, 4, 2, 0, 0, 0, 1),
    detail::Plain(2, detail::D::kFloat, 4, 3, 0, 0, 0, 1),
    detail::Plain(3, detail::D::kFloat, 4, 4, 0),
    detail::Packed(4, 4,
                   {detail::U(16, 8, detail::kInv255), detail::U(8, 8, detail::kInv255),
                    detail::U(0, 8, detail::kInv255), detail::U(24, 8, detail::kInv255)}),
    detail::Plain(5, detail::D::kUnsigned, 1, 4, 0),
    detail::Plain(6, detail::D::kSigned, 2, 2, 0, 0, 0, 1),
    detail::Plain(7, detail::D::kSigned, 2, 4, 0),
    detail::Plain(8, detail::D::kUnsigned, 1, 4, detail::kInv255),
    detail::Plain(9, detail::D::kSigned, 2, 2, detail::kPow2m15, 0, 0, 1),
    detail::Plain(10, detail::D::kSigned, 2, 4, detail::kPow2m15),
    detail::Plain(11, detail::D::kUnsigned, 2, 2, detail::kPow2m16, 0, 0, 1),
    detail::Plain(12, detail::D::kUnsigned, 2, 4, detail::kPow2m16),
    detail::Packed(13, 3, {detail::U(0, 10), detail::U(10, 10), detail::U(20, 10), {}}, 1),
    detail::Packed(14, 3,
                   {detail::S(0, 10, detail::kInv511), detail::S(10, 10, detail::kInv511),
                    detail::S(20, 10, detail::kInv511), {}},
                   1),
    detail::Plain(15, detail::D::kHalf, 2, 2, 0, 0, 0, 1),
    detail::Plain(16, detail::D::kHalf, 2, 4, 0),
    detail::Packed(25, 4, {detail::U(22, 10), detail::U(12, 10), detail::U(2, 10), detail::U(0, 2)}),
    detail::Packed(26, 4,
                   {detail::U(22, 10, detail::kPow2m10), detail::U(12, 10, detail::kPow2m10),
                    detail::U(2, 10, detail::kPow2m10), detail::U(0, 2, detail::kQuarter)}),
    detail::Packed(27, 3,
                   {SvpPackedField{detail::D::kFloat11, 21, 11, 0}, SvpPackedField{detail::D::kFloat11, 10, 11, 0},
                    SvpPackedField{detail::D::kFloat10, 0, 10, 0}, {}}),
    detail::Plain(30, detail::D::kSigned, 1, 1, 0),
    detail::Plain(31, detail::D::kSigned, 1, 2, 0),
    detail::Plain(33, detail::D::kSigned, 1, 4, 0),
    detail::Plain(34, detail::D::kUnsigned, 1, 1, 0),
    detail::Plain(35, detail::D::kUnsigned, 1, 2, 0),
    detail::Plain(37, detail::D::kSigned, 2, 1, 0, 0, 0, 1),
    detail::Plain(39, detail::D::kUnsigned, 2, 1, 0, 0, 0, 1),
    detail::Plain(40, detail::D::kUnsigned, 2, 2, 0, 0, 0, 1),
    detail::Plain(42, detail::D::kUnsigned, 2, 4, 0),
    detail::Plain(43, detail::D::kSigned, 4, 1, 0),
    detail::Plain(44, detail::D::kSigned, 4, 2, 0),
    detail::Plain(45, detail::D::kSigned, 4, 3, 0),
    detail::Plain(46, detail::D::kSigned, 4, 4, 0),
    detail::Plain(47, detail::D::kUnsigned, 4, 1, 0),
    detail::Plain(48, detail::D::kUnsigned, 4, 2, 0),
    detail::Plain(49, detail::D::kUnsigned, 4, 3, 0),
    detail::Plain(50, detail::D::kUnsigned, 4, 4, 0),
    detail::Plain(51, detail::D::kHalf, 2, 1, 0, 0, 0, 1),
    detail::Plain(53, detail::D::kSigned, 1, 1, detail::kPow2m7),
    detail::Plain(54, detail::D::kSigned, 1, 2, detail::kPow2m7),
    detail::Plain(56, detail::D::kSigned, 1, 4, detail::kPow2m7),
    detail::Plain(57, detail::D::kUnsigned, 1, 1, detail::kPow2m8),
    detail::Plain(58, detail::D::kUnsigned, 1, 2, detail::kPow2m8),
    detail::Plain(60, detail::D::kSigned, 2, 1, detail::kPow2m15, 0, 0, 1),
    detail::Plain(62, detail::D::kUnsigned, 2, 1, detail::kPow2m16, 0, 0, 1),
    detail::Plain(73, detail::D::kFloat, 4, 1, 0),
    detail::Plain(74, detail::D::kFloat, 4, 2, 0),
    detail::Plain(75, detail::D::kFloat, 4, 3, 0),
    detail::Plain(76, detail::D::kFloat, 4, 4, 0),
};

// ---- Routines ------------------------------------------------------------------
using SvpElementConverter = void (*)(SvpInterpState& state, const SvpVertexElement& element);
using SvpOutputWriter = void (*)(SvpInterpState& state, const SvpOutputElement& output);

// The converter generated from a format row.
template <uint32_t Row>
void SvpConvertElement(SvpInterpState& state, const SvpVertexElement& element);

void SvpFetchNothing(SvpInterpState& state, const SvpVertexElement& element);
void SvpWriteNothing(SvpInterpState& state, const SvpOutputElement& output);
void SvpWriteColorOutput(SvpInterpState& state, const SvpOutputElement& output);
void SvpWriteFloatOutput(SvpInterpState& state, const SvpOutputElement& output);
// Stores the position and computes the batch's outcodes (svp_clip.cpp).
void SvpWritePositionOutput(SvpInterpState& state, const SvpOutputElement& output);

// An entry of the vertex-routine table: a converter (entries 0-88) or an
// output writer (entries 91-94); entries 89 and 90 hold neither.
struct SvpVertexRoutine {
  SvpElementConverter convert = nullptr;
  SvpOutputWriter write = nullptr;
};

inline constexpr uint32_t kSvpVertexRoutineCount = 95;
inline constexpr uint32_t kSvpConvertibleCodes = 82;  // codes 0-81
inline constexpr uint32_t kSvpNothingCodes[] = {82, 83, 84, 85, 86, 87, 88};
inline constexpr uint32_t kSvpWriterBase = 91;  // + output kind
// Codes that share the converter of code - 4.
inline constexpr uint32_t kSvpSharedFloatCodes[] = {77, 78, 79, 80};

namespace detail {
template <size_t... I>
consteval std::array<SvpVertexRoutine, kSvpVertexRoutineCount> BuildVertexRoutines(std::index_sequence<I...>) {
  std::array<SvpVertexRoutine, kSvpVertexRoutineCount> table{};
  ((table[kSvpFormatRows[I].code].convert = SvpConvertElement<I>), ...);
  for (uint32_t code : kSvpSharedFloatCodes) table[code].convert = table[code - 4].convert;
  for (uint32_t code : kSvpNothingCodes) table[code].convert = SvpFetchNothing;
  table[kSvpWriterBase + kSvpOutputColor].write = SvpWriteColorOutput;
  table[kSvpWriterBase + kSvpOutputFloat].write = SvpWriteFloatOutput;
  table[kSvpWriterBase + kSvpOutputPosition].write = SvpWritePositionOutput;
  table[kSvpWriterBase + kSvpOutputNone].write = SvpWriteNothing;
  return table;
}
}  // namespace detail

inline constexpr std::array<SvpVertexRoutine, kSvpVertexRoutineCount> kSvpVertexRoutines =
    detail::BuildVertexRoutines(std::make_index_sequence<std::size(kSvpFormatRows)>{});

// Displacement of the four lanes of component c of a register word: index
// clamped to the type's count, the group offset added for per-vertex types;
// kSvpNoRegister without storage (types 30, 33, 34 among them), for absolute
// words, or when the 16 bytes leave the register file.
uint64_t svpComponentLanes(const SvpInterpState& state, uint32_t word, uint32_t component);
// Output modes 1 and 2: the masked components of the source get 0.0 or 1.0.
void SvpFillSourceLanes(SvpInterpState& state, const SvpOutputElement& output);
// The output buffer of an element, or null without a stream table or past 31.
SvpOutputBuffer* SvpOutputBufferOf(const SvpInterpState& state, uint32_t buffer);
// Stores four bytes at offset + k x stride + at for vertex k when they fit.
void SvpStoreOutputWord(SvpOutputBuffer& buffer, uint64_t offset, uint32_t vertex, uint32_t value);

// The element's converter for codes 0-81 with one; others (and codes of 82
// and above, whatever their entry) are skipped and leave their registers.
void svpFetchElement(SvpInterpState& state, const SvpVertexElement& element);
// The writer of the output's kind; kinds past 3 write nothing.
void svpWriteOutputElement(SvpInterpState& state, const SvpOutputElement& output);

}  // namespace orv::svp
