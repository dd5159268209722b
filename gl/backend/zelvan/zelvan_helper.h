// The scalar/vector generation's helper: it owns the 10548-byte target
// description the compiler reads for every stage (wave size, engines,
// register files, the driver's table registers, the hardware stage and the
// stream-out table) and the two client buffers the compile fills with its
// input-register entries (the stage's and a geometry stage's copy shader's).
// Plus the small routines that work on the generation's output records.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <span>
#include <vector>

#include "gl/backend/backend_object.h"
#include "gl/backend/transform_feedback.h"

namespace orv::backend::zelvan {

// Stage codes of DescribeStage.
enum class ZelvanStageCode : int32_t {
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
  kKeepStage = 10,          // leaves the hardware stage as it was
  kFragmentOption = 11,     // the second option word is set
  kCompute = 12,
};
inline constexpr int32_t kStageCodeCount = 13;

// Hardware stages a shader runs as.
enum class HardwareStage : uint32_t { kLocal = 0, kHull = 1, kExport = 2, kGeometry = 3, kVertex = 4, kPixel = 5, kCompute = 6 };

// Word numbers of the description (byte offset / 4).
struct ZelvanDescriptionWord {
  static constexpr uint32_t kCount = 10548 / 4;
  static constexpr uint32_t kWaveSize = 0;
  static constexpr uint32_t kEngines = 1;
  static constexpr uint32_t kVectorFile = 2;
  static constexpr uint32_t kScalarFile = 3;
  static constexpr uint32_t kInputFile = 4;
  static constexpr uint32_t kPreVertexPair = 5;
  static constexpr uint32_t kLimitA = 6;
  static constexpr uint32_t kLimitB = 8;
  static constexpr uint32_t kWord9 = 9;
  static constexpr uint32_t kLimitC = 10;
  static constexpr uint32_t kWord11 = 11;
  static constexpr uint32_t kSecondLimit = 12;
  static constexpr uint32_t kOptionFlags = 20;
  static constexpr uint32_t kHardwareStage = 21;
  static constexpr uint32_t kStageFlags = 22;
  static constexpr uint32_t kLiteralBuffer = 23;
  static constexpr uint32_t kTableRegisters = 24;  // 24-28
  static constexpr uint32_t kTableRegister30 = 30;
  static constexpr uint32_t kWord31 = 31;
  static constexpr uint32_t kWord32 = 32;
  static constexpr uint32_t kFirstCapacity = 33;
  static constexpr uint32_t kSecondCapacity = 35;
  static constexpr uint32_t kEntryListCapacity = 40;
  static constexpr uint32_t kPixelVariants = 41;  // 41-48
  static constexpr uint32_t kStreamOutCount = 49;
  static constexpr uint32_t kStreamOutElements = 50;  // five words each
  static constexpr uint32_t kStreamOutStrides = 2610;  // 2610-2613
  static constexpr uint32_t kStreamMode = 2614;
  static constexpr uint32_t kStreamValue = 2615;
  static constexpr uint32_t kLastOption = 2616;
};

// The constant buffer the compiler reads the constant file from: uniforms,
// built-in state, driver constants and literals (l# after them) all live in
// buffer 0 at their register, the buffer the IL patcher also names for its
// driver constants; a program's own buffers start at 1. The driver binds it
// from the code's user-data entries.
inline constexpr int32_t kLiteralBufferId = 0;

// Stage-flag bits (description word 22).
inline constexpr uint32_t kStageFlagPair = 1u << 0;
inline constexpr uint32_t kStageFlagTessellation = 1u << 1;
inline constexpr uint32_t kStageFlagStreamOut = 1u << 3;

// Entries of the client buffers (four words each) and their capacity.
inline constexpr uint32_t kClientEntryWords = 4;
inline constexpr uint32_t kClientEntries = 16;

// Resource-kind classes the hardware information ORs together.
uint32_t ClassifyResourceKind(uint32_t kind);

class BeiZelvanHelper final : public BeiHelper {
 public:
  explicit BeiZelvanHelper(const BackendContext& context);
  BeiZelvanHelper(const BeiZelvanHelper&) = delete;
  BeiZelvanHelper& operator=(const BeiZelvanHelper&) = delete;

  // Fills the stage's words (all but the stream-out ones) and answers the
  // description. A code outside 0-12 changes nothing and answers false.
  bool DescribeStage(ZelvanStageCode code);
  // Lays out the program's transform-feedback varyings into the
  // description's stream-out words (1 done or nothing asked, 0 refused).
  int32_t DescribeVaryings(StreamStage stage, std::span<const StageOutputVarying> outputs,
                           const TransformFeedbackRequest& request, StreamOutInfo& info, int32_t& status,
                           GrowString& log);
  std::span<const uint32_t> GetTargetDescription() override { return words_; }
  // A stage helper of a threaded set starts from the words the stage before
  // it left, as the one helper of a one-thread set does.
  void AdoptDescription(const BeiHelper& from) override;
  uint32_t Word(uint32_t n) const { return n < words_.size() ? words_[n] : 0u; }
  void SetWord(uint32_t n, uint32_t value) {
    if (n < words_.size()) words_[n] = value;
  }

  // Points the compile input at the helper's client buffers (cleared).
  void AttachClientBuffers(sc::SCCompileInput& input);
  // The first `count` entries of a buffer (bounded by its capacity).
  std::span<const uint32_t> StageEntries(uint32_t count) const;
  std::span<const uint32_t> CopyEntries(uint32_t count) const;

 private:
  std::vector<uint32_t> words_;
  std::array<uint32_t, kClientEntries * kClientEntryWords> first_{};
  std::array<uint32_t, kClientEntries * kClientEntryWords> second_{};
  std::unique_ptr<StreamOutLayout> layout_ = std::make_unique<StreamOutLayout>();
};

}  // namespace orv::backend::zelvan
