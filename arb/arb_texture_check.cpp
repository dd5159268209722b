// The texture check: one target per texture unit, one user per resource and
// sampler id, and the fragment program's texture indirections.
#include <algorithm>

#include "arb/arb_compiler.h"
#include "arb/arb_opcodes.h"

namespace orv::arb {
namespace {

constexpr std::string_view kMultipleTargets = "multiple targets on texture context";

// Which operands of a texture record name its unit and target, and which
// resource and sampler ids the emitted code gives it.
enum class Family : std::uint8_t { kNone, kImage, kSampleIndex, kBuffer, kVertexFetch, kKill };
struct FormRow {
  ArbForm form;
  std::uint8_t unitOperand;
  std::uint8_t targetOperand;  // kNoTarget: the form names none
};
constexpr std::uint8_t kNoTarget = 0xff;
constexpr FormRow kFormRows[] = {
    {ArbForm::kTexture, 1, 2},
    {ArbForm::kTextureGrad, 3, 4},
    // A sample index's register sits where a target would; its emitter
    // declares the unit itself, so it takes no part in the target table.
    {ArbForm::kTextureSample, 1, kNoTarget},
    {ArbForm::kBuffer, 1, kNoTarget},
};

// Buffers and vertex fetches are addressed past the image units' first half.
constexpr std::uint32_t kFetchResourceBase = kArbTextureUnits / 2;
constexpr std::uint32_t kResourceIds = kFetchResourceBase + kArbTextureUnits;
constexpr std::uint32_t kSamplerIds = 16;

// Records that read a texture or buffer and so may start an indirection.
bool IsFetchRecord(std::uint16_t opcode) {
  return (opcode >= kOpTex && opcode <= kOpVstex) || opcode == kOpBuf || opcode == kOpKil || opcode == kOpTxd;
}

// Membership sets over temporary numbers, emptied in constant time.
class TemporarySet {
 public:
  explicit TemporarySet(std::size_t size) : stamp_(size, 0) {}
  void Add(std::uint32_t t) {
    if (t < stamp_.size()) stamp_[t] = epoch_;
  }
  bool Has(std::uint32_t t) const { return t < stamp_.size() && stamp_[t] == epoch_; }
  void Clear() { ++epoch_; }

 private:
  std::vector<std::uint32_t> stamp_;
  std::uint32_t epoch_ = 1;
};

const ArbBinding* TemporaryOf(const ArbVariable* v) {
  if (!v || v->Kind() != ArbBindingKind::kTemp) return nullptr;
  return &v->Binding();
}

}  // namespace

bool ArbCompiler::CheckTextureUsage() {
  const bool fragment = parser_.Input().stage == ArbStage::kFragment;
  ArbParseState& state = parser_.State();
  std::array<std::uint8_t, kArbTextureUnits> units{};
  std::array<std::uint8_t, kArbBufferUnits> buffers{};
  // Who holds each resource and sampler id: family and unit, plus one; 0 free.
  std::array<std::uint32_t, kResourceIds> resources{};
  std::array<std::uint32_t, kSamplerIds> samplers{};
  const auto claim = [](std::uint32_t& holder, Family family, std::uint32_t unit) {
    const std::uint32_t key = (static_cast<std::uint32_t>(family) << 8 | unit) + 1;
    if (holder && holder != key) return false;
    holder = key;
    return true;
  };

  for (const ArbInstruction& r : parser_.Instructions().Records()) {
    if (r.opcode == kOpKil) {
      if (fragment) state.killUsed = true;
      continue;
    }
    const ArbOpcodeInfo& row = ArbOpcodeRow(r.opcode);
    const FormRow* form = std::find_if(std::begin(kFormRows), std::end(kFormRows),
                                       [&](const FormRow& f) { return f.form == row.form; });
    if (form == std::end(kFormRows)) continue;
    const std::uint32_t unit = r.src[form->unitOperand].index;
    if (row.form == ArbForm::kBuffer) {
      if (unit >= kArbBufferUnits) return Fail("invalid buffer unit number");
      buffers[unit] = kArbBufferTarget;
      if (!claim(resources[kFetchResourceBase + unit], Family::kBuffer, unit)) return Fail(kMultipleTargets);
      continue;
    }
    if (unit >= kArbTextureUnits) return Fail("invalid texture image unit number");
    if (r.opcode == kOpVstex) {
      if (!claim(resources[kFetchResourceBase + unit], Family::kVertexFetch, unit)) return Fail(kMultipleTargets);
    } else {
      // Sampling units n and n + 16 share a sampler id.
      const bool samples = row.form != ArbForm::kTextureSample;
      if (!claim(resources[unit], Family::kImage, unit) || (samples && !claim(samplers[unit % kSamplerIds], Family::kImage, unit)))
        return Fail(kMultipleTargets);
    }
    if (form->targetOperand == kNoTarget) continue;
    const std::uint32_t target = r.src[form->targetOperand].index;
    if (units[unit] == 0) units[unit] = static_cast<std::uint8_t>(target);
    else if (units[unit] != target) return Fail(kMultipleTargets);
  }

  if (fragment) {
    // Every temporary is tracked, whatever its number.
    TemporarySet written(tables_.temporaries), read(tables_.temporaries);
    std::uint32_t indirections = 0;
    for (const ArbInstruction& r : parser_.Instructions().Records()) {
      const ArbBinding* dst = TemporaryOf(r.dst.variable);
      if (IsFetchRecord(r.opcode)) {
        const ArbBinding* coordinates = TemporaryOf(r.src[0].variable);
        const bool fresh = (coordinates && written.Has(coordinates->assigned)) ||
                           (r.opcode != kOpKil && dst && read.Has(dst->assigned));
        if (fresh) {
          ++indirections;
          written.Clear();
          read.Clear();
        }
      } else {
        for (std::size_t k = 0; k < 3; ++k)
          if (const ArbBinding* t = TemporaryOf(r.src[k].variable)) read.Add(t->assigned);
        if (dst) read.Add(dst->assigned);
      }
      if (dst) written.Add(dst->assigned);
    }
    state.textureIndirections = indirections;
    if (indirections > parser_.Limit(ResourceLimits::kWordTextureIndirections)) return Fail("too many indirections");
  }
  program_->textureTargets_ = units;
  program_->bufferKinds_ = buffers;
  return true;
}

}  // namespace orv::arb
