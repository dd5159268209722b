#include "sc/opt/ssa/export_packing.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/ssa/build_ssa.h"

namespace orv::sc::testing {
namespace {
namespace packing_cases {

constexpr uint32_t kTemp = 0;
constexpr uint32_t kKindTex = 24;  // "INTEX": class 1
constexpr uint32_t kKindInc0 = 25;

// One export: register and per channel the value read ('.' unwritten).
// Values are register channels: 'a'-'d' are x-w of the first register,
// 'e'-'h' of the second, and so on; an export reads one register.
struct ExportSpec {
  int32_t reg;
  const char* channels;
  uint32_t kind = kKindTex;
  bool inBody = false;  // in the block before the exit, not the exit
  bool clamp = false;
};

struct Layout {
  // (export register, channel) -> (producer, selector)
  std::map<std::pair<int32_t, int32_t>, std::pair<const IRInst*, uint32_t>> where;
  std::string shape;  // "reg:channels " per export, in block order
  std::set<std::pair<int32_t, int32_t>> files[4];  // written places, per class
  int32_t clashes = 0;  // places written twice
};

struct Packing : CfgFixture {
  Block* body = Plain();
  std::vector<VRegInfo*> regs;
  std::vector<IRInst*> defs;

  Packing() {
    AddEdge(entry, body);
    AddEdge(body, exit);
    IrBuilder build(c);
    build.SetInsertPoint(body);
    for (int32_t n = 0; n < 4; ++n) {
      VRegInfo* r = VregFindOrCreate(c, kTemp, n, 0);
      TypedValue lit[4];
      for (uint32_t ch = 0; ch < 4; ++ch) lit[ch] = {kValueFloat, static_cast<uint32_t>(16 * n) + ch + 1};
      IRInst* def = build.Create(IrOp::IrMovFloat);
      build.SetResult(def, r, kWriteAll);
      build.SetSourceLiteral(def, 1, lit);
      regs.push_back(r);
      defs.push_back(def);
    }
    Chip()->config.packsExports = true;
    SetOption(c, Option::PackExports);
  }
  TestChip* Chip() { return static_cast<TestChip*>(c->chip); }

  void Add(const ExportSpec& s) {
    IrBuilder build(c);
    build.SetInsertPoint(s.inBody ? body : exit);
    IRInst* e = build.Create(IrOp::IrExportFloat);
    build.SetResultLocation(e, s.reg, s.kind);
    uint32_t mask = kWriteNone;
    uint32_t swizzle = kSwizzleNone;
    VRegInfo* src = regs[0];
    for (uint32_t ch = 0; ch < 4; ++ch) {
      const char v = s.channels[ch];
      if (v == '.') continue;
      src = regs[static_cast<size_t>((v - 'a') / 4)];
      mask = WithChannelByte(mask, ch, kMaskWrite);
      swizzle = WithChannelByte(swizzle, ch, static_cast<uint32_t>((v - 'a') % 4));
    }
    build.SetWriteMask(e, mask);
    e->clamp = s.clamp ? 1 : 0;
    build.SetSourceReg(e, 1, {src, swizzle});
  }

  std::vector<IRInst*> Exports() const {
    std::vector<IRInst*> out;
    for (Block* b : {body, static_cast<Block*>(exit)})
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if (i->Opcode() == IrOp::IrExportFloat) out.push_back(i);
    return out;
  }
  const IRInst* Producer(const IRInst* e) const {
    if (const IRInst* s = e->GetSourceInst(1)) return s;
    for (size_t n = 0; n < regs.size(); ++n)
      if (regs[n] == e->GetOperandReg(1)) return defs[n];
    return nullptr;
  }
  Layout Read() const {
    Layout l;
    for (IRInst* e : Exports()) {
      l.shape += std::to_string(e->ops[0].number) + ":";
      for (uint32_t ch = 0; ch < 4; ++ch) {
        if (e->GetWriteMaskByte(ch) != kMaskWrite) {
          l.shape += ".";
          continue;
        }
        l.shape += "xyzw"[ch];
        const auto at = std::make_pair(e->ops[0].number, static_cast<int32_t>(ch));
        const int32_t cls = ExportPacking::ClassOfKind(e->ops[0].kind);
        if (!l.files[cls].insert(at).second) ++l.clashes;
        if (cls == 1) l.where[at] = {Producer(e), e->GetOperandSwizzleByte(1, ch)};
      }
      l.shape += " ";
    }
    return l;
  }
  void ExpectValid() {
    IrValidateOptions options;
    options.ssa = true;
    options.strict = true;
    const IrReport report = ValidateIR(*cfg, options);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
};

// Every channel exported before is exported, with the same value, where
// its record now points.
void ExpectRecordsFollow(const Layout& before, const Layout& after, const ExportPacking& packing, int32_t cls) {
  size_t seen = 0;
  for (const ExportChannelRecord& r : packing.Channels()) {
    if (r.exportClass != cls) continue;
    ++seen;
    const auto from = before.where.find({r.initialRegister, r.initialChannel});
    const auto to = after.where.find({r.currentRegister, r.currentChannel});
    ASSERT_NE(from, before.where.end());
    ASSERT_NE(to, after.where.end()) << r.currentRegister << "xyzw"[r.currentChannel] << " is not exported";
    EXPECT_EQ(from->second, to->second) << r.initialRegister << "xyzw"[r.initialChannel];
  }
  EXPECT_EQ(seen, before.where.size() + static_cast<size_t>(before.clashes));
}

struct Case {
  const char* name;
  std::vector<ExportSpec> exports;
  const char* shape;  // after; null: unchanged
  int32_t removed = 0;
};

TEST(ExportPacking, ExportsOfTheExitBlockPackByValue) {
  const Case cases[] = {
      {"SameThreeValuesOtherOrder", {{0, "abc."}, {1, "cab."}}, "0:xyz. ", 1},
      {"NeedsItsRegisters", {{0, "abcd"}, {1, "efgh"}}, nullptr},
      {"RepeatedChannelsThenMerge", {{0, "aabb"}, {1, "ef.."}}, "0:xy.. 0:..zw ", 0},
      {"OneChannelJoinsAPair", {{0, "ab.."}, {1, "e..."}, {2, "ij.."}}, "0:xy.. 0:..z. 2:xy.. ", 0},
      {"MovesDownIntoLowChannels", {{3, "..ab"}, {5, ".e.."}}, "3:xy.. 3:..z. ", 0},
      {"SubsetOfALargerExport", {{0, "ab.."}, {1, "bca."}, {2, "e..."}}, "1:xyz. 1:...w ", 1},
      {"RegisterPastTheBuckets", {{0, "ab.."}, {12, "ab.."}}, nullptr},
      {"ExportOutsideTheExit", {{0, "ab.."}, {1, "ab..", kKindTex, true}}, nullptr},
      {"TwoExportsWriteOnePlace", {{0, "ab.."}, {0, ".c.."}, {1, "e..."}}, nullptr},
      {"ClampedCopyIsAnotherValue", {{0, "ab.."}, {1, "ab..", kKindTex, false, true}}, "0:xy.. 0:..zw ", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Packing p;
    for (const ExportSpec& s : k.exports) p.Add(s);
    const Layout before = p.Read();
    // The walk links the sources; the records are then made here, where
    // the test can read them.
    p.Chip()->config.packsExports = false;
    BuildSsa(p.cfg);
    p.Chip()->config.packsExports = true;
    ExportPacking packing(p.cfg);
    for (IRInst* e : p.Exports()) packing.RecordExport(e);
    packing.Finish();
    const Layout after = p.Read();
    EXPECT_EQ(after.shape, k.shape ? std::string(k.shape) : before.shape);
    EXPECT_EQ(packing.RemovedExports(), k.removed);
    EXPECT_EQ(after.clashes, before.clashes);
    ExpectRecordsFollow(before, after, packing, 1);
    p.ExpectValid();
  }
}

// The renaming walk records and packs only when the chip and the option
// ask for it.
TEST(ExportPacking, TheWalkPacksAsTheChipAsks) {
  struct Switches {
    const char* name;
    bool packs, option, byChannel, interpolators;
    const char* shape;
    int32_t removed;
  };
  // "INC0" exports are renumbered from 0 in list order whenever the chip
  // packs; they form a class of their own (another register file).
  const Switches rows[] = {
      {"Packs", true, true, false, false, "0:xy.. 1:xy.. 0:xyz. ", 1},
      {"ChipAsksNothing", false, true, false, false, "0:xyz. 1:xyz. 7:xy.. 9:xy.. ", 0},
      {"OptionOff", true, false, false, false, "0:xyz. 1:xyz. 0:xy.. 1:xy.. ", 0},
      {"ChannelWiseChip", true, true, true, false, "0:xyz. 1:xyz. 0:xy.. 1:xy.. ", 0},
      {"InterpolatorsToo", true, true, false, true, "0:xyz. 0:xy.. ", 2},
  };
  for (const Switches& r : rows) {
    SCOPED_TRACE(r.name);
    Packing p;
    p.Chip()->config.packsExports = r.packs;
    p.Chip()->config.dropsDuplicateExportChannels = r.byChannel;
    p.Chip()->config.packsInterpolatorExports = r.interpolators;
    SetOption(p.c, Option::PackExports, r.option);
    p.Add({0, "abc."});
    p.Add({1, "cab."});
    p.Add({7, "ef..", kKindInc0});
    p.Add({9, "fe..", kKindInc0});
    const SsaStats stats = BuildSsa(p.cfg);
    EXPECT_EQ(p.Read().shape, r.shape);
    EXPECT_EQ(stats.removedExports, r.removed);
    p.ExpectValid();
  }
}

}  // namespace packing_cases
}  // namespace
}  // namespace orv::sc::testing
