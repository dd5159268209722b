/*
 * Moves vertex data through the register file four vertices at a time: input streams are converted
 * into register lanes, and registers are written out to the output buffers. Both directions enter
 * through a dispatcher at the end that indexes the routine table, by format code for fetches and
 * by output kind for writes. The routines find their lanes with svpComponentLanes, which yields
 * either 16 bytes inside the register file or kSvpNoRegister, so register loads and stores do no
 * range check of their own. Stream and buffer ranges are checked separately, before bytes are read
 * or written.
 */
#include "driver/runtime/svp_fetch.h"

#include <cstring>

namespace orv::svp {

float SvpHalfToFloat(const uint16_t* half) {
  const uint32_t h = *half;
  const uint32_t sign = (h & 0x8000u) << 16, e = (h >> 10) & 31, m = h & 0x3FF;
  if (e == 0) return SvpFloat(sign);
  if (e == 31) return SvpFloat(sign | 0x7F800000u);
  // Adding 112 rebiases the exponent from 15 to 127, and the shift by 13 widens the mantissa from
  // 10 to 23 bits. For 0x3C00, e is 15 and m is 0, giving 127 << 23, which is 1.0.
  return SvpFloat(sign | (e + 112) << 23 | m << 13);
}

namespace {
// Unsigned small floats: the mantissa goes to the top of the float mantissa.
float SmallFloatToFloat(uint32_t bits, uint32_t mantissaBits) {
  const uint32_t e = (bits >> mantissaBits) & 31, m = bits & ((1u << mantissaBits) - 1);
  const uint32_t top = m << (23 - mantissaBits);
  // With a zero exponent field the mantissa bits remain, so a nonzero input becomes a tiny float
  // denormal rather than zero.
  if (e == 0) return SvpFloat(top);
  if (e == 31) return SvpFloat(0x7F800000u | top);
  return SvpFloat((e + 112) << 23 | top);
}
}  // namespace

float SvpSmallFloat11ToFloat(uint32_t bits) { return SmallFloatToFloat(bits, 6); }
float SvpSmallFloat10ToFloat(uint32_t bits) { return SmallFloatToFloat(bits, 5); }

uint64_t svpComponentLanes(const SvpInterpState& s, uint32_t word, uint32_t component) {
  if (!s.layout || !s.registers) return kSvpNoRegister;
  word = SvpWithComponent(word, component);
  const uint32_t type = SvpWordType(word);
  if (type >= kSvpTypeAbsolute) return kSvpNoRegister;
  uint64_t at = svpRegisterAddress(*s.layout, svpClampRegisterIndex(*s.layout, word));
  // The sentinel must be caught before the group offset is added, which would turn it into an
  // ordinary-looking address.
  if (at == kSvpNoRegister) return kSvpNoRegister;
  if (!SvpIsSharedType(type)) {
    if (at > UINT64_MAX - s.groupOffset) return kSvpNoRegister;
    at += s.groupOffset;
  }
  // Testing at first keeps the subtraction from wrapping when the address already lies past the
  // end.
  if (at > s.registerBytes || s.registerBytes - at < 4 * kSvpLanes) return kSvpNoRegister;
  return at;
}

namespace {

constexpr uint32_t kOneBits = 0x3F800000;

// The caller must have rejected kSvpNoRegister; nothing is checked here.
void StoreLanes(SvpInterpState& s, uint64_t at, const uint32_t lanes[kSvpLanes]) {
  std::memcpy(s.registers + at, lanes, 4 * kSvpLanes);
}

void LoadLanes(const SvpInterpState& s, uint64_t at, uint32_t lanes[kSvpLanes]) {
  if (at == kSvpNoRegister) {
    for (uint32_t k = 0; k < kSvpLanes; ++k) lanes[k] = 0;  // no storage reads 0.0, as in the interpreter
    return;
  }
  std::memcpy(lanes, s.registers + at, 4 * kSvpLanes);
}

uint32_t Load(const uint8_t* p, uint32_t bytes) {
  uint32_t v = 0;
  std::memcpy(&v, p, bytes);  // little-endian host
  return v;
}

template <SvpPackedField F, uint32_t Bytes>
uint32_t ConvertComponent(const uint8_t* p) {
  uint32_t raw = Load(p, Bytes ? Bytes : 4);
  // Packed fields all load the same 32-bit word, and the shift and mask isolate one of them.
  if constexpr (Bytes == 0) raw = (raw >> F.shift) & uint32_t((uint64_t{1} << F.width) - 1);
  float value = 0;
  if constexpr (F.decode == SvpFieldDecode::kFloat) {
    return raw;  // copied bit for bit
  } else if constexpr (F.decode == SvpFieldDecode::kUnsigned) {
    value = float(raw);
  } else if constexpr (F.decode == SvpFieldDecode::kSigned) {
    // Shifting the field to the top and arithmetically back extends its sign: a 10-bit 0x200
    // becomes 0x80000000, then -512.
    value = float(int32_t(raw << (32 - F.width)) >> (32 - F.width));
  } else if constexpr (F.decode == SvpFieldDecode::kHalf) {
    const uint16_t h = uint16_t(raw);
    value = SvpHalfToFloat(&h);
  } else if constexpr (F.decode == SvpFieldDecode::kFloat11) {
    value = SvpSmallFloat11ToFloat(raw);
  } else {
    value = SvpSmallFloat10ToFloat(raw);
  }
  if constexpr (F.scale != 0) value *= SvpFloat(F.scale);
  return SvpBits(value);
}

}  // namespace

// The definition can stay in this source file because the routine table, used below, names the
// instance of every format row.
template <uint32_t Row>
void SvpConvertElement(SvpInterpState& s, const SvpVertexElement& e) {
  constexpr SvpFormatRow row = kSvpFormatRows[Row];
  constexpr uint32_t vertexBytes = row.componentBytes ? row.componentBytes * row.count : 4;
  const bool fetch = e.fill != kSvpFillZero && e.fill != kSvpFillOne;
  const uint8_t* vertex[kSvpLanes] = {};
  if (fetch && (e.componentMask & 0xF)) {
    // All four vertices' bytes must lie inside the stream, or the element is skipped.
    if (!s.streams || e.stream >= kSvpStreamCount) return;
    const SvpInputStream& in = s.streams->inputs[e.stream];
    // The sum is 64-bit so that large offsets and strides cannot wrap. With offset 8, stride 32
    // and 12 vertex bytes, the last vertex ends at 8 + 96 + 12 = 116, so a 115-byte stream skips
    // the whole element, even if the mask wants only x.
    const uint64_t end = uint64_t{e.offset} + 3 * uint64_t{in.stride} + vertexBytes;
    if (!in.base || end > in.bytes) return;
    for (uint32_t k = 0; k < kSvpLanes; ++k) vertex[k] = in.base + e.offset + uint64_t{k} * in.stride;
  }
  // Expanding over C makes the component a compile-time constant, which the field template
  // argument below requires.
  [&]<size_t... C>(std::index_sequence<C...>) {
    (
        [&] {
          if (!(e.componentMask >> C & 1)) return;
          const uint64_t at = svpComponentLanes(s, e.destination, C);
          // Leaves only this component's lambda; the remaining components are still converted.
          if (at == kSvpNoRegister) return;
          uint32_t lanes[kSvpLanes];
          for (uint32_t k = 0; k < kSvpLanes; ++k) {
            if (!fetch) {
              lanes[k] = e.fill == kSvpFillOne ? kOneBits : 0;
            } else if constexpr (C >= row.count) {
              lanes[k] = row.absent[C];
            } else {
              // For packed rows componentBytes is 0, so each component starts at the same word and
              // differs only in its field.
              lanes[k] = ConvertComponent<row.fields[C], row.componentBytes>(vertex[k] + C * row.componentBytes);
            }
          }
          StoreLanes(s, at, lanes);
        }(),
        ...);
  }(std::make_index_sequence<4>{});
}

void SvpFetchNothing(SvpInterpState&, const SvpVertexElement&) {}
void SvpWriteNothing(SvpInterpState&, const SvpOutputElement&) {}

void SvpFillSourceLanes(SvpInterpState& s, const SvpOutputElement& o) {
  const uint32_t value = o.mode == kSvpFillOne ? kOneBits : 0;
  const uint32_t lanes[kSvpLanes] = {value, value, value, value};
  for (uint32_t c = 0; c < 4; ++c) {
    if (!(o.mask >> c & 1)) continue;
    const uint64_t at = svpComponentLanes(s, o.source, c);
    if (at != kSvpNoRegister) StoreLanes(s, at, lanes);
  }
}

SvpOutputBuffer* SvpOutputBufferOf(const SvpInterpState& s, uint32_t buffer) {
  if (!s.streams || buffer >= kSvpStreamCount || !s.streams->outputs[buffer].base) return nullptr;
  return &s.streams->outputs[buffer];
}

namespace {
// Stores `bytes` bytes of the value for vertex k at offset `at` when they fit.
void StoreOutput(SvpOutputBuffer& b, uint64_t at, uint32_t vertex, const void* value, uint32_t bytes) {
  const uint64_t where = at + uint64_t{vertex} * b.stride;
  // The first test protects the subtraction. With stride 16 and offset 12, vertex 3 lands at 60,
  // so a four-byte store needs a buffer of at least 64 bytes.
  if (where > b.bytes || b.bytes - where < bytes) return;
  std::memcpy(b.base + where, value, bytes);
}

// 0.5 + 255 x v after the clamps, exact (a single-precision sum would round
// 0.9's 229.49999 up to 229.5), truncated; a NaN stores 0.
uint8_t ColorByte(uint32_t bits) {
  float v = SvpFloat(bits);
  // NaN fails both clamp comparisons and would reach the integer conversion, which is undefined
  // for it.
  if (v != v) return 0;
  v = v < 0.0f ? 0.0f : v;
  v = v > 1.0f ? 1.0f : v;
  return uint8_t(0.5 + 255.0 * double(v));
}

// ARGB with blue in the low byte: components 0-3 go to bytes 2, 1, 0, 3.
constexpr uint32_t kColorByteIndex[4] = {2, 1, 0, 3};
}  // namespace

void SvpStoreOutputWord(SvpOutputBuffer& b, uint64_t offset, uint32_t vertex, uint32_t value) {
  StoreOutput(b, offset, vertex, &value, 4);
}

void SvpWriteFloatOutput(SvpInterpState& s, const SvpOutputElement& o) {
  // Fill modes change the source register and return before any buffer is looked up, so the output
  // memory keeps its contents.
  if (o.mode == kSvpFillZero || o.mode == kSvpFillOne) return SvpFillSourceLanes(s, o);
  SvpOutputBuffer* b = SvpOutputBufferOf(s, o.buffer);
  if (!b) return;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!(o.mask >> c & 1)) continue;
    uint32_t lanes[kSvpLanes];
    LoadLanes(s, svpComponentLanes(s, o.source, c), lanes);
    // Components keep their fixed places: mask 0b1001 writes at offsets 0 and 12 and leaves the
    // bytes between untouched.
    for (uint32_t k = 0; k < kSvpLanes; ++k) SvpStoreOutputWord(*b, uint64_t{o.offset} + 4 * c, k, lanes[k]);
  }
}

void SvpWriteColorOutput(SvpInterpState& s, const SvpOutputElement& o) {
  if (o.mode == kSvpFillZero || o.mode == kSvpFillOne) return SvpFillSourceLanes(s, o);
  SvpOutputBuffer* b = SvpOutputBufferOf(s, o.buffer);
  if (!b) return;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!(o.mask >> c & 1)) continue;
    uint32_t lanes[kSvpLanes];
    LoadLanes(s, svpComponentLanes(s, o.source, c), lanes);
    for (uint32_t k = 0; k < kSvpLanes; ++k) {
      const uint8_t byte = ColorByte(lanes[k]);
      // Each byte is bounds-checked on its own, so a colour straddling the buffer's end is stored
      // in part.
      StoreOutput(*b, uint64_t{o.offset} + kColorByteIndex[c], k, &byte, 1);
    }
  }
}

void svpFetchElement(SvpInterpState& s, const SvpVertexElement& e) {
  const uint32_t code = e.formatWord & kSvpFormatCodeMask;
  if (code >= kSvpConvertibleCodes) return;
  // Codes below the limit without a format row, such as 17, have a null converter and are skipped
  // here.
  if (const SvpElementConverter convert = kSvpVertexRoutines[code].convert) convert(s, e);
}

void svpWriteOutputElement(SvpInterpState& s, const SvpOutputElement& o) {
  // This check bounds the table index: kinds 0 to 3 select entries 91 to 94, each of which has a
  // writer, so no null test is needed.
  if (o.kind > kSvpOutputNone) return;
  kSvpVertexRoutines[kSvpWriterBase + o.kind].write(s, o);
}

}  // namespace orv::svp
