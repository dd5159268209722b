// The third and fourth VLIW generations' helper: the oldest generation's
// target description plus the words these chips add (the second variant,
// the fragment register words, the selector and routing words, the
// tessellation flag, and what the scan hook learns from the IL: the
// interface-pointer words, the reserved tail, the engine count and the UAV
// ids). One helper serves every stage compiled on a thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "gl/backend/kivo/kivo_helper.h"

namespace orv::backend::vexan {

// Stage codes of DescribeStage.
enum class VexanDescribeCode : int32_t {
  kVertex = 0,
  kVertexCoordinates = 1,   // the first option word is set
  kVertexSecondOption = 2,  // the second option word is set
  kVertexSecondWord = 3,    // the program's second word is set
  kHull = 4,
  kDomain = 5,
  kDomainOption = 6,        // the first option word is 1
  kDomainSecondWord = 7,
  kGeometry = 8,
  kFragment = 9,
  kFragmentOption = 11,     // the second option word is set
  kCompute = 12,
};

// Word numbers of the words this generation adds to the description.
struct VexanDescriptionWord {
  static constexpr uint32_t kFragmentRegisters = 18;  // 18-19
  static constexpr uint32_t kSecondVariant = 27;
  static constexpr uint32_t kLiteralBuffer = 2610;
  static constexpr uint32_t kReservedTail = 2612;
  static constexpr uint32_t kEngineCount = 2614;
  static constexpr uint32_t kInterfaceWords = 2615;   // 2615-2616
  static constexpr uint32_t kSelector = 2617;
  static constexpr uint32_t kRouting = 2618;          // 2618-2631
  static constexpr uint32_t kTessellationFlag = 2637;
  static constexpr uint32_t kFurther = 2638;          // 2638-2639
  static constexpr uint32_t kUavIds = 2676;
  // The UAV id block holds one word per slot of the generation's id table.
  static constexpr uint32_t kUavIdWords = 8;
};
static_assert(VexanDescriptionWord::kUavIds + VexanDescriptionWord::kUavIdWords <= kivo::TargetDescriptionWord::kCount);

// The literal constant buffer: the compiler reads the stage's constant file
// (its uniforms, literals and driver constants) from it. The last id below
// the chips' limit of 16: a stage's bindable uniforms and uniform blocks
// take cb1 up, at most 14 of them, and the patcher's driver constants cb0
// when it places them in a buffer, so cb15 is never a program's.
inline constexpr int32_t kLiteralBufferId = 15;

struct VexanDescription {
  std::array<int32_t, 2> fragmentRegisters{};
  int32_t secondVariant = 0;
  int32_t selector = 0;
  std::array<int32_t, 14> routing{};
  int32_t tessellationFlag = 0;
  std::array<int32_t, 2> further{};
  int32_t reservedTail = 0;
  int32_t engineCount = 0;
  std::array<int32_t, 2> interfaceWords{};
  std::array<uint32_t, VexanDescriptionWord::kUavIdWords> uavIds{};
};

// Chips whose limit words are doubled.
bool IsLargeVexanChip(int32_t chipIndex);

class BeiVexanHelper final : public kivo::BeiKivoHelper {
 public:
  explicit BeiVexanHelper(const BackendContext& context) : BeiKivoHelper(context) {}
  const VexanDescription& Extra() const { return extra_; }
  // Fills the common words, then the stage's; a stage that lays out no
  // stream output leaves none from an earlier stage.
  void DescribeStage(VexanDescribeCode code);
  void SetTessellationFlag(int32_t flag) { extra_.tessellationFlag = flag; }
  // The IL's interface-pointer, reserved-tail and UAV-id words. The ids
  // copied stop at the id block and at the table the IL information holds.
  void ScanHook(const ILProgramInfo& info) override;
  std::span<const uint32_t> GetTargetDescription() override;
  void AdoptDescription(const BeiHelper& from) override;

 private:
  VexanDescription extra_{};
};

}  // namespace orv::backend::vexan
