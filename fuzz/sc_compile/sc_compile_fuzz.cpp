// The compile driver over arbitrary input. Input: a mode byte, then twelve
// shape bytes, then little-endian tokens (leading word, version token,
// instructions).
//   mode bit 0 clear: SCCompileShader on the product's binding, target
//     1 + (mode >> 1) % 13 (Kivo 1-6, Brolla 7-8, Tessmar 9-10, the
//     scalar/vector chips 11-12, whose target description the shape bytes
//     fill (bit 1 of the last: with register files and user data), and the
//     software-IL target 13);
//   mode bit 0 set: the driver with a test translation that reads the whole
//     program through the IL reader, then declares the input ranges and the
//     export the shape bytes describe (declared registers made for the first
//     64 numbers of each range).
// On the scalar/vector chips a generator seeded from the whole input also
// switches the back end's optional rows off at random, sets random request
// words and the client's mode, budget and scheduler words (2617-2634); the
// decoder reads every word of the code a compile hands over.
// Every run ends in a status; the IR validator runs after every step (with
// the optimiser's further rules after SSA construction), the SC program check
// after the translation and every back-end step, and a finding aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_validate.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/scalar_client_words.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/hw_chip.h"
#include "sc/core/tests/test_chip.h"
#include "sc/driver/compile_driver.h"
#include "sc/ilreader/il_reader.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sv_word_decoder.h"
#include "sc/target/brolla/tessmar.h"
#include "sc/target/faskel/faskel.h"
#include "sc/target/kivo/kivo.h"
#include "sc/target/softil/softil.h"
#include "sc/target/softil/softil_assembler.h"

namespace {

using namespace orv::sc;

constexpr uint32_t kShapeBytes = 12;
constexpr uint32_t kFuzzDecodeBudget = 200000;
constexpr int32_t kMadeRegisters = 64;

void Validate(void*, const char* step, CFG* cfg) {
  if (!cfg) return;
  // After SSA construction with numbering no live instruction may link a
  // removed one yet: later steps tolerate such links, this one must not
  // leave them.
  const bool strict = std::strcmp(step, "BlockValueNumbering") == 0;
  const IrReport report = ValidateIR(*cfg, {.structured = true, .strict = strict});
  if (report.Ok()) return;
  std::fprintf(stderr, "invalid IR after %s:\n%s", step, report.Text().c_str());
  std::abort();
}

void ValidateSc(void*, const char* step, SCCFG* cfg) {
  std::string problem;
  if (!cfg || SCValidateProgram(cfg, &problem)) return;
  std::fprintf(stderr, "invalid SC program after %s: %s\n", step, problem.c_str());
  std::abort();
}

const uint8_t* shape = nullptr;

int16_t Shape16(uint32_t at) { return static_cast<int16_t>(shape[at] | shape[at + 1] << 8); }

void MakeRegisters(CFG* cfg, uint32_t ilType, RegisterRange range) {
  Compiler* c = cfg->compiler;
  const StageRegisterRow* map = c->chip->stageRegisterMap;
  if (!map || map[ilType].kind < 0) return;
  for (int64_t n = range.low; n <= range.high && n < range.low + kMadeRegisters; ++n)
    VregFindOrCreate(c, static_cast<uint32_t>(map[ilType].kind), static_cast<int32_t>(n), 0);
}

// Reads the program as the translator would, then builds the shape.
void FuzzTranslate(ILReader& reader, CFG* cfg) {
  reader.SetDecodeBudget(kFuzzDecodeBudget);
  while (reader.NextInstruction()) {
  }
  Compiler* c = cfg->compiler;
  Block* body = NewBlock<Block>(c);
  body->cfg = cfg;
  cfg->InsertBlockBefore(cfg->exit, body);
  AddEdge(cfg->entry, body);
  AddEdge(body, cfg->exit);
  InputLayoutState& s = cfg->inputLayout;
  s.flags = shape[0] & 0x3c;
  s.declared[0] = {Shape16(1), Shape16(3)};
  s.declared[1] = {Shape16(5), Shape16(7)};
  if (shape[0] & 0x40) MakeRegisters(cfg, cfg->stage == 1 ? 12 : 5, s.declared[cfg->stage == 1 ? 0 : 1]);
  if (shape[0] & 0x80) {
    IrBuilder build(c);
    build.SetInsertPoint(cfg->exit);
    IRInst* exp = build.Create(IrOp::IrExportFloat);
    const uint32_t kind = shape[9] % 2 ? 6 : 10;  // EP or EC
    build.SetResultLocation(exp, 0, kind);
    uint32_t mask = 0;
    for (uint32_t ch = 0; ch < 4; ++ch) mask |= ((shape[10] >> ch) & 1u ? 0u : 1u) << (8 * ch);
    build.SetWriteMask(exp, mask);
    const TypedValue v[4] = {{kValueFloat, 0}, {kValueFloat, 0}, {kValueFloat, 0}, {kValueFloat, 0}};
    build.SetSourceLiteral(exp, 1, v);
    cfg->special[kind == 6 ? 48 : 38] = exp;
  }
}

// The back end's optional rows, switched off at random on the scalar chips.
constexpr Option kOptionalRows[] = {
    Option::StrengthReduction, Option::InductionVariables, Option::LoopUnrolling, Option::SimplifyLoopEdges,
    Option::CodeMotion, Option::BlockValueNumbering, Option::RedundancyFinish, Option::RemoveUnusedInstructions,
    Option::BackEndIfConversion, Option::RefineMemory, Option::Peephole, Option::CombineDsOffsets,
    Option::Legalizer, Option::Scheduler, Option::LegalizerMoveCleanup, Option::FixDestinationSizes,
    Option::TransformScratch, Option::RemoveBranches, Option::RegisterTracking, Option::RegisterSpilling,
};

uint64_t InputHash(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// Scalar/vector code handed over must decode word for word.
void DecodeCode(const uint8_t* code, uint32_t bytes) {
  if (!code || bytes == 0) return;
  std::vector<uint32_t> words(bytes / 4);
  std::memcpy(words.data(), code, words.size() * 4);
  uint32_t decoded = 0;
  for (const testing::DecodedInst& d : testing::DecodeAll(words)) {
    if (d.format == testing::DecodedFormat::Unknown) {
      std::fprintf(stderr, "code word %u does not decode\n", d.position);
      std::abort();
    }
    decoded += d.words;
  }
  if (bytes % 4 != 0 || decoded != words.size()) {
    std::fprintf(stderr, "decoded %u words of a code of %u bytes\n", decoded, bytes);
    std::abort();
  }
}

// Only the constant value numbers: every VLIW compile registers them.
constexpr KivoSeams MakeFuzzSeams() {
  KivoSeams seams{};
  seams.constantValue = ChipConstantValue;
  seams.inlineConstantValue = ChipInlineConstant;
  return seams;
}
constexpr KivoSeams kFuzzSeams = MakeFuzzSeams();

class FuzzParts final : public CompilerParts {
 public:
  std::size_t ProvisionalLimitsSize() const override { return sizeof(Kivo); }
  HwLimits* BuildProvisionalLimits(void* block, Compiler* c) const override {
    return new (block) Kivo(c, 0, &kFuzzSeams);
  }
  HwChip* BuildChipHolder(Compiler* c, const ChipModelRow& row) const override {
    if (row.holder == ChipHolderKind::Ondrel) return OndrelChip::Create(c, static_cast<int32_t>(row.index));
    if (row.holder == ChipHolderKind::Faskel) return FaskelChip::Create(c, static_cast<int32_t>(row.index));
    if (row.holder == ChipHolderKind::SoftIL) return SoftILChip::Create(c, nullptr);
    return BuildVliwChipHolder(c, row, &kFuzzSeams);
  }
  // The scalar/vector chips run the product's back end after the test
  // translation, so they need the real opcode table.
  std::size_t ScOpcodeTableSize() const override { return sizeof(SCOpcodeTable); }
  bool BuildScOpcodeTable(void* block, Compiler* c) const override { return (new (block) SCOpcodeTable())->Build(c); }
  void ReleaseScOpcodeTable(void* block) const override { static_cast<SCOpcodeTable*>(block)->Release(); }
  void BuildPeepholeTable(PeepholePatternTable*, Compiler*) const override {}
  int32_t RunCompile(Compiler* c, const CompileCall& call) const override {
    DriverConfig config = ProductDriverConfig();
    config.passes.translate = &FuzzTranslate;
    config.observer = &Validate;
    config.scalar.observer = &ValidateSc;
    return RunCompileEntry(c, call, config);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kShapeBytes) return 0;
  const uint8_t mode = data[0];
  shape = data + 1;
  std::vector<uint32_t> words((size - 1 - kShapeBytes) / 4);
  if (!words.empty()) std::memcpy(words.data(), data + 1 + kShapeBytes, words.size() * 4);

  testing::TrackingClient client;
  client.record.target = 1 + (mode >> 1) % 13;
  SCCompileInput input{};
  input.program = words.empty() ? nullptr : words.data();
  input.programWord = static_cast<uint32_t>(words.size());
  // The scalar/vector chips' description: hardware stage, flags, stream-out
  // elements and stream words from the shape bytes.
  std::vector<uint32_t> description;
  const bool scalarChip = client.record.target == 11 || client.record.target == 12;
  std::mt19937_64 random(InputHash(data, size));
  std::vector<uint32_t> requestWords(kRequestWordCount, 0);
  if (scalarChip) {
    for (uint32_t& w : requestWords) w = random() % 4 ? 0u : static_cast<uint32_t>(random());
    input.optionWords = requestWords.data();
  }
  if (client.record.target >= 11) {
    description.assign(2616, 0);
    description[21] = shape[0] % 9;
    description[22] = shape[1];
    description[49] = shape[2] * 3u;
    for (uint32_t i = 0; i < 5 * 8; ++i) description[50 + i] = shape[3 + i % 6] + (i % 5 == 0 ? 0u : i);
    description[2614] = shape[9] % 4;
    description[2615] = shape[10];
    if (shape[11] & 2) {
      // Whole register files and a usual user-data budget, so that
      // programs reading resources get past the layout into their
      // translation.
      description[2] = 256;
      description[3] = 104;
      description[4] = 16;
      description[20] = 0x3;
      description[40] = 16;
    }
    if (scalarChip && (shape[11] & 4)) {
      // The client's settings: small values mostly (the modes), any now
      // and then.
      description.resize(ScalarClientWord::kSettings + kScalarClientSettingCount, 0);
      for (uint32_t w = ScalarClientWord::kSettings; w < description.size(); ++w)
        description[w] = random() % 8 ? static_cast<uint32_t>(random() % 5) : static_cast<uint32_t>(random());
    }
    input.targetDescription = description.data();
    input.targetDescriptionWords = shape[11] & 1 ? static_cast<uint32_t>(description.size()) : 60;
  }
  auto output = std::make_unique<SCCompileOutput>();
  static const FuzzParts fuzzParts;
  SCHandle* handle = nullptr;
  if (mode & 1) {
    handle = SCCreateCompilerWith(&client.record, &client, 0, fuzzParts);
  } else {
    SetProductDriverObserver(&Validate, nullptr);
    SetProductScalarObserver(&ValidateSc, nullptr);
    handle = SCCreateCompiler(&client.record, &client, 0);
  }
  if (handle && scalarChip) {
    for (Option o : kOptionalRows) {
      if (random() % 4) continue;
      const uint32_t n = OptionNumber(o);
      handle->compiler->options.levels[n / 4] |= static_cast<uint8_t>(3u << (2 * (n % 4)));
    }
  }
  if (handle) {
    SCCompileShader(handle, &input, output.get());
    if (scalarChip) {
      DecodeCode(output->code, output->codeBytes);
      DecodeCode(output->copyShaderCode, output->copyShaderCodeBytes);
    }
    // Software-IL records without an IL opcode show gaps in the opcode table.
    if (output->softIlRecords) {
      const auto* records = reinterpret_cast<const SoftIlRecord*>(output->softIlRecords);
      uint32_t unnamed = 0;
      for (uint32_t i = 0; i < output->softIlRecordBytes / sizeof(SoftIlRecord); ++i)
        unnamed += rec::kOpcode.Get(records[i]) == 0x3FFF;
      if (unnamed) std::fprintf(stderr, "software-IL records without an IL opcode: %u\n", unnamed);
    }
    // The code is the client's to give back.
    client.record.release(client.record.userData, output->code);
    client.record.release(client.record.userData, output->copyShaderCode);
    SCDestroyCompiler(handle);
  }
  SetProductDriverObserver(nullptr, nullptr);
  SetProductScalarObserver(nullptr, nullptr);
  return 0;
}
