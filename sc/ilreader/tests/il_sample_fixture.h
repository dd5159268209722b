// A sampling or resource-query instruction of a pixel shader translated by
// one handler against a resource table, and the instructions it made.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/block.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_sample.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {

inline std::vector<IRInst*> Insts(Block* block) {
  std::vector<IRInst*> out;
  for (IRInst* i = block->FirstInst(); i; i = block->NextInst(i))
    out.push_back(i);
  return out;
}

inline std::vector<uint32_t> Opcodes(Block* block) {
  std::vector<uint32_t> out;
  for (IRInst* i : Insts(block)) out.push_back(i->Opcode());
  return out;
}

inline IRInst* FindOp(Block* block, uint32_t op) {
  for (IRInst* i : Insts(block))
    if (i->Opcode() == op) return i;
  return nullptr;
}

// One instruction of a pixel shader translated by `handler` against a
// resource table where resource and UAV `id` have `dimension` (the resource
// declared unless told otherwise). `setBits` and `opcode` edit the opcode
// token, `extendedBits` the word after it, `editWords` any word, before the
// reader sees them.
struct SampleRun {
  IlBuildFixture f;
  std::vector<uint32_t> words;
  std::unique_ptr<ILReader> reader;
  std::unique_ptr<IlResourceTable> table;
  int32_t status = 0;

  using Handler = void (*)(IlBuildState&, ILReader&, IlResourceTable&, Block*);
  SampleRun(const std::string& il, int32_t id, uint32_t dimension, bool declared = true,
            void (*setUp)(IlBuildFixture&) = nullptr, uint32_t setBits = 0, uint32_t opcode = 0,
            uint32_t extendedBits = 0, Handler handler = TranslateSampleOp,
            void (*editWords)(std::vector<uint32_t>&) = nullptr) {
    const tamsel::test::Assembled a = tamsel::test::Assemble("il_ps_2_0\n" + il + "\nend\n");
    EXPECT_EQ(a.result, 1) << a.error;
    words = a.words;
    if (words.size() > 2) {
      words[2] |= setBits;
      if (opcode) words[2] = (words[2] & ~0xFFFFu) | opcode;
      if (extendedBits && words.size() > 3) words[3] |= extendedBits;
    }
    if (editWords) editWords(words);
    EXPECT_EQ(f.Armed([&] {
                reader = std::make_unique<ILReader>(words.data(), static_cast<uint32_t>(words.size()), f.c);
                EXPECT_TRUE(reader->NextInstruction());
              }),
              0);
    // The stage's model replaced the chip model: give it the table and map again.
    InstallIlTranslationTable(IlTableFamily::Kivo, *f.c->chip);
    f.c->chip->stageRegisterMap = PixelStageMap();
    f.cfg->stage = 1;
    f.c->chip->resourceIndexLimit = 160;
    f.c->chip->uavSlotCount = 12;
    if (setUp) setUp(f);
    table = std::make_unique<IlResourceTable>(f.cfg);
    if (IlUavRecord* u = table->Uav(id)) {
      u->kind = 3;
      u->dimension = dimension;
    }
    if (IlResourceRecord* r = table->Resource(id)) {
      r->kind = 1;
      r->dimension = dimension;
      r->samplerClass = 3;
    }
    if (declared) table->Declare(id);
    IlBuildState state(f.cfg);
    state.BeginInstruction();
    status = f.Armed([&] { handler(state, *reader, *table, f.body); });
  }
  std::vector<uint32_t> Ops() { return Opcodes(f.body); }
  IRInst* Find(uint32_t op) { return FindOp(f.body, op); }
};

}  // namespace orv::sc::testing
