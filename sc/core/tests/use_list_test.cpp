#include "sc/core/use_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc {
namespace {

using testing::TestParts;
using testing::TrackingClient;

// A definition with a use list and a pool of readers; `model` is the list a
// front-to-back search and shift would leave.
struct ListFixture {
  TrackingClient client;
  TestParts parts;
  Compiler* c;
  IRInst* def;
  std::vector<IRInst*> pool;
  std::vector<IRInst*> model;

  explicit ListFixture(uint32_t readers) {
    c = new Compiler(client.Callbacks(), 0, 0, parts);
    EXPECT_EQ(c->RunArmed([&] { c->CreateChipModel(6); }), 0);
    c->BuildOpcodeTable();
    def = NewIRInst(IrOp::IrMovFloat, c);
    c->EnsureArena(1);
    def->useList = ArenaVectorNew(c->arenas[1]);
    for (uint32_t k = 0; k < readers; ++k) pool.push_back(NewIRInst(IrOp::IrAddFloat, c));
  }
  ~ListFixture() {
    c->Cleanup(true);
    delete c;
  }
  void Append(IRInst* user) {
    AppendUse(def, user);
    model.push_back(user);
  }
  void Remove(IRInst* user) {
    RemoveFirstUse(def, user);
    const auto at = std::find(model.begin(), model.end(), user);
    if (at != model.end()) model.erase(at);
  }
  std::vector<IRInst*> Listed() const {
    std::vector<IRInst*> out;
    for (IRInst* u : UsersOf(def)) out.push_back(u);
    return out;
  }
  // The list reads as the model, the index agrees, holes stay at most half.
  void Check(const std::string& where) const {
    ASSERT_EQ(Listed(), model) << where;
    ASSERT_EQ(UseListCount(def), model.size()) << where;
    ASSERT_EQ(FirstUser(def), model.empty() ? nullptr : model.front()) << where;
    std::string why;
    ASSERT_TRUE(UseIndexAgrees(def, &why)) << where << ": " << why;
    ASSERT_LE(def->useList->size, 2 * model.size() + 1) << where;
  }
};

TEST(UseList, RemovalsKeepTheOrderOfTheRest) {
  struct Case {
    const char* name;
    uint32_t start;    // entries before the mixed steps
    uint32_t readers;  // distinct readers: fewer than entries gives repeats
    uint32_t steps;
    uint32_t seed;
  };
  const Case kCases[] = {
      {"short list, shifted", 20, 8, 300, 1},
      {"at the index threshold", kIndexedUseListFrom, 64, 400, 2},
      {"long list of distinct readers", 600, 600, 3000, 3},
      {"long list, each reader many times", 500, 7, 3000, 4},
      {"drains below the threshold and grows again", 200, 50, 4000, 5},
  };
  for (const Case& k : kCases) {
    ListFixture f(k.readers);
    std::mt19937 rng(k.seed);
    for (uint32_t i = 0; i < k.start; ++i) f.Append(f.pool[i % k.readers]);
    f.Check(k.name);
    for (uint32_t s = 0; s < k.steps; ++s) {
      const uint32_t roll = rng() % 10;
      // The draining case removes more than it adds for its first half.
      const bool drain = k.seed == 5 && s < k.steps / 2;
      if (roll < (drain ? 9u : 6u) && !f.model.empty()) {
        f.Remove(f.model[rng() % f.model.size()]);
      } else if (roll == 9) {
        f.Remove(f.pool[rng() % k.readers]);  // may be absent
      } else {
        f.Append(f.pool[rng() % k.readers]);
      }
      f.Check(std::string(k.name) + " step " + std::to_string(s));
    }
  }
}

TEST(UseList, EveryReaderLeavingInTurnEmptiesTheList) {
  // Front to back and back to front, through the index and its squeezes.
  for (const bool fromTheFront : {true, false}) {
    ListFixture f(5000);
    for (IRInst* u : f.pool) f.Append(u);
    std::vector<IRInst*> order = f.pool;
    if (!fromTheFront) std::reverse(order.begin(), order.end());
    for (size_t k = 0; k < order.size(); ++k) {
      f.Remove(order[k]);
      if (k % 97 == 0) f.Check(std::to_string(k));
    }
    f.Check("end");
    EXPECT_EQ(f.def->useIndex, nullptr);
  }
}

TEST(UseList, CompactAndClearLeaveAPlainList) {
  ListFixture f(300);
  for (IRInst* u : f.pool) f.Append(u);
  for (size_t k = 0; k < 100; k += 3) f.Remove(f.pool[k]);
  ASSERT_NE(f.def->useIndex, nullptr);
  ASSERT_GT(f.def->useList->size, UseListCount(f.def));
  CompactUses(f.def);
  EXPECT_EQ(f.def->useIndex, nullptr);
  EXPECT_EQ(f.def->useList->size, f.model.size());
  f.Check("compacted");
  // Removals after the squeeze build the index again.
  f.Remove(f.pool[200]);
  f.Remove(f.pool[1]);
  f.Check("after");
  ClearUses(f.def);
  f.model.clear();
  f.Check("cleared");
}

TEST(UseList, TheIndexCheckSeesWritesBehindItsBack) {
  ListFixture f(100);
  for (IRInst* u : f.pool) f.Append(u);
  f.Remove(f.pool[10]);
  std::string why;
  ASSERT_TRUE(UseIndexAgrees(f.def, &why)) << why;
  f.def->useList->data[20] = reinterpret_cast<Slot>(f.pool[30]);  // a reader swapped in
  EXPECT_FALSE(UseIndexAgrees(f.def, &why));
  EXPECT_FALSE(why.empty());
  f.def->useList->data[20] = 0;  // a hole the index does not count
  EXPECT_FALSE(UseIndexAgrees(f.def, &why));
  ListFixture plain(5);
  for (IRInst* u : plain.pool) plain.Append(u);
  plain.def->useList->data[2] = 0;
  EXPECT_FALSE(UseIndexAgrees(plain.def, &why));
  EXPECT_EQ(why, "holes without an index");
}

}  // namespace
}  // namespace orv::sc
