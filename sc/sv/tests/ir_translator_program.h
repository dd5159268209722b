// A linked IR program for the translator's tests, translated with the
// translator kept open so the bindings can be read after the walk, and run
// on the wave interpreter against the IR interpreter lane by lane.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/machine_assembler.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/tests/ir_translator_fixture.h"
#include "sc/sv/tests/sc_interpreter.h"

namespace orv::sc::translator_testing {

inline constexpr uint32_t kIrR = 0;
inline constexpr uint32_t kIrI = 4;
inline constexpr uint32_t kIrK = 13;
inline constexpr uint32_t kWriteX = 0x01010100;
inline constexpr uint32_t kReadX = 0x04040400;
inline constexpr uint32_t kOne = 0x3f800000;

using testing::LaneWords;
using testing::kWaveLanes;

// A linked IR program and a translator run kept open, so the bindings can
// be read after the walk.
struct Program : TranslatorFixture {
  IrBuilder build{&compiler};
  int32_t nextRegister = 1;
  std::vector<IRInst*> inputs;
  // Values the IR run takes as given (memory the IR interpreter has not).
  std::vector<std::pair<IRInst*, testing::Word4>> irValues;
  IRTranslator translator{10};
  MachineAssemblerDriver record;
  // Values the IR run takes per lane from what the SC run read (ring
  // memory), and checks of each lane's IR run against the SC run (writes
  // and messages, which the IR interpreter does not evaluate; their
  // opcodes are listed in `checkedApart`).
  std::function<std::vector<std::pair<IRInst*, testing::Word4>>(const testing::SCInterpreter&, int lane)>
      irLaneValues;
  std::function<std::string(const testing::SCInterpreter&, testing::IrInterpreter&, int lane)> irLaneCheck;
  std::vector<uint32_t> checkedApart;
  // Buffer accesses on the interpreter's byte memory (ring memory).
  bool byteMemory = false;

  explicit Program(int32_t stage = 1) : TranslatorFixture(stage) { ir->flags[0] |= kCfgLinkedMode; }

  IRInst* Literal(std::vector<uint32_t> values, uint32_t kind = kIrK) {
    IRInst* k = build.Constant(values);
    build.SetResultLocation(k, nextRegister++, kind);
    return k;
  }
  IRInst* Op(uint32_t opcode, std::initializer_list<IRInst*> sources, uint32_t writeMask = kWriteX,
             uint32_t swizzle = kReadX) {
    IRInst* inst = build.Create(opcode, sources);
    build.SetResultLocation(inst, nextRegister++, kIrR);
    build.SetWriteMask(inst, writeMask);
    for (uint32_t i = 1; i <= sources.size(); ++i) inst->SetOperandSwizzle(i, swizzle);
    return inst;
  }
  // A value each lane gets from the test: a move of 0 here, an input in
  // both runs.
  IRInst* Input() {
    IRInst* in = Op(IrOp::IrMovFloat, {Literal({0})});
    inputs.push_back(in);
    return in;
  }
  // A phi of `first` (from the first predecessor) and `second`.
  IRInst* Phi(IRInst* first, IRInst* second) { return Appended(IrOp::IrPhi, {first, second}, kReadX); }
  // Sources appended one by one (phis and merges count them).
  IRInst* Appended(uint32_t opcode, std::initializer_list<IRInst*> sources, uint32_t swizzle,
                   uint32_t writeMask = kWriteX) {
    IRInst* inst = build.Create(opcode);
    for (IRInst* def : sources) build.AppendSource(inst, def, swizzle);
    build.SetResultLocation(inst, nextRegister++, kIrR);
    build.SetWriteMask(inst, writeMask);
    return inst;
  }
  // A counted loop after `from` (which must not be joined to anything yet):
  // its constant (count, start, step) in `from`, the loop start in the
  // header. Answers the header; `body` and `post` as the fixture's Loop.
  LoopHeader* CountedLoop(Block* from, uint32_t count, Block** body, Block** post, bool indexed = false,
                          uint32_t start = 0, uint32_t step = 1) {
    LoopHeader* header = nullptr;
    *body = Loop(from, post, &header);
    build.SetInsertPoint(from);
    IRInst* constant = Literal({count, start, step}, kIrI);
    build.SetInsertPoint(header);
    header->loopStart = build.Create(IrOp::IrLoopStart, {constant});
    if (indexed) {
      build.Create(IrOp::IrLoopIndex);
      header->usesLoopIndex = 1;
    }
    return header;
  }

  int32_t Run() {
    record.compiler = &compiler;
    record.cfg = ir;
    record.assembler = &translator;
    return compiler.RunArmed([&] {
      translator.Attach(&record, 0, &compiler);
      translator.BeginProgram();
      for (Block* b = ir->FirstBlock(); b; b = ir->NextBlock(b)) translator.BeginBlock(b);
      translator.EndProgram();
    });
  }

  std::vector<SCInst*> All(SCOpcode op) {
    std::vector<SCInst*> out;
    for (DListNode* b = compiler.scCfg->blocks.head.next; b != compiler.scCfg->blocks.End(); b = b->next)
      for (SCInst* i = static_cast<SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i))
        if (i->opcode == op) out.push_back(i);
    return out;
  }

  // Each input's move becomes an init_opnd holding the lane values.
  void StandInInputs(testing::SCInterpreter& wave, const std::vector<LaneWords>& lanes) {
    Compiler* c = &compiler;
    std::vector<const SCOperand*> fed;
    for (size_t n = 0; n < inputs.size(); ++n) {
      SCOperand* value = translator.BoundOperand(inputs[n], 0);
      ASSERT_NE(value, nullptr);
      fed.push_back(value);
      SCInst* move = value->definer;
      SCInst* input = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::init_opnd);
      input->SetDstOperand(0, value);
      SCBlockInsertBefore(move->block, move, input);
      SCBlockUnlink(move);
      wave.SetInput(value, lanes[n]);
    }
    // The hardware's own inputs (system values, user data) the test does
    // not feed hold a fixed pattern.
    for (DListNode* b = compiler.scCfg->blocks.head.next; b != compiler.scCfg->blocks.End(); b = b->next)
      for (SCInst* i = static_cast<SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
        if (i->opcode != SCOpcode::sys_input && i->opcode != SCOpcode::init_opnd) continue;
        if (std::find(fed.begin(), fed.end(), i->GetDstOperand(0)) != fed.end()) continue;
        // A user-data item holds its identifier (a descriptor its buffer).
        LaneWords pattern{};
        for (size_t lane = 0; lane < pattern.size(); ++lane)
          pattern[lane] = i->opcode == SCOpcode::init_opnd
                              ? static_cast<uint32_t>(static_cast<const SCInstInternalOp0*>(i)->inputIndex)
                              : 0x100 + lane;
        wave.SetInput(i->GetDstOperand(0), pattern);
      }
  }

  // Runs the SC program once and the IR once per lane on `lanes` (one row
  // per input): every IR result a lane computed must be held in that lane
  // by the operand bound to it. Answers the first difference.
  std::string Differ(const std::vector<LaneWords>& lanes) {
    testing::SCInterpreter wave(compiler.scCfg);
    // Scratch words are memory, as in the IR run.
    wave.UseBufferMemoryForDwords();
    wave.UseMemory(byteMemory);
    StandInInputs(wave, lanes);
    if (!wave.Run()) return "wave: " + wave.Error();
    for (int lane = 0; lane < kWaveLanes; ++lane) {
      testing::IrInterpreter irRun(ir);
      for (size_t n = 0; n < inputs.size(); ++n) {
        const auto v = static_cast<uint32_t>(lanes[n][static_cast<size_t>(lane)]);
        irRun.SetInput(inputs[n], {v, v, v, v});
      }
      for (const auto& [inst, value] : irValues) irRun.SetInput(inst, value);
      if (irLaneValues)
        for (const auto& [inst, value] : irLaneValues(wave, lane)) irRun.SetInput(inst, value);
      irRun.Run();
      for (uint32_t op : irRun.Unsupported())
        if (op != IrOp::IrLoopStart && op != IrOp::IrWhileStart && op != IrOp::IrLoopIndex && op != IrOp::IrMemInit &&
            std::find(checkedApart.begin(), checkedApart.end(), op) == checkedApart.end())
          return "IR opcode not evaluated: " + std::to_string(op);
      if (irLaneCheck)
        if (std::string problem = irLaneCheck(wave, irRun, lane); !problem.empty())
          return "lane " + std::to_string(lane) + ": " + problem;
      for (Block* b = ir->FirstBlock(); b; b = ir->NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
          testing::Word4 expected{};
          if (!i->TestFlag(0) || !irRun.LastValue(i, &expected)) continue;
          for (uint32_t ch = 0; ch < 4; ++ch) {
            if (i->GetWriteMaskByte(ch) != kMaskWrite) continue;
            SCOperand* bound = translator.BoundOperand(i, ch);
            if (!bound) continue;  // literals and loop starts
            const uint16_t offset = bound->size > 4 && bound->definer && !bound->definer->IsDstDouble()
                                        ? static_cast<uint16_t>(4 * (ch - static_cast<uint32_t>(std::max(FirstWritten(i), 0))))
                                        : 0;
            // A compare's mask is rewritten whole by each run, so it only
            // holds the lanes of its last run; its readers are compared.
            if (bound->kind == SCOperandKind::VirtualLaneMask || testing::IsSCMemoryState(bound->kind)) continue;
            const uint64_t got = wave.DwordOf(bound, lane, offset / 4u);
            // NaNs differ only in payloads the hosts choose.
            if (got != expected[ch] && !(IsNaN(static_cast<uint32_t>(got)) && IsNaN(expected[ch])))
              return "lane " + std::to_string(lane) + " opcode " + std::to_string(i->Opcode()) + " channel " +
                     std::to_string(ch) + ": " + std::to_string(got) + " != " + std::to_string(expected[ch]) +
                     " in " + SCListInst(bound->definer);
          }
        }
      }
    }
    return "";
  }
  static bool IsNaN(uint32_t bits) { return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x7fffffu) != 0; }
};

// Floats from a small set with the edges compares care about.
inline LaneWords RandomFloats(std::mt19937& random) {
  static constexpr uint32_t kValues[] = {0, 0x80000000, kOne, 0xbf800000, 0x40000000, 0x40400000,
                                         0x3f000000, 0xc0400000, 0x7fc00000, 0x7f800000};
  LaneWords out{};
  for (auto& v : out) v = kValues[random() % std::size(kValues)];
  return out;
}

inline SCInst* LastOf(SCBlock* block) {
  SCInst* last = nullptr;
  for (SCInst* i = block->FirstInst(); i; i = SCBlock::Next(i)) last = i;
  return last;
}

}  // namespace orv::sc::translator_testing
