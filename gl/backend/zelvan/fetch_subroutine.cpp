/*
 * Assembles a small GPU subroutine that loads vertex attributes into vector registers and returns
 * to its caller, inside one fixed-size block. The builder first checks that the encodings can hold
 * the request and reserves registers, then emits code for the attributes in order, and last writes
 * the code size, entry count and register counts into the block. Two register pools shared by the
 * attributes hand out descriptor, temporary and index registers. Descriptors come either straight
 * from scalar registers or, in table mode, through a load from memory. A request that cannot be
 * encoded or does not fit gives no block.
 */
#include "gl/backend/zelvan/fetch_subroutine.h"

#include <bit>
#include <cstring>

#include "analysis/os/memory.h"

namespace orv::backend {

namespace {

constexpr int kBlockTag = 4;

// Machine words with their variable fields cleared.
constexpr uint32_t kNop = 0xBF800000u;
constexpr uint32_t kWaitDescriptors = 0xBF8C007Fu;  // s_waitcnt lgkmcnt(0)
constexpr uint32_t kWaitLoads = 0xBF8C1F70u;        // s_waitcnt vmcnt(0)
constexpr uint32_t kReturnJump = 0xBE802100u;       // s_swappc_b64 r, r
constexpr uint32_t kScalarLoad = 0xC0000000u | 2u << 22;  // s_load_dwordx4, immediate offset
constexpr uint32_t kSmrdImmediate = 1u << 8;
constexpr uint32_t kTypedLoad = 0xE8000000u | 0x2000u;    // tbuffer_load_format_*, index enabled
constexpr uint32_t kAddVertexBase = 0x2500u;              // (m | this) << 17: v_add_i32 vm, s0, v0
constexpr uint32_t kAddInstanceBase = 0x4A000601u;        // v_add_i32 vb, s1, v3
constexpr uint32_t kShiftInstance = 0x2C000600u;          // v_lshrrev_b32 vb, k, v3
constexpr uint32_t kAddInstanceBaseTo = 0x4A000001u;      // v_add_i32 vb, s1, vb
constexpr uint32_t kInstanceToFloat = 0x7E000D03u;        // v_cvt_f32_u32 vb, v3
constexpr uint32_t kMultiplyLiteral = 0x100000FFu;        // v_mul_f32 vb, literal, vb
// A 16.16 fixed-point value converted as an integer is scaled back to its
// value, as the VLIW builders do (normalized: to the signed 32-bit range).
constexpr uint32_t kFixedFactor = 0x37800000u;           // 2^-16
constexpr uint32_t kFixedNormalizeFactor = 0x30000100u;  // 2^-16 / (2^15 - 1)
constexpr uint32_t kFixedNumberKind = 1;
constexpr uint32_t kFloatToUnsigned = 0x7E000F00u;        // v_cvt_u32_f32 vb, vb
constexpr uint32_t kMove = 0x7E000200u;
constexpr uint32_t kConvertUnsigned = 0x7E000C00u;
constexpr uint32_t kConvertSigned = 0x7E000A00u;
constexpr uint32_t kVectorSource = 0x100u;
constexpr uint32_t kDestinationShift = 17;
constexpr uint32_t kSecondSourceShift = 9;

constexpr uint32_t kInlineZero = 128;
constexpr uint32_t kInlineIntegerOne = 129;
constexpr uint32_t kInlineFloatOne = 242;
constexpr uint32_t kNoOffset = kInlineZero;  // every fetch reads at offset 0
constexpr uint32_t kDescriptorSelects = 4012;
constexpr uint32_t kStrideMask = 0x3FFF;
constexpr uint32_t kInstanceRegister = 3;

constexpr uint32_t kNoRegister = 511;
constexpr uint32_t kReservedScalars = 26;
constexpr uint32_t kScalarPoolSize = 102;
constexpr uint32_t kScalarFile = 104;
constexpr uint32_t kVectorPoolSize = 256;
constexpr uint32_t kSystemVectors = 4;
constexpr uint32_t kDescriptorTableMode = 2;
constexpr FetchOptionWords kDefaultOptions{2, 2, 4};

// Data format by element type; number formats follow the number kind for
// the integer-like types.
constexpr uint8_t kDataFormats[] = {4, 11, 13, 14, 1, 3, 10, 10, 2, 5, 12, 9, 7, 1, 5, 12, 4, 11, 13, 14, 9};
constexpr bool kKindedNumberFormat[] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
constexpr uint32_t kElementTypes = sizeof kDataFormats;
constexpr uint8_t kNumberFormats[3][2] = {{0, 6}, {4, 5}, {2, 3}};  // by kind, then signed
constexpr uint32_t kFloatNumberFormat = 7;

// The conversion move of a converted component by number format.
constexpr uint32_t kConversions[8] = {kMove, kMove, kConvertUnsigned, kConvertSigned,
                                      kConvertUnsigned, kConvertSigned, kMove, kMove};

// Tracks two things per register: inUse steers allocation, while everUsed survives a release, so
// the reported register count covers temporaries already given back.
struct RegisterPool {
  uint32_t size = 0;
  bool everUsed[256] = {};
  bool inUse[256] = {};

  void Reset(uint32_t n) {
    size = n;
    std::memset(everUsed, 0, sizeof everUsed);
    std::memset(inUse, 0, sizeof inUse);
  }
  void Mark(uint32_t first, uint32_t n) {
    for (uint32_t r = first; r < first + n && r < 256; ++r) everUsed[r] = inUse[r] = true;
  }
  // The first free run of n registers at a multiple of step whose start is
  // below size - n; false when none is left.
  bool Allocate(uint32_t n, uint32_t step, uint32_t* first) {
    for (uint32_t start = 0; start + n < size; start += step) {
      bool free = true;
      for (uint32_t r = start; r < start + n && free; ++r) free = !inUse[r];
      if (!free) continue;
      Mark(start, n);
      *first = start;
      return true;
    }
    return false;
  }
  void Release(uint32_t first, uint32_t n) {
    for (uint32_t r = first; r < first + n && r < 256; ++r) inUse[r] = false;
  }
  // Gives the highest register ever marked plus one, not how many were marked: with v0 to v3 and
  // v8 used it returns 9.
  uint32_t UsedCount() const {
    for (uint32_t r = 256; r > 0; --r)
      if (everUsed[r - 1]) return r;
    return 0;
  }
};

struct DivisorEntry {
  uint32_t divisor;
  uint32_t reg;  // kNoRegister until computed
};

class ZelvanFetchBuilder {
 public:
  ZelvanFetchBuilder(const FetchShaderRequest& request, uint32_t count, const FetchAttribute* attributes,
                     uint8_t* block)
      : count_(count), attributes_(attributes), block_(block) {
    const FetchOptionWords& given =
        request.fetchOptions != nullptr && request.fetchOptions->mode != 0 ? *request.fetchOptions : kDefaultOptions;
    mode_ = given.mode;
    returnRegister_ = given.returnRegister;
    tableRegister_ = given.tableRegister;
  }

  bool EmitProgram() {
    // The value 511 is taken first because the register check below would refuse it as odd; its
    // program is a single no-op with register counts of 0.
    if (returnRegister_ == static_cast<int32_t>(kNoRegister)) {
      Emit(kNop);
      return Finish(false);
    }
    if (!RegistersExpressible()) return false;
    scalars_.Reset(kScalarPoolSize);
    scalars_.Mark(0, kReservedScalars + 2);
    vectors_.Reset(kVectorPoolSize);
    vectors_.Mark(0, kSystemVectors);
    // The mapped destinations are marked before anything is allocated, so a temporary or index
    // register cannot land on the output of an attribute fetched later. Slot 2, for example,
    // reserves v12 to v15.
    for (uint32_t i = 0; i < count_; ++i) {
      const FetchAttribute& a = attributes_[i];
      if (!AttributeExpressible(a)) return false;
      if (a.mapped != 0) vectors_.Mark(DestinationOf(a), 4);
    }
    // The caller's registers are never handed out (they stay uncounted).
    Protect(static_cast<uint32_t>(returnRegister_), 2);
    if (mode_ == static_cast<int32_t>(kDescriptorTableMode)) Protect(static_cast<uint32_t>(tableRegister_), 2);
    CollectDivisors();
    // One aligned group of four serves the table loads in turn. Scalars 0 to 27 are marked above,
    // so the group is s28 to s31 unless one of the caller's protected pairs lies there.
    if (mode_ == static_cast<int32_t>(kDescriptorTableMode) && !scalars_.Allocate(4, 4, &descriptorBlock_))
      return false;
    for (uint32_t i = 0; i < count_; ++i) {
      const bool ok = attributes_[i].mapped != 0 ? EmitMappedFetch(attributes_[i]) : EmitIndexFetch(attributes_[i]);
      if (!ok) return false;
    }
    // Loads that went straight to their destination have not been waited for yet, and the caller
    // reads those registers after the return.
    Emit(kWaitLoads);
    const auto r = static_cast<uint32_t>(returnRegister_);
    Emit(kReturnJump | r << 16 | r);
    return Finish(true);
  }

 private:
  static uint32_t DestinationOf(const FetchAttribute& a) { return 4 * a.slot + kSystemVectors; }

  // Pairs and quads are named by their first register, which the words
  // encode aligned.
  bool RegistersExpressible() const {
    auto pairInFile = [](int32_t r) { return r >= 0 && r % 2 == 0 && static_cast<uint32_t>(r) + 2 <= kScalarFile; };
    if (!pairInFile(returnRegister_)) return false;
    if (mode_ == static_cast<int32_t>(kDescriptorTableMode)) return pairInFile(tableRegister_);
    return tableRegister_ >= 0 && tableRegister_ % 4 == 0;
  }

  bool AttributeExpressible(const FetchAttribute& a) const {
    if (a.bufferIndex >= kFetchBufferCount) return false;
    // Keeps the whole descriptor inside the scalar file: with table register 4, buffer 24 ends
    // exactly at 104 and buffer 25 would be refused. The 64-bit sum cannot wrap.
    if (mode_ != static_cast<int32_t>(kDescriptorTableMode) &&
        static_cast<uint64_t>(tableRegister_) + 4ull * a.bufferIndex + 4 > kScalarFile)
      return false;
    for (uint32_t s : a.select)
      if (s > kSelectOne) return false;
    if (a.mapped == 0) return a.select[0] <= kSelectW;
    if (a.slot > (kVectorPoolSize - kSystemVectors) / 4 - 1) return false;
    return Components(a) > 0;
  }

  // Counts up to the highest source component selected, since a load fetches components from the
  // first one on. Selecting Z, Y, X, One gives 3; selecting X four times gives 1. Constants alone
  // give 0, which AttributeExpressible refuses because components - 1 goes into the instruction
  // word.
  static uint32_t Components(const FetchAttribute& a) {
    uint32_t n = 0;
    for (uint32_t s : a.select)
      if (s <= kSelectW && s + 1 > n) n = s + 1;
    return n;
  }

  void Protect(uint32_t first, uint32_t n) {
    for (uint32_t r = first; r < first + n && r < 256; ++r) scalars_.inUse[r] = true;
  }

  // Lists each non-zero divisor once so that attributes with the same divisor share one computed
  // index. The array cannot overflow, as BuildZelvanFetchSubroutine limits count to
  // kFetchBufferCount.
  void CollectDivisors() {
    for (uint32_t i = 0; i < count_; ++i) {
      const uint32_t d = attributes_[i].divisor;
      if (d == 0) continue;
      bool known = false;
      for (uint32_t k = 0; k < divisorCount_ && !known; ++k) known = divisors_[k].divisor == d;
      if (!known) divisors_[divisorCount_++] = DivisorEntry{d, kNoRegister};
    }
  }

  void Emit(uint32_t word) {
    // Words past the limit are counted but not written; Finish compares the count and fails the
    // build, so the emitting code needs no checks of its own.
    if (words_ < kZelvanFetchCodeWords) {
      const uint32_t at = kZelvanFetchCodeOffset + 4 * words_;
      std::memcpy(block_ + at, &word, 4);
    }
    ++words_;
  }

  void PutWord(uint32_t word, uint32_t value) { std::memcpy(block_ + 4 * word, &value, 4); }

  bool Finish(bool counted) {
    if (words_ > kZelvanFetchCodeWords) return false;
    PutWord(kZelvanFetchCodeBytes, 4 * words_);
    PutWord(kZelvanFetchEntryCount, entryCount_);
    PutWord(kZelvanFetchVectorCount, counted ? vectors_.UsedCount() : 0);
    PutWord(kZelvanFetchScalarCount, counted ? scalars_.UsedCount() : 0);
    PutWord(kZelvanFetchSystemRegister, systemRegister_);
    return true;
  }

  // The descriptor's first register, loading it from the table first.
  uint32_t DescriptorSource(const FetchAttribute& a) {
    if (mode_ != static_cast<int32_t>(kDescriptorTableMode))
      return static_cast<uint32_t>(tableRegister_) + 4 * a.bufferIndex;
    Emit(kScalarLoad | descriptorBlock_ << 15 | (static_cast<uint32_t>(tableRegister_) & 0x7E) << 8 | kSmrdImmediate |
         ((4 * a.bufferIndex) & 0xFF));
    return descriptorBlock_;
  }

  void EmitTypedLoad(const FetchAttribute& a, uint32_t components, uint32_t vdata, uint32_t vaddr,
                     uint32_t resource) {
    if (mode_ == static_cast<int32_t>(kDescriptorTableMode)) Emit(kWaitDescriptors);
    Emit(kTypedLoad | (NumberFormat(a) & 7) << 23 | (DataFormat(a) & 15) << 19 | (components - 1) << 16);
    Emit(kNoOffset << 24 | (resource >> 2) << 16 | (vdata & 0xFF) << 8 | (vaddr & 0xFF));
  }

  static uint32_t DataFormat(const FetchAttribute& a) {
    return a.elementType < kElementTypes ? kDataFormats[a.elementType] : 0;
  }
  static uint32_t NumberFormat(const FetchAttribute& a) {
    if (a.elementType >= kElementTypes || !kKindedNumberFormat[a.elementType]) return kFloatNumberFormat;
    return a.numberKind < 3 ? kNumberFormats[a.numberKind][a.isSigned != 0 ? 1 : 0] : 0;
  }

  // Writes the buffer's two-word table entry, with the low 14 bits of the stride in the upper
  // half: stride 16 gives 0x00100000. Attributes on one buffer write the same entry, and the last
  // one's stride stays. The entry count is the highest index plus one; entries skipped below it
  // remain zero from the clearing of the block.
  void RecordDescriptor(const FetchAttribute& a) {
    const uint32_t entry = kZelvanFetchTableOffset / 4 + 2 * a.bufferIndex;
    PutWord(entry, (a.stride & kStrideMask) << 16);
    PutWord(entry + 1, kDescriptorSelects);
    if (a.bufferIndex + 1 > entryCount_) entryCount_ = a.bufferIndex + 1;
  }

  // Adds the vertex base once, at the first attribute that needs it, and hands the same register
  // to later ones. The register is not released, so no temporary can overwrite it.
  bool VertexIndexRegister(uint32_t* reg) {
    if (vertexIndex_ == kNoRegister) {
      if (!vectors_.Allocate(1, 1, &vertexIndex_)) return false;
      Emit((vertexIndex_ | kAddVertexBase) << kDestinationShift);
    }
    *reg = vertexIndex_;
    return true;
  }

  // Computes base + instance / divisor once per divisor and caches the register. A divisor of 1
  // needs only an add, 4 becomes a shift by 2, and 3 multiplies the float instance by the
  // reciprocal and truncates: instance 7 gives 2.33, so 2, before the base in s1 is added. The
  // system register is raised to 3 because all three paths read v3.
  bool InstanceIndexRegister(uint32_t divisor, uint32_t* reg) {
    DivisorEntry* entry = nullptr;
    for (uint32_t k = 0; k < divisorCount_; ++k)
      if (divisors_[k].divisor == divisor) entry = &divisors_[k];
    if (entry == nullptr) return false;
    if (entry->reg == kNoRegister) {
      uint32_t b = 0;
      if (!vectors_.Allocate(1, 1, &b)) return false;
      if (systemRegister_ < kInstanceRegister) systemRegister_ = kInstanceRegister;
      const uint32_t dst = b << kDestinationShift;
      if (divisor == 1) {
        Emit(kAddInstanceBase | dst);
      } else if ((divisor & (divisor - 1)) == 0) {
        Emit(kShiftInstance | dst | (kInlineZero + static_cast<uint32_t>(std::countr_zero(divisor))));
        Emit(kAddInstanceBaseTo | dst | b << kSecondSourceShift);
      } else {
        Emit(kInstanceToFloat | dst);
        Emit(kMultiplyLiteral | dst | b << kSecondSourceShift);
        // The literal has to follow its multiply directly, as the hardware reads it as that
        // instruction's second word.
        Emit(ZelvanReciprocalBits(divisor));
        Emit(kFloatToUnsigned | dst | b);
        Emit(kAddInstanceBaseTo | dst | b << kSecondSourceShift);
      }
      entry->reg = b;
    }
    *reg = entry->reg;
    return true;
  }

  // Replaces the index in v0 with a value fetched at that index, for an attribute with no
  // destination of its own. The wait comes at once because later code may read v0. The order of
  // attributes counts: a vertex index computed before this point keeps the old v0.
  bool EmitIndexFetch(const FetchAttribute& a) {
    const uint32_t resource = DescriptorSource(a);
    EmitTypedLoad(a, a.select[0] + 1, 0, 0, resource);
    Emit(kWaitLoads);
    RecordDescriptor(a);
    return true;
  }

  bool EmitMappedFetch(const FetchAttribute& a) {
    const uint32_t resource = DescriptorSource(a);
    const uint32_t components = Components(a);
    // Loaded values go to a temporary when they are converted or moved to another position,
    // because writing in place could destroy a source still needed. With Z, Y, X, One the first
    // move would otherwise overwrite X before the third reads it.
    bool temporary = a.convertToFloat != 0 || a.fixedNormalize != 0;
    for (uint32_t i = 0; i < 4; ++i)
      if (a.select[i] <= kSelectW && a.select[i] != i) temporary = true;
    const uint32_t destination = DestinationOf(a);
    uint32_t target = destination;
    if (temporary && !vectors_.Allocate(components, 1, &target)) return false;
    uint32_t address = 0;
    if (!(a.divisor != 0 ? InstanceIndexRegister(a.divisor, &address) : VertexIndexRegister(&address))) return false;
    EmitTypedLoad(a, components, target, address, resource);
    const uint32_t one = a.numberKind == 1 && a.convertToFloat == 0 ? kInlineIntegerOne : kInlineFloatOne;
    auto constant = [&](uint32_t select) { return select == kSelectOne ? one : kInlineZero; };
    if (temporary) {
      Emit(kWaitLoads);
      const uint32_t convert = a.convertToFloat != 0 ? kConversions[NumberFormat(a) & 7] : kMove;
      // Scaling applies only if an integer conversion was chosen. The 16.16 value 1.5 is stored as
      // 98304, converts to 98304.0 and is scaled by 2^-16 back to 1.5.
      const bool fixedPoint = a.convertToFloat != 0 && a.numberKind == kFixedNumberKind && convert != kMove;
      for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t dst = (destination + i) << kDestinationShift;
        const uint32_t s = a.select[i];
        Emit(s <= kSelectW ? convert | dst | (kVectorSource | (target + s)) : kMove | dst | constant(s));
        if (s <= kSelectW && fixedPoint) {
          Emit(kMultiplyLiteral | dst | (destination + i) << kSecondSourceShift);
          Emit(a.fixedNormalize != 0 ? kFixedNormalizeFactor : kFixedFactor);
        }
      }
      vectors_.Release(target, components);
    } else {
      for (uint32_t i = components; i < 4; ++i)
        Emit(kMove | (destination + i) << kDestinationShift | constant(a.select[i]));
    }
    RecordDescriptor(a);
    return true;
  }

  uint32_t count_;
  const FetchAttribute* attributes_;
  uint8_t* block_;
  int32_t mode_ = 0;
  int32_t returnRegister_ = 0;
  int32_t tableRegister_ = 0;
  uint32_t vertexIndex_ = kNoRegister;
  uint32_t descriptorBlock_ = 0;
  DivisorEntry divisors_[kFetchBufferCount] = {};
  uint32_t divisorCount_ = 0;
  RegisterPool scalars_;
  RegisterPool vectors_;
  uint32_t words_ = 0;
  uint32_t entryCount_ = 0;
  uint32_t systemRegister_ = 0;
};

}  // namespace

// Builds the float bits of 1 / divisor with integer arithmetic, rounding to nearest and ties to
// even, so the result does not depend on the host's floating-point mode. For 3, bits is 2, q is
// 2^25 / 3 = 11184810 with remainder 2, rounded up to 11184811, and the result is 0x3EAAAAAB.
uint32_t ZelvanReciprocalBits(uint32_t divisor) {
  constexpr uint32_t kInfinity = 0x7F800000u;
  constexpr uint32_t kSignificandBits = 23;
  constexpr uint64_t kHidden = uint64_t{1} << kSignificandBits;
  if (divisor == 0) return kInfinity;
  // 1 / d = q x 2^-(L + 23) with q in (2^23, 2^24] for d in [2^(L-1), 2^L).
  const auto bits = static_cast<uint32_t>(std::bit_width(divisor));
  const uint64_t numerator = uint64_t{1} << (bits + kSignificandBits);
  uint64_t q = numerator / divisor;
  const uint64_t r = numerator % divisor;
  int32_t exponent = -static_cast<int32_t>(bits);
  if (2 * r > divisor || (2 * r == divisor && (q & 1) != 0)) ++q;
  // Reached for powers of two, and for large divisors just above one, where q comes to 2^24: for 4
  // it is halved and the exponent goes from -3 to -2, giving 0.25.
  if (q >= 2 * kHidden) {
    q >>= 1;
    ++exponent;
  }
  return static_cast<uint32_t>(127 + exponent) << kSignificandBits | static_cast<uint32_t>(q - kHidden);
}

// On failure *block is null and *size is left alone; on success the caller owns the block and
// gives it back through FreeZelvanFetchSubroutine. A count of 0 is valid, even with null
// attributes.
int BuildZelvanFetchSubroutine(const FetchShaderRequest& request, uint32_t count, const FetchAttribute* attributes,
                               void** block, uint32_t* size) {
  *block = nullptr;
  if (count > kFetchBufferCount || (count > 0 && attributes == nullptr)) return 0;
  auto* bytes = static_cast<uint8_t*>(os::MemAlloc(kBlockTag, kZelvanFetchBlockBytes));
  if (bytes == nullptr) return 0;
  // Zeroed whole: the container carries the block as it is.
  std::memset(bytes, 0, kZelvanFetchBlockBytes);
  const uint32_t header[] = {kZelvanFetchBlockBytes, kZelvanFetchCodeOffset, 0, kZelvanFetchTableOffset};
  std::memcpy(bytes, header, sizeof header);
  ZelvanFetchBuilder builder(request, count, attributes, bytes);
  if (!builder.EmitProgram()) {
    os::MemFree(kBlockTag, bytes);
    return 0;
  }
  *block = bytes;
  *size = kZelvanFetchBlockBytes;
  return 1;
}

// Uses the same tag as the allocation and accepts null.
void FreeZelvanFetchSubroutine(void* block) {
  if (block != nullptr) os::MemFree(kBlockTag, block);
}

}  // namespace orv::backend
