// The scalar/vector back end end to end over the scc test programs and the
// stress programs beside them (spilling, far branches, deep loops, big
// switches, calls, indexed temporaries, data-share pairs): each is compiled
// through SCCreateCompiler/SCCompileShader for families 110, 120 and 125 and
// finishes with code or fails as the expected-failure table says. The code
// is read back by the test decoder, not the encoder: every word decodes,
// branches land on instruction starts, s_endpgm ends it, the last export is
// done, and the stage record's register counts cover every register named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <type_traits>
#include <string>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/compiler.h"
#include "sc/core/options.h"
#include "sc/core/scalar_client_words.h"
#include "sc/core/sc_interface.h"
#include "sc/core/chip_select.h"
#include "sc/core/tests/test_chip.h"
#include "sc/core/zelvan_stage_record.h"
#include "sc/driver/compile_driver.h"
#include "sc/driver/sv_backend_driver.h"
#include "sc/driver/tests/sv_product_compile.h"
#include "sc/sv/tests/sc_interpreter.h"
#include "sc/sv/tests/sc_wave_interpreter.h"
#include "sc/sv/tests/sv_code_checker.h"

namespace orv::sc::testing::stress_compile {
namespace {

using sv_product::Family;
using sv_product::kFamilies;

constexpr int32_t kStatusOutOfRegisters = 3;

// Client description words: the wait mode, the scheduling and recolouring
// modes.
constexpr uint32_t kWaitModeWord = ScalarClientWord::kSettings + 5;
constexpr uint32_t kRecolouringModeWord = ScalarClientWord::kWord2624;

// Compiles that may fail, and why; nothing else may.
struct ExpectedFailure {
  const char* shader;
  uint32_t family;  // 0: every family
  int32_t status;
  const char* why;
};
constexpr ExpectedFailure kExpectedFailures[] = {
    // IL constant registers: the scalar chips' literal constant buffer has
    // no id without the client's description word (stops translating).
    {"constant_file_ps.il", 0, 1, "a constant-file read with no literal constant buffer named"},
    {"relative_constants_vs.il", 0, 1, "a constant-file read with no literal constant buffer named"},
    // A function body before the main program's end: refused by the IL
    // reader on every target (scc's own refusal test).
    {"subroutine_ps.il", 0, kStatusInternal, "a function body before the main program has ended"},
};

const ExpectedFailure* FindExpected(const std::string& shader, uint32_t family, int32_t status) {
  for (const ExpectedFailure& e : kExpectedFailures)
    if (shader == e.shader && (e.family == 0 || e.family == family) && e.status == status) return &e;
  return nullptr;
}

// What the client saw of one compile.
struct Compiled {
  int32_t result = 0;
  int32_t status = 0;
  uint32_t value = 0;
  std::string lastStep;
  std::vector<std::string> steps;
  std::vector<uint32_t> code, copyCode;
  uint32_t vgprs = 0, sgprs = 0, copyVgprs = 0, copySgprs = 0;
  uint32_t shaderType = 0;
  bool leaked = false;
};


std::vector<uint32_t> Words(const uint8_t* bytes, uint32_t size) {
  std::vector<uint32_t> w(size / 4);
  if (bytes && !w.empty()) std::memcpy(w.data(), bytes, w.size() * 4);
  return w;
}

struct CompileSettings {
  // Options switched off: their level above the client's mode.
  std::vector<Option> off;
  // Client description words (2617-2636 among them) over the bare files.
  std::vector<std::pair<uint32_t, uint32_t>> descriptionWords;
  // Also sees every step.
  SCDriverObserver observer = nullptr;
  void* observerUser = nullptr;
};

struct Observation {
  Compiled* compiled;
  const CompileSettings* settings;
};

void ObserveStep(void* user, const char* step, SCCFG* cfg) {
  auto* o = static_cast<Observation*>(user);
  o->compiled->steps.emplace_back(step);
  if (o->settings->observer) o->settings->observer(o->settings->observerUser, step, cfg);
}

Compiled Compile(const std::vector<uint32_t>& il, const Family& f, const CompileSettings& settings) {
  Compiled out;
  {
    TrackingClient client;
    client.record.family = f.family;
    client.record.revision = f.revision;
    client.record.target = ChipToSCTarget(f.family, f.revision);
    SCHandle* handle = SCCreateCompiler(&client.record, &client, 0);
    EXPECT_NE(handle, nullptr);
    if (!handle) return out;
    for (Option o : settings.off) {
      const uint32_t n = OptionNumber(o);
      handle->compiler->options.levels[n / 4] |= static_cast<uint8_t>(3u << (2 * (n % 4)));
    }
    // No request bits: the default mode, every option of level 2 or below on.
    std::vector<uint32_t> options(kRequestWordCount, 0);
    SCCompileInput input{};
    input.program = il.data();
    input.programWord = static_cast<uint32_t>(il.size());
    input.optionWords = options.data();
    std::vector<uint32_t> description;
    if (!settings.descriptionWords.empty()) {
      description.assign(ScalarClientWord::kSettings + kScalarClientSettingCount, 0);
      description[ScalarClientWord::kVectorRegisters] = kFullVectorFile;
      description[ScalarClientWord::kScalarRegisters] = kFullScalarFile;
      description[ScalarClientWord::kInputRegisters] = kFullInputFile;
      description[ScalarClientWord::kInterfaceFlags] = kDefaultInterfaceFlags;
      description[ScalarClientWord::kUserDataEntryLimit] = 16;
      for (const auto& [word, value] : settings.descriptionWords) description[word] = value;
      input.targetDescription = description.data();
      input.targetDescriptionWords = static_cast<uint32_t>(description.size());
    }
    // The largest stage record: the common words sit where every stage's do.
    auto record = std::make_unique<ZelvanStageRecord<ZelvanGeometryBlock>>();
    record->head.size = kZelvanGeometryRecordSize;
    Observation observation{&out, &settings};
    SetProductScalarObserver(&ObserveStep, &observation);
    out.result = SCCompileShader(handle, &input, &record->head);
    SetProductScalarObserver(nullptr, nullptr);
    out.status = handle->compiler->status;
    out.value = handle->compiler->failureValue;
    out.lastStep = out.steps.empty() ? "(none)" : out.steps.back();
    const SCCompileOutput& head = record->head;
    out.shaderType = head.shaderType;
    out.code = Words(head.code, head.codeBytes);
    out.copyCode = Words(head.copyShaderCode, head.copyShaderCodeBytes);
    out.vgprs = record->stage.common.vectorRegisters;
    out.sgprs = record->stage.common.scalarRegisters;
    out.copyVgprs = record->stage.copyRecord.vertex.common.vectorRegisters;
    out.copySgprs = record->stage.copyRecord.vertex.common.scalarRegisters;
    EXPECT_EQ(head.code != nullptr, out.result == 0);
    EXPECT_EQ(out.code.size() * 4, head.codeBytes) << "the code size is not a whole number of words";
    client.record.release(&client, head.code);
    client.record.release(&client, head.copyShaderCode);
    EXPECT_EQ(SCDestroyCompiler(handle), 0);
    out.leaked = !client.live.empty();
  }
  return out;
}

// Shader types of the compile output.
constexpr uint32_t kVertexShader = 0, kPixelShader = 1, kGeometryShader = 2;

// The decoder's reading of one code image; every finding in `errors`.
CodeFacts CheckCode(const std::vector<uint32_t>& code, uint32_t vgprs, uint32_t sgprs, bool positionDone,
                    bool lastExportDone, std::vector<std::string>& errors) {
  CodeChecker checker(vgprs, sgprs);
  CodeFacts facts = checker.Check(code, errors);
  if (facts.decodedWords != code.size())
    errors.push_back("decoded " + std::to_string(facts.decodedWords) + " of " + std::to_string(code.size()) +
                     " words");
  if (positionDone) {
    if (facts.lastPositionExport < 0) errors.push_back("no position export");
    else if (facts.insts[static_cast<std::size_t>(facts.lastPositionExport)]["DONE"] != 1)
      errors.push_back("the last position export has no done bit");
  }
  if (lastExportDone) {
    if (facts.lastExport < 0) errors.push_back("no export");
    else if (facts.insts[static_cast<std::size_t>(facts.lastExport)]["DONE"] != 1)
      errors.push_back("the last export has no done bit");
  }
  return facts;
}

std::vector<std::string> CheckCompiled(const Compiled& c) {
  std::vector<std::string> errors;
  const bool pixel = c.shaderType == kPixelShader;
  const bool vertex = c.shaderType == kVertexShader;
  CheckCode(c.code, c.vgprs, c.sgprs, vertex, pixel, errors);
  if (c.shaderType == kGeometryShader) {
    std::vector<std::string> copyErrors;
    if (c.copyCode.empty()) copyErrors.push_back("no copy shader");
    else CheckCode(c.copyCode, c.copyVgprs, c.copySgprs, true, false, copyErrors);
    for (const std::string& e : copyErrors) errors.push_back("copy shader: " + e);
  }
  return errors;
}

sv_product::NamedShaders Shaders() {
  static const char* const kNone[][2] = {{"", ""}};
  sv_product::NamedShaders all = sv_product::TestShaders(std::span<const char* const[2]>(kNone, 0));
  // The stress programs, beside the other scc test programs.
  for (auto& shader : sv_product::FolderShaders("stress", true)) all.push_back(std::move(shader));
  return all;
}

std::string Describe(const std::string& shader, const Family& f, const Compiled& c) {
  return shader + " family " + std::to_string(f.family) + ": status " + std::to_string(c.status) + " value 0x" +
         [&] {
           char b[16];
           std::snprintf(b, sizeof b, "%x", c.value);
           return std::string(b);
         }() +
         " after " + c.lastStep;
}

TEST(SVStressCompile, EveryProgramCompilesOnEveryFamilyOrFailsAsListed) {
  const auto shaders = Shaders();
  ASSERT_GE(shaders.size(), 20u) << "the scc test programs are missing";
  std::vector<bool> used(std::size(kExpectedFailures), false);
  for (const auto& [name, il] : shaders) {
    for (const Family& f : kFamilies) {
      SCOPED_TRACE(name + " on family " + std::to_string(f.family));
      const Compiled c = Compile(il, f, {});
      std::printf("%s\n", Describe(name, f, c).c_str());
      EXPECT_FALSE(c.leaked) << "a client block was not returned";
      if (c.status != 0) {
        const ExpectedFailure* e = FindExpected(name, f.family, c.status);
        EXPECT_NE(e, nullptr) << Describe(name, f, c);
        if (e) used[static_cast<std::size_t>(e - kExpectedFailures)] = true;
        EXPECT_TRUE(c.code.empty());
        continue;
      }
      ASSERT_FALSE(c.code.empty());
      for (const std::string& e : CheckCompiled(c)) ADD_FAILURE() << e;
    }
  }
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (*kExpectedFailures[i].shader) {
      EXPECT_TRUE(used[i]) << kExpectedFailures[i].shader << ": the entry can go";
    }
  }
}

// What one run of a program in the interpreter left behind.
struct Values {
  bool ran = false;
  std::string error;
  std::map<SCExportKey, SCExportLanes> exports;
  std::map<uint64_t, uint8_t> memory;
  std::vector<SCMessage> messages;
  bool operator==(const Values& o) const {
    return exports == o.exports && memory == o.memory && messages == o.messages;
  }
};

template <class Interp>
Values Interpret(const SCCFG* cfg, bool wave) {
  Interp interp(cfg);
  interp.UseMemory(true);
  // Each lane's scratch is its own, as on the hardware: with one shared word
  // a refined (forwarded) scratch value would look like a change.
  interp.UsePerLaneScratch();
  sv_product::SetInputs(interp, cfg);
  Values v;
  if constexpr (std::is_same_v<Interp, SCWaveInterpreter>) {
    interp.UseConstantLoads();  // as the structured runner reads them
    v.ran = wave && interp.RunWave();
  } else {
    v.ran = interp.Run();
  }
  v.error = interp.Error();
  v.exports = interp.Exports();
  v.memory = interp.MemoryImage();
  v.messages = interp.Messages();
  return v;
}

// The program after the hand-over against the program after every row up
// to the allocation (the rows from the wave step on in wave form, through
// the wave runner); the allocator renames the inputs, so its rows are the
// machine code's to check.
struct RowValues {
  bool inWaveForm = false;
  bool allocated = false;
  Values handOver;
  std::vector<std::pair<std::string, Values>> rows;
};

void ObserveValues(void* user, const char* step, SCCFG* cfg) {
  auto* o = static_cast<RowValues*>(user);
  const std::string name = step;
  if (!cfg || o->allocated) return;
  if (name == "RegisterAllocation") {
    o->allocated = true;
    return;
  }
  if (name == "WaveControlFlow") o->inWaveForm = true;
  Values v = o->inWaveForm ? Interpret<SCWaveInterpreter>(cfg, true) : Interpret<SCInterpreter>(cfg, false);
  if (name == "IRTranslator") o->handOver = std::move(v);
  else o->rows.emplace_back(name, std::move(v));
}

TEST(SVStressCompile, EveryRowKeepsWhatTheHandOverExports) {
  const auto shaders = Shaders();
  ASSERT_FALSE(shaders.empty());
  uint32_t compared = 0;
  std::map<std::string, uint32_t> notRun;
  for (const auto& [name, il] : shaders) {
    for (const Family& f : kFamilies) {
      SCOPED_TRACE(name + " on family " + std::to_string(f.family));
      RowValues values;
      CompileSettings settings;
      settings.observer = &ObserveValues;
      settings.observerUser = &values;
      Compile(il, f, settings);
      if (!values.handOver.ran) {
        ++notRun[name + ": " + values.handOver.error];
        continue;
      }
      for (const auto& [row, v] : values.rows) {
        if (!v.ran) {
          ++notRun[name + " after " + row + ": " + v.error];
          continue;
        }
        ++compared;
        EXPECT_TRUE(v == values.handOver) << "after " << row;
      }
    }
  }
  std::printf("rows compared with the hand-over: %u\n", compared);
  for (const auto& [what, n] : notRun) std::printf("  not interpreted (%u): %s\n", n, what.c_str());
  EXPECT_GT(compared, 0u);
}

const std::vector<uint32_t>* FindShader(const sv_product::NamedShaders& shaders, const std::string& name) {
  for (const auto& [n, il] : shaders)
    if (n == name) return &il;
  return nullptr;
}

// With register spilling (option 108) off the spill programs run out of
// registers (3), with no code and nothing left with the client; with it on
// they compile (the test above).
TEST(SVStressCompile, SpillProgramsFailWithThreeWithoutSpilling) {
  const auto shaders = Shaders();
  for (const char* name : {"spill_vector_ps.il", "spill_scalar_ps.il"}) {
    const std::vector<uint32_t>* il = FindShader(shaders, name);
    ASSERT_NE(il, nullptr) << name;
    for (const Family& f : kFamilies) {
      SCOPED_TRACE(std::string(name) + " on family " + std::to_string(f.family));
      CompileSettings settings;
      settings.off = {Option::RegisterSpilling};
      const Compiled c = Compile(*il, f, settings);
      EXPECT_EQ(c.status, kStatusOutOfRegisters) << Describe(name, f, c);
      EXPECT_EQ(c.result, SCHandle::MapStatus(kStatusOutOfRegisters));
      EXPECT_TRUE(c.code.empty());
      EXPECT_FALSE(c.leaked);
    }
  }
}

// Scalar-program opcodes of the far-branch sequence.
constexpr uint32_t kSop1GetPc = 31, kSop1SetPc = 32, kSop1SwapPc = 33, kSop2AddU32 = 0, kSop2AddcU32 = 4;

bool IsOp(const DecodedInst& d, DecodedFormat format, uint32_t op) { return d.format == format && d["OP"] == op; }

// The program past the short branch range reaches its far code through
// s_getpc_b64, s_add_u32 with a literal, s_addc_u32 and s_setpc_b64: five
// words, landing on an instruction start inside the program.
TEST(SVStressCompile, FarBranchesAreTheFiveWordSequence) {
  const auto shaders = Shaders();
  const std::vector<uint32_t>* il = FindShader(shaders, "long_branch_ps.il");
  ASSERT_NE(il, nullptr);
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.family);
    const Compiled c = Compile(*il, f, {});
    ASSERT_EQ(c.status, 0) << Describe("long_branch_ps.il", f, c);
    ASSERT_GT(c.code.size(), 16383u);
    std::vector<std::string> errors;
    const CodeFacts facts = CheckCode(c.code, c.vgprs, c.sgprs, false, true, errors);
    for (const std::string& e : errors) ADD_FAILURE() << e;
    uint32_t far = 0;
    for (std::size_t i = 0; i + 3 < facts.insts.size(); ++i) {
      const DecodedInst& get = facts.insts[i];
      if (!IsOp(get, DecodedFormat::Sop1, kSop1GetPc)) continue;
      const DecodedInst& add = facts.insts[i + 1];
      const DecodedInst& addc = facts.insts[i + 2];
      const DecodedInst& set = facts.insts[i + 3];
      EXPECT_TRUE(IsOp(add, DecodedFormat::Sop2, kSop2AddU32) && add.hasLiteral) << "at word " << get.position;
      EXPECT_TRUE(IsOp(addc, DecodedFormat::Sop2, kSop2AddcU32)) << "at word " << get.position;
      EXPECT_TRUE(IsOp(set, DecodedFormat::Sop1, kSop1SetPc) || IsOp(set, DecodedFormat::Sop1, kSop1SwapPc))
          << "at word " << get.position;
      EXPECT_EQ(set.position + set.words - get.position, 5u);
      // The program counter s_getpc_b64 reads is the next instruction's.
      const int64_t target = (int64_t{get.position} + 1) * 4 + static_cast<int32_t>(add.literal);
      EXPECT_TRUE(target >= 0 && target % 4 == 0 &&
                  IsInstructionStart(facts.insts, static_cast<uint32_t>(target / 4),
                                     static_cast<uint32_t>(c.code.size())))
          << "far branch at word " << get.position << " to byte " << target;
      ++far;
    }
    EXPECT_GT(far, 0u);
  }
}

// The back end's steps in their order; PropagateCopies runs again after
// memory refinement.
constexpr const char* kRowOrder[] = {
    "IRTranslator", "StrengthReduction", "InductionVariables", "InductionSecondPhase", "SimplifyLoopEdges",
    "CodeMotion", "RedundancyFinish", "PropagateCopies", "SimplifyControlFlow", "RefineMemory", "Peephole",
    "CombineDsOffsets", "Legalizer", "Scheduler", "LegalizerMoveCleanup", "WaveControlFlow",
    "CleanControlFlowExec", "HandleLargeBranches", "FixDestinationSizes", "RegisterAllocation",
    "TransformScratch", "RemoveBranches", "RegisterTracking", "Encoder",
};
constexpr const char* kAlwaysRows[] = {"WaveControlFlow", "CleanControlFlowExec", "HandleLargeBranches",
                                       "RegisterAllocation", "Encoder"};

int RowIndex(const std::string& step) {
  for (std::size_t i = 0; i < std::size(kRowOrder); ++i)
    if (step == kRowOrder[i]) return static_cast<int>(i);
  return -1;
}

// Steps out of the order (a repeated PropagateCopies may follow
// RefineMemory).
std::string OrderProblem(const std::vector<std::string>& steps) {
  int last = -1;
  for (const std::string& s : steps) {
    const int at = RowIndex(s);
    if (at < 0) continue;
    const bool again = s == "PropagateCopies" && last == RowIndex("RefineMemory");
    if (at < last && !again) return s + " after " + kRowOrder[last];
    if (!again) last = at;
  }
  for (const char* always : kAlwaysRows)
    if (std::find(steps.begin(), steps.end(), always) == steps.end()) return std::string("no ") + always;
  return "";
}

struct OptionalRow {
  std::vector<Option> off;
  const char* step;
};
const OptionalRow kOptionalRows[] = {
    {{Option::StrengthReduction}, "StrengthReduction"},
    {{Option::InductionVariables}, "InductionVariables"},
    {{Option::LoopUnrolling}, "InductionSecondPhase"},
    {{Option::SimplifyLoopEdges}, "SimplifyLoopEdges"},
    {{Option::CodeMotion, Option::BlockValueNumbering, Option::RedundancyFinish}, "CodeMotion"},
    {{Option::RedundancyFinish}, "RedundancyFinish"},
    {{Option::RemoveUnusedInstructions}, "PropagateCopies"},
    {{Option::BackEndIfConversion}, "SimplifyControlFlow"},
    {{Option::RefineMemory}, "RefineMemory"},
    {{Option::Peephole}, "Peephole"},
    {{Option::CombineDsOffsets}, "CombineDsOffsets"},
    {{Option::Legalizer}, "Legalizer"},
    {{Option::Scheduler}, "Scheduler"},
    {{Option::LegalizerMoveCleanup}, "LegalizerMoveCleanup"},
    {{Option::FixDestinationSizes}, "FixDestinationSizes"},
    {{Option::TransformScratch}, "TransformScratch"},
    {{Option::RemoveBranches}, "RemoveBranches"},
    {{Option::RegisterTracking}, "RegisterTracking"},
};

// Rows whose option off makes compiles fail, and why.
struct RowOffFailure {
  const char* step;
  int32_t status;
  uint32_t value;
  const char* why;
};
const RowOffFailure kRowOffFailures[] = {
    {"Legalizer", kStatusInternal, static_cast<uint32_t>(SCBackEndStep::Encoder),
     "without the legalizer the encoder meets operands it cannot place (not traced further)"},
};

bool RowOffFailureListed(const char* step, const Compiled& c) {
  return std::any_of(std::begin(kRowOffFailures), std::end(kRowOffFailures), [&](const RowOffFailure& f) {
    return std::string(step) == f.step && c.status == f.status && c.value == f.value;
  });
}

// The stress programs (the generated ones) by name.
constexpr const char* kStressPrograms[] = {
    "spill_vector_ps.il", "spill_scalar_ps.il", "long_branch_ps.il",
    "switch_200_ps.il", "switch_extreme_ps.il", "calls_ps.il", "indexed_temp_5_ps.il",
    "indexed_temp_16_ps.il", "lds_pairs_cs.il", "loop_trip8_ps.il", "loop_trip3000_ps.il",
    "kill_derivatives_ps.il", "geometry_gs.il",
};

// Each optional row's option off in turn: its step is absent, the others
// run in order with the always rows among them, and the code passes the
// decoder's checks.
TEST(SVStressCompile, EachOptionalRowOffInTurn) {
  const auto shaders = Shaders();
  for (const char* name : kStressPrograms) {
    const std::vector<uint32_t>* il = FindShader(shaders, name);
    ASSERT_NE(il, nullptr) << name;
    for (const OptionalRow& row : kOptionalRows) {
      for (const Family& f : {kFamilies[0], kFamilies[1]}) {
        SCOPED_TRACE(std::string(name) + " without " + row.step + " on family " + std::to_string(f.family));
        CompileSettings settings;
        settings.off = row.off;
        const Compiled c = Compile(*il, f, settings);
        EXPECT_FALSE(c.leaked);
        EXPECT_EQ(std::count(c.steps.begin(), c.steps.end(), row.step), 0);
        if (c.status != 0) {
          EXPECT_TRUE(FindExpected(name, f.family, c.status) || RowOffFailureListed(row.step, c))
              << Describe(name, f, c);
          continue;
        }
        EXPECT_EQ(OrderProblem(c.steps), "");
        for (const std::string& e : CheckCompiled(c)) ADD_FAILURE() << e;
      }
    }
  }
}

// The client's modes and budgets (description words 2617-2634): wait mode
// 2, scheduling modes 2 and 3, recolouring modes 1 and 2, and register
// budgets small enough to make both classes spill.
TEST(SVStressCompile, ClientModesAndBudgets) {
  const struct {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> words;
  } modes[] = {
      {"wait mode 2", {{kWaitModeWord, 2}}},
      {"scheduling mode 2", {{ScalarClientWord::kSchedulingMode, 2}}},
      {"scheduling mode 3", {{ScalarClientWord::kSchedulingMode, 3}}},
      {"recolouring mode 1", {{kRecolouringModeWord, 1}}},
      {"recolouring mode 2", {{kRecolouringModeWord, 2}}},
      {"budgets of 24 vector and 24 scalar registers",
       {{ScalarClientWord::kVectorBudget, 24}, {ScalarClientWord::kScalarBudget, 24}}},
  };
  const auto shaders = Shaders();
  for (const char* name : kStressPrograms) {
    const std::vector<uint32_t>* il = FindShader(shaders, name);
    ASSERT_NE(il, nullptr) << name;
    for (const auto& mode : modes) {
      for (const Family& f : kFamilies) {
        SCOPED_TRACE(std::string(name) + " with " + mode.what + " on family " + std::to_string(f.family));
        CompileSettings settings;
        settings.descriptionWords = mode.words;
        const Compiled c = Compile(*il, f, settings);
        EXPECT_FALSE(c.leaked);
        if (c.status != 0) {
          EXPECT_NE(FindExpected(name, f.family, c.status), nullptr) << Describe(name, f, c);
          continue;
        }
        for (const std::string& e : CheckCompiled(c)) ADD_FAILURE() << e;
      }
    }
  }
}

// A register outside the file after the allocation: the encoder refuses
// the program, the compile ends with 13 after the encoder, hands over no
// code and leaves no client block behind.
void MoveAVectorRegisterOutOfTheFile(void* user, const char* step, SCCFG* cfg) {
  auto* moved = static_cast<bool*>(user);
  if (*moved || !cfg || std::string(step) != "RegisterAllocation") return;
  for (DListNode* b = cfg->blocks.head.next; b != cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      SCOperand* d = i->GetDstOperand(0);
      const bool encoded = !(i->flags & kSCInstNoCode) && i->opcode != SCOpcode::sys_input &&
                           i->opcode != SCOpcode::init_opnd && i->opcode != SCOpcode::phi;
      if (encoded && d && d->kind == SCOperandKind::Vgpr) {
        d->number = 400;
        *moved = true;
        return;
      }
    }
  }
}

TEST(SVStressCompile, AnEncodingFailureLeavesNoCodeAndNoBlock) {
  const auto shaders = Shaders();
  for (const char* name : {"textured_ps.il", "geometry_gs.il", "lds_pairs_cs.il"}) {
    const std::vector<uint32_t>* il = FindShader(shaders, name);
    ASSERT_NE(il, nullptr) << name;
    for (const Family& f : kFamilies) {
      SCOPED_TRACE(std::string(name) + " on family " + std::to_string(f.family));
      bool moved = false;
      CompileSettings settings;
      settings.observer = &MoveAVectorRegisterOutOfTheFile;
      settings.observerUser = &moved;
      const Compiled c = Compile(*il, f, settings);
      ASSERT_TRUE(moved);
      EXPECT_EQ(c.status, kStatusInternal);
      EXPECT_EQ(c.value, static_cast<uint32_t>(SCBackEndStep::Encoder));
      EXPECT_EQ(c.lastStep, "Encoder");
      EXPECT_TRUE(c.code.empty());
      EXPECT_TRUE(c.copyCode.empty());
      EXPECT_FALSE(c.leaked);
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing::stress_compile
