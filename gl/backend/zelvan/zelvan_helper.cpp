#include "gl/backend/zelvan/zelvan_helper.h"

#include <algorithm>

#include "sc/core/chip_select.h"

namespace orv::backend::zelvan {

namespace {

using W = ZelvanDescriptionWord;

// Limits of the IL layer the description repeats.
constexpr uint32_t kIlLimit = 16;
constexpr uint32_t kIlSecondLimit = 8;

// The words every stage's description gets, in their order.
struct FixedWord {
  uint32_t word;
  uint32_t value;
};
constexpr FixedWord kFixedWords[] = {
    {W::kVectorFile, 256}, {W::kScalarFile, 104}, {W::kInputFile, 16},   {W::kLimitA, kIlLimit},
    {W::kLimitB, kIlLimit}, {W::kWord9, 16},       {W::kLimitC, kIlLimit}, {W::kWord11, 4},
    {W::kSecondLimit, kIlSecondLimit},
};
// The literal buffer, then the scalar registers the compiler keeps for the
// driver's tables.
constexpr FixedWord kTableRegisters[] = {
    {W::kLiteralBuffer, static_cast<uint32_t>(kLiteralBufferId)},      {W::kTableRegisters + 0, 24}, {W::kTableRegisters + 1, 25}, {W::kTableRegisters + 2, 19},
    {W::kTableRegisters + 3, 22}, {W::kTableRegisters + 4, 23}, {W::kTableRegister30, 21}, {W::kWord31, 0},
    {W::kWord32, 0},
};

// Per stage code: the hardware stage (-1 keeps it), the pre-vertex pair
// flag and the pixel variant words.
struct StageRow {
  int32_t hardwareStage;
  bool pair;
  bool pixel;
  bool pairFlagBit;  // stage-flag bit 0
};
constexpr StageRow kStageRows[kStageCodeCount] = {
    {4, true, false, false},  {2, true, false, false}, {0, true, false, false}, {4, true, false, true},
    {1, false, false, false}, {4, false, false, false}, {2, false, false, false}, {4, false, false, true},
    {3, false, false, false}, {5, false, true, false},  {-1, false, false, false}, {5, false, true, false},
    {6, false, false, false},
};
constexpr uint32_t kPixelVariantWords = 8;
constexpr uint32_t kPixelVariantValue = 4;

// Option flag word: bit 0 follows the second -1 option word; the first one
// left at -1 sets bits 0 and 1.
uint32_t OptionFlags(uint32_t old, const BackendContext& c) {
  uint32_t w = (old & ~3u) | (static_cast<uint32_t>(c.optionMinusOnes[1]) & 1u);
  if (c.optionMinusOnes[0] == -1) w |= 3u;
  return w;
}

}  // namespace

uint32_t ClassifyResourceKind(uint32_t kind) {
  if (kind <= 6) return 1;
  if (kind == 17 || (kind >= 19 && kind <= 24)) return 2;
  return 0;
}

BeiZelvanHelper::BeiZelvanHelper(const BackendContext& context)
    : BeiHelper(context), words_(W::kCount, 0u) {
  words_[W::kFirstCapacity] = kClientEntries;
  words_[W::kSecondCapacity] = kClientEntries;
  words_[W::kEntryListCapacity] = kClientEntries;
}

bool BeiZelvanHelper::DescribeStage(ZelvanStageCode code) {
  const int32_t n = static_cast<int32_t>(code);
  if (n < 0 || n >= kStageCodeCount) return false;
  const StageRow& row = kStageRows[n];
  const BackendContext& c = Context();
  words_[W::kWaveSize] = sc::ChipWavefrontSize(c.familyCode, c.revision);
  words_[W::kEngines] = sc::ChipEngineCount(c.familyCode, c.revision);
  for (const FixedWord& f : kFixedWords) words_[f.word] = f.value;
  words_[W::kPreVertexPair] = row.pair ? 2u : 0u;
  words_[W::kOptionFlags] = OptionFlags(words_[W::kOptionFlags], c);
  uint32_t& flags = words_[W::kStageFlags];
  flags = row.pairFlagBit ? flags | kStageFlagPair : flags & ~kStageFlagPair;
  for (const FixedWord& f : kTableRegisters) words_[f.word] = f.value;
  for (uint32_t i = 0; i < kPixelVariantWords; ++i)
    words_[W::kPixelVariants + i] = row.pixel ? kPixelVariantValue : 0u;
  if (c.lastOptionWord != 0) words_[W::kLastOption] = 2;
  if (row.hardwareStage >= 0) words_[W::kHardwareStage] = static_cast<uint32_t>(row.hardwareStage);
  return true;
}

int32_t BeiZelvanHelper::DescribeVaryings(StreamStage stage, std::span<const StageOutputVarying> outputs,
                                          const TransformFeedbackRequest& request, StreamOutInfo& info,
                                          int32_t& status, GrowString& log) {
  *layout_ = StreamOutLayout{};
  // Nothing from an earlier stage's layout stays behind.
  words_[W::kStreamOutCount] = 0;
  std::fill(words_.begin() + W::kStreamOutElements, words_.begin() + W::kStreamOutStrides + kStreamOutBuffers, 0u);
  // One stream, stream 0: the mode of a layout, and of a program whose
  // used vertex streams the program view does not tell (only stream 0).
  words_[W::kStreamMode] = 1;
  words_[W::kStreamValue] = 0;
  const int32_t done = backend::DescribeVaryings(stage, outputs, request, *layout_, info, status, log);
  if (!layout_->enabled) {
    words_[W::kStageFlags] &= ~kStageFlagStreamOut;
    return done;
  }
  words_[W::kStageFlags] |= kStageFlagStreamOut;
  // The table holds what fits between its count and the strides.
  constexpr uint32_t kRoom = (W::kStreamOutStrides - W::kStreamOutElements) / 5;
  const uint32_t count = std::min<uint32_t>(layout_->count, kRoom);
  words_[W::kStreamOutCount] = count;
  for (uint32_t i = 0; i < count; ++i) {
    const StreamOutElementDesc& e = layout_->elements[i];
    uint32_t* to = &words_[W::kStreamOutElements + 5 * i];
    to[0] = e.reg;
    to[1] = e.offset;
    to[2] = e.buffer;
    to[3] = e.componentMask;
    to[4] = e.stream;
  }
  for (uint32_t b = 0; b < kStreamOutBuffers; ++b) words_[W::kStreamOutStrides + b] = layout_->strides[b];
  return done;
}

void BeiZelvanHelper::AdoptDescription(const BeiHelper& from) {
  if (const auto* zelvan = dynamic_cast<const BeiZelvanHelper*>(&from)) words_ = zelvan->words_;
}

void BeiZelvanHelper::AttachClientBuffers(sc::SCCompileInput& input) {
  first_.fill(0);
  second_.fill(0);
  input.inputRegisterEntries = first_.data();
  input.inputRegisterCapacity = kClientEntries;
  input.copyInputRegisterEntries = second_.data();
  input.copyInputRegisterCapacity = kClientEntries;
  // The entry list is the compiler's own: none is given.
  input.userDataEntries = nullptr;
  input.userDataCapacity = 0;
}

std::span<const uint32_t> BeiZelvanHelper::StageEntries(uint32_t count) const {
  return std::span<const uint32_t>(first_).first(std::min(count, kClientEntries) * kClientEntryWords);
}
std::span<const uint32_t> BeiZelvanHelper::CopyEntries(uint32_t count) const {
  return std::span<const uint32_t>(second_).first(std::min(count, kClientEntries) * kClientEntryWords);
}

}  // namespace orv::backend::zelvan
