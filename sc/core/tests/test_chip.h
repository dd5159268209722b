// A configurable chip model, holder and compiler parts for the compiler-core
// tests, plus a client whose allocations are tracked and can fail on demand.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/hw_chip.h"

namespace orv::sc::testing {

struct ChipConfig {
  bool scalarBackEnd = false;
  bool softIl = false;
  bool featureR = false;  // scratch loads through the fetch unit
  bool featureO = false;  // INFOG input declarations need interpolation too
  uint32_t flagWord = 0;
  float trigScale = 1.0f;
  // The chip's own resource encoding: base + i, none while negative.
  int32_t chipResourceBase = 0;
  bool distinctPixelModel = false;
  // Capability word 0 for every opcode below capRows.
  uint32_t capWord0 = 0;
  uint32_t capRows = 602;
  // Compute thread ids: the physical register of the thread index (-1: none),
  // the swizzle of the value in it, the wave size, and whether the hardware
  // gives the ids per dimension.
  int32_t threadIndexRegister = -1;
  uint32_t threadIndexSwizzle = 0x03020100;
  // The thread-group id's register (IR kind 87); -1: the thread index's.
  int32_t groupIdRegister = -1;
  int32_t wavefrontSize = 0;
  bool directThreadIds = false;
  int32_t driverCbId = -1;
  int32_t objectCbId = -1;  // the buffer `this` reads
  bool outputSlots = false;  // memory-export kinds get their own exports
  bool exportShader = false;  // vertex and domain shaders write the export ring
  // The scalar back end's view of the chip (none when null) and the streams
  // a geometry shader uses (bit i: stream i).
  ScalarBackEndChip* scalarChip = nullptr;
  uint32_t usedStreams = 0;
  int32_t streamCounters = 0;  // output streams the chip counts apart (1: one for all)
  bool literalCbRequested = false;
  int32_t literalCbId = -1;
  int32_t intConstCbId = -1;
  int32_t constBufferIdLimit = 0;
  // The chip's own expansion scripts by id; none when null.
  std::span<const int32_t> (*chipScript)(uint32_t id) = nullptr;
  // Answers the chip's literal requests; none when null.
  IRInst* (*literal)(CFG*, const uint32_t* values, uint32_t swizzle) = nullptr;
  int32_t resourceCount = 0;
  int32_t secondResourceCount = 0;
  bool floatLiterals = false;  // float constants can be inline literals
  bool mulInt24 = false;
  int32_t scratchLimit = 0;
  bool ieeeMulAdd = false;  // IEEE multiplies may fuse into multiply-adds
  // Export packing: recorded and "INTEX" packed; channel-wise duplicates;
  // "INC0"/"INC1" packed too.
  bool packsExports = false;
  bool dropsDuplicateExportChannels = false;
  bool packsInterpolatorExports = false;
  // The peephole pass's step per instruction (slot 79); none: nothing.
  void (*peepholeAfterFold)(IRInst*, CFG*) = nullptr;
  // Driver constants of the sampling queries: buffer and dword of the first,
  // buffer of the second (-1: the chip places none).
  int32_t driverConst1 = -1;
  int32_t driverDword1 = -1;
  int32_t driverConst2 = -1;
  int32_t driverConst3 = -1;
  // Sampler, resource and width of the driver's trigonometry table.
  int32_t driverConst5 = -1;
  int32_t driverConst6 = -1;
  int32_t driverConst7 = -1;
  int32_t constantD = 2;  // register-offset shift of per-vertex fetches
  int32_t constantH = 0;  // compare-and-store's pair channel
  bool roundsArrayIndex = false;
  // Makes the chip's machine assembler in the compiler's arena; none when null.
  MachineAssembler* (*makeAssembler)(Compiler*) = nullptr;
  // Condition builders and input declarations of the IL translation; the
  // base model's failures when null.
  IRInst* (*floatCondition)(int32_t relation, const uint32_t* operands, Block*, Compiler*) = nullptr;
  IRInst* (*intCondition)(int32_t relation, int32_t reg, int32_t ilType, int32_t literal, uint32_t swizzle,
                          Block*, Compiler*) = nullptr;
  void (*declareInput)(CFG*, const uint32_t* declaration, Compiler*) = nullptr;
  int32_t extraRegs = 0;
  int32_t sharedTempCount = 0;
  bool featureC = false;
  bool featureA = false;
  bool foldsIntoSources = false;  // answer of CanFoldIntoSource
  // Tessellation: the descriptor flag and the driver words 13-26 (word,
  // channel pairs), by default the base model's answers.
  bool descriptorFlag = false;
  int32_t tessWords[14] = {0, 0, 0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  // The constant registration of a value-numbering set-up; none when null.
  void (*constantValues)(Compiler*) = nullptr;
  void (*inlineConstants)(Compiler*) = nullptr;
};

class TestChip : public HwLimits {
 public:
  TestChip(Compiler* c, const ChipConfig& cfg) : HwLimits(c), config(cfg) {
    ResetCapabilities();
    flagWord = cfg.flagWord;
    minOutputShift = -1;
    maxOutputShift = 2;
    for (uint32_t r = 0; r < 602; ++r) rows[r] = OpcodeCapRow{{cfg.capWord0, 0, 0, r % 2 ? r : 0xffffffffu, r}};
    resourceCount = cfg.resourceCount;
    secondResourceCount = cfg.secondResourceCount;
  }

  ChipConfig config;
  OpcodeCapRow rows[602];
  // Resource reports in call order: "s<sampler>:<resource>", "r<resource>",
  // "c<channel>:<resource>".
  std::vector<std::string> resourceReports;
  int streamOutInits = 0;

  // Appending to a string of its own keeps GCC's overlap warning quiet.
  static std::string Report(char tag, uint32_t a) {
    std::string s(1, tag);
    s += std::to_string(a);
    return s;
  }
  static std::string Report(char tag, uint32_t a, uint32_t b) {
    std::string s = Report(tag, a);
    s += ':';
    s += std::to_string(b);
    return s;
  }

  void ReportSamplerUse(uint32_t sampler, uint32_t resource, Compiler* c) override {
    resourceReports.push_back(Report('s', sampler, resource));
    HwLimits::ReportSamplerUse(sampler, resource, c);
  }
  void ReportResourceUse(uint32_t resource, Compiler* c) override {
    resourceReports.push_back(Report('r', resource));
    HwLimits::ReportResourceUse(resource, c);
  }
  void ReportChannelUse(uint32_t channel, uint32_t resource, Compiler* c) override {
    resourceReports.push_back(Report('c', channel, resource));
    HwLimits::ReportChannelUse(channel, resource, c);
  }
  void InitStreamOutMasks(Compiler*) override { ++streamOutInits; }
  // The stage writes output streams (the stream-out tests set it).
  bool streamsOut = false;
  bool UsesOutputStreams(Compiler*) override { return streamsOut; }
  int32_t EncodeBrollaOperand(const IRInst*, int32_t i, Compiler*) override {
    return config.chipResourceBase < 0 ? -1 : config.chipResourceBase + i;
  }
  void MarkBrollaResource(int32_t n, Compiler*) override { resourceReports.push_back(Report('b', n)); }

  bool SupportsScalarBackEnd() override { return config.scalarBackEnd; }
  std::span<const int32_t> GetChipScript(uint32_t id) override {
    return config.chipScript ? config.chipScript(id) : std::span<const int32_t>{};
  }
  IRInst* EmitFloatCondition(int32_t relation, const uint32_t* operands, Block* b, Compiler* c) override {
    if (!config.floatCondition) return HwLimits::EmitFloatCondition(relation, operands, b, c);
    return config.floatCondition(relation, operands, b, c);
  }
  IRInst* EmitIntCondition(int32_t relation, int32_t reg, int32_t ilType, int32_t literal, uint32_t swizzle,
                           int32_t unused, Block* b, Compiler* c) override {
    if (!config.intCondition) return HwLimits::EmitIntCondition(relation, reg, ilType, literal, swizzle, unused, b, c);
    return config.intCondition(relation, reg, ilType, literal, swizzle, b, c);
  }
  void DeclareInput(CFG* cfg, const uint32_t* declaration, Compiler* c) override {
    if (!config.declareInput) return HwLimits::DeclareInput(cfg, declaration, c);
    config.declareInput(cfg, declaration, c);
  }
  int32_t GetExtraRegs(Compiler*) override { return config.extraRegs; }
  int32_t GetSharedTempCount(Compiler*) override { return config.sharedTempCount; }
  bool HasFeatureC() override { return config.featureC; }
  bool HasFeatureA() override { return config.featureA; }
  int32_t GetDriverConst1(int32_t* dword, Compiler*) override {
    *dword = config.driverDword1;
    return config.driverConst1;
  }
  int32_t GetDriverConst2(Compiler*) override { return config.driverConst2; }
  int32_t GetDriverConst3(Compiler*) override { return config.driverConst3; }
  int32_t GetDriverConst5(Compiler*) override { return config.driverConst5; }
  int32_t GetDriverConst6(Compiler*) override { return config.driverConst6; }
  int32_t GetDriverConst7(Compiler*) override { return config.driverConst7; }
  int32_t GetConstantD() override { return config.constantD; }
  int32_t GetConstantH() override { return config.constantH; }
  bool RoundsArrayIndex() override { return config.roundsArrayIndex; }
  bool HasFeatureO() override { return config.featureO; }
  bool IsSoftIlB() override { return config.softIl; }
  bool HasFeatureR() override { return config.featureR; }
  bool UseHwDenormHandling() override { return true; }
  int32_t GetChannelPattern(uint32_t* swizzle, int32_t kind, Compiler*) override {
    constexpr int32_t kGroupIdKind = 87;
    if (kind == kGroupIdKind && config.groupIdRegister >= 0) return config.groupIdRegister;
    if (config.threadIndexRegister >= 0) *swizzle = config.threadIndexSwizzle;
    return config.threadIndexRegister;
  }
  int32_t GetWavefrontSize(Compiler*) override { return config.wavefrontSize; }
  bool HasFeatureB() override { return config.directThreadIds; }
  int32_t GetDriverCbId(Compiler*) override { return config.driverCbId; }
  bool HasDescriptorFlag(Compiler*) override { return config.descriptorFlag; }
  int32_t GetDriverConst13(Compiler*) override { return config.tessWords[0]; }
  int32_t GetDriverConst14(Compiler*) override { return config.tessWords[1]; }
  int32_t GetDriverConst15(Compiler*) override { return config.tessWords[2]; }
  int32_t GetDriverConst16(Compiler*) override { return config.tessWords[3]; }
  int32_t GetDriverConst17(Compiler*) override { return config.tessWords[4]; }
  int32_t GetDriverConst18(Compiler*) override { return config.tessWords[5]; }
  int32_t GetDriverConst19(Compiler*) override { return config.tessWords[6]; }
  int32_t GetDriverConst20(Compiler*) override { return config.tessWords[7]; }
  int32_t GetDriverConst21(Compiler*) override { return config.tessWords[8]; }
  int32_t GetDriverConst22(Compiler*) override { return config.tessWords[9]; }
  int32_t GetDriverConst23(Compiler*) override { return config.tessWords[10]; }
  int32_t GetDriverConst24(Compiler*) override { return config.tessWords[11]; }
  int32_t GetDriverConst25(Compiler*) override { return config.tessWords[12]; }
  int32_t GetDriverConst26(Compiler*) override { return config.tessWords[13]; }
  int32_t GetDriverConst10(Compiler*) override { return config.objectCbId; }
  bool NeedsExportSlot(CFG*, Compiler*) override { return config.outputSlots; }
  ScalarBackEndChip* AsScalarBackEndChip() override { return config.scalarChip; }
  int32_t GetConstantG() override { return config.streamCounters; }
  bool IsStreamUsed(int32_t n) override { return n >= 0 && n < 32 && (config.usedStreams >> n & 1u); }
  bool IsVsExportShader(Compiler* c) override { return config.exportShader && c->cfg && c->cfg->stage == 0; }
  bool IsDsExportShader(Compiler* c) override { return config.exportShader && c->cfg && c->cfg->stage == 5; }
  void RequestLiteralCb() override { config.literalCbRequested = true; }
  bool IsLiteralCbRequested() override { return config.literalCbRequested; }
  int32_t GetLiteralCbId(Compiler*) override { return config.literalCbId; }
  int32_t GetIntConstCbId(Compiler*) override { return config.intConstCbId; }
  int32_t GetConstBufferIdLimit() override { return config.constBufferIdLimit; }
  float ToTrigArgument(float x) override { return x * config.trigScale; }
  int32_t GetOpcodeCount() override { return static_cast<int32_t>(config.capRows); }
  const OpcodeCapRow* GetStaticOpcodeCapTable(uint32_t* size) override {
    *size = sizeof rows;
    return rows;
  }

  void CreateSchedulingModels(Compiler*) override {}
  bool IsSoftIlOpcode(IRInst*) override { return false; }
  void EmitInputFetch(CFG*, Block*, const uint32_t*, int32_t*, int32_t*) override {}
  void EmitFetchSetup(CFG*, Block*, const uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  IRInst* (*makeLoad)(int32_t number, Compiler*) = nullptr; IRInst* MakeLoadInst(int32_t n, Compiler* c) override { return makeLoad ? makeLoad(n, c) : nullptr; }
  void BeginShader(Compiler*) override {}
  MachineAssembler* CreateMachineAssembler(Compiler* c) override {
    return config.makeAssembler ? config.makeAssembler(c) : nullptr;
  }
  bool QueryTrueA(Compiler*) override { return true; }
  bool CanSpillViaScratch(IRInst*) override { return false; }
  bool QueryTrueB() override { return true; }
  int32_t WriteStageOutputRecord(SCCompileOutput*, int32_t, Compiler*) override { return 0; }
  void SpareOperationD(uintptr_t, uintptr_t, uintptr_t) override {}
  void SpareOperationE(uintptr_t, uintptr_t) override {}
  bool QueryFalseB(uintptr_t, uintptr_t) override { return false; }
  bool EmitDefaultPosition(IRInst*, CFG*, Compiler*) override { return false; }
  bool MatchInlineConstant(LiteralFloat4*, int32_t*, uint32_t, int32_t) override { return config.floatLiterals; }
  bool HasMulInt24() override { return config.mulInt24; }
  int32_t GetScratchLimit() override { return config.scratchLimit; }
  bool AllowsOperandCombination(int32_t, bool) override { return config.ieeeMulAdd; }
  bool PacksExports() override { return config.packsExports; }
  bool DropsDuplicateExportChannels() override { return config.dropsDuplicateExportChannels; }
  bool PacksInterpolatorExports() override { return config.packsInterpolatorExports; }
  void PeepholeAfterFold(IRInst* inst, CFG* cfg) override {
    if (config.peepholeAfterFold) config.peepholeAfterFold(inst, cfg);
  }
  int32_t QueryZero(uintptr_t) override { return 0; }
  bool QueryTrueE(uint32_t) override { return true; }
  bool CanFoldIntoSource(IRInst*, int32_t, uint32_t, int32_t) override { return config.foldsIntoSources; }
  bool QueryTrueF(uintptr_t) override { return true; }
  bool QueryFalseI(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) override {
    return false;
  }
  int32_t GetBlockCost(Block*) override { return 0; }
  bool CanPropagateThrough(IRInst*, int32_t, IRInst*, int32_t, int32_t, Compiler*) override { return true; }
  void RegisterConstantValues(Compiler* c) override {
    if (config.constantValues) config.constantValues(c);
  }
  void RegisterInlineConstants(Compiler* c) override {
    if (config.inlineConstants) config.inlineConstants(c);
  }
  void OnInlineConstantRegistered(ConstantVN*, Compiler*) override {}
  void AssignRegisters(CFG*, Compiler*) override {}
  void GetRegisterPools(int32_t*, Compiler*) override {}
  // General registers of the register-allocation tests (0: none).
  int32_t numGprsOverride = 0;
  int32_t GetNumGprs(Compiler*) override { return numGprsOverride; }
  bool IsDefinedInSameGroup(int32_t, IRInst*) override { return false; }
  void ComputeLiveSets(Interference*, CFG*, bool, Compiler*) override {}
  void BuildInterferenceGraph(Interference*, CFG*, bool, Compiler*) override {}
  void CoalesceCopies(Interference*, CFG*, bool, ArenaVector*, ArenaVector*, Block* const*, int32_t,
                      Compiler*) override {}
  IRInst* FindReplicatedSource(CFG* cfg, const uint32_t* values, uint32_t swizzle) override {
    return config.literal ? config.literal(cfg, values, swizzle) : nullptr;
  }
  void RunCfgPassA(CFG*) override {}
  void RunCfgPassB(CFG*) override {}
  void PlaceLoads(CFG*) override {}
  bool NeedsMoveBeforeStore(uintptr_t, uintptr_t) override { return false; }
  bool IsRedundantMove(IRInst*, CFG*) override { return false; }
  void CopyIlOpcodeTable() override {}
};

class TestHolder final : public HwChip {
 public:
  int lastStage = -1;
  void SelectPixelStage() override { lastStage = 1; }
  void SelectVertexStage() override { lastStage = 0; }
  void SelectGeometryStage() override { lastStage = 2; }
};

class TestParts final : public CompilerParts {
 public:
  ChipConfig chip;
  bool provisional = true;
  bool holders = true;
  bool scTable = true;
  mutable int peepholeBuilds = 0;
  mutable int scReleases = 0;

  std::size_t ProvisionalLimitsSize() const override { return sizeof(TestChip); }
  HwLimits* BuildProvisionalLimits(void* block, Compiler* c) const override {
    if (!provisional) return nullptr;
    return new (block) TestChip(c, ChipConfig{});
  }
  HwChip* BuildChipHolder(Compiler* c, const ChipModelRow&) const override {
    if (!holders) return nullptr;
    auto* holder = new (c->ClientAlloc(sizeof(TestHolder))) TestHolder();
    c->holder = holder;  // owned by the compiler from here, even if a model fails below
    auto* model = new (c->ClientAlloc(sizeof(TestChip))) TestChip(c, chip);
    holder->vertexModel = holder->geometryModel = holder->computeModel = holder->pixelModel = model;
    model->InstallOpcodeCapTable(c);
    if (chip.distinctPixelModel) {
      auto* pixel = new (c->ClientAlloc(sizeof(TestChip))) TestChip(c, chip);
      holder->pixelModel = pixel;
    }
    return holder;
  }
  std::size_t ScOpcodeTableSize() const override { return 64; }
  bool BuildScOpcodeTable(void*, Compiler*) const override { return scTable; }
  void ReleaseScOpcodeTable(void*) const override { ++scReleases; }
  void BuildPeepholeTable(PeepholePatternTable*, Compiler*) const override { ++peepholeBuilds; }
};

// Client callbacks over malloc; every block is tracked and the k-th
// allocation can be refused.
class TrackingClient {
 public:
  TrackingClient() {
    record.userData = this;
    record.alloc = &Alloc;
    record.release = &Release;
    record.query = &Query;
    record.print = &Print;
    record.fileOpen = &Open;
    record.fileClose = &Close;
    record.fileWrite = &Write;
    record.fileRead = &Read;
    record.target = 7;
  }
  TrackingClient(const TrackingClient&) = delete;
  ~TrackingClient() {
    for (auto& [p, size] : live) std::free(p);
  }

  ClientCallbacks Callbacks() const {
    ClientCallbacks c;
    c.userData = record.userData;
    c.alloc = record.alloc;
    c.release = record.release;
    c.query = record.query;
    c.allocZeroFills = true;
    return c;
  }

  SCClientRecord record{};
  long failAt = 0;
  long calls = 0;
  std::map<void*, std::size_t> live;

 private:
  static void* Alloc(void* user, std::size_t size) {
    auto* self = static_cast<TrackingClient*>(user);
    ++self->calls;
    if (self->failAt != 0 && self->calls == self->failAt) return nullptr;
    void* p = std::calloc(1, size ? size : 1);
    self->live[p] = size;
    return p;
  }
  static int Release(void* user, void* block) {
    auto* self = static_cast<TrackingClient*>(user);
    auto it = self->live.find(block);
    if (it != self->live.end()) {
      self->live.erase(it);
      std::free(block);
    }
    return 0;
  }
  static int Query(void*, uint32_t, uint32_t* value) {
    *value = 0;
    return 0;
  }
  static void Print(void*, const char*, const char*, void*) {}
  static void* Open(void*, const char*, uint32_t) { return nullptr; }
  static int Close(void*, void*) { return 1; }
  static uint32_t Write(void*, void*, const void*, uint32_t, uint32_t) { return 0; }
  static uint32_t Read(void*, void*, void*, uint32_t) { return 0; }
};

// Turns an option on or off in the bitmap; turning it on also grants the
// chip's capability bit, since an option counts only with both.
inline void SetOption(Compiler* c, Option option, bool on = true) {
  const uint32_t n = OptionNumber(option);
  auto& byte = c->options.bitmap[n / 8];
  byte = static_cast<uint8_t>(on ? (byte | (1u << (n % 8))) : (byte & ~(1u << (n % 8))));
  if (on) c->chip->HwCapSet(n);
}

}  // namespace orv::sc::testing
