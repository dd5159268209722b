// Per-vertex matching between a producer's outputs and the inputs of a
// geometry or tessellation stage: locations in both register maps, the
// reports, the kept-output list and what Reset puts back.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gl/compiler/linkinfo/tests/fake_linker.h"
#include "gl/compiler/linkinfo/tests/link_fixtures.h"
#include "gl/compiler/linkinfo/vertex_matching.h"
#include "gl/compiler/tests/translate_stage.h"

namespace orv::SCL {
namespace {

using testing::FakeLinker;
using testing::TranslateStage;

using testing::Block;
using testing::Entries;
using testing::MemberSpec;
using testing::Pairs;
using testing::Variable;

// Each case pairs a producer block with a consumer block, starting at location 5. Matched members
// get locations first, the same on both sides; unmatched ones then follow on each side separately.
// The stage counters, the block's register count and its interpolation list must agree with the
// number of mapped registers.
TEST(VertexMatchingTest, BlockMembersPairByName) {
  struct Case {
    const char* what;
    std::initializer_list<MemberSpec> outputs;
    std::initializer_list<MemberSpec> inputs;
    // Expected map entries as register and location, sorted by register and not by the order in
    // which locations were given.
    Pairs producer;
    Pairs consumer;
    std::vector<std::string> warned;
    bool failed;
  };
  // In the first case b takes 5 on both sides, then a and c both get 6; neither is read across the
  // interface, so the shared number does no harm. In the second, the producer writes element 5, so
  // the consumer also reserves two locations although it reads just element 0.
  const Case cases[] = {
      {"b matches, a and c follow on their own side",
       {{"a", 10}, {"b", 11}}, {{"b", 20}, {"c", 21}}, {{10, 6}, {11, 5}}, {{20, 5}, {21, 6}}, {"a"}, false},
      {"clip distance beyond index 3 takes two locations on both sides",
       {{"gl_ClipDistance", 10, 2, {0, 5}}}, {{"gl_ClipDistance", 20, 2, {0}}},
       {{10, 5}, {11, 6}}, {{20, 5}, {21, 6}}, {}, false},
      {"no pair", {{"a", 10, 2}}, {{"c", 20}}, {{10, 5}, {11, 6}}, {{20, 5}}, {"a"}, true},
  };
  for (const Case& c : cases) {
    TranslateStage producer(kStageVertex);
    TranslateStage consumer(kStageGeometry);
    GLSymbol* out = Block(producer, "gl_out", c.outputs);
    GLSymbol* in = Block(consumer, "gl_in", c.inputs);
    FakeLinker linker;
    // Separate maps keep the results apart from the stages' own maps; the stage counters still
    // advance.
    RegisterMap producerMap, consumerMap;
    MatchBlockMembers(consumer, linker, producer, *out, *in, producerMap, consumerMap, 5);
    EXPECT_EQ(Entries(producerMap), c.producer) << c.what;
    EXPECT_EQ(Entries(consumerMap), c.consumer) << c.what;
    EXPECT_EQ(linker.Named(276), c.warned) << c.what;
    // Report 277 names the block, and only when no member pairs at all. In the first case c has no
    // writer, but the pairing of b is enough to avoid it.
    EXPECT_EQ(linker.Named(277), c.failed ? std::vector<std::string>{"gl_out"} : std::vector<std::string>{})
        << c.what;
    // Counts registers, not locations: two here in each case, although the locations start at 5.
    EXPECT_EQ(producer.nextOutputRegister, static_cast<int32_t>(c.producer.size())) << c.what;
    // The input counter of a new stage starts at 1 and the output counter at 0, hence the extra
    // one.
    EXPECT_EQ(consumer.nextInputRegister, 1 + static_cast<int32_t>(c.consumer.size())) << c.what;
    EXPECT_EQ(out->blockRegisterCount, static_cast<int32_t>(c.producer.size()));
    EXPECT_EQ(out->registerInterpolation.size(), c.producer.size());
  }
}

// Linking changes the symbols as well as the maps, so a stage that is used again must be brought
// back fully by Reset. Linking twice and comparing all results shows up whatever is left behind.
TEST(VertexMatchingTest, ResetLetsACachedCompilerLinkTheSameWay) {
  TranslateStage producer(kStageVertex);
  TranslateStage consumer(kStageGeometry);
  GLSymbol* out = Block(producer, "gl_out", {{"a", 10}, {"gl_ClipDistance", 11, 2, {6}}});
  GLSymbol* in = Block(consumer, "gl_in", {{"gl_ClipDistance", 20, 2, {1}}, {"c", 22}});
  // Links into the stages' own maps, which Reset has to clear, and returns the state that linking
  // touches as one tuple. The linker is new for each run, so nothing is carried over through it.
  const auto link = [&] {
    FakeLinker linker;
    MatchBlockMembers(consumer, linker, producer, *out, *in, producer.symbolMaps.outputRegisterMap,
                      consumer.symbolMaps.inputRegisterMap, 0);
    return std::make_tuple(Entries(producer.symbolMaps.outputRegisterMap),
                           Entries(consumer.symbolMaps.inputRegisterMap), producer.nextOutputRegister,
                           consumer.nextInputRegister, out->registerInterpolation, in->registerInterpolation,
                           in->registerNumber, in->AsStructSymbol()->GetBlockMemberInfo()->At(0)->usedElements.Values());
  };
  const auto first = link();
  // The producer's element 6 has been merged into the consumer's set, which held just 1.
  EXPECT_EQ(std::get<7>(first), (std::vector<int32_t>{1, 6}));
  producer.Reset();
  consumer.Reset();
  EXPECT_EQ(producer.nextOutputRegister, 0);
  EXPECT_EQ(consumer.nextInputRegister, 1);
  // If the merged 6 stayed, a link with a different producer would reserve a second clip distance
  // register without need.
  EXPECT_EQ(in->AsStructSymbol()->GetBlockMemberInfo()->At(0)->usedElements.Values(), std::vector<int32_t>{1});
  EXPECT_EQ(link(), first);
}

// An entry matches by its full text or by the part before the first bracket or dot, so blk.m keeps
// both blk and blk.m. A mere prefix is not enough: arr[2] does not keep ar.
TEST(VertexMatchingTest, KeptOutputList) {
  struct Case {
    std::vector<std::string> kept;
    const char* name;
    // Same sense as the function's result: true means that the output may be dropped.
    bool notKept;
  };
  const Case cases[] = {
      {{}, "v", true},
      {{"v"}, "v", false},
      {{"w", "arr[2]"}, "arr", false},
      {{"arr[2]"}, "ar", true},
      {{"blk.m"}, "blk", false},
      {{"blk.m"}, "blk.m", false},
      {{"blk.m"}, "bl", true},
      {{"vv"}, "v", true},
      {{"", "[", "."}, "", false},  // an empty name equals the empty entry
      {{"[", "."}, "v", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOutputNotKept(c.kept, c.name), c.notKept) << c.name;
}

// Without a gl_in block, gl_PositionIn pairs with the gl_Position member of the producer's block.
TEST(VertexMatchingTest, GeometryStageReadsTheOldInNames) {
  TranslateStage producer(kStageVertex);
  TranslateStage geometry(kStageGeometry);
  GLSymbol* out = Block(producer, "gl_out", {{"gl_Position", 0}, {"gl_PointSize", 1}});
  GLSymbol* position = Variable(geometry, false, "gl_PositionIn", 0, {}, 1);
  FakeLinker linker;
  // Passed by reference as the next free location: the two members take 3 and 4, and it comes back
  // as 5.
  int32_t running = 3;
  LinkGeometryInputs(geometry, linker, producer, producer.symbolMaps.outputRegisterMap, *out, running);
  EXPECT_EQ(Entries(producer.symbolMaps.outputRegisterMap), (Pairs{{0, 3}, {1, 4}}));
  EXPECT_EQ(RegisterMapLookup(geometry.symbolMaps.inputRegisterMap, position->registerNumber), 3);
  EXPECT_EQ(running, 5);
  EXPECT_EQ(out->blockRegisterCount, 2);
  // The unread member is warned about but keeps its location 4, so the block stays at two
  // registers.
  EXPECT_EQ(linker.Named(276), std::vector<std::string>{"gl_PointSize"});
  // Qualifiers are compared for the matched pair alone; gl_PointSize has no partner to compare
  // with.
  EXPECT_EQ(linker.checks, std::vector<std::string>{"qualifier gl_Position"});
}

// Runs with and without gl_PointSize on the consumer's kept list. The list decides whether the
// member stays in use, but the warnings are the same both ways.
TEST(VertexMatchingTest, GeometryStageWithGlInDropsWhatNobodyReads) {
  for (bool kept : {false, true}) {
    TranslateStage producer(kStageVertex);
    TranslateStage geometry(kStageGeometry);
    if (kept) geometry.translatorFlags.keptOutputs = {"gl_PointSize"};
    GLSymbol* out = Block(producer, "gl_out", {{"gl_Position", 0}, {"gl_PointSize", 1}});
    Block(geometry, "gl_in", {{"gl_Position", 4}});
    // Block does not enter the symbol in a table. The back of the list is the block just adopted,
    // so this must directly follow that call.
    geometry.symbolTables.inputSymbols["gl_in"] = geometry.symbols.back();
    FakeLinker linker;
    int32_t running = 0;
    LinkGeometryInputs(geometry, linker, producer, producer.symbolMaps.outputRegisterMap, *out, running);
    EXPECT_EQ(RegisterMapLookup(geometry.symbolMaps.inputRegisterMap, 4), 0);
    EXPECT_EQ(out->AsStructSymbol()->GetBlockMemberInfo()->At(1)->used, kept ? 1 : 0);
    // Once by the member pairing, once by the old-name walk.
    EXPECT_EQ(linker.Named(276), (std::vector<std::string>{"gl_PointSize", "gl_PointSize"}));
    producer.Reset();
    // A member dropped for this consumer must be in use again after Reset, as another consumer may
    // read it.
    EXPECT_EQ(out->AsStructSymbol()->GetBlockMemberInfo()->At(1)->used, 1);
  }
}

// The order of locations is 0 for p, 1 for u, 2 and 3 for a, and 4 and 5 for b. Element 2 of b
// gets 5, not 6, because its unused element 1 takes no location.
TEST(VertexMatchingTest, TessellationInputs) {
  TranslateStage control(kStageTessControl);
  TranslateStage evaluation(kStageTessEvaluation);
  GLSymbol* a = Variable(control, true, "a", 4, {0, 1});
  GLSymbol* b = Variable(control, true, "b", 12, {0, 2});
  GLSymbol* unread = Variable(control, true, "u", 20);
  GLSymbol* read = Variable(control, true, "p", 21);
  GLSymbol* ia = Variable(evaluation, false, "a", 1, {0, 1});
  GLSymbol* ib = Variable(evaluation, false, "b", 9, {0, 2});
  GLSymbol* ip = Variable(evaluation, false, "p", 30);
  FakeLinker linker;
  EXPECT_TRUE(LinkPerVertexInputs(evaluation, linker, control));
  // Plain outputs first (p, then the unread u), then the arrays element by
  // element without overlap.
  EXPECT_EQ(Entries(control.symbolMaps.outputRegisterMap),
            (Pairs{{a->registerNumber, 2}, {a->registerNumber + 1, 3}, {b->registerNumber, 4},
                   {b->registerNumber + 2, 5}, {unread->registerNumber, 1}, {read->registerNumber, 0}}));
  EXPECT_EQ(Entries(evaluation.symbolMaps.inputRegisterMap),
            (Pairs{{ia->registerNumber, 2}, {ia->registerNumber + 1, 3}, {ib->registerNumber, 4},
                   {ib->registerNumber + 2, 5}, {ip->registerNumber, 0}}));
  // Unread, so its declaration is skipped, but it still holds location 1 and, unlike in the
  // geometry tests, raises no report.
  EXPECT_EQ(unread->declareSkip, 1);
  EXPECT_TRUE(linker.reports.empty());

  // An input that no control output matches. This must make the link fail, where an unread output
  // did not.
  Variable(evaluation, false, "t", 40);
  FakeLinker failing;
  // Both stages still hold the results of the first link and have to be reset before they are
  // linked again.
  control.Reset();
  evaluation.Reset();
  EXPECT_EQ(unread->declareSkip, 0);
  EXPECT_FALSE(LinkPerVertexInputs(evaluation, failing, control));
  EXPECT_EQ(failing.Named(277), std::vector<std::string>{"t"});
  EXPECT_FALSE(failing.success);
}

// Each mat4 element takes four locations, so the second element must start at 4 and not at 1.
TEST(VertexMatchingTest, MultiRegisterElementsDoNotOverlap) {
  TranslateStage control(kStageTessControl);
  TranslateStage evaluation(kStageTessEvaluation);
  GLSymbol* m = Variable(control, true, "m", 8, {0, 1});
  m->typeDesc.shape = kShapeMat4;
  GLSymbol* im = Variable(evaluation, false, "m", 2, {0, 1});
  im->typeDesc.shape = kShapeMat4;
  FakeLinker linker;
  ASSERT_TRUE(LinkPerVertexInputs(evaluation, linker, control));
  Pairs expected;
  // Element 1 begins at register 12 and gets location 4; the whole run is register 8 + k to
  // location k.
  for (int32_t k = 0; k < 8; ++k) expected.push_back({8 + k, k});
  EXPECT_EQ(Entries(control.symbolMaps.outputRegisterMap), expected);
  // The input side has one entry per element, holding the location of its first column.
  EXPECT_EQ(Entries(evaluation.symbolMaps.inputRegisterMap), (Pairs{{2, 0}, {3, 4}}));
}

// An output and an input with equal explicit locations pair even when their names differ. The
// input that has the output's name, at another location, is passed over with a report.
TEST(VertexMatchingTest, LocationMatchWarnsWhenTheNameAlsoExists) {
  TranslateStage producer(kStageTessControl);
  TranslateStage consumer(kStageTessEvaluation);
  GLSymbol* a = Variable(producer, true, "a", 1);
  a->inputLocation = 3;
  GLSymbol* b = Variable(consumer, false, "b", 5);
  b->inputLocation = 3;
  // Would be the match by name, but its location is 1 and the output's is 3.
  Variable(consumer, false, "a", 6)->inputLocation = 1;
  FakeLinker linker;
  EXPECT_EQ(FindMatchingInput(linker, consumer.symbolTables.inputSymbols, *a), b);
  ASSERT_EQ(linker.reports.size(), 1u);
  // The report holds the output's name, the input chosen by location and the input passed over.
  EXPECT_EQ(linker.reports[0], (FakeLinker::Call{384, "a", "b", "a"}));
}

}  // namespace
}  // namespace orv::SCL
