#include "sc/driver/compile_driver.h"

#include <algorithm>
#include <memory>
#include <new>

#include "sc/core/arena.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/hw_chip.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/target/machine_assembler.h"
#include "sc/driver/cfg_build.h"
#include "sc/driver/cfg_passes.h"
#include "sc/driver/driver_steps.h"
#include "sc/ilreader/il_reader.h"

namespace orv::sc {

namespace {

constexpr uint32_t kOptionReleaseAllowed = 60;
constexpr uint32_t kCfgUseListsFlag = 0x40;
constexpr uint32_t kCfgRequiredMarked = 0x10000;
constexpr uint32_t kCfgConstDefsBound = 0x4000;

// Stage bit of the program header -> shader type of the output record; the
// first match wins.
struct StageBitRow {
  uint32_t bit;
  uint32_t shaderType;
};
constexpr StageBitRow kShaderTypes[] = {{1u << 2, 1}, {1u << 1, 0}, {1u << 4, 2},
                                        {1u << 6, 3}, {1u << 7, 5}, {1u << 8, 4}};


// The client's tuning record (every input slot holds the same request).
const SCTuningRecord* ClientTuning(const Compiler* c) {
  const SCCompileInput* input = c->handle ? c->handle->GetInputRecord(0) : nullptr;
  return input ? input->tuning : nullptr;
}

// After a VLIW shader is assembled the retry policy measures it (event 0):
// against the tuning record's register budget when the client gives one,
// else the stage's.
class RetryCheck final : public AfterAssemblyCheck {
 public:
  bool AsksAnotherAttempt(Compiler* c, CFG* cfg) override {
    AttemptMeasurements& m = c->stats.measurements;
    m = AttemptMeasurements{};
    m.m1 = cfg->HighestUsedRegister(0) + 1;
    const StageRecord* stage = HwLimits::CurrentStageRecord(c);
    const SCTuningRecord* tuning = ClientTuning(c);
    // The client's budget is any word: the difference is taken wide and kept in range.
    const int64_t budget = tuning ? tuning->registerBudget : stage ? stage->registerBudget : 0;
    m.m2 = static_cast<int32_t>(std::clamp<int64_t>(budget - cfg->regs.extraRegisters, INT32_MIN, INT32_MAX));
    c->stats.ratioSwitch = tuning && tuning->ratioSwitch ? 1 : 0;
    m.m4 = c->chip->GetScratchLimit();
    m.m10 = cfg->CountInstructionNodes();
    m.m12 = c->chip->GetWavefrontSize(c);
    c->stats.OnEvent(kEventShaderAssembled);
    return c->stats.retry != 0;
  }
};

// Gives the reader back however the shader ends.
struct ReaderScope {
  ILReader* reader = nullptr;
  Arena* arena = nullptr;
  ~ReaderScope() { Drop(); }
  void Drop() {
    if (!reader) return;
    reader->~ILReader();
    ArenaFreeLast(arena, reader);
    reader = nullptr;
  }
};

// Code fields the client passed in are its own already: the compile starts
// from empty ones.
void ForgetCode(SCCompileOutput* out) {
  if (!out) return;
  out->code = out->copyShaderCode = nullptr;
  out->codeBytes = out->copyShaderCodeBytes = 0;
}

void ReleaseCode(SCCompileOutput* out, Compiler* c) {
  if (!out) return;
  c->ClientRelease(out->code);
  c->ClientRelease(out->copyShaderCode);
  ForgetCode(out);
}

// The SC program lives in arena 1, which every shader's end empties.
void ForgetScalarProgram(Compiler* c) {
  c->scCfg = nullptr;
  c->scTargetInfo = nullptr;
  c->scShaderInfo = nullptr;
  for (SCShaderInfo*& info : c->scStageInfo) info = nullptr;
  c->scParameterExportCount = 0;
}

}  // namespace

uint32_t ShaderTypeForStageBits(uint32_t stageBits) {
  for (const StageBitRow& row : kShaderTypes)
    if (stageBits & row.bit) return row.shaderType;
  return 0;
}

DriverRun::DriverRun(Compiler* compiler, const CompileCall& call, const DriverConfig& config)
    : c(compiler), call(call), config(config) {}

void DriverRun::Step(const char* name) {
  if (config.observer) config.observer(config.observerUser, name, c->cfg);
}

void DriverRun::Run(CfgPass pass, const char* name) {
  if (!pass) return;
  pass(c->cfg);
  Step(name);
}

void DriverRun::ReleaseArenaBlocks(int k) {
  if (c->arenas[k]) ArenaReleaseAll(c->arenas[k]);
}

void DriverRun::CompileShader(int32_t i, const uint32_t* tokens, uint32_t tokenCount) {
  const DriverPasses& p = config.passes;
  c->ResetShaderState();
  c->stats.cfgRetryCount = 0;
  CFG* cfg = ArenaMake<CFG>(c->arenas[1], c);
  c->cfg = cfg;

  ReaderScope scope;
  scope.arena = c->arenas[1];
  scope.reader = new (ArenaAlloc(c->arenas[1], sizeof(ILReader))) ILReader(tokens, tokenCount, c);
  if (c->stats.count == 0) {
    c->stats.InitAttempt();
    c->chip->ResetOutputCounter();
  }
  c->chip->BeginShader(c);

  CfgBuildFromIl(*scope.reader, *this);
  scope.Drop();
  ReleaseArenaBlocks(2);

  if (c->IsOption(Option::EarlyTempLiveness)) Run(p.solveBlockBitSets, "SolveBlockBitSets");
  Run(p.blockValueNumbering, "BlockValueNumbering");
  ReleaseArenaBlocks(2);

  if (c->chip->SupportsScalarBackEnd()) {
    CompileScalarShader(i);
    return;
  }

  if (c->IsOption(Option::ScalarizeChannels)) {
    if (p.scalarizeChannels) {
      p.scalarizeChannels(cfg, c->IsOption(Option::SplitIntoScalar), c->IsOption(Option::ScalarizeW));
      Step("ScalarizeChannels");
    }
    Run(p.removeUnusedChannels, "RemoveUnusedChannels");
  }
  if (c->IsOption(Option::ForwardInterpolants)) {
    ForwardInterpolants(cfg);
    Step("ForwardInterpolants");
  }
  cfg->flags[0] |= kCfgUseListsFlag;
  if (c->IsOption(Option::RemoveUnusedInstructions) && p.removeUnusedInstructions) {
    p.removeUnusedInstructions(cfg, false);
    Step("RemoveUnusedInstructions");
  }
  Run(p.bindLiteralConstants, "BindLiteralConstants");
  if (cfg->stage == 0 || cfg->stage == 2 || cfg->stage == 4 || cfg->stage == 5)
    Run(p.markRequiredInstructions, "MarkRequiredInstructions");
  cfg->flags[0] |= kCfgRequiredMarked;
  TraceAlphaSources(cfg);
  Step("TraceAlphaSources");
  if (c->IsOption(Option::SimplifyIfs)) Run(p.simplifyIfs, "SimplifyIfs");
  if (c->IsOption(Option::OptimizeCfg)) Run(p.optimizeCfg, "OptimizeCFG");
  else cfg->flags[0] &= ~kCfgUseListsFlag;
  Run(p.foldConstantIfs, "FoldConstantIfs");
  Run(p.mergeBlocks, "MergeBlocks");
  if (cfg->stage == 2) Run(p.optimizeGeometryEmits, "OptimizeGeometryEmits");
  // Nesting is final once the CFG passes have run (later steps add blocks
  // only at their neighbour's level): a program the assembly would refuse
  // fails here, before scheduling and allocation.
  FailWhenNestedTooDeep(cfg);
  CreateAllocationInstructions(cfg);
  Step("CreateAllocationInstructions");
  ReleaseArenaBlocks(2);
  if (c->IsOption(Option::PackChannels)) Run(p.packChannels, "PackChannels");
  Run(p.reorderInstructions, "ReorderInstructions");
  PlaceSyncBarrier(cfg);
  Step("PlaceSyncBarrier");
  ReleaseArenaBlocks(2);
  Run(p.orderBlocks, "OrderBlocks");
  ReleaseArenaBlocks(2);
  Run(p.scheduleInstructions, "ScheduleInstructions");
  ReleaseArenaBlocks(2);
  Run(p.insertPhiCopies, "InsertPhiCopies");

  // The steps that make the program. The allocator tries the copies of
  // the deepest loops first.
  ComputeBlockDepths(cfg);
  c->chip->AssignRegisters(cfg, c);
  Step("AssignRegisters");
  ReleaseArenaBlocks(2);
  Run(p.bindConstDefs, "BindConstDefs");
  cfg->flags[0] |= kCfgConstDefsBound;
  Run(p.markPairedInstructions, "MarkPairedInstructions");
  c->chip->RunKivoPassB(cfg);
  Step("RunKivoPass90");
  RetryCheck check;
  const bool inRange = i >= 0 && i < 20;
  int32_t scratchResult = 0;
  AssembleProgram(cfg, inRange ? &c->perShaderResults1[i] : &scratchResult, i, &check);
  Step("AssembleProgram");
  ReleaseArenaBlocks(2);
  // Each shader of the program fills the request's record of its own stage.
  c->chip->WriteStageOutputRecord(HwLimits::RequestOutputRecord(c), inRange ? c->perShaderResults2[i] : 0, c);
  Step("WriteStageOutputRecord");

  cfg->~CFG();
  c->cfg = nullptr;
  ArenaFreeLast(c->arenas[1], cfg);
}

void DriverRun::AfterILPasses() {
  const DriverPasses& p = config.passes;
  CFG* cfg = c->cfg;
  if (c->IsOption(Option::ScalarizeChannels)) {
    if (p.scalarizeChannels) {
      p.scalarizeChannels(cfg, false, false);
      Step("ScalarizeChannels");
    }
    Run(p.removeUnusedChannels, "RemoveUnusedChannels");
  }
  if (c->IsOption(Option::RemoveUnusedInstructions) && p.removeUnusedInstructions) {
    p.removeUnusedInstructions(cfg, false);
    Step("RemoveUnusedInstructions");
  }
  if (c->IsOption(Option::ConvertIfs)) Run(p.convertIfs, "ConvertIfs");
  cfg->flags[0] &= ~kCfgUseListsFlag;
  if (c->IsOption(Option::SimplifyIfs)) Run(p.simplifyIfs, "SimplifyIfs");
  if (cfg->stage == 0 || cfg->stage == 2 || cfg->stage == 4 || cfg->stage == 5)
    Run(p.markRequiredInstructions, "MarkRequiredInstructions");
  cfg->flags[0] |= kCfgRequiredMarked;
  if (c->IsOption(Option::OptimizeGeometryEmits)) Run(p.optimizeGeometryEmits, "OptimizeGeometryEmits");
  CreateAllocationInstructions(cfg);
  Step("CreateAllocationInstructions");
  ReleaseArenaBlocks(2);

  // The SC program gets an arena of its own; the IR's stays aside until
  // the translation is done.
  c->savedArena = c->arenas[1];
  c->arenas[1] = nullptr;
  c->EnsureArena(1);
  TranslateProgram(cfg);
  Step("TranslateProgram");
  if (config.scalar.observer) config.scalar.observer(config.scalar.observerUser, "IRTranslator", c->scCfg);
  cfg->~CFG();
  c->cfg = nullptr;
  ReleaseSavedArena();
  ReleaseArenaBlocks(2);
}

void DriverRun::ReleaseSavedArena() {
  if (!c->savedArena) return;
  ArenaReleaseAll(c->savedArena);
  c->ClientRelease(c->savedArena);
  c->savedArena = nullptr;
}

void DriverRun::CompileScalarShader(int32_t i) {
  // The stage's record is known by the IR's stage, which the hand-over drops.
  SCCompileOutput* out = HwLimits::RequestOutputRecord(c);
  AfterILPasses();
  // The encoder's failure leaves broken code: the stage record is not written.
  if (SCBackEndDriver(c, out, 1, config.scalar) != 0)
    c->Fail(kStatusInternal, static_cast<uint32_t>(SCBackEndStep::Encoder));
  const bool inRange = i >= 0 && i < 20;
  c->chip->WriteStageOutputRecord(out, inRange ? c->perShaderResults2[i] : 0, c);
  Step("WriteStageOutputRecord");
  ForgetScalarProgram(c);
}

void DriverRun::CompileProgram(const ShaderProgramDescriptor& header) {
  const uint8_t releaseAllowed = c->options.BitmapOption(kOptionReleaseAllowed) ? 1 : 0;
  for (Arena* arena : c->arenas)
    if (arena) arena->releaseAllowed = releaseAllowed;
  c->BuildOpcodeTable();
  for (int32_t i = static_cast<int32_t>(header.programCount) - 1; i >= 0; --i) {
    const uint32_t* tokens = i == 0 ? header.program0
                             : i == 1 ? header.program1
                             : header.furtherPrograms ? header.furtherPrograms[i] : nullptr;
    // Only the first program comes with its token count; the descriptor
    // carries none for the others, which then read as empty.
    const uint32_t count = i == 0 ? call.programWords : 0;
    if (!tokens || count < 2) c->Fail(kStatusInternal, 0xffffffffu);
    c->currentShader = i;
    CompileShader(i, tokens, count);
    ReleaseArenaBlocks(1);
    ReleaseArenaBlocks(2);
  }
}

void DriverRun::AttemptBody(ShaderProgramDescriptor& header) {
  c->ResetState();
  c->options.InitOptions(call.optionWords);
  // The reader gets the program's length: nothing, or a lone word, is no program.
  if (!call.program || call.programWords < 2) c->Fail(kStatusInternal, 0xffffffffu);
  header = MakeProgramDescriptor(call.program, call.programWords, c);
  c->outputRecord = call.output;
  if (call.output) {
    call.output->shaderType = ShaderTypeForStageBits(header.stageBit);
    call.output->target = call.handle ? call.handle->target : 0;
  }
  CompileProgram(header);
}

int32_t DriverRun::Attempt() {
  ShaderProgramDescriptor header{};
  int32_t status;
  // Host allocations (the reader's tables) fail like the client's, anything
  // else thrown is an internal failure: the attempt still ends here and
  // gives everything back.
  try {
    status = c->RunArmed([&] { AttemptBody(header); });
  } catch (const std::bad_alloc&) {
    status = kStatusOutOfMemory;
  } catch (...) {
    status = kStatusInternal;
  }
  ReleaseProgramDescriptor(header);
  ReleaseUnclaimedCode(status != 0);
  if (c->cfg) {
    c->cfg->~CFG();
    c->cfg = nullptr;
  }
  // A failure during the hand-over leaves the IR's arena aside.
  ReleaseSavedArena();
  ForgetScalarProgram(c);
  for (int k = 0; k < 2; ++k) c->perShaderResults1[k] = c->perShaderResults2[k] = 0;
  c->Cleanup(false);
  return status;
}

void DriverRun::ReleaseUnclaimedCode(bool failed) {
  // The assembler's records live in the arenas the attempt is about to give back.
  if (HwChip* holder = c->holder) {
    HwLimits* models[] = {holder->vertexModel, holder->pixelModel, holder->geometryModel, holder->computeModel};
    for (HwLimits* model : models)
      if (model) model->ReleaseUnclaimedCode(c);
  }
  if (c->chip) c->chip->ReleaseUnclaimedCode(c);
  if (!failed || !c->request) return;
  // A compile that fails leaves no code behind, even of the stages it finished.
  for (SCCompileOutput* out : c->request->outputs) ReleaseCode(out, c);
  ReleaseCode(call.output, c);
}

int32_t RunCompileEntry(Compiler* c, const CompileCall& call, const DriverConfig& config) {
  c->handle = call.handle;
  if (c->RunArmed([&] { c->stats.Init(c); }) != 0) {
    c->stats.Release();
    c->status = kStatusOutOfMemory;
    return kStatusOutOfMemory;
  }
  // The request as the chip models read it. The client's SC records carry
  // no stage records and no code-buffer callback the request's form takes
  // (a code buffer fails with 2); the stage's descriptor is what its target
  // description names, and stays absent without one.
  CompileRequest request{};
  for (uint32_t k = 0; k < 4; ++k) request.outputs[k] = call.handle ? call.handle->GetOutputRecord(k) : call.output;
  for (SCCompileOutput* out : request.outputs) ForgetCode(out);
  ForgetCode(call.output);
  // Without a stage record the register budget would be 0 and every
  // allocation would fail: the stage gets the chip's whole register file,
  // and no float or boolean internal constants.
  StageRecord stage{};
  stage.registerBudget = c->chip ? c->chip->GetMaxGprs(c) : 0;
  // The 32 integer (loop) constants the client sets none of are the
  // compiler's own: loops take their loop constant from them.
  uint32_t clientInts = 0;
  for (uint32_t slot = 0; call.handle && slot < 5; ++slot)
    if (const SCCompileInput* input = call.handle->GetInputRecord(slot))
      for (uint32_t count : input->int4Counts) clientInts = std::max(clientInts, count);
  stage.intConstMask[0] = clientInts >= 32 ? 0u : ~0u << clientInts;
  const SCCompileInput* input = call.handle ? call.handle->GetInputRecord(0) : nullptr;
  std::unique_ptr<StageDescriptor> descriptor;
  if (input && input->targetDescription) {
    descriptor = std::make_unique<StageDescriptor>();
    // The scalar/vector chips lay their description out otherwise.
    if (c->chip && c->chip->SupportsScalarBackEnd())
      ReadScalarTargetDescription(input->targetDescription, input->targetDescriptionWords, *descriptor);
    else
      ReadTargetDescription(input->targetDescription, input->targetDescriptionWords, *descriptor);
    stage.descriptor = descriptor.get();
  }
  request.current = request.vertexSide = request.pixelSide = &stage;
  const CompileRequest* previousRequest = c->request;
  c->request = &request;
  DriverRun run(c, call, config);
  int32_t status;
  for (;;) {
    status = run.Attempt();
    ++run.attempts;
    if (!c->stats.retry) break;
    c->stats.retry = 0;
  }
  c->request = previousRequest;
  c->stats.Release();
  c->status = status;
  return status;
}

}  // namespace orv::sc
