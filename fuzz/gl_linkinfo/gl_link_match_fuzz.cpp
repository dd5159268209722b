// Two stages' interfaces from fuzz bytes: plain and array variables and
// blocks with member records, hostile registers, counts, used indices,
// streams and built-in codes, and a kept-output list. Every matcher runs;
// a second link after Reset must give the same register maps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl/compiler/linkinfo/interface_info.h"
#include "gl/compiler/linkinfo/stream_linking.h"
#include "gl/compiler/linkinfo/tests/fake_linker.h"
#include "gl/compiler/linkinfo/vertex_matching.h"
#include "gl/compiler/tests/translate_stage.h"

namespace {

using namespace orv::SCL;

// Fills the symbol tables of three stages from the input, links them, resets the compilers and
// links again without refilling the tables. The first byte chooses the one matcher that an input
// exercises, and both links use the same one. Each link ends with the interface report over all
// three stages and returns copies of their register maps, which are then compared. State that the
// first link leaves behind and that changes the second one's registers therefore ends in an abort.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  int32_t Word() {
    uint32_t w = 0;
    // The first byte ends up on top: FF 00 00 01 gives 0xFF000001, a negative number.
    for (int i = 0; i < 4; ++i) w = w << 8 | Byte();
    return static_cast<int32_t>(w);
  }
  // Small numbers mostly, hostile ones sometimes.
  int32_t Number() {
    const uint8_t b = Byte();
    // 240 of the 256 byte values give 0 to 23; the other 16 take four more bytes as a full word,
    // which may be negative or huge.
    return b < 0xF0 ? b % 24 : Word();
  }
  std::string Name() {
    // A short list makes the stages share names often, which the matchers need to find pairs; it
    // also holds an empty name and an unclosed "a[".
    static const char* const kNames[] = {"a", "b", "c", "gl_Position", "gl_ClipDistance", "gl_TexCoord",
                                         "gl_FrontColor", "gl_Color", "gl_in", "gl_out", "blk", "blk.m",
                                         "a[", "", "gl_PositionIn", "gl_FogFragCoord"};
    return kNames[Byte() % 16];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

int32_t Code(Bytes& in) {
  // The repeated 0 makes a plain variable more likely: 3 of the 28 entries.
  static const int32_t kCodes[] = {0, 0, 0, 16, 19, 23, 25, 26, 40, 44, 46, 48, 50, 51, 75, 77, 78,
                                   79, 81, 82, 83, 84, 85, 86, 100, 101, 102, 99};
  return kCodes[in.Byte() % (sizeof kCodes / sizeof kCodes[0])];
}

void AddSymbols(GLCompiler& c, bool output, Bytes& in) {
  const int count = in.Byte() % 12;
  for (int i = 0; i < count && in.More(); ++i) {
    // One byte sets several traits at once. 0x14 has its low two bits clear, so it is a block; bit
    // 4 makes it an array, bit 16 names its type gl_PerVertex, and 20 % 13 gives shape 7.
    const uint8_t form = in.Byte();
    const bool block = (form & 3) == 0;
    const bool array = (form & 4) != 0;
    GLSymbol* s = NewGLSymbol(array, block);
    // A later symbol with the same name replaces this one's table entry at the end of the loop, so
    // the table alone doesn't keep track of every symbol.
    c.AdoptSymbol(s);
    s->name = in.Name();
    s->registerNumber = in.Number();
    s->semanticCode = Code(in);
    // Small numbers give streams -1 to 4. The remainder keeps the sign of a negative word, so -5
    // gives -6 and the range reaches below -1.
    s->outputStream = in.Number() % 6 - 1;
    // Once the input has run out both reads give 0, so the location is then 0, not -1.
    s->inputLocation = in.Byte() % 4 == 0 ? in.Number() : -1;
    s->activeFlag = in.Byte() & 1;
    s->typeDesc.basicKind = block ? kShapeBlock : (form & 8) ? kShapeStruct : 2;
    s->typeDesc.shape = form % 13;
    s->typeDesc.arraySize = array ? 1 + in.Byte() % 8 : 1;
    s->typeName = (form & 16) ? "gl_PerVertex" : "T";
    if (array) {
      const int used = in.Byte() % 5;
      // The index isn't held to the array size: an array of 3 may have element 23 or a negative
      // one marked.
      for (int k = 0; k < used; ++k) s->MarkElementUsed(in.Number());
    }
    if (block) {
      auto members = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
      const int n = in.Byte() % 6;
      for (int k = 0; k < n; ++k) {
        _ShInterfaceMemberInfo* m = members->AppendNew();
        m->name = in.Name();
        m->semanticCode = Code(in);
        m->registerNumber = in.Number();
        m->registerCount = in.Number();
        m->interpolationMode = in.Byte() % 9;
        m->arrayLength = in.Byte() % 3;
        m->used = 1;
        const int used = in.Byte() % 4;
        for (int u = 0; u < used; ++u) m->usedElements.Add(in.Number());
      }
      s->SetBlockMemberInfo(members);
    }
    (output ? c.symbolTables.outputSymbols : c.symbolTables.inputSymbols)[s->name] = s;
  }
}

// Holds the maps by value, so the first link's answer outlives the Reset and the second link.
struct Maps {
  RegisterMap producer;
  RegisterMap consumer;
  RegisterMap fragment;
  bool operator==(const Maps&) const = default;
};

Maps LinkAll(testing::TranslateStage& producer, testing::TranslateStage& consumer, testing::TranslateStage& fragment,
             uint8_t which) {
  // A new linker for each call, so the second link can't lean on what the first one stored there.
  testing::FakeLinker linker;
  switch (which % 4) {
    case 0: LinkPerVertexInputs(consumer, linker, producer); break;
    case 1: {
      // The matcher needs a gl_out symbol to work on; when the producer drew none, only the
      // interface report runs.
      auto out = producer.symbolTables.outputSymbols.find("gl_out");
      int32_t running = 0;
      if (out != producer.symbolTables.outputSymbols.end())
        LinkGeometryInputs(consumer, linker, producer, producer.symbolMaps.outputRegisterMap, *out->second,
                           running);
      break;
    }
    case 2: {
      // Takes the first entry of each table whatever its form, so the matcher also meets pairs in
      // which one side or both are no block. An empty table on either side skips the call.
      auto out = producer.symbolTables.outputSymbols.begin();
      auto in = consumer.symbolTables.inputSymbols.begin();
      if (out != producer.symbolTables.outputSymbols.end() && in != consumer.symbolTables.inputSymbols.end())
        MatchBlockMembers(consumer, linker, producer, *out->second, *in->second,
                          producer.symbolMaps.outputRegisterMap, consumer.symbolMaps.inputRegisterMap, 3);
      break;
    }
    default: LinkFragmentInputsByStream(fragment, linker, producer); break;
  }
  GLCompiler* all[] = {&producer, &consumer, &fragment};
  // Gets all three stages, including those the chosen matcher didn't touch.
  BuildInterfaceInfo(linker, all);
  return {producer.symbolMaps.outputRegisterMap, consumer.symbolMaps.inputRegisterMap,
          fragment.symbolMaps.inputRegisterMap};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const uint8_t which = in.Byte();
  testing::TranslateStage producer(kStageGeometry);
  // Bit 8 is independent of the matcher choice, which uses the low two bits: 0x0B means matcher 3
  // with a tessellation-evaluation consumer.
  testing::TranslateStage consumer(which & 8 ? kStageTessEvaluation : kStageGeometry);
  testing::TranslateStage fragment(kStageFragment);
  const int kept = in.Byte() % 3;
  for (int k = 0; k < kept; ++k) {
    const std::string name = in.Name();
    // All three stages get the same kept names, in the same order.
    producer.translatorFlags.keptOutputs.push_back(name);
    consumer.translatorFlags.keptOutputs.push_back(name);
    fragment.translatorFlags.keptOutputs.push_back(name);
  }
  for (GLCompiler* c : {static_cast<GLCompiler*>(&producer), static_cast<GLCompiler*>(&consumer),
                        static_cast<GLCompiler*>(&fragment)})
    c->translatorFlags.inputInterfaceReport = c->translatorFlags.outputInterfaceReport = 1;
  // The stages draw from one stream in this order, so a short input leaves the consumer and then
  // the fragment stage without symbols.
  AddSymbols(producer, true, in);
  AddSymbols(consumer, false, in);
  AddSymbols(fragment, false, in);
  const Maps first = LinkAll(producer, consumer, fragment, which);
  for (GLCompiler* c : {static_cast<GLCompiler*>(&producer), static_cast<GLCompiler*>(&consumer),
                        static_cast<GLCompiler*>(&fragment)})
    c->Reset();
  if (!(LinkAll(producer, consumer, fragment, which) == first)) std::abort();
  return 0;
}
