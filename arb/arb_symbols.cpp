// The symbol records and input registers of a program, its sampler
// description, and the matrix-variant words the back end's state layout reads.
#include <optional>

#include "arb/arb_bindings.h"
#include "arb/arb_program.h"

namespace orv::arb {
namespace {

// Fixed-attribute registers.
constexpr std::int32_t kFixedNormal = 1;
constexpr std::int32_t kFixedColor = 2;
constexpr std::int32_t kFixedSecondaryColor = 11;
constexpr std::int32_t kFixedTexcoord = 3;  // + coordinate set
constexpr std::int32_t kFixedFogcoord = 12;
constexpr std::int32_t kPositionRegister = 0;

// The conventional semantic a generic attribute doubles as (extended
// programs and compatibility headers); -1 for none.
constexpr std::int32_t ConventionalSemantic(std::uint32_t n) {
  constexpr std::int32_t kLow[] = {kArbSemanticPosition, -1, kArbSemanticNormal, kArbSemanticColor,
                                   kArbSemanticSecondaryColor, kArbSemanticFogcoord};
  if (n < std::size(kLow)) return kLow[n];
  if (n >= 8 && n <= 15) return kArbSemanticTexcoord + static_cast<std::int32_t>(n - 8);
  return -1;
}
constexpr std::uint32_t kGenericNormal = 2, kGenericFogcoord = 5;

// The register map of extended programs that read attributes relatively:
// every attribute has a fixed register, so the copy into the indexed array
// finds attribute k in v k.
struct FixedInput {
  std::int32_t reg;
  std::int32_t semantic;
  std::int32_t kind;
};
constexpr std::size_t kCopiedInputs = 16;  // v0-v15 are copied into the indexed array
std::optional<FixedInput> RelativeLayoutInput(const ArbBinding& b, std::size_t entry) {
  constexpr FixedInput kPosition{0, kArbSemanticPosition, kArbSymbolVector4};
  constexpr FixedInput kNormal{2, kArbSemanticNormal, kArbSymbolVector3};
  constexpr FixedInput kColor{3, kArbSemanticColor, kArbSymbolVector4};
  constexpr FixedInput kSecondary{4, kArbSemanticSecondaryColor, kArbSymbolVector4};
  constexpr FixedInput kFog{5, kArbSemanticFogcoord, kArbSymbolScalar};
  constexpr std::int32_t kTexcoordBase = 8;
  const auto texcoord = [](std::uint32_t n) {
    return FixedInput{kTexcoordBase + static_cast<std::int32_t>(n), kArbSemanticTexcoord + static_cast<std::int32_t>(n),
                      kArbSymbolVector4};
  };
  // A relative read goes through the indexed array, not one register; an
  // entry of it among the copied ones still carries attribute `entry`, so
  // the copy reads a declared input.
  if (b.relative) {
    if (entry >= kCopiedInputs) return std::nullopt;
    const std::int32_t n = static_cast<std::int32_t>(entry);
    return FixedInput{n, kArbSemanticGeneric + n, kArbSymbolVector4};
  }
  switch (b.code) {
    case kCodeVertexPosition: return kPosition;
    case kCodeVertexNormal: return kNormal;
    case kCodeVertexColor: return b.index == 1 ? kSecondary : kColor;
    case kCodeVertexFogcoord: return kFog;
    case kCodeVertexTexcoord: return texcoord(b.index);
    case kCodeVertexAttrib:
      switch (b.index) {
        case 0: return kPosition;
        case 2: return kNormal;
        case 3: return kColor;
        case 4: return kSecondary;
        case 5: return kFog;
        case 8: return texcoord(8);
        default:
          return FixedInput{static_cast<std::int32_t>(b.index), kArbSemanticGeneric + static_cast<std::int32_t>(b.index),
                            kArbSymbolVector4};
      }
    default: return std::nullopt;
  }
}

// Entries, their registers and their symbols while BuildSymbols runs.
class InputAssignment {
 public:
  InputAssignment(ArbInputTables& inputs, std::uint32_t limit) : inputs_(inputs), limit_(limit) {
    inputs_ = ArbInputTables{};
  }
  // The lowest register from 1 up below the limit that no entry holds.
  std::optional<std::int32_t> LowestFree() const {
    for (std::uint32_t r = 1; r < limit_; ++r)
      if (!used_[r]) return static_cast<std::int32_t>(r);
    return std::nullopt;
  }
  bool Used(std::int32_t reg) const { return used_[static_cast<std::size_t>(reg)]; }
  // False when the entry or the register lies past the tables.
  bool Assign(std::size_t entry, std::int32_t reg, std::int32_t semantic, std::int32_t kind) {
    if (entry >= kArbInputEntries || reg < 0 || static_cast<std::size_t>(reg) >= kArbInputEntries) return false;
    inputs_.registers[entry] = reg;
    inputs_.indices[entry] = static_cast<std::int32_t>(entry);
    used_[static_cast<std::size_t>(reg)] = true;
    records_[entry] = ArbSymbolRecord{semantic, kind, reg};
    return true;
  }
  void Queue(std::int32_t semantic, std::int32_t kind, std::int32_t reg) { queued_.push_back({semantic, kind, reg}); }
  void AppendTo(std::vector<ArbSymbolRecord>& symbols) const {
    for (std::size_t e = 0; e < kArbInputEntries; ++e)
      if (inputs_.registers[e] >= 0) symbols.push_back(records_[e]);
    symbols.insert(symbols.end(), queued_.begin(), queued_.end());
  }

 private:
  ArbInputTables& inputs_;
  std::uint32_t limit_;
  std::array<bool, kArbInputEntries> used_{};
  std::array<ArbSymbolRecord, kArbInputEntries> records_{};
  std::vector<ArbSymbolRecord> queued_;
};

}  // namespace

void ArbProgram::AppendConstantBufferSymbol(std::vector<ArbSymbolRecord>& symbols) const {
  if (!settings_.switches.constantRegisters && !parameters_.empty())
    symbols.push_back({kArbSemanticConstantBuffer, kArbSymbolVector4, 0});
}

bool ArbFragmentProgram::BuildSymbols(ArbInputTables&, std::vector<ArbSymbolRecord>& symbols, std::uint32_t) {
  backendError_ = 0;
  AppendConstantBufferSymbol(symbols);
  return true;
}

bool ArbVertexProgram::BuildSymbols(ArbInputTables& inputs, std::vector<ArbSymbolRecord>& symbols,
                                    std::uint32_t attributeLimit) {
  backendError_ = 0;
  positionEntry_ = fogEntry_ = addedFogEntry_ = -1;
  AppendConstantBufferSymbol(symbols);
  const std::uint32_t limit = std::min<std::uint32_t>(attributeLimit, kArbInputEntries);
  InputAssignment assignment(inputs, limit);
  const bool fixed = settings_.switches.fixedAttributes;
  const bool alsoConventional = extended_ || compatibilityHeader_;
  const auto outOfInputs = [&] {
    backendError_ = kArbBackendOutOfInputs;
    return false;
  };

  if (extended_ && (usage_ & kUsageVertexAttribute)) {
    for (std::size_t e = 0; e < attributes_.size(); ++e) {
      const std::optional<FixedInput> input = RelativeLayoutInput(attributes_[e], e);
      if (!input) continue;
      if (static_cast<std::uint32_t>(input->reg) >= limit) return outOfInputs();
      assignment.Assign(e, input->reg, input->semantic, input->kind);
      if (input->semantic == kArbSemanticPosition) positionEntry_ = static_cast<std::int32_t>(e);
      if (input->semantic == kArbSemanticFogcoord) fogEntry_ = static_cast<std::int32_t>(e);
    }
  } else {
    // Generic attributes hold their own number as register.
    for (std::size_t e = 0; e < attributes_.size(); ++e) {
      const ArbBinding& b = attributes_[e];
      if (b.code != kCodeVertexAttrib) continue;
      const std::int32_t n = static_cast<std::int32_t>(b.index);
      std::int32_t kind = kArbSymbolVector4;
      if (alsoConventional && b.index == kGenericNormal) kind = kArbSymbolVector3;
      if (alsoConventional && b.index == kGenericFogcoord) kind = kArbSymbolScalar;
      if (!assignment.Assign(e, n, kArbSemanticGeneric + n, kind)) return outOfInputs();
      if (b.index == 0) positionEntry_ = static_cast<std::int32_t>(e);
      if (!alsoConventional) continue;
      const std::int32_t conventional = ConventionalSemantic(b.index);
      if (conventional >= 0) assignment.Queue(conventional, kind, n);
      if (b.index == kGenericFogcoord) fogEntry_ = static_cast<std::int32_t>(e);
    }
    // Conventional attributes take the lowest free register, or in
    // fixed-attribute mode their own.
    for (std::size_t e = 0; e < attributes_.size(); ++e) {
      const ArbBinding& b = attributes_[e];
      std::int32_t semantic = 0, kind = kArbSymbolVector4, fixedReg = -1;
      switch (b.code) {
        case kCodeVertexPosition:
          if (!assignment.Assign(e, kPositionRegister, kArbSemanticPosition, kArbSymbolVector4)) return outOfInputs();
          positionEntry_ = static_cast<std::int32_t>(e);
          continue;
        case kCodeVertexColor:
          semantic = b.index == 1 ? kArbSemanticSecondaryColor : kArbSemanticColor;
          fixedReg = b.index == 1 ? kFixedSecondaryColor : kFixedColor;
          break;
        case kCodeVertexTexcoord:
          semantic = kArbSemanticTexcoord + static_cast<std::int32_t>(b.index);
          fixedReg = kFixedTexcoord + static_cast<std::int32_t>(b.index);
          // Sets 8 and 9 would share the secondary colour's and the fog's register.
          if (fixed && (fixedReg == kFixedSecondaryColor || fixedReg == kFixedFogcoord)) return outOfInputs();
          break;
        case kCodeVertexFogcoord:
          semantic = kArbSemanticFogcoord;
          kind = kArbSymbolScalar;
          fixedReg = kFixedFogcoord;
          fogEntry_ = static_cast<std::int32_t>(e);
          break;
        case kCodeVertexNormal:
          semantic = kArbSemanticNormal;
          kind = kArbSymbolVector3;
          fixedReg = kFixedNormal;
          break;
        default:
          continue;
      }
      std::optional<std::int32_t> reg = fixed ? std::optional<std::int32_t>(fixedReg) : assignment.LowestFree();
      if (!reg || !assignment.Assign(e, *reg, semantic, kind)) return outOfInputs();
    }
  }

  std::size_t entries = attributes_.size();
  if (positionEntry_ < 0 && entries < limit) {
    assignment.Assign(entries, kPositionRegister, kArbSemanticPosition, kArbSymbolVector4);
    positionEntry_ = static_cast<std::int32_t>(entries++);
  }
  // The transform reads the position: without an input for it the program
  // cannot run.
  if (positionEntry_ < 0 && NeedsPositionTransform()) return outOfInputs();

  if (settings_.switches.fogRequest && fogEntry_ < 0) {
    std::optional<std::int32_t> reg = fixed ? std::optional<std::int32_t>(kFixedFogcoord) : assignment.LowestFree();
    if (reg && *reg < static_cast<std::int32_t>(kArbInputEntries) && !assignment.Used(*reg) &&
        assignment.Assign(entries, *reg, kArbSemanticFogcoord, kArbSymbolScalar)) {
      addedFogEntry_ = static_cast<std::int32_t>(entries);
      if (alsoConventional) assignment.Queue(kArbSemanticAddedFog, kArbSymbolScalar, *reg);
    }
  }
  assignment.AppendTo(symbols);
  return true;
}

void ArbProgram::SetSamplerTypes(ArbSamplerDescription& result) const {
  struct SamplerRow {
    std::uint8_t target;
    std::int32_t type;
    bool shadow;
  };
  // Targets 5 and 11 (multisample) are never parsed; the back end knows them.
  static constexpr SamplerRow kRows[] = {
      {kTarget1D, 0, false}, {kTarget2D, 1, false},      {kTarget3D, 3, false},       {5, 9, false},
      {kTargetCube, 4, false}, {kTargetRect, 2, false},  {11, 10, false},             {kTargetShadow1D, 0, true},
      {kTargetShadow2D, 1, true}, {kTargetShadowRect, 2, true},
  };
  for (std::size_t u = 0; u < kArbTextureUnits; ++u) {
    result.types[u] = 0;
    const std::uint32_t bit = 1u << u;
    result.usedMask &= ~bit;
    result.shadowMask &= ~bit;
    for (const SamplerRow& row : kRows) {
      if (row.target != textureTargets_[u]) continue;
      result.types[u] = row.type;
      result.usedMask |= bit;
      if (row.shadow) result.shadowMask |= bit;
    }
  }
  for (std::size_t b = 0; b < kArbBufferUnits; ++b)
    if (bufferKinds_[b] == 0 || bufferKinds_[b] == kArbBufferTarget) result.bufferWords[b] = 0;
}

namespace {
// Row offset of each matrix variant inside its 16-row state block.
constexpr std::uint32_t kVariantRowOffsets[] = {0, 12, 4, 8};
}  // namespace

std::uint32_t ArbTextureTargetSize(std::uint32_t variant) {
  return variant < std::size(kVariantRowOffsets) ? kVariantRowOffsets[variant] : 0;
}

std::uint32_t ArbTextureTargetKind(std::uint32_t variant) {
  return variant < std::size(kVariantRowOffsets) ? variant : 0;
}

}  // namespace orv::arb
