/*
 * Turns a stage code and facts from the IL into the words of a target description. DescribeStage
 * and ScanHook write to two stores, the base class's description and extra_; GetTargetDescription
 * then lays extra_ over the word array of the base class, so it has to come after both. The stores
 * live as long as the helper, and a word that a stage does not write keeps the value an earlier
 * stage left.
 */
#include "gl/backend/vexan/vexan_helper.h"

#include <algorithm>

#include "sc/core/chip_select.h"

namespace orv::backend::vexan {

namespace {

// Common words every description gets.
constexpr int32_t kSelector = 19;
constexpr std::array<int32_t, 14> kRouting = {0, 0, 0, 1, 0, 2, 1, 0, 1, 1, 1, 2, 1, 3};
constexpr std::array<int32_t, 2> kFurther = {0, 3};
constexpr std::array<int32_t, 2> kFragmentRegisters = {150, 151};
constexpr std::array<int32_t, 2> kInterfaceWords = {21, 20};

// Limit values: fixed, or by chip size (R, S, T); kKeep leaves the word.
enum class Limit : uint8_t { k0, k40, k128, kR, kS, kT, kKeep };
constexpr int32_t kKeep = -1;

// One row of the stage table; kKeep leaves a word as it was.
struct StageRow {
  VexanDescribeCode code;
  int32_t stage, variant, secondVariant;
  Limit limitA;
  int32_t limitB;
  Limit wordC;
  int32_t wordD;
};
// Fragment codes have no row because DescribeStage handles them before the lookup. The compute row
// sets just the two limits, so the stage, variant, C and D words stay as the previous stage left
// them.
constexpr StageRow kRows[] = {
    {VexanDescribeCode::kVertex, 2, 0, kKeep, Limit::k128, 45, Limit::k0, 0},
    {VexanDescribeCode::kVertexCoordinates, 2, 1, kKeep, Limit::kS, 44, Limit::k0, 0},
    {VexanDescribeCode::kVertexSecondOption, 2, 3, kKeep, Limit::k40, 39, Limit::k0, 0},
    {VexanDescribeCode::kVertexSecondWord, 2, 2, kKeep, Limit::k128, 45, Limit::k0, 0},
    {VexanDescribeCode::kHull, 2, kKeep, kKeep, Limit::kT, 39, Limit::k0, 0},
    {VexanDescribeCode::kDomain, 2, kKeep, 0, Limit::kR, 49, Limit::k0, 0},
    {VexanDescribeCode::kDomainOption, 2, kKeep, 1, Limit::kT, 39, Limit::k0, 0},
    {VexanDescribeCode::kDomainSecondWord, 2, kKeep, 2, Limit::kR, 49, Limit::k0, 0},
    {VexanDescribeCode::kGeometry, 2, 0, kKeep, Limit::kS, 27, Limit::kT, 8},
    {VexanDescribeCode::kCompute, kKeep, kKeep, kKeep, Limit::kR, 128, Limit::kKeep, kKeep},
};

void Set(int32_t& word, int32_t value) {
  if (value != kKeep) word = value;
}

// Large chips double the chip-size limits.
int32_t LimitValue(Limit l, bool large, int32_t old) {
  // Only kR, kS and kT scale: kR gives 48 on an ordinary chip and 96 on chip 9, while k128 gives
  // 128 on both.
  const int32_t scale = large ? 2 : 1;
  switch (l) {
    case Limit::k0: return 0;
    case Limit::k40: return 40;
    case Limit::k128: return 128;
    case Limit::kR: return 48 * scale;
    case Limit::kS: return 16 * scale;
    case Limit::kT: return 40 * scale;
    case Limit::kKeep: break;
  }
  return old;
}

}  // namespace

bool IsLargeVexanChip(int32_t chipIndex) { return chipIndex == 9 || chipIndex == 10 || chipIndex == 19; }

void BeiVexanHelper::DescribeStage(VexanDescribeCode code) {
  DescribeStreamOut(nullptr);
  kivo::KivoTargetDescription& d = MutableDescription();
  const bool large = IsLargeVexanChip(Context().chipIndex);
  extra_.selector = kSelector;
  extra_.routing = kRouting;
  extra_.further = kFurther;
  d.chipClass = kivo::ChipClassWord(Context().chipIndex, Context().familyCode);
  if (code == VexanDescribeCode::kFragment || code == VexanDescribeCode::kFragmentOption) {
    // 192 is not twice 104, so the chip-size values of Limit cannot express this pair.
    d.limitA = large ? 192 : 104;
    d.limitB = code == VexanDescribeCode::kFragment ? 164 : 90;
    d.wordC = d.wordD = 0;
    d.modeWords[3] = d.modeWords[0] = d.modeWords[1] = 0;
    if (Context().describeFragmentModeD) d.modeWords[2] = 2;
    extra_.fragmentRegisters = kFragmentRegisters;
    return;
  }
  const StageRow* row = std::find_if(std::begin(kRows), std::end(kRows), [&](const StageRow& r) { return r.code == code; });
  if (row == std::end(kRows)) return;
  Set(d.stageWord, row->stage);
  Set(d.variantWord, row->variant);
  Set(extra_.secondVariant, row->secondVariant);
  d.limitA = LimitValue(row->limitA, large, d.limitA);
  d.limitB = row->limitB;
  d.wordC = LimitValue(row->wordC, large, d.wordC);
  Set(d.wordD, row->wordD);
  if (code == VexanDescribeCode::kGeometry) {
    d.geometryWord = 0;
    d.table.fill(0);
    d.tableCount = 48;
  }
}

void BeiVexanHelper::ScanHook(const ILProgramInfo& info) {
  if (info.interfacePointerCount != 0) extra_.interfaceWords = kInterfaceWords;
  extra_.reservedTail = info.reservedTail;
  extra_.engineCount = static_cast<int32_t>(sc::ChipEngineCount(Context().familyCode, Context().revision));
  // Cleared before the early return, so that a program without UAVs does not inherit the ids of
  // the program scanned before it.
  extra_.uavIds.fill(0);
  if (info.uavMask == 0) return;
  // A zero mask has returned above, as __builtin_clz is undefined for 0. Mask 0b101 gives highest
  // = 2, so ids 0 to 2 are copied, the one for the clear bit 1 included, unless the block or the
  // table ends sooner.
  const uint32_t highest = 31u - static_cast<uint32_t>(__builtin_clz(info.uavMask));
  const std::size_t n = std::min<std::size_t>({highest + 1u, extra_.uavIds.size(), info.extraTable.size()});
  std::copy_n(info.extraTable.begin(), n, extra_.uavIds.begin());
}

void BeiVexanHelper::AdoptDescription(const BeiHelper& from) {
  BeiKivoHelper::AdoptDescription(from);
  // A helper of another type has no such words, so extra_ then keeps its present values.
  if (const auto* vexan = dynamic_cast<const BeiVexanHelper*>(&from)) extra_ = vexan->extra_;
}

std::span<const uint32_t> BeiVexanHelper::GetTargetDescription() {
  // The base class goes first so that the words put below land on top of its output. The returned
  // span views the vector behind Words(), so it is valid only until that vector is resized, and
  // later writes show through it.
  BeiKivoHelper::GetTargetDescription();
  std::vector<uint32_t>& w = Words();
  using W = VexanDescriptionWord;
  auto put = [&w](uint32_t n, int32_t v) { w[n] = static_cast<uint32_t>(v); };
  for (uint32_t i = 0; i < 2; ++i) {
    put(W::kFragmentRegisters + i, extra_.fragmentRegisters[i]);
    put(W::kInterfaceWords + i, extra_.interfaceWords[i]);
    put(W::kFurther + i, extra_.further[i]);
  }
  put(W::kLiteralBuffer, kLiteralBufferId);
  put(W::kSecondVariant, extra_.secondVariant);
  put(W::kReservedTail, extra_.reservedTail);
  put(W::kEngineCount, extra_.engineCount);
  put(W::kSelector, extra_.selector);
  for (uint32_t i = 0; i < extra_.routing.size(); ++i) put(W::kRouting + i, extra_.routing[i]);
  put(W::kTessellationFlag, extra_.tessellationFlag);
  std::copy(extra_.uavIds.begin(), extra_.uavIds.end(), w.begin() + W::kUavIds);
  return w;
}

}  // namespace orv::backend::vexan
