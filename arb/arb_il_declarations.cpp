// The IL frame of a program: header, declarations, the copies into the
// indexed temporary array, the instructions (arb_il_translate), the tails
// and "end"; and the comment text on the declarations.
#include <bitset>
#include <cstring>

#include "arb/arb_bindings.h"
#include "arb/arb_il_translate.h"
#include "arb/arb_il_words.h"
#include "arb/arb_uav_declarations.h"

namespace orv::arb {
namespace {

using il::IlOperandToken;

// dclpt of each parsed target code; a code without a row gets no declaration.
struct TextureRow {
  // Parsed target code of a unit, matched for equality against textureTargets_.
  std::uint8_t target;
  ArbIlTextureType type;
  ArbIlCoordinateMode mode;
};
// Shadow targets get the same type and mode as their plain counterparts, and the rectangle targets
// differ from the 2D ones in the coordinate mode alone. The order of rows does not matter as long
// as no target appears twice, because the search stops at the first match.
constexpr TextureRow kTextureRows[] = {
    {0, kIlTextureUnknown, kIlCoordNormalized},          {kTarget1D, kIlTexture1D, kIlCoordNormalized},
    {kTargetShadow1D, kIlTexture1D, kIlCoordNormalized}, {kTarget2D, kIlTexture2D, kIlCoordNormalized},
    {kTargetShadow2D, kIlTexture2D, kIlCoordNormalized}, {kTarget3D, kIlTexture3D, kIlCoordNormalized},
    {5, kIlTexture2DMsaa, kIlCoordNormalized},           {kTargetCube, kIlTextureCube, kIlCoordNormalized},
    {kTargetRect, kIlTexture2D, kIlCoordUnnormalized},   {kTargetShadowRect, kIlTexture2D, kIlCoordUnnormalized},
    {11, kIlTexture2DMsaa, kIlCoordUnnormalized},
};

// The vertex output register of a result, with its usage and comment.
struct OutputRow {
  // Both ends are inclusive.
  std::uint32_t firstResult, lastResult;  // result indices it covers
  std::uint32_t reg;                      // o register of the first result; one per result when `each`
  // When set, result firstResult + n goes to register reg + n. Otherwise the whole range shares
  // reg, the way the first four clip results share o23.
  bool each;
  ArbIlUsage usage;
  const char* comment;  // null: the texture coordinates' own form
};
// The position row must stay first: DescribeDeclarations takes the comment of the transformed
// position from row 0. The ranges must not overlap, since OutputRowOf returns the first row that
// covers a result.
constexpr OutputRow kOutputRows[] = {
    {kResultPosition, kResultPosition, 0, false, kIlUsagePosition, "o0 ----> result.position\n"},
    {kResultPointSize, kResultPointSize, 1, false, kIlUsagePointSize, "o1 ----> result.pointsize\n"},
    {kResultColorFrontPrimary, kResultColorFrontPrimary, 2, false, kIlUsageGeneric, "o2 ----> result.color.primary\n"},
    {kResultColorFrontSecondary, kResultColorFrontSecondary, 3, false, kIlUsageGeneric,
     "o3 ----> result.color.secondary\n"},
    {kResultColorBackPrimary, kResultColorBackPrimary, 4, false, kIlUsageGeneric,
     "o4 ----> result.color.back.primary\n"},
    {kResultColorBackSecondary, kResultColorBackSecondary, 5, false, kIlUsageGeneric,
     "o5 ----> result.color.back.secondary\n"},
    {kResultFogcoord, kResultFogcoord, 6, false, kIlUsageGeneric, "o6 ----> result.fogcoord\n"},
    {kResultTexcoord0, kResultTexcoord0 + 15, 7, true, kIlUsageGeneric, nullptr},
    {kResultClip0, kResultClip0 + 3, 23, false, kIlUsageGeneric, "o23 ----> result.clip[0..3]\n"},
    {kResultClip0 + 4, kResultClip0 + 7, 24, false, kIlUsageGeneric, "o24 ----> result.clip[4..7]\n"},
};
// One more than the highest register in kOutputRows, o24. It sizes the bitsets that are tested by
// register number, so a new row with a higher register has to raise it; bitset::test throws past
// the end.
constexpr std::uint32_t kOutputRegisters = 25;
// Must equal the register of the texture coordinate row above, because the slot index of a
// coordinate is found by subtracting this base from its register.
constexpr std::uint32_t kTexcoordRegisterBase = 7;  // o7.. / v7.. carry texture coordinates

// Null means the binding is not a result or has no output register; the declaration and comment
// loops skip it, while CloseMain treats it as an error.
const OutputRow* OutputRowOf(const ArbBinding& b) {
  if (b.code != kCodeResult) return nullptr;
  for (const OutputRow& row : kOutputRows)
    if (b.assigned >= row.firstResult && b.assigned <= row.lastResult) return &row;
  return nullptr;
}
// For example, the result kResultTexcoord0 + 3 gives 7 + 3 = o10, while kResultClip0 + 5 gives o24
// whatever its place in the range.
std::uint32_t OutputRegister(const OutputRow& row, const ArbBinding& b) {
  return row.each ? row.reg + (b.assigned - row.firstResult) : row.reg;
}

// Fragment inputs at fixed registers.
constexpr std::uint32_t kPrimaryColorInput = 2, kSecondaryColorInput = 3, kFogInput = 6, kStuffedInput = 14,
                        kFacingInput = 31;
constexpr std::uint32_t kWindowImport = kIlImportAll | kIlImportCenter | kIlImportBias;
constexpr std::uint32_t kCoordinateImport = kWindowImport | kIlImportInvert;

// Sizes of the indexed temporary array's parts.
constexpr std::uint32_t kStackEntries = 32;
// Sixteen entries match the sixteen texture coordinate results of the vertex table, and the
// sixteen inputs copied in either stage.
constexpr std::uint32_t kRelativeEntries = 16;

std::uint32_t FloatBits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

}  // namespace

// Clears the token stream, so it has to run before any declaration; whatever was appended earlier
// is lost.
void ArbProgram::EmitHeader() {
  tokens_.Clear();
  AppendToken(kIlStreamStart);
  AppendToken(ArbIlVersionToken(stage_ == ArbStage::kVertex ? kIlVertexShader : kIlPixelShader));
}

// The range test comes first so that the shift and the array index below are only reached with a
// valid unit. A unit the program does not use adds no token.
void ArbProgram::EmitTextureDeclaration(std::uint32_t unit) {
  if (unit >= kArbTextureUnits || !(textureUnitMask_ >> unit & 1)) return;
  for (const TextureRow& row : kTextureRows) {
    if (row.target != textureTargets_[unit]) continue;
    AppendToken(ArbIlToken(kIlDclpt, unit) | row.type << kIlTextureTypeShift | row.mode << kIlCoordinateModeShift);
    return;
  }
}

// Buffer unit b is declared as resource kArbTextureUnits / 2 + b, so unit 0 takes the first number
// of the upper half of the texture unit range.
void ArbProgram::EmitBufferDeclarations() {
  constexpr std::uint32_t kBufferResourceBase = kArbTextureUnits / 2;
  for (std::uint32_t b = 0; b < kArbBufferUnits; ++b) {
    if (!(bufferUnitMask_ >> b & 1)) continue;
    AppendToken(ArbIlToken(kIlOpDclResource, kBufferResourceBase + b) | kIlResourceBuffer << kIlTextureTypeShift);
    AppendToken(kIlBufferFormat);
  }
}

void ArbProgram::EmitConstantDeclarations() {
  for (const ArbBinding& p : parameters_) {
    // Only literals and loop constants outside an indexed array become IL literals. The register
    // number is p.assigned, while the value is looked up by p.index; the two need not be equal.
    if ((p.code != kCodeLiteral && p.code != kCodeLoopConstant) || p.inIndexedArray) continue;
    // The table entry always exists; a missing one reads as zeros.
    const ArbVector4 value = p.index < constants_.size() ? constants_[p.index] : ArbVector4{};
    AppendToken(kIlOpArbDclLiteral);
    AppendToken(IlOperandToken(kIlTypeLiteral, p.assigned));
    for (const float f : value) AppendToken(FloatBits(f));
  }
  // The constant buffer is sized by the whole parameter list, including the entries just declared
  // as literals. An empty list declares no buffer.
  if (!settings_.switches.constantRegisters && !parameters_.empty()) {
    AppendToken(kIlOpDclCb);
    AppendToken(ArbIlIndexed(kIlTypeConstBuffer));
    AppendToken(static_cast<std::uint32_t>(parameters_.size()));
  }
}

// Starts again from the allocated count, so a second call does not add the counters twice. With 10
// allocated temporaries an extended program gets loopCounterBase_ 10, and its counters follow the
// program's own temporaries without overlapping them.
void ArbProgram::ReserveLoopCounters() {
  temporaries_ = allocatedTemporaries_;
  loopDepth_ = 0;
  if (!extended_) return;
  loopCounterBase_ = temporaries_;
  temporaries_ += kArbLoopCounters;
}

// The constant false result lets a caller record the error and leave in one statement.
bool ArbProgram::FailEmit(std::string_view message) {
  SetError(message, -1);
  return false;
}

// closeMain emits the tail of the main program and is handed to the translator as well. inMain_
// tells whether that has already happened: if it is still set after translation, the tail is
// emitted here, after the last instruction.
bool ArbProgram::EmitBody(const std::function<bool(ArbProgram&, bool)>& closeMain) {
  inMain_ = true;
  // With no instruction there is nothing to translate.
  ArbBodyResult body;
  // An empty program keeps the default result, which has to count as ok for the tail to be
  // reached.
  if (InstructionCount() != 0) body = EmitArbInstructions(*this, closeMain);
  if (!body.ok) return FailEmit(body.error);
  // Main still open: it ends with the instructions.
  if (inMain_ && !closeMain(*this, body.wroteResult)) return FailEmit("internal error");
  return true;
}

// ---------------------------------------------------------------- vertex

void ArbVertexProgram::EmitOutputDeclarations(ArbTexcoordSlots& texcoords) {
  // Several results can share a register, which must be declared once. Writing clip 0 and clip 2
  // reaches o23 twice, and the second is skipped.
  std::bitset<kOutputRegisters> declared;
  for (const ArbBinding& b : results_) {
    const OutputRow* row = OutputRowOf(b);
    if (!row) continue;
    const std::uint32_t reg = OutputRegister(*row, b);
    if (declared.test(reg)) continue;
    declared.set(reg);
    AppendToken(ArbIlToken(kIlOpDclOutput, row->usage));
    AppendToken(IlOperandToken(kIlTypeOutput, reg));
    if (b.assigned == kResultPointSize) pointSizeWritten_ = true;
    // Tells the caller which register carries each coordinate: texcoord 2 lives in o9, so slot 9 -
    // 7 = 2 receives 9. Slots of unwritten coordinates are left as they came in.
    if (row->each) texcoords.registers[reg - kTexcoordRegisterBase] = static_cast<std::int32_t>(reg);
  }
  if (NeedsPositionTransform()) {
    AppendToken(ArbIlToken(kIlOpDclOutput, kIlUsagePosition));
    AppendToken(IlOperandToken(kIlTypeOutput, 0));
  }
}

// The moves into the indexed array and the stack pointer setup are instructions, so they come
// after the declarations and ahead of the translated body.
bool ArbVertexProgram::EmitDeclarations(const ArbInputTables& inputs, ArbTexcoordSlots& texcoords) {
  EmitHeader();
  // A program out of input registers would read inputs it never declared.
  if (backendError_ != 0) return FailEmit("internal error");
  // The sign of positionEntry_ is tested first because it then serves as an index. The transform
  // needs a position input that really has a register.
  if (NeedsPositionTransform() && (positionEntry_ < 0 || inputs.registers[positionEntry_] < 0))
    return FailEmit("internal error");
  for (std::uint32_t unit = 0; unit < kArbTextureUnits; ++unit) EmitTextureDeclaration(unit);
  EmitBufferDeclarations();
  EmitConstantDeclarations();

  // The bound leaves out the last table entry. An entry with a negative register is not in use and
  // gets no declaration.
  for (std::size_t i = 0; i + 1 < kArbInputEntries; ++i) {
    // The added fog coordinate is an input of the back end's own.
    if (inputs.registers[i] < 0 || static_cast<std::int32_t>(i) == addedFogEntry_) continue;
    const std::uint32_t index = static_cast<std::uint32_t>(inputs.indices[i]);
    AppendToken(ArbIlToken(kIlOpDclv, index & 0x3fff));
    AppendToken(IlOperandToken(kIlTypeInput, index & 0xffff));
  }
  EmitOutputDeclarations(texcoords);
  ReserveLoopCounters();

  // The parts are packed in the order stack, results, attributes, and an absent part takes no
  // room. With all three the bases are 0, 32 and 48 and the size is 64; without the stack they are
  // 0, 0 and 16 and the size is 32.
  std::uint32_t arraySize = 0;
  stackBase_ = 0;
  if (usage_ & kUsagePushPop) arraySize += kStackEntries;
  texcoordResultBase_ = arraySize;
  if (usage_ & kUsageVertexOutput) arraySize += kRelativeEntries;
  attributeBase_ = arraySize;
  if (usage_ & kUsageVertexAttribute) arraySize += kRelativeEntries;
  if (arraySize != 0) {
    AppendToken(kIlOpDclIndexedTempArray);
    AppendToken(ArbIlIndexed(kIlTypeIndexedTemp));
    AppendToken(arraySize);
  }
  // An input read through a run-time index cannot be named by a fixed register, so v0 to v15 are
  // copied to the array first. The indexed operand takes two tokens, the register and then the
  // entry.
  if (usage_ & kUsageVertexAttribute) {
    for (std::uint32_t k = 0; k < kRelativeEntries; ++k) {
      AppendToken(kIlMov);
      AppendToken(ArbIlIndexed(kIlTypeIndexedTemp));
      AppendToken(attributeBase_ + k);
      AppendToken(IlOperandToken(kIlTypeInput, k));
    }
  }
  // Sets the stack pointer to zero before the body runs. Both internal operands must already have
  // been assigned, otherwise the move would name no register.
  if (usage_ & kUsagePushPop) {
    const ArbInternalOperandSlot& pointer = internals_[kInternalStackPointer];
    const ArbInternalOperandSlot& zero = internals_[kInternalZero];
    if (pointer.kind == kInternalKindNone || zero.kind == kInternalKindNone) return FailEmit("internal error");
    AppendToken(kIlMov);
    AppendToken(IlOperandToken(pointer.kind, pointer.number));
    AppendToken(IlOperandToken(zero.kind, zero.number));
  }
  return true;
}

// Runs when main ends, because the results written to the indexed array reach the real outputs
// only through the moves below.
bool ArbVertexProgram::CloseMain() {
  if (NeedsPositionTransform()) {
    const ArbBodyResult transform = EmitArbPositionTransform(*this);
    if (!transform.ok) return FailEmit(transform.error);
  }
  if (usage_ & kUsageVertexOutput) {
    // Array entry k belongs to the result that texcoordResults_[k] names, not to coordinate k.
    // With base 32, entry 2 naming texcoord 5 moves array element 34 to o12.
    for (std::uint32_t k = 0; k < texcoordResults_.size(); ++k) {
      const std::uint32_t entry = texcoordResults_[k];
      if (entry >= results_.size()) return FailEmit("internal error");
      const OutputRow* row = OutputRowOf(results_[entry]);
      if (!row) return FailEmit("internal error");
      AppendToken(kIlMov);
      AppendToken(IlOperandToken(kIlTypeOutput, OutputRegister(*row, results_[entry])));
      AppendToken(ArbIlIndexed(kIlTypeIndexedTemp));
      AppendToken(texcoordResultBase_ + k);
    }
  }
  return true;
}

bool ArbVertexProgram::EmitIL(const ArbInputTables& inputs, ArbTexcoordSlots& texcoords) {
  if (!EmitDeclarations(inputs, texcoords)) return false;
  // The flag about written results is ignored, since the vertex tail is needed either way.
  if (!EmitBody([this](ArbProgram&, bool) { return CloseMain(); })) return false;
  AppendToken(kIlOpArbEnd);
  return true;
}

// Replaces the text passed in. It walks the results with the same row lookup and duplicate test as
// EmitOutputDeclarations, so a change to one must be made in the other.
void ArbVertexProgram::DescribeDeclarations(std::string& text) const {
  text = "                              --- comment for dcl_output---\n\n";
  std::bitset<kOutputRegisters> described;
  for (const ArbBinding& b : results_) {
    const OutputRow* row = OutputRowOf(b);
    if (!row) continue;
    const std::uint32_t reg = OutputRegister(*row, b);
    if (described.test(reg)) continue;
    described.set(reg);
    if (row->comment) {
      text += row->comment;
    } else {
      const std::uint32_t k = reg - kTexcoordRegisterBase;
      text += "o" + std::to_string(reg) + " ----> result.texcoord[" + std::to_string(k) + "]\n";
    }
  }
  if (NeedsPositionTransform()) text += kOutputRows[0].comment;
  text += "\n";
}

// ---------------------------------------------------------------- fragment

void ArbFragmentProgram::EmitInputDeclarations() {
  const ArbIlInterpolation colorMode =
      settings_.chipGeneration0 || settings_.switches.flatColour ? kIlInterpConstant : kIlInterpLinear;
  const std::uint32_t colorControl = ArbIlInputControl(colorMode, kIlUsageGeneric);
  const auto input = [&](std::uint32_t control, std::uint32_t reg) {
    AppendToken(ArbIlToken(kIlOpDclInput, control));
    AppendToken(IlOperandToken(kIlTypePixelInput, reg));
  };
  // Imported values are declared at register 0 of their own register type, unlike the numbered
  // inputs above.
  const auto import = [&](std::uint32_t control, ArbIlRegisterType reg) {
    AppendToken(ArbIlToken(kIlOpDclpi, control));
    AppendToken(IlOperandToken(reg, 0));
  };
  input(colorControl, kPrimaryColorInput);
  if (secondaryColorRead_) input(colorControl, kSecondaryColorInput);
  std::uint32_t genericControl = ArbIlInputControl(kIlInterpNone, kIlUsageGeneric);
  // Must be settled before the fog and stuffed inputs are declared, because it switches their
  // interpolation from none to constant.
  if (facingRead_ || settings_.switches.frontFace) {
    input(ArbIlInputControl(kIlInterpConstant, kIlUsageFrontFace), kFacingInput);
    genericControl = ArbIlInputControl(kIlInterpConstant, kIlUsageGeneric);
  }
  if (fogcoordRead_) input(genericControl, kFogInput);
  if (pointcoordRead_) import(kCoordinateImport, kIlTypeSpriteCoord);
  if (positionRead_) {
    // The vertical flip is requested unless the program chose the upper left origin, and the two
    // options combine freely.
    std::uint32_t control = kWindowImport;
    if (!Option(ArbOption::kOriginUpperLeft)) control |= kIlImportInvert;
    if (Option(ArbOption::kPixelCenterInteger)) control |= kIlImportCentered;
    import(control, kIlTypeWinCoord);
  }
  if (stuffedcoordRead_) input(genericControl, kStuffedInput);
  if (primcoordRead_) import(kCoordinateImport, kIlTypePrimCoord);
}

// Relative reads may touch any coordinate, so that usage declares them all. Otherwise the mask
// decides: 0x5 declares coordinates 0 and 2, which are v7 and v9.
bool ArbFragmentProgram::TexcoordDeclared(std::uint32_t k) const {
  return k < kArbTexcoordInputs && ((usage_ & kUsageFragmentAttribute) || (texcoordMask_ >> k & 1));
}

bool ArbFragmentProgram::EmitDeclarations(const ArbInputTables&, ArbTexcoordSlots& texcoords) {
  EmitHeader();
  EmitInputDeclarations();
  for (std::uint32_t k = 0; k < kArbTextureUnits; ++k) {
    EmitTextureDeclaration(k);
    if (!TexcoordDeclared(k)) continue;
    texcoords.registers[k] = static_cast<std::int32_t>(kTexcoordRegisterBase + k);
    AppendToken(ArbIlToken(kIlOpDclInput, ArbIlInputControl(kIlInterpNone, kIlUsageGeneric)));
    AppendToken(IlOperandToken(kIlTypePixelInput, kTexcoordRegisterBase + k));
  }
  EmitBufferDeclarations();
  EmitArbUavDeclarations(*this);
  EmitConstantDeclarations();
  ReserveLoopCounters();
  // This stage puts nothing else in the array, so coordinate k sits at element k with no base
  // added. The copies read v7 to v22.
  if (usage_ & kUsageFragmentAttribute) {
    AppendToken(kIlOpDclIndexedTempArray);
    AppendToken(ArbIlIndexed(kIlTypeIndexedTemp));
    AppendToken(kRelativeEntries);
    for (std::uint32_t k = 0; k < kRelativeEntries; ++k) {
      AppendToken(kIlMov);
      AppendToken(ArbIlIndexed(kIlTypeIndexedTemp));
      AppendToken(k);
      AppendToken(IlOperandToken(kIlTypePixelInput, kTexcoordRegisterBase + k));
    }
  }
  return true;
}

bool ArbFragmentProgram::EmitIL(const ArbInputTables& inputs, ArbTexcoordSlots& texcoords) {
  if (!EmitDeclarations(inputs, texcoords)) return false;
  // A subroutine's write counts too: the default colour must not overwrite it.
  bool writesResult = false;
  // The end record and writes with an empty mask do not count as writing a result.
  for (const ArbProgramInstruction& r : instructions_)
    writesResult |=
        r.opcode != kArbEndOpcode && r.dst.binding.kind == ArbBindingKind::kOutput && r.dst.writeMask != 0;
  // The scan above replaces the translator's own flag, and CloseMain runs only when no record
  // writes an output.
  if (!EmitBody([this, writesResult](ArbProgram&, bool) { return writesResult || CloseMain(); }))
    return false;
  AppendToken(kIlOpArbEnd);
  return true;
}

bool ArbFragmentProgram::CloseMain() {
  // Black: oC0 from r0 with every selector 0.0.
  constexpr std::uint32_t kWrite = 1, kSelectZero = 4;
  std::uint32_t dstModifier = 0, srcModifier = 0;
  il::IlMakeDstModifier(&dstModifier, kWrite, kWrite, kWrite, kWrite, 0);
  il::IlMakeSrcModifier(&srcModifier, kSelectZero, kSelectZero, kSelectZero, kSelectZero, 0, 0, 0, 0, 0, 0, 0);
  AppendToken(kIlMov);
  // The modifier flag announces the extra word that follows the operand; flag and word have to be
  // emitted together or the rest of the stream is misread.
  AppendToken(IlOperandToken(kIlTypeColorOut, 0) | il::kIlModifierFollows);
  AppendToken(dstModifier);
  AppendToken(IlOperandToken(kIlTypeTemp, 0) | il::kIlModifierFollows);
  AppendToken(srcModifier);
  return true;
}

void ArbFragmentProgram::DescribeDeclarations(std::string& text) const {
  text = "                              --- comment for dcl_input---\n\n";
  // Listed without a condition because EmitInputDeclarations declares v2 for every fragment
  // program.
  text += "v2 ----> fragment.color.primary\n";
  if (secondaryColorRead_) text += "v3 ----> fragment.color.secondary\n";
  if (fogcoordRead_) text += "v6 ----> fragment.fogcoord\n";
  if (stuffedcoordRead_) text += "v14 ----> fragment.texcoord[7]\n";
  for (std::uint32_t k = 0; k < kArbTexcoordInputs; ++k)
    if (TexcoordDeclared(k))
      text += "v" + std::to_string(kTexcoordRegisterBase + k) + " ----> fragment.texcoord[" + std::to_string(k) + "]\n";
  text += "\n";
}

}  // namespace orv::arb
