// Fragment inputs linked per vertex stream after a multi-stream geometry
// stage, and the gl_out member linking they start from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/compiler/linkinfo/stream_linking.h"
#include "gl/compiler/linkinfo/tests/fake_linker.h"
#include "gl/compiler/linkinfo/tests/link_fixtures.h"
#include "gl/compiler/tests/translate_stage.h"

namespace orv::SCL {
namespace {

using testing::Block;
using testing::Entries;
using testing::FakeLinker;
using testing::Pairs;
using testing::TranslateStage;
using testing::Variable;

// Gives the location that linking assigned to a symbol; the maps are keyed by the symbol's own
// register number, which differs between the two stages.
int32_t Final(const RegisterMap& map, const GLSymbol* s) { return RegisterMapLookup(map, s->registerNumber); }

// Holds one geometry and one fragment stage, new for each test. The helpers fill their symbol
// tables, LinkFragmentInputsByStream or LinkFragmentPerVertexInputs links them, and G and F read
// the resulting producer and consumer maps.
class StreamLinking : public ::testing::Test {
 protected:
  GLSymbol* Output(const std::string& name, int32_t reg, int32_t stream, int32_t code = 0) {
    GLSymbol* s = Variable(geometry, true, name, reg, {}, code);
    s->outputStream = stream;
    return s;
  }
  GLSymbol* Input(const std::string& name, int32_t reg, int32_t stream, int32_t code = 0) {
    GLSymbol* s = Variable(fragment, false, name, reg, {}, code);
    s->outputStream = stream;
    return s;
  }
  // Adds what Block leaves out, the semantic code and the table entry, so that linking can find
  // gl_out among the geometry outputs.
  GLSymbol* OutBlock(std::initializer_list<testing::MemberSpec> members) {
    GLSymbol* block = Block(geometry, "gl_out", members);
    block->semanticCode = 102;
    geometry.symbolTables.outputSymbols["gl_out"] = block;
    return block;
  }
  const RegisterMap& G() const { return geometry.symbolMaps.outputRegisterMap; }
  const RegisterMap& F() const { return fragment.symbolMaps.inputRegisterMap; }

  TranslateStage geometry{kStageGeometry};
  TranslateStage fragment{kStageFragment};
  FakeLinker linker;
};

// The expected order is 0 for gl_StreamID, 1 for gl_Layer, 2 for gl_Color, 3 for the variable of
// each stream and 4 for the position.
TEST_F(StreamLinking, SharedBuiltInsThenEachStreamFromThere) {
  GLSymbol* streamId = Input("gl_StreamID", 9, 0, 81);
  GLSymbol* layer = Output("gl_Layer", 20, 0, 51);
  GLSymbol* a = Output("a", 21, 0);
  // On stream 1 while a is on stream 0. Both start from the same register after the shared
  // built-ins, so both end at 3 without a conflict.
  GLSymbol* b = Output("b", 22, 1);
  GLSymbol* ia = Input("a", 3, 0);
  GLSymbol* ib = Input("b", 4, 1);
  GLSymbol* colour = Input("gl_Color", 5, 0, 82);
  OutBlock({{"gl_Position", 30, 1, {}, 1, 46}});
  // Succeeds although gl_Color has no writer: for this built-in that is a warning, not a link
  // failure.
  EXPECT_TRUE(LinkFragmentInputsByStream(fragment, linker, geometry));
  EXPECT_EQ(Final(F(), streamId), 0);
  EXPECT_EQ(Final(G(), layer), 1);
  // gl_Color has no writer: warned, and a register of its own, shared by
  // every stream.
  EXPECT_EQ(Final(F(), colour), 2);
  EXPECT_EQ(linker.Named(276), std::vector<std::string>{"gl_Color"});
  for (const GLSymbol* s : {a, b}) EXPECT_EQ(Final(G(), s), 3) << s->name;
  for (const GLSymbol* s : {ia, ib}) EXPECT_EQ(Final(F(), s), 3) << s->name;
  // The position after every stream's registers.
  EXPECT_EQ(RegisterMapLookup(G(), 30), 4);
}

// An output that the fragment stage does not read is skipped, left out of the map and warned
// about. Naming it in the consumer's kept list turns all three around.
TEST_F(StreamLinking, UnreadOutputsAndTheKeptList) {
  for (bool kept : {false, true}) {
    // The stages are made anew for each pass, since linking leaves entries in their maps and flags
    // on their symbols.
    TranslateStage g(kStageGeometry), f(kStageFragment);
    if (kept) f.translatorFlags.keptOutputs = {"u"};
    GLSymbol* u = Variable(g, true, "u", 7);
    FakeLinker l;
    LinkFragmentInputsByStream(f, l, g);
    EXPECT_EQ(u->declareSkip, kept ? 0 : 1);
    // The kept output starts at 1 although nothing else was linked; in the first test register 0
    // belongs to gl_StreamID.
    EXPECT_EQ(Entries(g.symbolMaps.outputRegisterMap), (kept ? Pairs{{7, 1}} : Pairs{}));
    EXPECT_EQ(l.Named(276), kept ? std::vector<std::string>{} : std::vector<std::string>{"u"});
    // The skip mark is a result of linking, so Reset has to take it back before the stage can be
    // linked with another consumer.
    g.Reset();
    EXPECT_EQ(u->declareSkip, 0);
  }
}

// Calls the member step directly with a hand-made list, a start register of 4 and a separate
// producer map, so the exact growth of the counter can be checked.
TEST_F(StreamLinking, PerVertexMembersIntoFragmentBuiltIns) {
  GLSymbol* clip = Variable(fragment, false, "gl_ClipDistance", 10, {0}, 86);
  GLSymbol* tex = Variable(fragment, false, "gl_TexCoord", 20, {0, 2}, 85);
  auto members = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
  const auto member = [&](const char* name, int32_t code, int32_t reg, std::vector<int32_t> used) {
    _ShInterfaceMemberInfo* m = members->AppendNew();
    m->name = name;
    m->semanticCode = code;
    m->registerNumber = reg;
    m->registerCount = 1;
    for (int32_t u : used) m->usedElements.Add(u);
  };
  // Four distances share a register: element 0 lies in register 40 and element 5 in 41, so the
  // producer needs two. The input reads just element 0 and gets one entry.
  member("gl_ClipDistance", 48, 40, {0, 5});
  member("gl_TexCoord", 44, 50, {0, 1});
  member("gl_FrontColor", 40, 60, {});
  RegisterMap producer;
  int32_t next = 4;
  // Stays -1 through the call, because the list has no gl_Position member.
  int32_t position = -1;
  LinkFragmentPerVertexInputs(fragment, linker, geometry, producer, members, next, position);
  // Clip distance: two producer registers, one consumer register, r + 2;
  // texture coordinates 0 and 1 written, 0 and 2 read: r grows by 3; the
  // front colour nobody reads is dropped.
  EXPECT_EQ(Entries(producer), (Pairs{{40, 4}, {41, 5}, {50, 6}, {51, 7}}));
  EXPECT_EQ(Entries(F()), (Pairs{{clip->registerNumber, 4}, {tex->registerNumber, 6}, {tex->registerNumber + 2, 8}}));
  EXPECT_EQ(next, 9);
  EXPECT_EQ(position, -1);
  EXPECT_EQ(members->At(2)->used, 0);
  EXPECT_EQ(linker.Named(276), std::vector<std::string>{"gl_FrontColor"});
}

// Elements 0 and 1 of a must reach registers 1 and 2 in both maps, although the two stages number
// them from 10 and from 2.
TEST_F(StreamLinking, EachArrayMeetsItsOwnInput) {
  GLSymbol* a = Variable(geometry, true, "a", 10, {0, 1});
  GLSymbol* ia = Variable(fragment, false, "a", 2, {0, 1});
  ia->activeFlag = 1;
  // A built-in array after it that the fragment stage does not read.
  GLSymbol* other = Variable(geometry, true, "gl_Other", 20, {0}, 99);
  EXPECT_TRUE(LinkFragmentInputsByStream(fragment, linker, geometry));
  EXPECT_EQ(Entries(F()), (Pairs{{2, 1}, {3, 2}}));
  EXPECT_EQ(RegisterMapLookup(G(), a->registerNumber), 1);
  EXPECT_EQ(RegisterMapLookup(G(), a->registerNumber + 1), 2);
  // The unread built-in array is warned about but still takes the next register, unlike the unread
  // plain output above, which gets none.
  EXPECT_EQ(RegisterMapLookup(G(), other->registerNumber), 3);
  EXPECT_EQ(linker.Named(276), std::vector<std::string>{"gl_Other"});
}

// Uses stream numbers such as -1 and 99, empty names and extreme register values. The checks ask
// for completion and a small map, not for exact locations.
TEST_F(StreamLinking, HostileStreamsAndNamesStayInBounds) {
  Output("x", 1, 7);
  Output("", 2, -1);
  Input("x", 3, 99);
  // Mapping 1 << 30 registers one by one would fill the map, which the size check below rules out.
  // The second member's second register would be INT32_MAX + 1, outside int32_t.
  OutBlock({{"", 5, 1 << 30, {}, 1, 0}, {"gl_ClipDistance", INT32_MAX, 2, {1000}, 1, 48}});
  EXPECT_TRUE(LinkFragmentInputsByStream(fragment, linker, geometry));
  EXPECT_LE(G().size(), 2u);
}

}  // namespace
}  // namespace orv::SCL
