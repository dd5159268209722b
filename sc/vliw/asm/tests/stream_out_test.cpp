// Stream-out writes after the exports of a vertex stage, from the test
// chip's declarations: runs of declarations merged into one write, a write
// starting before its first channel, the register rotated when the offset
// leaves no room, and a chip that streams out without declarations refused.
#include <cstdio>
#include <string>
#include <vector>

#include "sc/core/compile_request.h"
#include "sc/core/tests/test_chip.h"
#include "sc/vliw/asm/tests/asm_fixture.h"

namespace orv::sc::vliw::testing {
namespace {

struct StreamFixture : AsmProgramFixture {
  std::vector<StreamOutElement> table;
  StreamFixture() : AsmProgramFixture(0) { static_cast<TestChip*>(c->chip)->streamsOut = true; }
  // Exports register 3 as parameter output `key` once the declarations are in.
  int32_t Run(uint32_t key) {
    target.streamOutKnown = true;
    target.streamOut = table.data();
    target.streamOutCount = static_cast<uint32_t>(table.size());
    if (Start() != 0) return -1;
    IRInst* value = Op(IrOp::IrAddFloat, 3, kXyzw, {{Input(0), kIdentitySwizzle}, {Input(0), kIdentitySwizzle}});
    IRInst* e = Export(kKindParameter, 0, value);
    e->OpWord(kWordStreamKey) = key;
    Export(kKindPosition, 0, value);
    const int32_t status = Translate();
    return status != 0 ? status : Finish();
  }
  // The stream-write CF words: opcode, array base, array size, mask.
  struct Write {
    uint32_t opcode, base, size, mask;
    bool operator==(const Write&) const = default;
  };
  std::vector<Write> Writes() {
    std::vector<Write> out;
    CodeStream& cf = as->Cf();
    for (uint32_t i = 0; i < cf.size(); ++i) {
      const uint32_t op = Get(EncField::ExpCfInst, cf.at(i));
      if (op < 32 || op > 35 || Get(EncField::AluCfFormat, cf.at(i)) >= 2) continue;
      out.push_back({op, Get(EncField::ExpArrayBase, cf.at(i)), Get(EncField::ExpArraySize, cf.at(i)),
                     Get(EncField::ExpCompMask, cf.at(i))});
    }
    return out;
  }
};

TEST(StreamOut, WritesAfterTheExport) {
  using W = StreamFixture::Write;
  struct Case {
    const char* what;
    std::vector<StreamOutElement> table;
    std::vector<W> writes;
    int32_t rotations;
  };
  const Case cases[] = {
      {"x then y at offsets 4, 5: one write", {{3, 4, 0, 1, 0}, {3, 5, 0, 2, 0}}, {{32, 4, 1, 3}}, 0},
      {"x then z never merge", {{3, 4, 0, 1, 0}, {3, 5, 0, 4, 0}}, {{32, 4, 0, 1}, {32, 3, 2, 4}}, 0},
      {"yz at offset 0: rotated", {{3, 0, 0, 6, 0}}, {{32, 0, 1, 3}}, 2},
      {"yz at offset 2: starts at x", {{3, 2, 0, 6, 0}}, {{32, 1, 2, 6}}, 0},
      {"other register, stream or empty mask: nothing", {{4, 0, 0, 1, 0}, {3, 0, 0, 1, 1}, {3, 0, 0, 0, 0}}, {}, 0},
      {"buffer 2", {{3, 0, 2, 15, 0}}, {{34, 0, 3, 15}}, 0},
      {"a declared mask with a gap reaches its last channel", {{3, 0, 0, 5, 0}}, {{32, 0, 2, 5}}, 0},
  };
  for (const Case& k : cases) {
    StreamFixture f;
    f.table = k.table;
    ASSERT_EQ(f.Run(3), 0) << k.what;
    if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
    EXPECT_EQ(f.Problems(), "") << k.what;
    EXPECT_EQ(f.Writes(), k.writes) << k.what << "\n" << f.Text();
    // Each rotation is one group of four moves of register 3 into itself.
    int32_t moves = 0;
    for (const auto& [w0, w1] : f.AluWords()) {
      uint32_t w[2] = {w0, w1};
      if (f.Get(EncField::AluInst2, w) == 25 && f.Get(EncField::AluDstGpr, w) == 3 &&
          f.Get(EncField::AluSrc0Sel, w) == 3)
        ++moves;
    }
    EXPECT_EQ(moves, 4 * k.rotations) << k.what << "\n" << f.Text();
  }
}

// A chip that streams out but gave no declarations cannot say where the
// writes go: the compile fails instead of dropping them.
TEST(StreamOut, NoDeclarationsFail) {
  StreamFixture f;
  ASSERT_EQ(f.Start(), 0);
  IRInst* e = f.Export(kKindParameter, 0, f.Input(3));
  e->OpWord(kWordStreamKey) = 3;
  EXPECT_EQ(f.Translate(), kStatusAssemblerContract);
}

}  // namespace
}  // namespace orv::sc::vliw::testing
