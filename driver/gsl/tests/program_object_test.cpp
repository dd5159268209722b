/*
 * Loads a vertex program from a container image and checks what reaches the software binder and
 * the hardware layer, in which order, and what is left after a failure. LoadFixture joins a
 * container writer, a recording hardware layer and a recording binder through one DriverContext,
 * and its Load method writes the image and passes it to the program. The earlier tests call single
 * steps of that path on hand-made tables: input masks, the input map, the constant flag and the
 * slot record. The last test covers deep copying of the shader information.
 */
#include "driver/gsl/program_object.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "analysis/container/tests/container_fixtures.h"
#include "driver/gsl/tests/framebuffer_doubles.h"

namespace orv::gsl {
namespace {

using orv::testing::GiveOwnedArrays;
using orv::testing::Image;
using orv::testing::VertexFixture;
using testing::RecordingHwl;
using Table = SVPVertexProgramObject::InputTable;

// A binder that hands out numbered bindings and keeps the live ones.
class RecordingBinder : public SvpBinder {
 public:
  SvpBinding* BindProgram(const SvpBindRequest& request) override {
    requests.push_back(request);
    // The words are copied because the pointer kept in the stored request may not outlive this
    // call. ilSize counts bytes, hence the division by 4.
    ilWords.assign(reinterpret_cast<const std::uint32_t*>(request.il),
                   reinterpret_cast<const std::uint32_t*>(request.il) + request.ilSize / 4);
    // The request is recorded before the failure, so a refused bind still shows up in requests.
    if (failBind) return nullptr;
    // The binding is a number dressed as a pointer. It serves as an identity and must not be
    // dereferenced.
    auto* binding = reinterpret_cast<SvpBinding*>(next++);
    live.insert(binding);
    return binding;
  }
  void ReleaseProgram(SvpBinding* binding) override {
    // erase gives 0 for an unknown binding, so a double release or a foreign pointer fails the
    // test at once.
    EXPECT_EQ(live.erase(binding), 1u) << "released a binding that is not live";
  }
  ProgramObject* ProgramObjectOf(const SvpBinding*, bool) override { return nullptr; }
  std::uint32_t OutputCount(const SvpBinding*) override { return outputs; }

  std::vector<SvpBindRequest> requests;
  std::vector<std::uint32_t> ilWords;
  std::set<SvpBinding*> live;
  std::uintptr_t next = 0x1000;
  std::uint32_t outputs = 3;
  bool failBind = false;
};

void Fill(Table& table, const std::vector<WordRecord<5>>& rows) {
  table.count = static_cast<std::uint32_t>(rows.size());
  table.items = new WordRecord<5>[rows.size()];
  for (std::size_t i = 0; i < rows.size(); ++i) table.items[i] = rows[i];
}

TEST(SvpInputMasksTest, OnlyGeneralInputsReachTheMaskAndSlotList) {
  SVPVertexProgramObject program;
  // The filler value makes a slot that CollectInputMasks did not write distinguishable from one
  // set to 0.
  std::fill(std::begin(program.inputSlots), std::end(program.inputSlots), 0xEEu);
  // {kind, register, slot}
  Table onlyTriples;
  // Kind 4 feeds triples[1] and kind 5 feeds triples[0]. Slots 3 and 6 give 0x08 | 0x40 = 0x48
  // with count 2, and slot 1 gives 0x2 with count 1. Neither kind touches inputMask.
  Fill(onlyTriples, {{4, 9, 3}, {5, 8, 1}, {4, 7, 6}});
  ASSERT_TRUE(program.CollectInputMasks(onlyTriples));
  EXPECT_EQ(program.inputMask, 0u);
  EXPECT_EQ(program.generalInputs, 0u);
  EXPECT_EQ(program.triples[0].mask, 0x2u);
  EXPECT_EQ(program.triples[0].count, 1u);
  EXPECT_EQ(program.triples[1].mask, 0x48u);
  EXPECT_EQ(program.triples[1].count, 2u);

  Table mixed;
  Fill(mixed, {{4, 9, 3}, {0, 7, 5}, {1, 2, 31}});
  ASSERT_TRUE(program.CollectInputMasks(mixed));
  EXPECT_EQ(program.inputSlots[0],
            0xEEu);  // kind-4 entry at position 0 leaves it
  // inputSlots is indexed by the row's position in the table, while inputRegisters below is
  // indexed by the slot. Row 1 is {0, 7, 5}, so inputSlots[1] is 5 and inputRegisters[5] is 7.
  EXPECT_EQ(program.inputSlots[1], 5u);
  EXPECT_EQ(program.inputSlots[2], 31u);
  EXPECT_EQ(program.inputMask, (1u << 5) | (1u << 31));
  EXPECT_EQ(program.inputRegisters[5], 7u);
  EXPECT_EQ(program.inputRegisters[31], 2u);
  EXPECT_EQ(program.generalInputs, 2u);
  // The program was used for the first table too, so these counts show that each call starts from
  // zero: triples[1] drops from 2 to 1 and triples[0] from 1 to 0.
  EXPECT_EQ(program.triples[1].count, 1u);
  EXPECT_EQ(program.triples[0].count, 0u);
}

TEST(SvpInputMasksTest, TablesPastThe32SlotsAreRefused) {
  // Each row is valid by itself with slot 2, so it is the row count of 33 that gets this table
  // refused.
  std::vector<WordRecord<5>> tooMany(33, WordRecord<5>{0, 1, 2, 0, 0});
  const std::vector<std::vector<WordRecord<5>>> cases = {
      {{0, 1, 32, 0, 0}},
      {{4, 1, 40, 0, 0}},
      {{0, 1, 0, 0, 0}, {5, 1, 0xFFFFFFFFu, 0, 0}},
      tooMany,
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SVPVertexProgramObject program;
    Table table;
    Fill(table, cases[c]);
    EXPECT_FALSE(program.CollectInputMasks(table)) << "case " << c;
    // In the third case a valid row comes before the bad one, so a zero mask shows that a refused
    // table leaves no partial result.
    EXPECT_EQ(program.inputMask, 0u) << "case " << c;
    EXPECT_EQ(program.generalInputs, 0u) << "case " << c;
  }
}

TEST(SvpInputMapTest, MapEntriesTakeTheIndexedInputsRegister) {
  ContainerInputTable inputs;
  inputs.count = 2;
  inputs.items = new WordRecord<5>[2] {
    {0, 11, 0, 0, 0}, { 0, 22, 0, 0, 0 }
  };
  ContainerInputTable map;
  map.count = 2;
  map.items = new WordRecord<5>[2] {
    {5, 7, 1, 0, 0}, { 0, 3, 0, 0, 0 }
  };
  Table remapped;
  ASSERT_TRUE(SVPVertexProgramObject::BuildInputMap(remapped, inputs, map));
  ASSERT_EQ(remapped.count, 2u);
  // The third word of a map row is an index into the inputs. Row {5, 7, 1} picks input 1 with
  // register 22 and becomes {5, 22, 7}: kind from the map, register from the input, slot from the
  // map's second word.
  EXPECT_EQ(remapped.items[0], (WordRecord<5>{5, 22, 7, 0, 0}));
  EXPECT_EQ(remapped.items[1], (WordRecord<5>{0, 11, 3, 0, 0}));

  map.items[1][2] = 2;  // past the two inputs
  Table refused;
  EXPECT_FALSE(SVPVertexProgramObject::BuildInputMap(refused, inputs, map));
  // Row 0 is still valid, yet nothing of it is kept when row 1 fails.
  EXPECT_EQ(refused.count, 0u);

  ContainerInputTable empty;
  Table untouched;
  // The map still holds the index 2 that was refused above. With no inputs the build succeeds
  // without looking anything up and leaves the output empty.
  EXPECT_TRUE(SVPVertexProgramObject::BuildInputMap(untouched, empty, map));
  EXPECT_EQ(untouched.count, 0u);
}

TEST(ProgramObjectTest, ParametersAndConstantFlag) {
  SVPVertexProgramObject program;
  program.SetParameter(0, 0x1234);
  program.SetParameter(1, 77);
  // Index 2 has no parameter behind it, so 99 must not disturb the two values stored before.
  program.SetParameter(2, 99);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(program.programMemory), 0x1234u);
  EXPECT_EQ(program.secondParameter, 77u);
  // 0x1234 is not a real address, so the pointer is cleared before the program is used further and
  // destroyed.
  program.programMemory = nullptr;

  struct Case {
    std::uint32_t kind, shadow, word16, constantMask, flag;
  };
  // Kinds 4 and 7 end with 0, even with both settings on. For kind 3 an empty constant mask gives
  // 1 by itself, while a nonempty mask needs shadowRecording or word16 to be set.
  const Case cases[] = {
      {4, 1, 1, 0, 0}, {7, 0, 0, 0, 0}, {3, 1, 0, 5, 1}, {3, 0, 1, 5, 1},
      {3, 0, 0, 5, 0}, {3, 0, 0, 0, 1}, {2, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    DeviceRecord device;
    device.config.shadowRecording = c.shadow;
    device.config.word16 = c.word16;
    DriverContext context;
    context.device = &device;
    program.kind = c.kind;
    program.usage.constantMask = c.constantMask;
    // Starting from 9 makes a missing write visible, including in the rows that expect 0.
    program.constantShadow = 9;
    EXPECT_EQ(program.UpdateConstantFlag(context), 1u);
    EXPECT_EQ(program.constantShadow, c.flag) << "kind " << c.kind << " mask " << c.constantMask;
  }
}

// The second word of an entry is its kind and the third its flag. Index fields hold the position
// of the entry with that kind, and the masks hold one bit per kind. Kind 40 has no bit in a 32-bit
// mask and must be skipped, though its entry still counts. The masks also take in entries beyond
// count.
TEST(ProgramObjectTest, StoredSlotRecordIndexesKindsAndIgnoresWideKinds) {
  ShaderSlotRecord given;
  given.Init();
  given.count = 4;
  given.entries[0] = {1, 6, 1, 0, 0, 0, 0};
  given.entries[1] = {1, 10, 0, 0, 0, 0, 0};
  given.entries[2] = {1, 40, 1, 0, 0, 0, 0};  // past the masks
  given.entries[3] = {1, 1, 0, 0, 0, 0, 0};
  given.pairs[2] = {5, 6};
  SVPVertexProgramObject program;
  // The second round stores over an existing record and must give the same result as the first.
  for (int round = 0; round < 2; ++round) {
    program.StoreSlotRecord(given);
    ASSERT_NE(program.slotRecord, nullptr);
    EXPECT_EQ(program.slotRecord->count, 4u);
    EXPECT_EQ(program.slotRecord->indexKind6, 0);
    EXPECT_EQ(program.slotRecord->indexKind10, 1);
    EXPECT_EQ(program.slotRecord->indexKind1, 3);
    EXPECT_EQ(program.slotRecord->flaggedMask, 1u << 6);
    // The untouched entries are kind 11 with their flag clear.
    EXPECT_EQ(program.slotRecord->unflaggedMask, (1u << 10) | (1u << 1) | (1u << 11));
    EXPECT_EQ(program.slotRecord->pairs[2].word, 6u);
  }
}

// A vertex container whose map names inputs that exist.
struct LoadFixture {
  VertexFixture vertex;
  RecordingHwl hwl;
  RecordingBinder binder;
  DeviceRecord device;
  DriverContext context;
  // Declared last and so destroyed first, while the binder and the hardware layer it was loaded
  // with still exist.
  SVPVertexProgramObject program;

  LoadFixture() {
    // inputs {kind, register, ...}: registers 1, 4 and 0xFFFFFFFF.
    vertex.s2hMap = {{0, 2, 0, 0, 0, 0, 0}, {4, 5, 1, 0, 0, 0, 0}, {0, 7, 1, 0, 0, 0, 0}};
    device.handle = 5;
    context.hw = 9;
    context.hwl = &hwl;
    context.device = &device;
    context.svpDevice = &binder;
    // Both bits are set so that a load makes the software and the hardware build. Tests for one
    // build change the mode afterwards.
    context.mode = kModeHardwareVertex | kModeSoftVertex;
  }
  std::uint32_t Load(std::uint32_t argument = 17) {
    // The image is written anew on each call, so changes to vertex made before Load take effect.
    // It is gone when Load returns, so the program cannot rely on its bytes later.
    Image image = vertex.Write();
    return program.LoadFromContainer(context, image.bytes.data(), image.Size(), argument, 0);
  }
};

TEST(SvpProgramLoadTest, HardwareBuildRunsInThePartsOrder) {
  LoadFixture f;
  f.device.config.shadowRecording = 1;
  f.hwl.fillSlots = [](ShaderSlotRecord& slots) {
    slots.count = 1;
    slots.entries[0] = {0, 6, 1, 0, 0, 0, 0};
  };
  // Any nonzero handle stands for an existing shader. The log below shows that it is destroyed
  // only after the new one has been created.
  f.program.hwShader = 42;  // an earlier build
  ASSERT_EQ(f.Load(), 1u);
  EXPECT_EQ(f.hwl.log, (std::vector<std::string>{"CreateVertexShader 9 17", "DestroyShader 42",
                                                 "SetShaderOutputMap 100 3: 0 1 2"}));
  EXPECT_EQ(f.program.hwShader, 100u);
  EXPECT_EQ(f.program.creationArgument, 17u);
  EXPECT_EQ(f.program.outputCount, 3u);
  ASSERT_NE(f.program.slotRecord, nullptr);
  EXPECT_EQ(f.program.slotRecord->indexKind6, 0);
  EXPECT_EQ(f.program.constantShadow, 1u);
  EXPECT_EQ(f.program.containerKind, container::kOsAbiContainer);
  // The pass-through record's information (code only) replaced the program's.
  EXPECT_EQ(f.program.info.words[20], 0u);

  ASSERT_EQ(f.binder.requests.size(), 1u);
  const SvpBindRequest& request = f.binder.requests[0];
  EXPECT_EQ(f.binder.ilWords[1],
            f.vertex.patchedIl[0]);  // the IL keeps its byte-count word
  // Map rows {0, 2, 0} and {0, 7, 1} set bits 2 and 7 and take the registers of inputs 0 and 1,
  // which are 1 and 4. Row {4, 5, 1} is kind 4, so its slot 5 goes to triples[1].
  EXPECT_EQ(request.inputMask, (1u << 2) | (1u << 7));
  EXPECT_EQ(f.program.inputRegisters[2], 1u);
  EXPECT_EQ(f.program.inputRegisters[7], 4u);
  EXPECT_EQ(f.program.triples[1].mask, 1u << 5);
  // These values come from the vertex container's information, not from the pass-through
  // information that ends up in program.info.
  EXPECT_EQ(request.positionIndex, f.vertex.info.words[11]);
  EXPECT_EQ(request.genericValues[3], f.vertex.info.words[61]);
  EXPECT_EQ(request.fetchWords[2], f.vertex.info.words[98]);
  EXPECT_EQ(f.binder.live.size(), 1u);

  // A second load replaces both builds.
  f.hwl.log.clear();
  ASSERT_EQ(f.Load(), 1u);
  EXPECT_EQ(f.hwl.log[1], "DestroyShader 100");
  // One live binding after two loads means the first was released when the second took its place.
  EXPECT_EQ(f.binder.live.size(), 1u);
  // Despite its name this also releases the software binding, and it needs the context to reach
  // both layers.
  f.program.ReleaseHardware(f.context);
  EXPECT_EQ(f.hwl.log.back(), "DestroyShader 101");
  EXPECT_TRUE(f.binder.live.empty());
  EXPECT_EQ(f.program.hwShader, 0u);
}

TEST(SvpProgramLoadTest, ModesAndEmptyBuilds) {
  {
    LoadFixture f;
    f.context.mode = kModeSoftVertex;  // bit 7 clear: software build only
    EXPECT_EQ(f.Load(), 1u);
    EXPECT_TRUE(f.hwl.log.empty());
    EXPECT_EQ(f.binder.live.size(), 1u);
    f.program.ReleaseHardware(f.context);
  }
  {
    LoadFixture f;
    f.binder.outputs = 0;
    ASSERT_EQ(f.Load(), 1u);
    // With no outputs the map is still sent, as an empty one.
    EXPECT_EQ(f.hwl.log.back(), "SetShaderOutputMap 100 0:");
    EXPECT_EQ(f.program.slotRecord, nullptr);  // shadow recording off
    f.program.ReleaseHardware(f.context);
  }
  {
    LoadFixture f;
    f.context.svpDevice = nullptr;  // no device: the hardware build still runs
    ASSERT_EQ(f.Load(), 1u);
    EXPECT_EQ(f.program.compiled, nullptr);
    EXPECT_EQ(f.hwl.log.back(), "SetShaderOutputMap 100 0:");
  }
  {
    LoadFixture f;
    // Nothing was loaded, so the log shows the device handle 5 with shader 0.
    f.program.Bind(f.context);
    EXPECT_EQ(f.hwl.log.back(), "BindVertexShader 5 0");
  }
}

TEST(SvpProgramLoadTest, BadContainersAndFailedBuildsLeaveNothing) {
  struct Case {
    const char* name;
    void (*setup)(LoadFixture&);
    std::size_t calls;  // hardware-layer entries before the failure
  };
  // The last column tells how far a load gets. Problems found in the container or the software
  // build stop it before any hardware call, while a failed hardware build has already logged its
  // creation call. Map index 3 is refused because the fixture has inputs 0 to 2.
  const Case cases[] = {
      {"no pass-through code", [](LoadFixture& f) { f.vertex.passThru.clear(); }, 0},
      {"map past the inputs", [](LoadFixture& f) { f.vertex.s2hMap[1][2] = 3; }, 0},
      {"slot 32", [](LoadFixture& f) { f.vertex.s2hMap[0][1] = 32; }, 0},
      {"33 map entries",
       [](LoadFixture& f) {
         f.vertex.s2hMap.assign(33, WordRecord<7>{0, 1, 0, 0, 0, 0, 0});
       },
       0},
      {"33 outputs", [](LoadFixture& f) { f.binder.outputs = 33; }, 0},
      {"compile fails", [](LoadFixture& f) { f.binder.failBind = true; }, 0},
      {"hardware build fails", [](LoadFixture& f) { f.hwl.nextShader = 0; }, 1},
  };
  for (const Case& c : cases) {
    LoadFixture f;
    c.setup(f);
    // A failed load must leave the earlier hardware shader in place, so 42 is expected again
    // below.
    f.program.hwShader = 42;
    EXPECT_EQ(f.Load(), 0u) << c.name;
    // Some cases fail after the software build succeeded, such as the hardware failure, and that
    // binding must be released as well.
    EXPECT_TRUE(f.binder.live.empty()) << c.name;
    EXPECT_EQ(f.program.compiled, nullptr) << c.name;
    EXPECT_EQ(f.program.hwShader, 42u) << c.name;
    EXPECT_EQ(f.hwl.log.size(), c.calls) << c.name;
  }

  LoadFixture garbage;
  // The bytes begin with the ELF magic but end long before a full ELF header, so matching the
  // magic alone must not be enough.
  const std::uint8_t bytes[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  EXPECT_EQ(garbage.program.LoadFromContainer(garbage.context, bytes, sizeof bytes, 1, 0), 0u);
  EXPECT_TRUE(garbage.hwl.log.empty());
}

TEST(ProgramShaderInfoTest, AssignCopiesPresentBlocksAndDropsAbsentOnes) {
  ProgramShaderInfo source;
  source.Init();
  GiveOwnedArrays(source, 3, 1);
  source.extraWords[2] = 0xABCD;
  std::memset(source.blocks[1], 0x5A, HwShaderInfo::kBlockBytes);
  source.tables[0] = static_cast<std::uint32_t*>(os::MemAlloc(1, ProgramTableBytes(0)));
  source.tables[6] = static_cast<std::uint32_t*>(os::MemAlloc(1, ProgramTableBytes(6)));
  std::fill_n(source.tables[6], 8, 0x66u);
  std::fill_n(source.tables[0], 12, 0x11u);
  source.programTail[10] = 5;

  ProgramShaderInfo destination;
  destination.Init();
  // The source has no table 3, so assignment must drop this one and leave null instead of keeping
  // old contents.
  destination.tables[3] = static_cast<std::uint32_t*>(os::MemAlloc(1, ProgramTableBytes(3)));
  ASSERT_TRUE(AssignProgramShaderInfo(destination, source));
  EXPECT_EQ(destination.extraWords[2], 0xABCDu);
  // The arrays are copied, not shared, which is what lets both objects call Release at the end
  // without freeing the same memory twice.
  EXPECT_NE(destination.extraWords, source.extraWords);
  EXPECT_EQ(destination.tables[3], nullptr);
  EXPECT_EQ(destination.tables[6][7], 0x66u);
  EXPECT_EQ(destination.tables[0][11], 0x11u);
  EXPECT_EQ(destination.programTail[10], 5u);
  EXPECT_EQ(std::memcmp(destination.blocks[1], source.blocks[1], HwShaderInfo::kBlockBytes), 0);
  destination.Release();
  source.Release();
}

}  // namespace
}  // namespace orv::gsl
