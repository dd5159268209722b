/*
 * Builds the target description of a stage in two steps: DescribeStage sets fields from the
 * context's chip, and GetTargetDescription lays them out as numbered words. A stream-out layout
 * has to be attached between the two, because DescribeStage drops the previous one. The fields
 * live in the helper and carry over from one stage to the next unless the new stage's case assigns
 * them.
 */
#include "gl/backend/kivo/kivo_helper.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace orv::backend::kivo {

namespace {

bool OneOf(int32_t value, std::initializer_list<int32_t> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

std::vector<uint32_t> DescriptionWords(const KivoTargetDescription& d, const StreamOutLayout* streamOut) {
  using W = TargetDescriptionWord;
  std::vector<uint32_t> w(W::kCount, 0);
  auto put = [&w](uint32_t n, int32_t v) { w[n] = static_cast<uint32_t>(v); };
  for (uint32_t i = 0; i < d.modeWords.size(); ++i) put(W::kModeWords + i, d.modeWords[i]);
  put(W::kStage, d.stageWord);
  put(W::kVariant, d.variantWord);
  put(W::kLimitA, d.limitA);
  put(W::kLimitB, d.limitB);
  put(W::kChipClass, d.chipClass);
  put(W::kWordC, d.wordC);
  put(W::kWordD, d.wordD);
  constexpr uint32_t kElementWords = 5;
  // Ties the element limit to the layout: (2589 - 29) / 5 allows 512 elements, and one more would
  // run into the count word.
  static_assert(W::kStreamOutElements + kStreamOutLimit * kElementWords == W::kStreamOutCount);
  if (streamOut && streamOut->enabled) {
    w[W::kStreamOutEnabled] = 1;
    // Without the clamp, a larger count would overwrite the count and strides and could run past
    // the vector.
    const uint32_t count = std::min(streamOut->count, kStreamOutLimit);
    w[W::kStreamOutCount] = count;
    for (uint32_t i = 0; i < count; ++i) {
      const StreamOutElementDesc& e = streamOut->elements[i];
      uint32_t* at = &w[W::kStreamOutElements + kElementWords * i];
      at[0] = e.reg;
      at[1] = e.offset;
      at[2] = e.buffer;
      at[3] = e.componentMask;
      at[4] = e.stream;
    }
    for (uint32_t b = 0; b < kStreamOutBuffers; ++b) w[W::kStreamOutStrides + b] = streamOut->strides[b];
  } else {
    put(W::kStreamOutEnabled, d.geometryWord);
    w[W::kStreamOutCount] = std::min(d.tableCount, kStreamOutLimit);
    // The 960 bytes are 240 words, or 48 elements of five, filling words 29 to 268. They are
    // copied whatever tableCount says.
    std::memcpy(&w[W::kStreamOutElements], d.table.data(), d.table.size());
  }
  return w;
}

int32_t ChipClassWord(int32_t chipIndex, uint32_t familyCode) {
  if (chipIndex == 17 || chipIndex == 18 || familyCode == 105 || (familyCode >= 110 && familyCode <= 125)) return 0;
  return 4;
}

std::span<const uint32_t> BeiKivoHelper::GetTargetDescription() {
  // Each call replaces the vector, so a span from an earlier call must not be used afterwards, and
  // later field changes show only after another call.
  words_ = DescriptionWords(description_, streamOut_);
  return words_;
}

void BeiKivoHelper::AdoptDescription(const BeiHelper& from) {
  const auto* kivo = dynamic_cast<const BeiKivoHelper*>(&from);
  // A helper of another kind leaves this one untouched, its stream-out layout included.
  if (!kivo) return;
  description_ = kivo->description_;
  streamOut_ = nullptr;
}

void BeiKivoHelper::DescribeStage(DescribeCode code) {
  KivoTargetDescription& d = description_;
  streamOut_ = nullptr;
  // A context without a chip (index 33) describes chip 2.
  const int32_t chip = Context().chipIndex == 33 ? 2 : Context().chipIndex;
  d.chipClass = ChipClassWord(Context().chipIndex, Context().familyCode);
  const int32_t wideLimit = OneOf(chip, {1, 2, 3, 8}) ? 40 : 128;
  switch (code) {
    case DescribeCode::kVertex:
    case DescribeCode::kVertexSecondWord:
      d.stageWord = 2;
      d.variantWord = code == DescribeCode::kVertexSecondWord ? 2 : 0;
      d.limitB = 124;
      d.limitA = wideLimit;
      d.wordC = d.wordD = 0;
      break;
    case DescribeCode::kVertexCoordinates:
      d.stageWord = 2;
      d.variantWord = 1;
      d.limitA = OneOf(chip, {4, 11}) ? 32 : 16;
      d.limitB = 44;
      d.wordC = d.wordD = 0;
      break;
    case DescribeCode::kGeometry:
      d.stageWord = 2;
      d.variantWord = 0;
      d.limitA = 32;
      d.limitB = chip == 5 ? 30 : 32;
      d.wordC = 32;
      d.wordD = 8;
      d.geometryWord = 0;
      d.table.fill(0);
      d.tableCount = 48;
      break;
    case DescribeCode::kFragment:
    case DescribeCode::kFragmentOption:
      d.modeWords[0] = d.modeWords[1] = d.modeWords[2] = 0;
      if (Context().describeFragmentModeD) d.modeWords[3] = 2;
      d.limitB = 124;
      // The two chip sets do not overlap, so the order of these tests is free: with the option,
      // chip 6 gets 32, chip 5 gets 98 and chip 4 keeps 124.
      if (code == DescribeCode::kFragmentOption && OneOf(chip, {1, 2, 3, 6, 8})) d.limitB = 32;
      if (code == DescribeCode::kFragmentOption && chip == 5) d.limitB = 98;
      d.limitA = wideLimit;
      d.wordC = d.wordD = 0;
      break;
  }
}

}  // namespace orv::backend::kivo
