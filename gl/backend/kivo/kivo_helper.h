// The oldest VLIW generation's helper: it owns the target description the
// hardware compiler reads for a stage (stage and variant words, mode words,
// two limits, the chip class and, for the geometry stage, an empty export
// table of 48 entries). One helper serves every stage compiled on a thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "gl/backend/backend_object.h"
#include "gl/backend/transform_feedback.h"

namespace orv::backend::kivo {

// Stage codes of DescribeStage.
enum class DescribeCode : int32_t {
  kVertex = 0,
  kVertexCoordinates = 1,  // the first option word is set
  kVertexSecondWord = 3,   // the program's second word is set
  kGeometry = 8,
  kFragment = 9,
  kFragmentOption = 10,    // the first option word is set
};

// The words of the description DescribeStage fills; the rest stays 0.
struct KivoTargetDescription {
  static constexpr uint32_t kTableBytes = 960;
  int32_t stageWord = 0;
  int32_t variantWord = 0;
  std::array<int32_t, 4> modeWords{};
  int32_t limitA = 0;
  int32_t limitB = 0;
  int32_t chipClass = 0;
  int32_t wordC = 0;
  int32_t wordD = 0;
  int32_t geometryWord = 0;
  uint32_t tableCount = 0;
  std::array<uint8_t, kTableBytes> table{};
};

// Word numbers of the description as the hardware compiler reads it: a
// zero-filled record of 32-bit words. Stream-out elements take five words
// each (register, offset, buffer, component mask, stream), the four buffer
// strides follow the count. The geometry-emits flag has no word of its own.
struct TargetDescriptionWord {
  static constexpr uint32_t kCount = 10800 / 4;
  static constexpr uint32_t kModeWords = 21;  // 21-24
  static constexpr uint32_t kStage = 25;
  static constexpr uint32_t kVariant = 26;
  static constexpr uint32_t kStreamOutEnabled = 28;
  static constexpr uint32_t kStreamOutElements = 29;
  static constexpr uint32_t kStreamOutCount = 2589;
  static constexpr uint32_t kStreamOutStrides = 2590;  // 2590-2593
  static constexpr uint32_t kLimitA = 2602;
  static constexpr uint32_t kLimitB = 2603;
  static constexpr uint32_t kChipClass = 2604;
  static constexpr uint32_t kWordC = 2605;
  static constexpr uint32_t kWordD = 2606;
};

// The description's words at their numbers. A stream-out layout that is
// enabled replaces the description's own element table (the geometry code's
// cleared 48 elements) with its elements and count.
std::vector<uint32_t> DescriptionWords(const KivoTargetDescription& description, const StreamOutLayout* streamOut);

// The chip-class word of the GL layer's limits for a chip index and family.
int32_t ChipClassWord(int32_t chipIndex, uint32_t familyCode);

class BeiKivoHelper : public BeiHelper {
 public:
  explicit BeiKivoHelper(const BackendContext& context) : BeiHelper(context) {}
  const KivoTargetDescription& Description() const { return description_; }
  // Fills the stage's words; other codes only set the chip class. A stage
  // that lays out no stream output leaves none from an earlier stage.
  void DescribeStage(DescribeCode code);
  // The stream-out layout the description carries (null: none); borrowed
  // until the next DescribeStage.
  void DescribeStreamOut(const StreamOutLayout* layout) { streamOut_ = layout; }
  // The description's words at their numbers.
  std::span<const uint32_t> GetTargetDescription() override;
  const StreamOutLayout* StreamOut() const { return streamOut_; }
  // The description's words; the stream-out layout stays the other stage's.
  void AdoptDescription(const BeiHelper& from) override;

 protected:
  KivoTargetDescription& MutableDescription() { return description_; }
  std::vector<uint32_t>& Words() { return words_; }

 private:
  KivoTargetDescription description_{};
  const StreamOutLayout* streamOut_ = nullptr;
  std::vector<uint32_t> words_;
};

}  // namespace orv::backend::kivo
