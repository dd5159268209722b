/*
 * Builds, copies and frees the nested descriptions of device memory, and turns attribute lists
 * into creation descriptors. A memory object owns a base surface description and an array of
 * extras; each description owns two plane arrays and each plane a word buffer, so freeing follows
 * that chain. Array storage is requested without exceptions, and a failure shows as false or as a
 * null array of length 0. The attribute path stands apart: CreationState must go through Init,
 * Apply and Fill in that order, because Apply derives the level count from the size given to Init.
 */
#include "driver/gsl/mem_object.h"

#include <cstring>
#include <new>

namespace orv::gsl {

// ---- Planes ----

GslSlotRecord::GslSlotRecord() {
  std::memset(bytes, 0, sizeof bytes);
  bytes[22] = 1;
  std::memset(words6to8, 0, sizeof words6to8);
  std::memset(words12to14, 0, sizeof words12to14);
  // The nothrow new in NewPlaneArray covers only the array's own storage, so an exception from
  // this constructor would still escape it. A plane may therefore exist without its one-word
  // buffer.
  try {
    buffer.Resize(1);
  } catch (const std::bad_alloc&) {
  }
}

void GslSlotRecord::Release() { buffer.Free(); }

// Words 11 and 15 are not copied and keep the destination's values. The fixed words go first, so
// after a false result they already hold the source's values.
bool GslSlotRecord::CopyFrom(const GslSlotRecord& other) {
  std::memcpy(bytes, other.bytes, sizeof bytes);
  std::memcpy(words6to8, other.words6to8, sizeof words6to8);
  std::memcpy(words12to14, other.words12to14, sizeof words12to14);
  try {
    buffer = other.buffer;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Both callers deal with a count of 0 beforehand, since new[] would return a non-null pointer for
// it and break the rule that length 0 means null.
GslSlotRecord* NewPlaneArray(std::uint32_t n) { return new (std::nothrow) GslSlotRecord[n]; }

void PlaneArray::Free() {
  delete[] items;
  items = nullptr;
  length = 0;
}

// Planes are reused when the lengths agree. False has two forms: with no storage for the array the
// destination is empty, but when only a plane's buffer could not be copied it keeps its full
// length.
bool PlaneArray::Assign(const PlaneArray& source) {
  if (this == &source) return true;
  if (length != source.length) {
    Free();
    if (source.length != 0) {
      items = NewPlaneArray(source.length);
      if (items == nullptr) return false;
      length = source.length;
    }
  }
  bool whole = true;
  for (std::uint32_t i = 0; i < length; ++i) whole &= items[i].CopyFrom(source.items[i]);
  return whole;
}

bool PlaneArray::Resize(std::uint32_t n) {
  if (n == length) return true;
  if (n == 0) {
    Free();
    return true;
  }
  // The new array is obtained before the old one is freed, which is what lets a failure leave the
  // old planes in place. Growing from 3 to 5 copies 3 and leaves 2 as constructed.
  GslSlotRecord* fresh = NewPlaneArray(n);
  if (fresh == nullptr) return false;
  const std::uint32_t keep = n < length ? n : length;
  for (std::uint32_t i = 0; i < keep; ++i) fresh[i].CopyFrom(items[i]);
  Free();
  items = fresh;
  length = n;
  return true;
}

// ---- Surface descriptions ----

void SurfaceDescription::Init(std::uint32_t formatCode) {
  // Without this, Resize(1) below would find an existing single plane, see an unchanged length and
  // keep its old contents.
  Destroy();
  head.fill(0);
  format = formatCode;
  words21to22[0] = words21to22[1] = 0;
  words23to24[0] = words23to24[1] = 1;
  words25to26[0] = words25to26[1] = 0;
  std::memset(words31to34, 0, sizeof words31to34);
  word35 = 0;
  std::memset(words36to39, 0, sizeof words36to39);
  std::memset(flagBytes, 0, sizeof flagBytes);
  byte164 = 0;
  std::memset(bytes165to167, 0, sizeof bytes165to167);
  surfaceFlag = 0;
  byte169 = 0;
  word43 = 0;
  pointers[0] = pointers[1] = pointers[2] = nullptr;
  // Init returns nothing, so a plane that could not be had shows only as planes.length 0.
  planes.Resize(1);
}

// Besides word 35 and the pointers, bytes165to167 and tail also keep the destination's values.
void SurfaceDescription::Assign(const SurfaceDescription& source) {
  if (this == &source) return;
  head = source.head;
  format = source.format;
  std::memcpy(words21to22, source.words21to22, sizeof words21to22);
  std::memcpy(words23to24, source.words23to24, sizeof words23to24);
  std::memcpy(words25to26, source.words25to26, sizeof words25to26);
  planes.Assign(source.planes);
  planes2.Assign(source.planes2);
  std::memcpy(words31to34, source.words31to34, sizeof words31to34);
  std::memcpy(words36to39, source.words36to39, sizeof words36to39);
  std::memcpy(flagBytes, source.flagBytes, sizeof flagBytes);
  byte164 = source.byte164;
  surfaceFlag = source.surfaceFlag;
  byte169 = source.byte169;
  word43 = source.word43;
}

void SurfaceDescription::Destroy() {
  planes.Free();
  planes2.Free();
}

SurfaceArray NewSurfaceArray(std::uint32_t n) {
  SurfaceArray array;
  // A count from a client's attribute list is not trusted with more than
  // 1 GiB of descriptions: such an array is refused like a failed allocation.
  constexpr std::uint64_t kMaxArrayBytes = std::uint64_t{1} << 30;
  // The product is formed in 64 bits so that it cannot wrap where size_t is narrower.
  if (n == 0 || std::uint64_t{n} * sizeof(SurfaceDescription) > kMaxArrayBytes) return array;
  array.items = new (std::nothrow) SurfaceDescription[n];
  if (array.items == nullptr) return array;
  array.length = n;
  // Construction alone leaves a description without planes; Init gives each its first one.
  for (std::uint32_t i = 0; i < n; ++i) array.items[i].Init(0);
  return array;
}

void DeleteSurfaceArray(SurfaceArray& array) {
  delete[] array.items;
  array.items = nullptr;
  array.length = 0;
}

// ---- Memory objects ----

MemObject::MemObject(const CreationDescriptor& descriptor, std::uint32_t count) {
  base_.Init(0);
  // count includes the base surface: 6 gives 5 extras, and layer l uses extra l - 1. The test also
  // keeps a count of 0 from wrapping to a huge number.
  if (count > 1) extra_ = NewSurfaceArray(count - 1);
  descriptor_ = descriptor;
  one_ = 1;
}

MemObject::~MemObject() {
  dependents_.Free();
  dependentSurfaces_.Free();
  // SurfaceArray has no destructor, so its items must be deleted by hand.
  DeleteSurfaceArray(extra_);
  base_.Destroy();
}

namespace {

// Four zero words per operation, cleared when first asked for.
const std::uint32_t* EmptyRange(std::uint32_t (&range)[4]) {
  std::memset(range, 0, sizeof range);
  return range;
}

}  // namespace

const std::uint32_t* MemObject::EmptyRange16(Arg, Arg) {
  static std::uint32_t range[4];
  return EmptyRange(range);
}
const std::uint32_t* MemObject::EmptyRange17(Arg, Arg) {
  static std::uint32_t range[4];
  return EmptyRange(range);
}
const std::uint32_t* MemObject::EmptyRange18(Arg, Arg) {
  static std::uint32_t range[4];
  return EmptyRange(range);
}

// A pending handle of 0 means none. The handle is cleared only after the push succeeds, so a
// failure cannot lose it.
void MemObject::HandOverPendingRelease(DeferredReleaseList* context) {
  if (pendingRelease_ == 0 || context == nullptr) return;
  try {
    context->Push(pendingRelease_);
  } catch (const std::bad_alloc&) {
    return;  // kept: the next hand-over tries again
  }
  pendingRelease_ = 0;
}

// Entry i of one list belongs to entry i of the other. The second list points inside the dependent
// object, so that object must outlive its entries. Duplicates are not filtered out.
void MemObject::AddDependent(MemObject* object) {
  if (object == nullptr) return;
  try {
    dependents_.Push(object);
    dependentSurfaces_.Push(&object->base_);
  } catch (const std::bad_alloc&) {
    // Both lists keep the same length.
    if (dependents_.Count() > dependentSurfaces_.Count()) dependents_.Resize(dependentSurfaces_.Count());
  }
}

void MemObject::ClearDependents() {
  dependents_.Free();
  dependentSurfaces_.Free();
}

// ---- Creation from an attribute list ----

namespace {

// kIgnore must stay first: its value 0 is what the zero-initialised table gives to codes without a
// rule, such as 20 or 34.
enum class AttrEffect : std::uint8_t {
  kIgnore,
  kFormat,         // value 1 marks the code's format
  kColourOn,       // value 1: colour class, sub-flag on
  kColourOff,      // value 1: colour class, sub-flag off
  kColourVariant,  // value 1: colour class and its variant
  kDepth,          // value 1: depth kind and layer count
  kLevels,         // value 1: full mip chain
  kWord9,          // value 0 sets descriptor word 9
  kStoreA,
  kStoreWord5,
  kStoreLayers,
  kStoreTiling,
  kStoreWord7,
  kStoreWord2,
  kStoreWord3,
  kStoreH,
  kStoreWord10,
};

struct AttrRule {
  AttrEffect effect;
  DepthKind depth;
  std::uint8_t layers;
};

constexpr std::uint32_t kAttrCodeCount = 40;
constexpr std::array<AttrRule, kAttrCodeCount> kAttrRules = [] {
  std::array<AttrRule, kAttrCodeCount> t{};
  for (std::uint32_t c : {0, 1, 4, 5, 6, 7, 8, 30, 32}) t[c] = {AttrEffect::kFormat, DepthKind::kNone, 0};
  t[2] = {AttrEffect::kColourOn, DepthKind::kNone, 0};
  t[3] = {AttrEffect::kColourOff, DepthKind::kNone, 0};
  for (std::uint32_t c : {27, 28, 29}) t[c] = {AttrEffect::kColourVariant, DepthKind::kNone, 0};
  t[9] = {AttrEffect::kDepth, DepthKind::k1, 1};
  t[10] = t[11] = {AttrEffect::kDepth, DepthKind::k0, 1};
  t[12] = {AttrEffect::kDepth, DepthKind::k2, 6};
  t[35] = {AttrEffect::kDepth, DepthKind::k3, 1};
  t[36] = {AttrEffect::kDepth, DepthKind::k4, 1};
  t[37] = t[38] = {AttrEffect::kDepth, DepthKind::k5, 1};
  t[13] = {AttrEffect::kLevels, DepthKind::kNone, 0};
  t[33] = {AttrEffect::kWord9, DepthKind::kNone, 0};
  t[14] = {AttrEffect::kStoreA, DepthKind::kNone, 0};
  t[15] = {AttrEffect::kStoreWord5, DepthKind::kNone, 0};
  t[16] = {AttrEffect::kStoreLayers, DepthKind::kNone, 0};
  t[17] = {AttrEffect::kStoreTiling, DepthKind::kNone, 0};
  t[18] = {AttrEffect::kStoreWord7, DepthKind::kNone, 0};
  t[19] = {AttrEffect::kStoreWord2, DepthKind::kNone, 0};
  t[23] = {AttrEffect::kStoreWord3, DepthKind::kNone, 0};
  t[24] = {AttrEffect::kStoreH, DepthKind::kNone, 0};
  t[39] = {AttrEffect::kStoreWord10, DepthKind::kNone, 0};
  return t;
}();

// Format by format-marking code, in the order later rules override earlier.
struct FormatRule {
  std::uint8_t code;
  std::uint8_t format;
};
// The last marked row wins, and the rows are not in numeric order: codes 5 and 32 together give
// format 12, not 29.
constexpr FormatRule kFormatRules[] = {{0, 0},  {1, 1},  {4, 11}, {30, 24}, {32, 29},
                                       {5, 12}, {6, 13}, {7, 15}, {8, 16}};
// Colour class: sub-flag on, then variants 27, 28, 29, then plain.
constexpr std::uint32_t kColourSubFlagFormat = 3;
constexpr std::array<std::uint8_t, 3> kColourVariantFormats = {6, 9, 10};
constexpr std::uint32_t kColourFormat = 4;
// Depth kinds 0 to 5.
constexpr std::array<std::uint8_t, 6> kDepthFormats = {18, 17, 20, 42, 43, 44};
constexpr std::uint32_t kValueAFormat = 21;
constexpr std::uint32_t kValueHFormat = 23;
// Tiling code by tiling class 0 to 5.
constexpr std::array<std::uint8_t, 6> kTilingCodes = {0, 1, 2, 3, 8, 4};

}  // namespace

// Rounds up: 8 gives 3, while 5 has floor 2 and a second bit set, so it gives 3 too. The early
// return also keeps 0 away from __builtin_clz, which is undefined for it.
std::uint32_t CeilLog2(std::uint32_t x) {
  if (x <= 1) return 0;
  std::uint32_t floor = 31 - static_cast<std::uint32_t>(__builtin_clz(x));
  return floor + ((x & (x - 1)) != 0 ? 1 : 0);
}

void CreationState::Init(std::uint32_t creationWord_, std::uint32_t width_, std::uint32_t height_) {
  *this = CreationState{};
  creationWord = creationWord_;
  width = width_;
  height = height_;
}

// pairs must hold 2 * count words. Effects accumulate in list order, so for stored values the last
// pair wins.
void CreationState::Apply(std::uint32_t count, const std::uint32_t* pairs) {
  if (pairs == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t code = pairs[2 * i];
    const std::uint32_t value = pairs[2 * i + 1];
    if (code >= kAttrCodeCount) continue;
    const AttrRule rule = kAttrRules[code];
    switch (rule.effect) {
      case AttrEffect::kIgnore:
        break;
      case AttrEffect::kFormat:
        // The mask is 64 bits wide because codes reach 32. A later value of 0 does not remove a
        // mark.
        if (value == 1) formatCodes |= std::uint64_t{1} << code;
        break;
      case AttrEffect::kColourOn:
      case AttrEffect::kColourOff:
        if (value == 1) {
          colourClass = true;
          colourSubFlag = rule.effect == AttrEffect::kColourOn;
        }
        break;
      case AttrEffect::kColourVariant:
        if (value == 1) {
          colourClass = true;
          colourVariant = code;
        }
        break;
      case AttrEffect::kDepth:
        if (value == 1) {
          // The layer count is overwritten as well, so order matters: code 12 followed by code 16
          // with value 4 leaves 4 layers, the reverse order leaves 6.
          depth = rule.depth;
          layerCount = rule.layers;
        }
        break;
      case AttrEffect::kLevels:
        // A size of 1024 by 512 gives 10 + 1 = 11 levels; 1 by 1 gives 1, which Fill treats as no
        // mip chain.
        if (value == 1) levelCount = CeilLog2(width > height ? width : height) + 1;
        break;
      case AttrEffect::kWord9:
        if (value == 0) word9 = true;
        break;
      case AttrEffect::kStoreA:
        valueA = value;
        break;
      case AttrEffect::kStoreWord5:
        word5 = value;
        break;
      case AttrEffect::kStoreLayers:
        layerCount = value;
        break;
      case AttrEffect::kStoreTiling:
        tilingClass = value;
        break;
      case AttrEffect::kStoreWord7:
        word7 = value;
        break;
      case AttrEffect::kStoreWord2:
        word2 = value;
        break;
      case AttrEffect::kStoreWord3:
        if (value <= 2) word3 = value;
        break;
      case AttrEffect::kStoreH:
        valueH = value;
        break;
      case AttrEffect::kStoreWord10:
        word10 = value;
        break;
    }
  }
}

// Each later format rule overrides the earlier ones: colour class, marked codes, depth kind,
// valueA, valueH. With none of them the descriptor's own format stays. The layer count is not
// written to the descriptor.
void CreationState::Fill(CreationDescriptor& descriptor) const {
  std::uint32_t format = descriptor[kCreateFormat];
  if (colourClass) {
    if (colourSubFlag) {
      format = kColourSubFlagFormat;
    } else if (colourVariant >= 27 && colourVariant <= 29) {
      format = kColourVariantFormats[colourVariant - 27];
    } else {
      format = kColourFormat;
    }
  }
  for (const FormatRule& rule : kFormatRules) {
    if ((formatCodes >> rule.code & 1) != 0) format = rule.format;
  }
  // kNone takes enum value 0, hence the minus 1: code 12 sets k2, value 3, so index 2 gives format
  // 20.
  if (depth != DepthKind::kNone) format = kDepthFormats[static_cast<std::uint32_t>(depth) - 1];
  if (valueA != 0) format = kValueAFormat;
  if (valueH != 0) format = kValueHFormat;
  descriptor[kCreateFormat] = format;
  if (word9) descriptor[kCreateWord9] = 1;
  descriptor[kCreateMipChain] = levelCount > 1 ? 1 : 0;
  // These words are written even when no attribute named them, so an empty list turns word 5 from
  // the descriptor's default 0 into 1.
  descriptor[kCreateWord5] = word5;
  descriptor[kCreateWord7] = word7;
  descriptor[kCreateWord2] = word2;
  descriptor[kCreateWord10] = word10;
  descriptor[kCreateWord3] = word3;
  // The default class 5 gives code 4; a class beyond the table gives 0.
  descriptor[kCreateTiling] = tilingClass < kTilingCodes.size() ? kTilingCodes[tilingClass] : 0;
}

CreationDescriptor CreationDescriptorFromAttributes(std::uint32_t creationWord, std::uint32_t width,
                                                    std::uint32_t pairCount, const std::uint32_t* pairs) {
  CreationState state;
  // The height is fixed at 1, so the level count depends on width alone.
  state.Init(creationWord, width, 1);
  state.Apply(pairCount, pairs);
  CreationDescriptor descriptor = kDefaultCreationDescriptor;
  state.Fill(descriptor);
  return descriptor;
}

}  // namespace orv::gsl
