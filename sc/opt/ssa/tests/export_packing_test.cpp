#include "sc/opt/ssa/export_packing.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/ssa/build_ssa.h"
#include "sc/opt/tests/ir_interpreter.h"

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
    for (int32_t n = 0; n < 5; ++n) {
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
  // What the run exports, by (class, register, channel).
  std::map<std::tuple<int32_t, int32_t, uint32_t>, uint32_t> Run() {
    IrInterpreter run(cfg);
    run.Run();
    EXPECT_TRUE(run.Unsupported().empty());
    std::map<std::tuple<int32_t, int32_t, uint32_t>, uint32_t> out;
    for (const auto& [place, v] : run.ExportedPlaces()) {
      const auto& [kind, reg, ch] = place;
      out[{ExportPacking::ClassOfKind(kind), reg, ch}] = v;
    }
    return out;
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

using Places = std::map<std::tuple<int32_t, int32_t, uint32_t>, uint32_t>;

std::set<std::pair<int32_t, uint32_t>> ValuesOf(const Places& places) {
  std::set<std::pair<int32_t, uint32_t>> out;
  for (const auto& [place, v] : places) out.emplace(std::get<0>(place), v);
  return out;
}

// The run's view: each record's current place exports what its place
// did before the driver's end (renumbering gives "initial" new numbers),
// and each class exports the same values as before.
void ExpectRunsAgree(const Places& before, const Places& after, const std::vector<ExportChannelRecord>& recorded,
                     const ExportPacking& packing) {
  ASSERT_EQ(recorded.size(), packing.Channels().size());
  for (size_t k = 0; k < recorded.size(); ++k) {
    const ExportChannelRecord& was = recorded[k];
    const ExportChannelRecord& r = packing.Channels()[k];
    const auto from = before.find({was.exportClass, was.initialRegister, static_cast<uint32_t>(was.initialChannel)});
    const auto to = after.find({r.exportClass, r.currentRegister, static_cast<uint32_t>(r.currentChannel)});
    ASSERT_NE(from, before.end());
    ASSERT_NE(to, after.end()) << r.currentRegister << "xyzw"[r.currentChannel] << " is not exported";
    EXPECT_EQ(from->second, to->second) << was.initialRegister << "xyzw"[was.initialChannel];
  }
  EXPECT_EQ(ValuesOf(before), ValuesOf(after));
}

struct Case {
  const char* name;
  std::vector<ExportSpec> exports;
  const char* shape;  // after; null: unchanged
  int32_t removed = 0;
  bool interpolators = false;  // "INC0" exports packed too
};

// Records are made after the walk, where the test can read them.
void RunCases(const Case* cases, size_t n, bool byChannel) {
  for (const Case& k : std::span(cases, n)) {
    SCOPED_TRACE(k.name);
    Packing p;
    for (const ExportSpec& s : k.exports) p.Add(s);
    const Layout before = p.Read();
    p.Chip()->config.packsExports = false;
    BuildSsa(p.cfg);
    p.Chip()->config.packsExports = true;
    p.Chip()->config.dropsDuplicateExportChannels = byChannel;
    p.Chip()->config.packsInterpolatorExports = k.interpolators;
    const Places ran = p.Run();
    ExportPacking packing(p.cfg);
    for (IRInst* e : p.Exports()) packing.RecordExport(e);
    const std::vector<ExportChannelRecord> recorded = packing.Channels();
    packing.Finish();
    const Layout after = p.Read();
    EXPECT_EQ(after.shape, k.shape ? std::string(k.shape) : before.shape);
    EXPECT_EQ(packing.RemovedExports(), k.removed);
    EXPECT_EQ(after.clashes, before.clashes);
    ExpectRecordsFollow(before, after, packing, 1);
    ExpectRunsAgree(ran, p.Run(), recorded, packing);
    p.ExpectValid();
  }
}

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
  RunCases(cases, std::size(cases), false);
}

// A chip that drops duplicates channel by channel: larger exports keep
// their channels in place, smaller ones lose theirs; registers still
// above the need are split into the others' free channels.
TEST(ExportPacking, ChannelWiseChipsKeepTheLargerExports) {
  const Case cases[] = {
      {"SameThreeValuesOtherOrder", {{0, "abc."}, {1, "cab."}}, "0:xyz. ", 1},
      {"LargerKeepsTheSharedValue", {{0, "a..."}, {1, "abc."}}, "1:xyz. ", 1},
      {"EmptiedExportsGo", {{0, "ab.."}, {1, "ba.."}, {2, "a..."}}, "0:xy.. ", 2},
      {"ShareThenMerge", {{0, "abc."}, {1, "cd.."}}, "0:xyz. 0:...w ", 0},
      {"ChannelsStayInPlace", {{3, "..ab"}, {5, ".e.."}}, "3:..zw 3:x... ", 0},
      {"NeedsItsRegisters", {{0, "abcd"}, {1, "efgh"}}, nullptr},
      {"PairSplitsIntoTwoRegisters", {{0, "abc."}, {1, "efg."}, {2, "ij.."}}, "0:xyz. 1:xyz. 0:...w 1:...w ", 0},
      {"ThreeSplitIntoThree",
       {{0, "abc."}, {1, "efg."}, {2, "ijk."}, {3, "mno."}},
       "1:xyz. 2:xyz. 3:xyz. 1:...w 2:...w 3:...w ",
       0},
      // Moving the lone channel of a full register would free none, and
      // its split-off copy would be picked next, and so on.
      {"WholeRegistersSplitNotLoneChannels",
       {{0, "abc."}, {1, "efg."}, {2, "ijk."}, {3, "mno."}, {4, "qrs."}, {5, "d..."}},
       "0:xyz. 0:...w 2:xyz. 3:xyz. 4:xyz. 2:...w 3:...w 4:...w ",
       0},
      {"SplitPastTheGaps", {{0, "a.cd"}, {1, "efg."}, {2, "i..l"}}, "0:x.zw 1:xyz. 0:.y.. 1:...w ", 0},
      {"RegisterPastTheBuckets", {{0, "ab.."}, {12, "ab.."}}, nullptr},
      {"ExportOutsideTheExit", {{0, "ab.."}, {1, "ab..", kKindTex, true}}, nullptr},
      {"TwoExportsWriteOnePlace", {{0, "ab.."}, {0, ".c.."}, {1, "e..."}}, nullptr},
  };
  RunCases(cases, std::size(cases), true);
}

// "INC0" exports take the registers 0, 1, ... before packing, whatever
// they had; both kinds of chip.
TEST(ExportPacking, RenumberedInterpolatorsPack) {
  std::vector<ExportSpec> thirteen;
  std::string shape13;
  for (int32_t n = 0; n < 13; ++n) {
    static const char* kOne[] = {"a...", "b...", "c...", "d...", "e...", "f...", "g...",
                                 "h...", "i...", "j...", "k...", "l...", "m..."};
    thirteen.push_back({n, kOne[n], kKindInc0});
    shape13 += std::to_string(n) + ":x... ";
  }
  const Case cases[] = {
      {"IntoEachOthersRegisters", {{1, "ef..", kKindInc0}, {0, "gh..", kKindInc0}}, "0:xy.. 0:..zw ", 0, true},
      {"FromPastTheBuckets", {{20, "ef..", kKindInc0}, {31, "gh..", kKindInc0}}, "0:xy.. 0:..zw ", 0, true},
      {"OnePastTheBucketsAfter", thirteen, shape13.c_str(), 0, true},
      {"NotPackedWithoutTheSlot", {{20, "ef..", kKindInc0}, {31, "gh..", kKindInc0}}, "0:xy.. 1:xy.. ", 0, false},
  };
  RunCases(cases, std::size(cases), false);
  RunCases(cases, std::size(cases), true);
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
      {"ChannelWiseChip", true, true, true, false, "0:xy.. 1:xy.. 0:xyz. ", 1},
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
