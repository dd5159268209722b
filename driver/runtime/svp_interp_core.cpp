// Operand reads and writes of the interpreter: addressing modes, source
// modifiers, write modes, shift, saturate and the lane mask.
#include <cmath>
#include <cstring>

#include "driver/runtime/svp_interp.h"

namespace orv::svp {

namespace {

constexpr uint32_t kOneBits = 0x3F800000;
// Multipliers of the destination shift codes; codes 8-15 are not valid IL and scale by 1.
constexpr float kShiftScale[16] = {1.0f, 2.0f, 4.0f, 8.0f, 0.5f, 0.25f, 0.125f, 0.0f,
                                   1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// Types whose reads hand lane 0 to all four lanes.
constexpr bool BroadcastsLane0(uint32_t type) {
  // FetchLanes needs only 4 bytes for these types instead of 16. FetchLane uses a narrower list,
  // so the two must be kept apart.
  return type == kSvpTypeFloatConst || type == kSvpTypeIntConst || type == kSvpTypeConstBuffer ||
         type == kSvpTypeLiteral || type == kSvpTypeImmConstBuffer;
}

// Displacement of `bytes` bytes at the register component, or kSvpNoRegister
// when the register has no storage or the bytes leave the file. IL never
// names an absolute address.
uint64_t Locate(const SvpInterpState& s, uint32_t word, uint64_t bytes) {
  // Without a layout or a register file there is nothing to address, and callers then read 0 or
  // drop the write.
  if (!s.layout || !s.registers || SvpWordType(word) >= kSvpTypeAbsolute) return kSvpNoRegister;
  uint64_t at = svpRegisterAddress(*s.layout, word);
  if (at == kSvpNoRegister) return kSvpNoRegister;
  // Types that are not shared are placed relative to the current group. The test before the
  // addition keeps the 64-bit sum from wrapping back into range.
  if (!SvpIsSharedType(SvpWordType(word))) {
    if (at > UINT64_MAX - s.groupOffset) return kSvpNoRegister;
    at += s.groupOffset;
  }
  // Written as a subtraction so that at + bytes cannot overflow. With 64 register bytes, a 16-byte
  // access at 52 fails because only 12 are left.
  if (at > s.registerBytes || bytes > s.registerBytes - at) return kSvpNoRegister;
  return at;
}

// Does no range check: at must come from a successful Locate that covered these 4 bytes.
uint32_t Load(const SvpInterpState& s, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, s.registers + at, 4);
  return v;
}

// Lanes of an addressed component: lane 0 to all for the broadcasting types.
void FetchLanes(const SvpInterpState& s, uint32_t word, uint32_t out[kSvpLanes]) {
  const bool broadcast = BroadcastsLane0(SvpWordType(word));
  // Asking only for the bytes that are read lets a broadcast component at the very end of the file
  // still resolve.
  const uint64_t at = Locate(s, word, broadcast ? 4 : 16);
  for (uint32_t L = 0; L < kSvpLanes; ++L)
    out[L] = at == kSvpNoRegister ? 0 : Load(s, at + (broadcast ? 0 : 4 * L));
}

// Lane L of an addressed component (lane 0 for float and integer constants).
uint32_t FetchLane(const SvpInterpState& s, uint32_t word, uint32_t L) {
  // Serves per-lane addressing, where each lane may have its own register, so types other than the
  // two constant ones read their own lane.
  const uint32_t type = SvpWordType(word);
  const uint32_t lane = (type == kSvpTypeFloatConst || type == kSvpTypeIntConst) ? 0 : L;
  const uint64_t at = Locate(s, word, 4 * (lane + 1));
  return at == kSvpNoRegister ? 0 : Load(s, at + 4 * lane);
}

// Lane 0 of component x of the innermost loop register (register 0 outside loops).
int32_t LoopCounter(const SvpInterpState& s) {
  // Depth 1 and depth 0 both give register 0; depth 2 gives register 1.
  const uint32_t reg = s.loopDepth ? s.loopDepth - 1 : 0;
  return int32_t(SvpReadRawLane0(s, SvpMakeWord(kSvpTypeLoop, reg, 0)));
}

// An index sum as the register word takes it: not positive becomes 0 where the form says so.
// A sum past the 16 index bits stays past every count instead of wrapping.
uint32_t Reindex(uint32_t word, int64_t index, bool floorAtZero) {
  // With floorAtZero, -2 becomes 0 and 70000 becomes 65535. Without it the sum is passed on as it
  // is, and callers rely on svpClampRegisterIndex afterwards.
  if (floorAtZero) index = index <= 0 ? 0 : (index > 0xFFFF ? 0xFFFF : index);
  return SvpWithIndex(word, uint32_t(index));
}

// A zero exponent with a nonzero mantissa; zeros of either sign do not count.
bool IsDenormal(uint32_t bits) { return (bits & 0x7F800000u) == 0 && (bits & 0x007FFFFFu) != 0; }

// Integer results and moves are exempt because small integers look like denormals: the integer 1
// has a zero exponent field and would be flushed to 0. Needs s.layout to be set.
bool Flushes(const SvpInterpState& s, uint32_t opcode) {
  return (s.layout->flags & kSvpFlagConstantBuffer) && !SvpWritesIntegers(opcode) && !SvpIsMoveOpcode(opcode);
}

// The order of the steps is part of the result. Bias and times two turn 0.75 into (0.75 - 0.5) * 2
// = 0.5. Absolute value comes before negation, so both together give -|x|, and clamp then sees the
// negated value.
uint32_t FloatModifiers(uint32_t bits, uint32_t mods, bool negate, bool flush) {
  float x = SvpFloat(bits);
  if (mods & kSvpModInvert) x = 1.0f - x;
  if (mods & kSvpModBias) x = x - 0.5f;
  if (mods & kSvpModTimesTwo) x = x * 2.0f;
  if (mods & kSvpModSign) {
    const uint32_t b = SvpBits(x);
    x = SvpIsNegativeNonZero(b) ? -1.0f : ((b & 0x7FFFFFFFu) == 0 ? 0.0f : 1.0f);
  }
  uint32_t b = SvpBits(x);
  if (mods & kSvpModAbs) b &= 0x7FFFFFFFu;
  if (negate) b ^= 0x80000000u;
  if (mods & kSvpModClamp) {
    const float v = SvpFloat(b);
    // NaN clamps to 1.0. The negated test below also catches -0.0 and turns it into 0.0.
    if (std::isnan(v) || v > 1.0f) b = kOneBits;
    else if (!(v > 0.0f)) b = 0;
  }
  if (flush && IsDenormal(b)) b &= 0x80000000u;
  return b;
}

// Only absolute value and negation apply to integers, in that order; the other modifier bits are
// ignored. 0x80000000 has no positive counterpart and stays as it is.
uint32_t IntModifiers(uint32_t v, uint32_t mods, bool negate) {
  if ((mods & kSvpModAbs) && (v & 0x80000000u) && v != 0x80000000u) v = 0u - v;
  if (negate) v = 0u - v;
  return v;
}

}  // namespace

// Chooses between IntModifiers and FloatModifiers in svpReadSource. The range differs from
// SvpWritesIntegers: 168 and 169 write integers without reading them, 170 and 171 read them
// without writing them.
bool SvpReadsIntegers(uint32_t opcode) { return (opcode >= 142 && opcode <= 167) || opcode == 170 || opcode == 171; }
bool SvpWritesIntegers(uint32_t opcode) { return opcode >= 142 && opcode <= 169; }
bool SvpIsMoveOpcode(uint32_t opcode) { return opcode == 12 || opcode == 71 || opcode == 173 || opcode == 189; }

// Reads the stored bits without source modifiers or index clamping, as loop counters and relative
// indices need. A word without storage reads 0.
uint32_t SvpReadRawLane0(const SvpInterpState& s, uint32_t word) {
  const uint64_t at = Locate(s, word, 4);
  return at == kSvpNoRegister ? 0 : Load(s, at);
}

// The whole loop register must lie in the file, not just the word asked for. The pointer goes into
// s.registers and is null when the register or the word is out of range.
uint32_t* SvpLoopRegisterWord(SvpInterpState& s, uint32_t index, uint32_t word) {
  const uint64_t at = Locate(s, SvpMakeWord(kSvpTypeLoop, index, 0), kSvpLoopRegisterBytes);
  if (at == kSvpNoRegister || word >= kSvpLoopRegisterBytes / 4) return nullptr;
  // The file is 4-byte aligned and every loop register starts on a word.
  return reinterpret_cast<uint32_t*>(s.registers + at) + word;
}

// Clears control-flow state only; register contents stay. A zero mask lets svpWriteResult store
// all lanes.
void SvpInterpResetFlow(SvpInterpState& s) {
  s.failure = kSvpFailNone;
  s.loopDepth = 0;
  s.whileloopFlag = 0;
  std::memset(s.loopIsWhile, 0, sizeof s.loopIsWhile);
  s.callDepth = 0;
  s.ifCount = 0;
  for (uint32_t L = 0; L < kSvpLanes; ++L)
    s.masked[L] = s.ifDepth[L] = s.breakDepth[L] = s.continueDepth[L] = s.returnDepth[L] = 0;
  s.vertexGroup = 0;
  s.switchTarget = 0;
  s.currentInstruction = 0;
}

void SvpInitDecodedInst(SvpDecodedInst* form) {
  *form = SvpDecodedInst{};
  // Four two-bit fields, each holding 1, one for each component. The higher bits stay clear for
  // svpDecodeInstruction to fill.
  form->modes = 0x55;
  for (SvpSourceRecord& src : form->src) src.modifiers = (0u << 2) | (1u << 6) | (2u << 10) | (3u << 14);
}

bool svpDecodeInstruction(SvpInterpState& s, const uint32_t* tokens, SvpDecodedInst* form) {
  SvpInitDecodedInst(form);
  // Works as an OR because SvpInitDecodedInst has just left bits 10 to 23 clear.
  form->modes |= (tokens[0] & 0x3FFF) << 10;
  form->control = (tokens[0] >> 16) & 0x3FFF;
  const SvpProgramView& p = s.program;
  // Without a recorded length, or past the last instruction, the decoder is told that only the
  // head token exists.
  const uint32_t count =
      p.tokenLengths && s.currentInstruction < p.instructionCount ? p.tokenLengths[s.currentInstruction] : 1;
  // Without a decode callback the form keeps its defaults plus the two head token fields. On
  // failure the cause is stored in s.failure, and handlers return kSvpEnd.
  if (s.decode && !s.decode(s, tokens, count, form)) {
    s.failure = kSvpFailDecode;
    return false;
  }
  return true;
}

// Resolves the select, then the addressing mode, then fetches the lanes and applies the modifiers.
// Constants chosen by the select skip the register file but still get the modifiers.
void svpReadSource(const SvpInterpState& s, const SvpDecodedInst& form, const SvpSourceRecord& src, uint32_t k,
                   uint32_t out[kSvpLanes]) {
  const uint32_t sel = SvpSelectOf(src, k);
  const bool negate = (src.modifiers >> (4 * k + 5)) & 1;
  if (sel == kSvpSelectZero || sel == kSvpSelectOne) {
    for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = sel == kSvpSelectZero ? 0 : kOneBits;
  } else {
    const SvpRegisterLayout& layout = *s.layout;
    const uint32_t word = SvpWithComponent(src.reg & 0x3FFFFF, sel);
    const int64_t index = SvpWordIndex(word);
    const uint32_t rel = src.relative & 3;
    const uint32_t relReg = src.relativeRegister;
    if (rel == 1 && !(relReg & kSvpRelLoopBit)) {
      // Per lane through the address register.
      const uint32_t aWord = SvpMakeWord(kSvpTypeAddress, relReg & 0x7F, (relReg >> 7) & 3);
      uint32_t a[kSvpLanes];
      FetchLanes(s, aWord, a);
      for (uint32_t L = 0; L < kSvpLanes; ++L) {
        // Each lane has its own index: base 10 with an address of -12 gives -2, which is raised to
        // 0. A lane whose index the clamp had to move reads 0.
        const uint32_t moved = Reindex(word, index + int32_t(a[L]), true);
        const uint32_t clamped = svpClampRegisterIndex(layout, moved);
        out[L] = clamped != moved ? 0 : FetchLane(s, clamped, L);
      }
    } else {
      uint32_t target = word;
      bool zero = false;
      if (rel == 1) {
        target = Reindex(word, index + LoopCounter(s), true);
      } else if (rel == 2) {
        const uint32_t tWord = SvpMakeWord(kSvpTypeTemp, relReg & 0xFFFF, (relReg >> 16) & 3);
        const int64_t t = int32_t(SvpReadRawLane0(s, tWord));
        const int64_t m = (src.relative >> 2) & 0xFFF;
        const int64_t bound = (relReg >> 19) & 0xFFF;
        if (m == 0) target = Reindex(word, index + t, false);
        else target = Reindex(word, (t + m < 0 || t + m >= bound) ? 0 : index + t + m, false);
      }
      const uint32_t clamped = svpClampRegisterIndex(layout, target);
      // Loop-relative and absolute reads the clamp had to move read 0.0.
      if (clamped != target && rel != 2) zero = true;
      if (zero) {
        for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = 0;
      } else {
        FetchLanes(s, clamped, out);
      }
    }
  }
  const uint32_t opcode = SvpOpcode(form);
  constexpr uint32_t kAnyModifier =
      kSvpModInvert | kSvpModBias | kSvpModTimesTwo | kSvpModSign | kSvpModAbs | kSvpModClamp;
  const bool flushes = Flushes(s, opcode);
  // With nothing to apply the bits are returned untouched, which spares integers and masks a trip
  // through float arithmetic.
  if (!negate && !(src.modifiers & kAnyModifier) && !flushes) return;
  if (SvpReadsIntegers(opcode)) {
    for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = IntModifiers(out[L], src.modifiers, negate);
  } else {
    for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = FloatModifiers(out[L], src.modifiers, negate, flushes);
  }
}

// The range test comes before the cast because converting an out-of-range double is undefined.
// Rounds toward minus infinity, so -1.5 gives -2.
uint32_t SvpFloorToInt(double v) {
  if (std::isnan(v)) return 0x80000000u;
  const double f = std::floor(v);
  if (f < -2147483648.0 || f > 2147483647.0) return 0x80000000u;
  return uint32_t(int32_t(f));
}

// Truncates toward zero. NaN gives 0 and positive infinity the largest integer, but finite values
// out of range and minus infinity give 0x80000000, so 3e9 does too.
uint32_t SvpFloatToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v == INFINITY) return 0x7FFFFFFFu;
  const double t = std::trunc(v);
  if (t < -2147483648.0 || t > 2147483647.0) return 0x80000000u;
  return uint32_t(int32_t(t));
}

uint32_t SvpFloatToUint(double v) {
  if (std::isnan(v)) return 0;
  if (std::signbit(v) && v != 0.0) return 0;
  if (v == INFINITY) return 0xFFFFFFFFu;
  const double t = std::trunc(v);
  // Finite values from 2^63 upward give 0. Below that the conversion goes through 64 bits and
  // keeps the low 32, so 4294967297.0 gives 1.
  if (t >= 9223372036854775808.0) return 0;
  return uint32_t(uint64_t(t));
}

// Applies shift, saturate, address conversion and flush in that order, then stores the unmasked
// lanes. The results also go back into lanes, so callers must not reuse that array as the raw
// value.
void svpWriteResult(uint32_t lanes[kSvpLanes], uint32_t k, SvpInterpState& s, const SvpDecodedInst& form) {
  const SvpRegisterLayout& layout = *s.layout;
  const uint32_t base = SvpWithComponent(form.destination & 0x3FFFFF, k);
  const int64_t index = SvpWordIndex(base);
  uint32_t word = base;
  switch (form.destRelative & 3) {
    case 1: word = Reindex(base, index + LoopCounter(s), true); break;
    case 2: {
      const uint32_t tWord =
          SvpMakeWord(kSvpTypeTemp, form.destRelativeRegister & 0xFFFF, (form.destRelativeRegister >> 16) & 3);
      word = Reindex(base, index + int32_t(SvpReadRawLane0(s, tWord)), false);
      break;
    }
    default: break;
  }
  // Unlike reads, a write whose index the clamp moved is not dropped here; it goes to the clamped
  // register.
  word = svpClampRegisterIndex(layout, word);

  const float scale = kShiftScale[SvpShiftCode(form)];
  const bool saturate = form.modes & kSvpSaturateBit;
  const bool address = SvpWordType(word) == kSvpTypeAddress;
  const uint32_t opcode = SvpOpcode(form);
  const bool flush = Flushes(s, opcode);
  const uint64_t at = Locate(s, word, 16);
  for (uint32_t L = 0; L < kSvpLanes; ++L) {
    if (s.masked[L]) continue;
    uint32_t v = lanes[L];
    // Code 0 skips the multiplication altogether, so integer results are not touched by float
    // arithmetic.
    if (SvpShiftCode(form)) v = SvpBits(SvpFloat(v) * scale);
    if (saturate) {
      if (SvpIsNegativeNonZero(v)) v = 0;
      else if (!(SvpFloat(v) < 1.0f)) v = kOneBits;
    }
    // Address registers hold integers, which svpReadSource adds to register indices without
    // further conversion.
    if (address) v = SvpFloorToInt(SvpFloat(v));
    if (flush && IsDenormal(v)) v &= 0x80000000u;
    lanes[L] = v;
    if (at != kSvpNoRegister) std::memcpy(s.registers + at + 4 * L, &v, 4);
  }
}

// The first selected component is the low word and the second the high word, so the source's
// selects decide which pair is read.
void SvpReadDouble(const SvpInterpState& s, const SvpDecodedInst& form, const SvpSourceRecord& src,
                   double out[kSvpLanes]) {
  uint32_t lo[kSvpLanes], hi[kSvpLanes];
  svpReadSource(s, form, src, 0, lo);
  svpReadSource(s, form, src, 1, hi);
  for (uint32_t L = 0; L < kSvpLanes; ++L) {
    const uint64_t bits = uint64_t{hi[L]} << 32 | lo[L];
    std::memcpy(&out[L], &bits, 8);
  }
}

void SvpWriteDouble(const double values[kSvpLanes], const SvpDecodedInst& form, SvpInterpState& s) {
  uint32_t lo[kSvpLanes], hi[kSvpLanes];
  for (uint32_t L = 0; L < kSvpLanes; ++L) {
    uint64_t bits;
    std::memcpy(&bits, &values[L], 8);
    lo[L] = uint32_t(bits);
    hi[L] = uint32_t(bits >> 32);
  }
  // The pair is x and y only when both are computed; any other combination writes z and w.
  // svpWriteResult does not look at the modes itself, so the choice must be made here.
  const bool xy = SvpComponentMode(form, 0) == kSvpModeCompute && SvpComponentMode(form, 1) == kSvpModeCompute;
  svpWriteResult(lo, xy ? 0 : 2, s, form);
  svpWriteResult(hi, xy ? 1 : 3, s, form);
}

}  // namespace orv::svp
