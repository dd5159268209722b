/*
 * Turns a caller's array of description words into a StageDescriptor, with one reader for each of
 * two word layouts. Both first reset the whole descriptor, so anything stored in it earlier is
 * lost, and a null array leaves just the neutral values. Words past the given count read as 0,
 * which lets short arrays through. Stream-out data is copied last, and only when the description
 * enables it.
 */
#include "sc/core/compile_request.h"

#include <algorithm>
#include <iterator>

namespace orv::sc {

namespace {

// What the descriptor's readers answer without one: no driver constant or
// buffer location (-1), and a stage value that reads back as 0.
constexpr int32_t kNoLocation = -1;
constexpr int32_t kStageValueBias = 128;

void Neutral(StageDescriptor& d) {
  // The reset comes first because it would wipe out the -1 values filled in below, which keep an
  // absent location distinct from location 0.
  d = StageDescriptor{};
  std::fill(std::begin(d.driverConst), std::end(d.driverConst), kNoLocation);
  d.stageValues[1] = kStageValueBias;
  BrollaDescriptorArea& a = d.brolla;
  a.literalBufferId = a.driverConst9 = a.driverConst10 = a.driverCbId = kNoLocation;
  std::fill(std::begin(a.driverConst15To30), std::end(a.driverConst15To30), kNoLocation);
}

}  // namespace

void ReadTargetDescription(const uint32_t* words, uint32_t count, StageDescriptor& d) {
  Neutral(d);
  if (!words) return;
  auto word = [&](uint32_t n) { return n < count ? words[n] : 0u; };
  using W = TargetDescriptionWord;
  d.stageWords[1] = static_cast<int32_t>(word(W::kStackSize));
  // A zero id counts as absent and leaves the -1 from Neutral; the scalar reader stores zero as it
  // is.
  if (const uint32_t literals = word(W::kLiteralBufferId)) d.brolla.literalBufferId = static_cast<int32_t>(literals);
  if (word(W::kStreamOutEnabled) == 0) return;
  // The cap bounds both the stored count and the loop that fills the elements.
  d.streamOutCount = std::min(word(W::kStreamOutCount), kStreamOutElementMax);
  for (uint32_t i = 0; i < d.streamOutCount; ++i) {
    // An element takes five words, so element 2 starts 10 words in.
    const uint32_t at = W::kStreamOutElements + 5 * i;
    d.streamOut[i] = {word(at), word(at + 1), word(at + 2), word(at + 3), word(at + 4)};
  }
  for (uint32_t b = 0; b < 4; ++b) d.streamBuffers[b] = word(W::kStreamOutStrides + b);
}

void ReadScalarTargetDescription(const uint32_t* words, uint32_t count, StageDescriptor& d) {
  Neutral(d);
  if (!words) return;
  auto word = [&](uint32_t n) { return n < count ? words[n] : 0u; };
  using W = ScalarTargetDescriptionWord;
  constexpr uint32_t kLastStage = static_cast<uint32_t>(HardwareStage::CS);
  constexpr uint32_t kFlagBits = 0xF;
  constexpr uint32_t kStreamOutEnabled = 0x8;
  const uint32_t stage = word(W::kHardwareStage);
  // A number past the last stage becomes None, so no undefined enum value is stored.
  d.scalar.hardwareStage = stage <= kLastStage ? static_cast<HardwareStage>(stage) : HardwareStage::None;
  d.scalar.descriptorFlags = word(W::kStageFlags) & kFlagBits;
  // Any value is kept: the chip refuses an id outside its buffer range when
  // it loads from the buffer.
  d.scalar.literalCbId = static_cast<int32_t>(word(W::kLiteralBufferId));
  d.scalar.streamSelect = static_cast<int32_t>(word(W::kStreamSelect));
  d.streamValue = static_cast<int32_t>(word(W::kStreamValue));
  // Tests the masked flags, so the enabling bit has to lie within kFlagBits.
  if (!(d.scalar.descriptorFlags & kStreamOutEnabled)) return;
  d.streamOutCount = std::min(word(W::kStreamOutCount), kStreamOutElementMax);
  for (uint32_t i = 0; i < d.streamOutCount; ++i) {
    const uint32_t at = W::kStreamOutElements + 5 * i;
    d.streamOut[i] = {word(at), word(at + 1), word(at + 2), word(at + 3), word(at + 4)};
  }
}

}  // namespace orv::sc
