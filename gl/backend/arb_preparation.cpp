// The ARB program path of the vertex and fragment stage objects.
#include <cstring>

#include "gl/backend/stage_preparation.h"

namespace orv::backend {

namespace {

// Hardware-information words the ARB counters go to.
enum ArbInfoWord : uint32_t {
  // These values index hwInfo.words directly, so changing one moves its counter to another word of
  // the record.
  kInfoInstructions = 37, kInfoAluRecords = 39, kInfoTextureRecords = 41, kInfoTextureRecords2 = 42,
  kInfoIndirections = 43, kInfoIndirections2 = 44, kInfoTemporaries = 45, kInfoParameters = 47,
  kInfoAttributes = 49, kInfoAddressRegisters = 51, kInfoAddressRegisters2 = 52, kInfoFlagByte = 54,
};

}  // namespace

// Appends to literals and keeps what is already there, one declaration for each binding that is
// not skipped.
void LayOutArbParameters(std::span<const ArbParameterBinding> parameters, StateLayoutFn stateLayout,
                         std::vector<LiteralDeclaration>& literals) {
  for (const ArbParameterBinding& p : parameters) {
    LiteralDeclaration d;
    if (p.kind >= 0 && p.kind < kArbStateKindLimit) {
      const StateBlockLayout block = stateLayout(p.kind);
      d.kind = LiteralDeclaration::kStateBound;
      // With base 10, stride 4, index 2 and subIndex 1 the register is 10 + 8 + 1 = 19.
      d.index = block.base + block.stride * p.index + p.subIndex;
    } else if (p.kind == kArbParameterKind) {
      d.kind = LiteralDeclaration::kSupplied;
      d.index = p.index;
    } else if ((p.kind == kArbLiteralKindA || p.kind == kArbLiteralKindB) && p.value) {
      d.kind = LiteralDeclaration::kProgramLiteral;
      d.index = p.index;
      // The value is copied into the declaration, so p.value must point at no fewer than sizeof
      // d.value bytes.
      std::memcpy(d.value.data(), p.value, sizeof d.value);
    } else {
      // Negative and unlisted kinds end here, and so does a literal kind whose value pointer is
      // null.
      continue;
    }
    // Slot 0 is a real register; only a negative slot falls back to the index, which is p.index
    // even for state bindings.
    d.location = p.slot >= 0 ? p.slot : p.index;
    literals.push_back(d);
  }
}

// Returns 0 or the status of the first step that fails. The order matters: the symbol step shares
// its slot map and scratch with the slot step, and the program information is built over the IL
// appended here.
int32_t BeiProgramStage::PrepareFromArbProgram(ArbProgram& program) {
  const bool vertex = stage_ == BackendStage::kVertex;
  // The interface layout: symbols and slots from the program, the fixed
  // ARB resource layout.
  StageResourceMap map;
  // Shared by AppendSymbols and FillSlots, so it must live across both calls and not be cleared
  // between them.
  std::vector<int32_t> scratch(ArbProgram::kSlotEntries, 0);
  std::vector<int32_t> noSlots;
  // Only the vertex stage keeps the slot map, in attributeMap; a fragment program works on a local
  // one that is dropped on return.
  std::vector<int32_t>& slotMap = vertex ? attributeMap : noSlots;
  if (vertex) slotMap.reserve(ArbProgram::kSlotEntries);
  if (!vertex) map.SetFragmentOnlyDefaults();
  // A failed step leaves its line in the log and compiles nothing.
  auto failed = [&](const ArbStepStatus& step) {
    if (!step.message.empty()) {
      result_->log.Append(step.message.c_str());
      result_->log.Append("\n");
    }
    return step.status;
  };
  const ArbStepStatus symbolsDone = program.AppendSymbols(slotMap, scratch, symbols, vertex ? &vertexLimits : nullptr);
  if (!symbolsDone.Ok()) return failed(symbolsDone);
  // Despite its name this call serves the vertex stage too; in both stages the defaults are set
  // before FillSlots works on the map.
  if (vertex) map.SetFragmentOnlyDefaults();
  const ArbStepStatus slotsDone = program.FillSlots(slotMap, scratch, map);
  if (!slotsDone.Ok()) return failed(slotsDone);
  const std::span<const uint32_t> tokens = program.Tokens();
  il_.insert(il_.end(), tokens.begin(), tokens.end());

  // The program information over the program's IL, with its recorded inputs
  // and free constants.
  info_ = std::make_unique<ILProgramInfo>(std::span<const uint32_t>(il_), 0, map, 0);
  const std::array<int32_t, 3> inputs = program.InputNumbers();
  info_->positionInput = inputs[0];
  if (inputs[1] >= 0) {
    info_->fogCoordInput = inputs[1];
    info_->fogCoordInputFixed = 1;
  }
  // The override comes last so that it wins over inputs[1], and it leaves the fixed flag alone:
  // inputs 3 and 5 end as input 5 with the flag set to 1.
  if (inputs[2] >= 0) info_->fogCoordInput = inputs[2];
  for (int which = 0; which < 2; ++which) {
    const std::array<uint8_t, 32> bits = program.FreeConstants(which);
    ILProgramInfo::RegisterSet& set = which == 0 ? info_->freeConstants : info_->freeSecondConstants;
    // One bit per register, lowest bit first: register 10 is bit 2 of byte 1. The 32 bytes cover
    // exactly the 256 registers.
    for (uint32_t r = 0; r < 256; ++r) set[r] = (bits[r / 8] >> (r % 8)) & 1u;
  }

  LayOutArbParameters(program.Parameters(), &FixedStateLayout, literals);
  program.SetSamplerTypes(samplerTables);
  // A nonzero patcher status is returned before the hardware words are filled.
  if (const int32_t patched = RunPatcher()) return patched;
  FillArbHwShaderInfo(program);
  return AddFlagSlots();
}

// Counters that do not apply to a stage are written as 0 instead of being left at their earlier
// values; the flag byte word is written for vertex programs only.
void BeiProgramStage::FillArbHwShaderInfo(const ArbProgram& p) {
  uint32_t* w = hwInfo.words;
  auto word = [&](ArbWord n) { return static_cast<uint32_t>(p.Word(n)); };
  if (stage_ == BackendStage::kVertex) {
    w[kInfoInstructions] = word(ArbWord::kInstructionCount);
    w[kInfoAluRecords] = word(ArbWord::kAluRecords);
    w[kInfoTextureRecords] = w[kInfoTextureRecords2] = word(ArbWord::kTextureRecords);
    w[kInfoIndirections] = w[kInfoIndirections2] = 0;
    w[kInfoAddressRegisters] = w[kInfoAddressRegisters2] = word(ArbWord::kAddressRegisters);
    w[kInfoFlagByte] = p.FlagByte();
  } else {
    // The fragment stage puts the instruction count in both words and does not read kAluRecords.
    w[kInfoInstructions] = w[kInfoAluRecords] = word(ArbWord::kInstructionCount);
    w[kInfoTextureRecords] = 0;
    w[kInfoIndirections] = w[kInfoIndirections2] = word(ArbWord::kTextureIndirections);
    w[kInfoAddressRegisters] = w[kInfoAddressRegisters2] = 0;
  }
  w[kInfoTemporaries] = word(ArbWord::kTemporaryCount);
  w[kInfoParameters] = word(ArbWord::kParameterCount);
  w[kInfoAttributes] = word(ArbWord::kAttributeCount);
}

// Turns a failure into the ARB message and status. Codes 7 and 8 are kept, kStatusHwCompileFailed
// leaves status and log as they are, and other codes become 1 with the stage's general message.
void BeiProgramStage::ReportArbFailure() {
  // The compiler's own answer tells an instruction-count refusal.
  const int32_t code = hwCompileStatus_ == 7 || hwCompileStatus_ == 8 ? hwCompileStatus_ : result_->status;
  const char* text = nullptr;
  if (code == 7) {
    text = kArbTooManyAlu;
  } else if (code == 8) {
    text = kArbTooManyFetches;
  } else if (code != kStatusHwCompileFailed) {
    text = stage_ == BackendStage::kVertex ? kArbVertexFailure : kArbFragmentFailure;
  }
  if (text) {
    result_->status = code == 7 || code == 8 ? code : 1;
    // The message replaces whatever the log held, including lines from earlier steps.
    result_->log.Free();
    result_->log.Append(text);
  }
}

// Stages other than vertex and fragment return 0 with nothing changed. On failure the returned
// status also stands in status_ and result_->status, and log_ repeats the result's log.
int32_t BeiProgramStage::CompileArbProgram(ArbProgram& program, BeiHelper& helper) {
  if (stage_ != BackendStage::kVertex && stage_ != BackendStage::kFragment) return 0;
  const bool vertex = stage_ == BackendStage::kVertex;
  result_->resultKind = vertex ? 0 : 1;
  // Copies the log as it stands, so status_ and result_->log must be final before this is called.
  auto fail = [&] {
    log_.Free();
    log_.Append(result_->log.CStr());
    return status_;
  };
  status_ = PrepareFromArbProgram(program);
  if (status_ != 0) {
    result_->status = status_;
    // A fragment program hides the step's own message behind the internal-error text and releases
    // its arrays; a vertex program keeps the message. The status is the step's own in both cases.
    if (!vertex) {
      result_->log.Free();
      result_->log.Append(kArbInternalError);
      program.ReleaseOwnedArrays();
    }
    return fail();
  }
  if (CompileToHardware(helper) != 0) {
    status_ = kStatusHwCompileFailed;
    ReportUnsupported();
    ReportArbFailure();
    // ReportArbFailure may have rewritten the result's status, so it is read back for the caller.
    status_ = result_->status;
    return fail();
  }
  CollectHardwareResults();
  status_ = StoreContainer();
  if (status_ != 0) {
    // A container failure goes through the same mapping, which looks at hwCompileStatus_ before
    // the result's status.
    ReportArbFailure();
    status_ = result_->status;
    return fail();
  }
  return 0;
}

}  // namespace orv::backend
