/*
 * Turns packed register words into byte addresses, hands out aligned memory with a hidden header,
 * and supplies small helpers for buffers, colours and operands. For an address, the register type
 * gives a count that bounds the index and a base to which the offset is added; a float constant
 * may be redirected to an internal register on the way. Memory taken through the aligned allocator
 * must go back through SvpFreeAligned, which reads the header written in front of the block. No
 * mutable state is kept here: layouts, callbacks and buffers come from the caller.
 */
#include "driver/runtime/svp_runtime.h"

#include <array>
#include <cmath>
#include <cstring>

namespace orv::svp {

namespace {
// A negative limit counts as no registers; cast directly, it would become a huge count.
uint32_t Positive(int32_t limit) { return limit > 0 ? static_cast<uint32_t>(limit) : 0; }
}  // namespace

uint32_t SvpRegisterCount(const SvpRegisterLayout& layout, uint32_t type) {
  switch (type) {
    case kSvpTypeBool: return Positive(layout.booleanConstants);
    case kSvpTypeFloatConst: return Positive(layout.floatConstantsPerBank);
    case kSvpTypeIntConst: return Positive(layout.integerConstants);
    case kSvpTypeAddress: return Positive(layout.addressRegisters);
    case kSvpTypeTemp: return Positive(layout.temporaries);
    case kSvpTypeInput: return Positive(layout.inputsPerVertex);
    case kSvpTypeLoop: return Positive(layout.loopRegisters);
    case kSvpTypeOutput: return Positive(layout.outputs);
    case kSvpTypeConstBuffer:
    case kSvpTypeLiteral:
    // These types have no limit in the layout, so the largest value lets the range check in
    // svpRegisterAddress pass for them.
    case kSvpTypeImmConstBuffer: return UINT32_MAX;
    case kSvpTypeInternal: return kSvpInternalRegisters;
    default: return 1;
  }
}

namespace {
// Types holding one value per component for all lanes.
constexpr auto kSharedTypes = [] {
  // Built at compile time; a slot not named in the loop stays false, so a new type counts as
  // per-lane until it is added here.
  std::array<bool, kSvpBaseSlots> shared{};
  for (uint32_t type : {kSvpTypeBool, kSvpTypeFloatConst, kSvpTypeIntConst, kSvpTypeLoop, kSvpTypeConstBuffer,
                        kSvpTypeLiteral, kSvpTypeImmConstBuffer, kSvpTypeInternal})
    shared[type] = true;
  return shared;
}();
}  // namespace

// The range test comes first so that a type beyond the table is answered with false instead of
// being read out of bounds.
bool SvpIsSharedType(uint32_t type) { return type < kSvpBaseSlots && kSharedTypes[type]; }

// Returns the position in the list, not the constant's index, or -1 if the feature is off or the
// constant is not listed. The first of several equal entries wins.
int32_t SvpFindIndexedConstant(const SvpRegisterLayout& layout, uint32_t word) {
  if (!layout.indexedConstantSwitch || !layout.indexedConstants) return -1;
  for (uint32_t p = 0; p < layout.indexedConstantCount; ++p) {
    const uint32_t entry = layout.indexedConstants[p];
    // An entry holds the index in bits 0 to 15 and the component in bits 16 and 17: 0x00020005 is
    // component 2 of constant 5.
    if ((entry & 0xFFFF) == SvpWordIndex(word) && ((entry >> 16) & 3) == SvpWordComponent(word))
      return static_cast<int32_t>(p);
  }
  return -1;
}

// For float constants the base already includes the selected bank at 16 bytes per constant: bank 1
// with 256 constants per bank adds 4096.
uint64_t SvpRegisterTypeBase(const SvpRegisterLayout& layout, uint32_t word) {
  const uint32_t type = SvpWordType(word);
  uint64_t base = layout.typeBase[type];
  if (type == kSvpTypeFloatConst)
    base += uint64_t{layout.constantBank} * Positive(layout.floatConstantsPerBank) * 16;
  return base;
}

uint64_t svpRegisterAddress(const SvpRegisterLayout& layout, uint32_t word) {
  const uint32_t type = SvpWordType(word);
  const uint64_t i = SvpWordIndex(word);
  const uint64_t c = SvpWordComponent(word);
  // An absolute word carries the address itself, so neither a count nor a base applies.
  if (type == kSvpTypeAbsolute) return i;
  if (type > kSvpTypeAbsolute) return kSvpNoRegister;
  const uint32_t count = SvpRegisterCount(layout, type);
  if (i >= count) return kSvpNoRegister;
  const bool literalLike =
      type == kSvpTypeConstBuffer || type == kSvpTypeLiteral || type == kSvpTypeImmConstBuffer;
  // The three literal-like types share the base of the literal type.
  const uint64_t base = layout.typeBase[literalLike ? uint32_t{kSvpTypeLiteral} : type];
  // A base of 0 marks a type without storage, so no address is formed from it.
  if (base == 0) return kSvpNoRegister;
  switch (type) {
    case kSvpTypeInternal: return base + 16 * i;
    case kSvpTypeIntConst: return base + 4 * (4 * i + c);
    case kSvpTypeBool: return base + 4 * i;
    // A loop register spans 8 words, so component 1 of register 2 lies 68 bytes past the base.
    case kSvpTypeLoop: return base + 4 * (8 * i + c);
    case kSvpTypeConstBuffer:
    case kSvpTypeLiteral:
    case kSvpTypeImmConstBuffer: return base + 4 * (4 * i + c);
    case kSvpTypeFloatConst: {
      const int32_t p = SvpFindIndexedConstant(layout, word);
      // A listed constant at position p lives in internal register p + 7. The inner call goes
      // through the range check again, so a position too far along yields kSvpNoRegister; it
      // cannot recurse further, as the internal type is answered directly.
      if (p >= 0) return svpRegisterAddress(layout, SvpMakeWord(kSvpTypeInternal, uint32_t(p + 7)));
      const uint64_t bank = uint64_t{layout.constantBank} * Positive(layout.floatConstantsPerBank);
      // With bank 1, 256 constants per bank, index 3 and component 1, the offset is 4 * (4 * 259 +
      // 1) = 4148 bytes.
      return base + 4 * (4 * (bank + i) + c);
    }
    default: {
      const uint64_t stride = layout.typeBase[kSvpBaseStride];
      // The mask keeps the shift below 64, since a larger shift of a 64-bit value is undefined.
      const uint64_t shift = layout.typeBase[kSvpBaseShift] & 63;
      uint64_t address = base + i * stride + (layout.flatComponents ? 0 : c << shift);
      if (type == kSvpTypeInput && layout.inputArraySwitch == 0)
        address += uint64_t{SvpWordVertex(word)} * Positive(layout.inputsPerVertex) * stride;
      return address;
    }
  }
}

// Brings an index past the end back to the last register: 300 becomes 255 when there are 256. With
// a count of 0 there is no register to fall back on, and the word is returned unchanged.
uint32_t svpClampRegisterIndex(const SvpRegisterLayout& layout, uint32_t word) {
  const uint32_t count = SvpRegisterCount(layout, SvpWordType(word));
  if (count == 0 || SvpWordIndex(word) < count) return word;
  return SvpWithIndex(word, count - 1);
}

void* SvpAlignedAlloc(const SvpAllocCallbacks& callbacks, size_t size, size_t alignment, uint32_t flags) {
  // The rounding below masks off low bits, which works only for a power of two.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // The header keeps the sizes in 32-bit words.
  const uint64_t total = uint64_t{size} + alignment + 15;
  if (size > UINT32_MAX || total > UINT32_MAX) return nullptr;
  auto* alloc = (flags & kSvpAllocExecutable) ? callbacks.allocExecutable : callbacks.allocZeroed;
  if (!alloc) return nullptr;
  void* raw = alloc(static_cast<size_t>(total));
  if (!raw) return nullptr;
  // Adding alignment + 15 before rounding down leaves at least 16 bytes in front of the block for
  // the header. With raw at 0x1008 and alignment 64, the sum 0x1057 rounds down to 0x1040, a gap
  // of 56 bytes.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + alignment + 15) & ~(uintptr_t{alignment} - 1);
  auto* block = reinterpret_cast<uint8_t*>(start);
  const uint32_t requested = uint32_t(size);
  // The header holds the raw pointer at offset 0, the requested size at 8 and the flags at 12;
  // SvpFreeAligned reads the same offsets. It is copied bytewise because a small alignment may
  // leave it unaligned.
  std::memcpy(block - kSvpAlignedHeaderBytes, &raw, sizeof(void*));
  std::memcpy(block - kSvpAlignedHeaderBytes + 8, &requested, 4);
  std::memcpy(block - kSvpAlignedHeaderBytes + 12, &flags, 4);
  return block;
}

void* SvpAllocAligned(const SvpAllocCallbacks& callbacks, size_t size, size_t alignment) {
  return SvpAlignedAlloc(callbacks, size, alignment, 0);
}

void* SvpAllocAlignedExecutable(const SvpAllocCallbacks& callbacks, size_t size, size_t alignment) {
  return SvpAlignedAlloc(callbacks, size, alignment, kSvpAllocExecutable);
}

void SvpFreeAligned(const SvpAllocCallbacks& callbacks, void* block) {
  if (!block) return;
  const auto* bytes = static_cast<const uint8_t*>(block) - kSvpAlignedHeaderBytes;
  void* raw;
  uint32_t requested, flags;
  std::memcpy(&raw, bytes, sizeof(void*));
  std::memcpy(&requested, bytes + 8, 4);
  std::memcpy(&flags, bytes + 12, 4);
  // The flags from the header pick the release callback that pairs with the one used for
  // allocation, so the caller need not remember the kind of memory.
  auto* release = (flags & kSvpAllocExecutable) ? callbacks.releaseExecutable : callbacks.release;
  if (release) release(raw, requested);
}

// Only records the settings and allocates nothing. Until data and capacity are set, End answers
// null and HasRoom answers 0.
int SvpBuffer::Init(SvpBuffer* buffer, const SvpAllocCallbacks* allocator, uint32_t executable) {
  buffer->data = nullptr;
  buffer->capacity = 0;
  buffer->length = 0;
  buffer->alignment = 64;
  buffer->executable = executable;
  buffer->allocator = allocator;
  return 0;
}

size_t SvpBuffer::Length(const SvpBuffer* buffer) { return buffer ? buffer->length : 0; }

uint8_t* SvpBuffer::End(const SvpBuffer* buffer) {
  return buffer && buffer->data ? buffer->data + buffer->length : nullptr;
}

int SvpBuffer::HasRoom(const SvpBuffer* buffer, size_t n) {
  // Tested by subtraction, because length + n could wrap around and seem to fit.
  if (!buffer || n > SIZE_MAX - buffer->length) return 0;
  // The comparison is strict: with capacity 100 and length 90, 9 more bytes fit but 10 do not.
  return buffer->length + n < buffer->capacity ? 1 : 0;
}

// The sense is the reverse of HasRoom: 0 means there is room, 3 means there is none.
int SvpBuffer::CheckRoom(const SvpBuffer* buffer, size_t n) { return HasRoom(buffer, n) ? 0 : 3; }

void SvpRegisterInterface(SvpInterfaceRecord& record, const SvpAllocCallbacks& callbacks,
                          const char* name, uint32_t stateBit) {
  if (!callbacks.getInterface) {
    record.present = 0;
    return;
  }
  record.iface = callbacks.getInterface(callbacks.reserved, name);
  if (!record.iface) return;
  // The bit is added to those already in the record, so earlier ones stay set.
  record.stateBit |= stateBit;
  record.present = 1;
  std::memset(record.name, 0, sizeof record.name);
  // Copies at most one character less than the field holds, so the zeros written before always end
  // the name. A longer name is cut.
  for (size_t k = 0; name && name[k] && k < sizeof record.name - 1; ++k) record.name[k] = name[k];
}

// NaN fails both comparisons and is returned as it is.
float SvpClamp(float x, float low, float high) {
  if (x < low) return low;
  if (x > high) return high;
  return x;
}

// Negative zero, 0x80000000, gives 0, while 0x80000001 gives 1. A NaN with the sign bit set also
// gives 1.
int SvpIsNegativeNonZero(uint32_t bits) {
  return (bits & 0x80000000u) && (bits & 0x7FFFFFFFu) ? 1 : 0;
}

// The input has alpha in the top byte but the output has it last: 0xFF804020 gives red from 0x80,
// green from 0x40, blue from 0x20 and alpha from 0xFF.
void SvpUnpackColor(float out[4], uint32_t argb) {
  const float scale = SvpFloat(0x3B808081);
  out[0] = float((argb >> 16) & 0xFF) * scale;
  out[1] = float((argb >> 8) & 0xFF) * scale;
  out[2] = float(argb & 0xFF) * scale;
  out[3] = float((argb >> 24) & 0xFF) * scale;
}

uint32_t SvpPackColor(float red, float green, float blue, float alpha) {
  // Truncation toward zero, then 0..255; NaN packs as 0.
  auto channel = [](float v) -> uint32_t {
    const double scaled = double(v) * 255.0;
    // Written as a negated comparison so that NaN ends up here as well. Both range checks must
    // precede the cast, which is undefined for values that do not fit; 0.5 becomes 127.5 and packs
    // as 127.
    if (!(scaled >= 1.0)) return 0;
    if (scaled >= 255.0) return 255;
    return static_cast<uint32_t>(scaled);
  };
  return channel(alpha) << 24 | channel(red) << 16 | channel(green) << 8 | channel(blue);
}

int SvpSameOperand(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t b0, uint32_t b1, uint32_t b2) {
  // Of the middle word only bits 0 to 7 and 16 to 23 count, so 0x12AA34BB and 0x00AA00BB are the
  // same operand if the other words agree.
  return a0 == b0 && a2 == b2 && (a1 & 0xFF00FF) == (b1 & 0xFF00FF) ? 1 : 0;
}

uint32_t SvpSourceComponent(uint32_t word, uint32_t modifier, uint32_t channel, uint32_t* selector,
                            uint32_t* negate) {
  const uint32_t n = channel & 3;
  // Each channel takes four bits of the modifier from bit 2 on, three for the selector and one for
  // the negation. For channel 1 these are bits 6 to 8 and bit 9, so modifier 0x240 gives selector
  // 1 with negation.
  const uint32_t sel = (modifier >> (4 * n + 2)) & 7;
  if (selector) *selector = sel;
  if (negate) *negate = (modifier >> (4 * n + 5)) & 1;
  // Only the low two bits of the selector go into the word. A caller that must tell selectors 4 to
  // 7 from 0 to 3 has to ask for the selector itself.
  return SvpWithComponent(word, sel & 3);
}

}  // namespace orv::svp
