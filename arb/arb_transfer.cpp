// The transfer: the parsed records, the binding tables and the usage of a
// numbered program into its program object.
#include <new>

#include "arb/arb_bindings.h"
#include "arb/arb_compiler.h"
#include "arb/arb_opcodes.h"

namespace orv::arb {
namespace {

// Reported when a matrix row added for the position transform finds the parameter table already at
// its limit.
constexpr std::string_view kTooManyParameters = "too many program parameters";

// How an opcode marks the unit named by one of its operands.
enum class UnitMask : std::uint8_t { kTexture, kBuffer };
// One row says which source operand carries a unit number and which of the program's two masks
// records it. The operand is a position in the record's src array, so 1 is the second source.
struct UnitRow {
  std::uint16_t opcode;
  std::uint8_t operand;
  UnitMask mask;
};
// kOpTxd has its unit in operand 3, the others in operand 1. An opcode that takes a unit but has
// no row here leaves that unit out of both masks.
constexpr UnitRow kUnitRows[] = {
    {kOpBuf, 1, UnitMask::kBuffer},  {kOpTex, 1, UnitMask::kTexture}, {kOpTxb, 1, UnitMask::kTexture},
    {kOpTxl, 1, UnitMask::kTexture}, {kOpTxp, 1, UnitMask::kTexture}, {kOpVstex, 1, UnitMask::kTexture},
    {kOpTxd, 3, UnitMask::kTexture},
};

// What reading a fragment attribute marks in the program.
enum class FragmentRead : std::uint8_t {
  kNone, kSecondaryColor, kFogcoord, kPosition, kTexcoord, kStuffedcoord, kPointcoord, kPrimcoord, kFacing,
};
// Colour is the one code that also depends on the index: index 1 is the secondary colour, while
// index 0 gives kNone because no flag is kept for it.
FragmentRead FragmentReadOf(const ArbBinding& b) {
  switch (b.code) {
    case kCodeFragmentColor: return b.index == 1 ? FragmentRead::kSecondaryColor : FragmentRead::kNone;
    case kCodeFragmentFogcoord: return FragmentRead::kFogcoord;
    case kCodeFragmentPosition: return FragmentRead::kPosition;
    case kCodeFragmentTexcoord: return FragmentRead::kTexcoord;
    case kCodeFragmentStuffedcoord: return FragmentRead::kStuffedcoord;
    case kCodeFragmentPointcoord: return FragmentRead::kPointcoord;
    case kCodeFragmentPrimcoord: return FragmentRead::kPrimcoord;
    case kCodeFragmentFacing: return FragmentRead::kFacing;
    default: return FragmentRead::kNone;
  }
}

// The record names a single address component, the program wants four: 2 becomes {2, 2, 2, 2}.
ArbSwizzle Replicated(std::uint8_t component) { return {component, component, component, component}; }

// The program outlives the parser: its bindings keep no pointer into the
// variable table (the records carry the address register's kind and number).
ArbBinding Detached(ArbBinding b) {
  b.address = nullptr;
  return b;
}
std::vector<ArbBinding> Detached(const std::vector<ArbBinding>& table) {
  std::vector<ArbBinding> out;
  out.reserve(table.size());
  for (const ArbBinding& b : table) out.push_back(Detached(b));
  return out;
}

// Fills the destination of a fresh instruction. Mask, condition and offset are copied even without
// a variable; the binding and the address fields need one.
void ConvertDestination(const ArbDstOperand& from, ArbProgramDestination& to) {
  to.writeMask = from.writeMask;
  to.condition = from.condition;
  to.offset = static_cast<std::int32_t>(from.index);
  if (!from.variable) return;
  to.binding = Detached(from.variable->Binding(from.index));
  to.variableRelative = from.variable->relativelyAddressed;
  if (from.relative.Active()) {
    const ArbBinding& address = from.relative.address->Binding();
    to.relative = true;
    to.addressKind = address.kind;
    to.addressNumber = address.assigned;
    to.relativeComponents = Replicated(from.relative.component);
    // Replaces the element index stored above: with an address register the offset is relative to
    // the register, not an element number.
    to.offset = from.relative.offset;
  }
}

// Three ways out: a bare number, an operand indexed through an address register, and a direct one.
// Only the last two set hasVariable, which the fragment-read scan in TransferToProgram tests
// before it looks at the binding.
void ConvertOperand(const ArbSrcOperand& from, ArbProgramOperand& to) {
  if (!from.variable) {
    to.index = static_cast<std::int32_t>(from.index);
    return;
  }
  to.hasVariable = true;
  to.swizzle = from.swizzle;
  to.negate = from.negate;
  to.absolute = from.absolute;
  if (from.relative.Active()) {
    const ArbBinding& address = from.relative.address->Binding();
    // Element 0 stands for the array here, since the element is known only at run time; `[A0.x +
    // 3]` gives this binding with index 3.
    to.binding = Detached(from.variable->Binding(0));
    to.index = from.relative.offset;
    to.relative = true;
    to.addressKind = address.kind;
    to.addressNumber = address.assigned;
    to.relativeComponents = Replicated(from.relative.component);
    // This is the number assigned to the constant's binding, not the constant's value.
    if (from.offsetConstant) to.offsetLiteral = static_cast<std::int32_t>(from.offsetConstant->Binding().assigned);
    return;
  }
  const ArbBinding& binding = from.variable->Binding(from.index);
  to.binding = Detached(binding);
  to.index = static_cast<std::int32_t>(from.index);
  // Tests the variable's own binding, because the copy in to.binding has already lost its address.
  // to.relative is not set on this path; the flag travels inside the copied binding.
  if (binding.relative && binding.address) {
    // An attribute bound as `[A0.x + k]`: the binding names the address.
    const ArbBinding& address = binding.address->Binding();
    to.addressKind = address.kind;
    to.addressNumber = address.assigned;
    to.relativeComponents = Replicated(kSelX);
  }
}

}  // namespace

// Order matters: the matrix rows go into the parameter table first, then the tables are copied,
// then the records are converted, and last the totals for the stage are set. A false return means
// the scanner already holds the error and the program is incomplete.
bool TransferToProgram(ArbCompiler& compiler) {
  ArbParser& parser = compiler.parser_;
  ArbScanner& scanner = parser.Scanner();
  const ArbParseState& state = parser.State();
  const ArbOptionFlags& options = scanner.Options();
  ArbProgram& program = *compiler.program_;
  ArbVertexProgram* vertex = compiler.MutableVertex();
  // Exactly one of the two pointers is set, and the rest of the function uses them as the stage
  // test.
  ArbFragmentProgram* fragment =
      vertex ? nullptr : static_cast<ArbFragmentProgram*>(compiler.program_.get());
  ArbResourceTables& tables = compiler.tables_;

  if (vertex) {
    vertex->positionInvariant_ = options.Has(ArbOption::kPositionInvariant);
    // Must come before the tables are copied below: program.parameters_ is a copy, so a row added
    // later would not reach it.
    if (vertex->NeedsPositionTransform()) {
      const std::uint32_t limit = compiler.ParameterLimit();
      for (std::uint32_t row = 0; row < vertex->mvpRows_.size(); ++row) {
        ArbBinding& b = vertex->mvpRows_[row];
        // The reset gives index, sub-index and relative flag their defaults. FindBinding compares
        // these with the code, so a row the program has already bound itself is found and shares
        // its slot instead of taking a second one.
        b = ArbBinding{};
        b.kind = ArbBindingKind::kParam;
        b.code = static_cast<ArbBindingCode>(kCodeMatrixMvp + row);
        const std::int32_t slot = AddBinding(scanner, tables.parameters, limit, kTooManyParameters, b);
        if (slot < 0) return false;
        // The slot is in use whether AddBinding found it or appended it, so its bit is cleared in
        // both cases. The -1 of a failure has been handled above and never reaches the cast.
        program.freeParameters_.reset(static_cast<std::size_t>(slot));
      }
    }
  }

  const std::vector<ArbInstruction>& records = parser.Instructions().Records();
  try {
    // One more than the records, for the end instruction. A program without records therefore
    // still has one instruction, and back() below is valid.
    program.instructions_.assign(records.size() + 1, ArbProgramInstruction{});
    program.drawBuffers_.assign(records.size(), 0);
    program.attributes_ = Detached(tables.attributes);
    program.parameters_ = Detached(tables.parameters);
    program.constants_ = parser.Constants().Entries();
    program.texcoordResults_ = tables.texcoordResults;
    if (vertex) vertex->results_ = Detached(tables.results);
  } catch (const std::bad_alloc&) {
    // A half-built program must not reach the back end.
    scanner.FailOutOfMemory();
    return false;
  }
  program.aluRecords_ = state.aluRecords;
  program.textureRecords_ = state.textureRecords;
  program.allocatedTemporaries_ = program.temporaries_ = tables.temporaries;
  program.extended_ = options.extended;
  program.compatibilityHeader_ = scanner.ForeignHeader();
  program.usage_ = state.usage;
  program.options_ = options.set;
  if (vertex) vertex->addressRegisters_ = state.addressRegisters;

  // With an indexed fragment attribute anywhere in the program the coordinate read is known only
  // at run time, so texcoordMask_ gets no bits from this loop, not even for direct reads.
  const bool relativeTexcoords = (state.usage & kUsageFragmentAttribute) != 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ArbInstruction& from = records[i];
    ArbProgramInstruction& to = program.instructions_[i];
    to.opcode = from.opcode;
    ConvertDestination(from.dst, to.dst);
    for (std::size_t k = 0; k < kArbSourceOperands; ++k) ConvertOperand(from.src[k], to.src[k]);
    to.suffixFlags = from.suffixFlags;
    to.condition = from.condition;
    to.labelStart = from.labelStart;
    to.labelLength = from.labelLength;
    to.labelNumber = from.labelNumber;
    to.nesting = from.depth;
    to.accessor = from.accessor;

    for (const UnitRow& row : kUnitRows) {
      if (row.opcode != from.opcode) continue;
      // The unit is taken from the record's index; texture[3], for instance, sets bit 3 of the
      // texture mask, which is the value 8.
      const std::uint32_t unit = from.src[row.operand].index;
      // The texture check refused units past the tables.
      if (row.mask == UnitMask::kBuffer && unit < kArbBufferUnits) program.bufferUnitMask_ |= 1u << unit;
      if (row.mask == UnitMask::kTexture && unit < kArbTextureUnits) program.textureUnitMask_ |= 1u << unit;
    }
    if (!fragment) continue;

    // Scans the converted operands, so ConvertOperand must have run for this record. Reads only
    // ever set flags, so repeated reads do no harm.
    for (const ArbProgramOperand& operand : to.src) {
      if (!operand.hasVariable || operand.binding.kind != ArbBindingKind::kAttrib) continue;
      switch (FragmentReadOf(operand.binding)) {
        case FragmentRead::kNone: break;
        case FragmentRead::kSecondaryColor: fragment->secondaryColorRead_ = true; break;
        case FragmentRead::kFogcoord: fragment->fogcoordRead_ = true; break;
        case FragmentRead::kPosition: fragment->positionRead_ = true; break;
        case FragmentRead::kTexcoord:
          if (!relativeTexcoords && operand.binding.index < kArbTexcoordInputs)
            program.texcoordMask_ |= 1u << operand.binding.index;
          break;
        case FragmentRead::kStuffedcoord: fragment->stuffedcoordRead_ = true; break;
        case FragmentRead::kPointcoord: fragment->pointcoordRead_ = true; break;
        case FragmentRead::kPrimcoord: fragment->primcoordRead_ = true; break;
        case FragmentRead::kFacing: fragment->facingRead_ = true; break;
      }
    }
    const ArbBinding& dst = to.dst.binding;
    // The binding is filled only when the record has a destination variable, hence the first test.
    // For an output, `assigned` is compared as the result index and `index` is the draw buffer: a
    // write to result.color[7] stores 7 at this record's place. Other records keep the 0 they were
    // given above, the same value as a write to buffer 0.
    if (from.dst.variable && dst.kind == ArbBindingKind::kOutput) {
      if (dst.assigned == kResultFragmentDepth) fragment->depthWritten_ = true;
      if (dst.assigned == kResultFragmentStencil) fragment->stencilWritten_ = true;
      if (dst.assigned == kResultFragmentColor) program.drawBuffers_[i] = static_cast<std::uint8_t>(dst.index);
    }
  }
  program.instructions_.back().opcode = kArbEndOpcode;

  if (vertex) {
    // A position-invariant program without instructions does not count as empty.
    vertex->empty_ = !vertex->positionInvariant_ && records.empty();
  } else {
    fragment->killUsed_ = state.killUsed;
    fragment->drawBuffersOption_ = options.Has(ArbOption::kArbDrawBuffers) || options.Has(ArbOption::kWexDrawBuffers);
    // Fog needs the coordinate even if no instruction reads it. If several fog options are set,
    // the last one in kArbOptions order decides the mode.
    for (const ArbOptionInfo& info : kArbOptions) {
      if (info.effect != ArbOptionEffect::kFogMode || !options.Has(info.option)) continue;
      fragment->fogcoordRead_ = true;
      fragment->fogMode_ = info.fogMode;
    }
    fragment->textureIndirections_ = state.textureIndirections;
  }
  return true;
}

}  // namespace orv::arb
