// Pipeline state set-up, the interpreter table, the register file and its
// built-in constant rows, and the small run-time routines beside them.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/svp_pipeline_state.h"
#include "svp/pipeline/svp_register_file.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/x86/x86_list.h"

namespace orv::svp {
namespace {

using svptest::ClientScope;

// Baseline for the tests below, several of which hard-code numbers derived from it: entry 3 comes
// back as 4128 and entry 5 as 257, and both recur in the built-in rows and the type offsets. Tests
// that need another value change a local copy, so editing an entry here means recomputing those
// expectations.
constexpr int32_t kClientLimits[kSvpLimitCount] = {32, 32, 32, 4096, 1, 256, 32, 32, 16, 16, 4, 15, 2};

// A state set up directly, with its own callbacks and emit context.
struct StateFixture {
  // Declared first because the callbacks take the client's address. Members are destroyed in
  // reverse order, so the client also outlives everything that refers to it.
  ClientScope scope;
  SvpClientCallbacks callbacks = svptest::Callbacks(&scope.client);
  X86EmitContext emit;
  SvpInterpreterTable interpreter;
  SvpPipelineState state;
  int status = 0;
  // The result is stored, not asserted, because gtest's ASSERT macros return from the function and
  // cannot be used in a constructor. Tests that need a working state check status themselves.
  // Passing a null interpreter table is what selects the compiled path.
  StateFixture(const int32_t* limits, bool interpreting, const uint32_t* batch = nullptr, uint32_t model = 1,
               uint32_t tuning = 0, uint32_t flags = 0) {
    // The emit context must be filled before set-up runs, since chunk and batch sizes are chosen
    // from model and tuning.
    emit.model = model;
    emit.tuning = tuning;
    emit.flags = kX86LevelSse | kX86LevelSse2;
    status = svpSetUpPipelineState(&state, limits, &callbacks, &emit, interpreting ? &interpreter : nullptr, flags,
                                   batch);
  }
  ~StateFixture() {
    // Runs after a failed set-up as well, so release has to cope with a state that was only partly
    // built and still hand every block back. The leak check must follow it, while the client
    // member is still alive.
    svpReleasePipelineState(&state);
    EXPECT_EQ(scope.client.Live(), 0u);
  }
};

TEST(SvpPipelineState, LimitsAreStoredWithTheirAdjustments) {
  int32_t limits[kSvpLimitCount];
  std::memcpy(limits, kClientLimits, sizeof limits);
  {
    StateFixture f(limits, true);
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.state.limits[3], 4128);
    EXPECT_EQ(f.state.limits[5], 257);
    EXPECT_EQ(f.state.limits[0], 32);
  }
  // Zero is exempt from the extra register: 256 becomes 257, but 0 stays 0 and does not become 1.
  limits[5] = 0;
  StateFixture f(limits, true);
  EXPECT_EQ(f.state.limits[5], 0);
}

TEST(SvpPipelineState, BatchWordsAndStreamTables) {
  const uint32_t batch[3] = {0, 7, 0};
  struct Case {
    uint32_t model, tuning;
    bool interpreting;
    uint32_t chunk, sizeB;
  };
  // On the compiled path the chunk follows the model (1 gives 256, 8 gives 192), while batchSizeB
  // is 0x8000 until tuning is set and then depends on the model: 512 for 1, 2560 for 8. The last
  // row repeats model 8 with tuning 1 but interprets, and gets 256 and 0x8000 regardless. It also
  // passes no batch words, yet still ends up with one worker.
  const Case cases[] = {{1, 0, false, 256, 0x8000}, {8, 0, false, 192, 0x8000}, {8, 1, false, 192, 2560},
                        {1, 1, false, 256, 512},     {8, 1, true, 256, 0x8000}};
  for (const Case& c : cases) {
    StateFixture f(kClientLimits, c.interpreting, c.interpreting ? nullptr : batch, c.model, c.tuning);
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.state.workerCount, 1u);
    EXPECT_EQ(f.state.chunkSize, c.chunk) << c.model << "/" << c.tuning;
    EXPECT_EQ(f.state.batchSizeB, c.sizeB) << c.model << "/" << c.tuning;
    EXPECT_EQ(f.state.streamOps, svpStreamOpTable(c.interpreting ? kSvpStreamsGeneric : kSvpStreamsSse2));
  }
}

TEST(SvpPipelineState, BatchStateDefaults) {
  StateFixture f(kClientLimits, false);
  ASSERT_EQ(f.status, 0);
  const uint8_t* batch = f.state.workerBatch[0];
  // The 40 words cover bytes 2944 to 3103: 28 floats of 1.0 up to byte 3055, then 12 of 0.0. The
  // batch is raw bytes, hence the memcpy.
  for (uint32_t k = 0; k < 40; ++k) {
    float v;
    std::memcpy(&v, batch + 2944 + 4 * k, 4);
    EXPECT_EQ(v, k < 28 ? 1.0f : 0.0f) << "word " << k;
  }
  uint32_t planes;
  std::memcpy(&planes, batch + 4044, 4);
  EXPECT_EQ(planes, 0u);
}

TEST(SvpPipelineState, RegisterFilesAboveTheLimitFailWithThree) {
  int32_t limits[kSvpLimitCount];
  std::memcpy(limits, kClientLimits, sizeof limits);
  // The adjustment of 32 gives 0x7FFFFF20, which still fits in an int32_t, so the failure comes
  // from the size and not from a wrapped limit. Even at one byte per register the file would be
  // close to 2 GiB.
  limits[3] = 0x7FFFFF00;  // temporaries: a file far above 256 MiB
  StateFixture f(limits, true);
  EXPECT_EQ(f.status, 3);
}

TEST(SvpPipelineState, InterpreterTable) {
  StateFixture f(kClientLimits, true);
  ASSERT_EQ(svpInstallInterpreterOps(&f.interpreter, &f.state), 0);
  for (uint32_t op : {15u, 50u, 103u, 104u, 105u, 108u}) EXPECT_EQ(f.interpreter.state.handlers[op], Ret0Stub) << op;
  // Compares addresses: the interpreter points at the shared constant table and holds no copy. The
  // converters below are compared entry by entry instead.
  EXPECT_EQ(f.interpreter.state.handlers, kSvpInterpHandlers);
  for (uint32_t code = 0; code < kSvpVertexRoutineCount; ++code) {
    EXPECT_EQ(f.interpreter.converters[code].convert, kSvpVertexRoutines[code].convert) << code;
    EXPECT_EQ(f.interpreter.converters[code].write, kSvpVertexRoutines[code].write) << code;
  }
  EXPECT_EQ(f.interpreter.pipeline, &f.state);
  // No program decoder yet: an instruction stops the interpreter with its failure word.
  SvpDecodedInst form;
  const uint32_t tokens[2] = {0, 0};
  f.interpreter.state.program.tokenLengths = tokens;
  f.interpreter.state.program.instructionCount = 1;
  EXPECT_FALSE(svpDecodeInstruction(f.interpreter.state, tokens, &form));
  EXPECT_NE(f.interpreter.state.failure, kSvpFailNone);
}

TEST(SvpPipelineState, DenormalSourcesFlushOnlyForFloatOpcodes) {
  constexpr uint32_t kAdd = 3, kMov = 71, kIadd = 145;
  constexpr uint32_t kNegativeDenormal = 0x80000123, kDenormal = 0x00400000, kNormal = 0x00800000;
  struct Case {
    uint32_t flags, opcode, value, want;
  };
  // Flag 0x10 turns flushing on. A flushed value keeps its sign, so 0x80000123 becomes 0x80000000
  // and not 0. 0x00800000 is the smallest normal float and must survive. Moves and integer adds
  // carry plain bit patterns, which flushing would corrupt.
  const Case cases[] = {
      {0x10, kAdd, kNegativeDenormal, 0x80000000}, {0x10, kAdd, kDenormal, 0},
      {0x10, kAdd, kNormal, kNormal},              {0x10, kIadd, kDenormal, kDenormal},
      {0x10, kMov, kNegativeDenormal, kNegativeDenormal}, {0x0, kAdd, kDenormal, kDenormal},
  };
  for (const Case& c : cases) {
    SvpPipelineState state;
    state.flags = c.flags;
    SvpDecodedInst inst{};
    // The opcode sits at bit 10 of the modes word, so opcode 3 is stored as 0xC00. The other
    // fields stay zero.
    inst.modes = c.opcode << 10;
    EXPECT_EQ(svpFlushDenormalSource(&state, &inst, c.value), c.want) << c.opcode << " " << std::hex << c.value;
  }
  SvpPipelineState state;
  state.flags = 0x10;
  EXPECT_EQ(svpFlushDenormalSource(&state, nullptr, kDenormal), kDenormal) << "no instruction: unchanged";
}

TEST(SvpRegisterFile, TypeStarts) {
  int32_t limits[kSvpLimitCount];
  std::memcpy(limits, kClientLimits, sizeof limits);
  // With entry 12 at zero, types 0, 1, 2, 3 and 6 get no area, which is recorded as -1, and type 5
  // moves down to 0x1600, where type 1 starts otherwise.
  limits[12] = 0;
  StateFixture f(limits, true);
  ASSERT_EQ(f.status, 0);
  const int64_t* t = f.state.typeStart;
  for (uint32_t type : {0u, 1u, 2u, 3u, 6u}) EXPECT_EQ(t[type], -1) << type;
  EXPECT_EQ(t[5], 0x1600);
  // Adding 0x3F before masking rounds up to 64 bytes. 0x1600 is already a multiple of 64, so the
  // result is 0x3000 + 0x1600 = 0x4600.
  EXPECT_EQ(t[11], (32 * 64 * 6 + 0x163F) & ~63);
  EXPECT_EQ(t[63], 0);
  EXPECT_EQ(t[35], t[32] + 0x4000);
  EXPECT_EQ(t[31], t[35] + 0x10000);
  EXPECT_EQ(t[7], -1);

  // With the unmodified limits the areas follow one another in the order 1, 3, 2, 0, 6, 5. The
  // starts work out as 5632, 38528, 38592, 38848, 38912 and 39040, so a change to one area's size
  // moves all those after it.
  StateFixture g(kClientLimits, true);
  const int64_t* u = g.state.typeStart;
  EXPECT_EQ(u[1], 0x1600);
  EXPECT_EQ(u[3], 0x1600 + 2 * 257 * 64);
  EXPECT_EQ(u[2], u[3] + 1 * 64);
  EXPECT_EQ(u[0], u[2] + 16 * 16);
  EXPECT_EQ(u[6], u[0] + 4 * 16);
  EXPECT_EQ(u[5], (u[6] + 32 * 4 + 63) & ~63);
  // Every area lies inside the worker's file.
  for (uint32_t type = 0; type < kSvpRegisterTypes; ++type)
    if (u[type] >= 0) {
      EXPECT_LT(uint64_t(u[type]), g.state.workerFileBytes) << type;
    }
}

// The built-in constant rows as listed, in every worker's file.
TEST(SvpRegisterFile, BuiltInConstantRows) {
  StateFixture f(kClientLimits, false);
  ASSERT_EQ(f.status, 0);
  // Rows are compared as bit patterns, because a NaN such as row 92 would not equal itself as a
  // float.
  const auto F = [](float v) { return std::bit_cast<uint32_t>(v); };
  struct Row {
    uint32_t row;
    uint32_t w[4];
  };
  auto splat = [](uint32_t row, uint32_t v) { return Row{row, {v, v, v, v}}; };
  // The double fills both halves of the row, low word first: 1.0 gives {0, 0x3FF00000, 0,
  // 0x3FF00000}.
  auto dbl = [](uint32_t row, double d) {
    const uint64_t b = std::bit_cast<uint64_t>(d);
    return Row{row, {uint32_t(b), uint32_t(b >> 32), uint32_t(b), uint32_t(b >> 32)}};
  };
  // These are the limits after adjustment, not the client's values: row 100 holds 4128, and row
  // 105 holds 16 * 257 = 4112.
  const uint32_t L2 = 32, L3 = 4128, L5 = 257, L6 = 32;
  std::vector<Row> rows = {
      splat(72, F(-1.0f)), splat(73, F(-0.5f)), splat(74, 0), splat(75, F(0.5f)), splat(76, F(0.25f)),
      splat(77, F(0.125f)), splat(78, F(1.0f)), splat(79, F(2.0f)), splat(80, F(3.0f)), splat(81, 0x3FB8AA3B),
      splat(82, F(127.0f)), splat(83, F(-127.0f)), splat(84, F(16777216.0f)), splat(85, F(-16777216.0f)),
      dbl(86, -2147483648.0), dbl(87, 2147483648.0), splat(88, 0x7F7FFFFF), splat(89, 0xFF7FFFFF),
      splat(90, 0x7F800000), splat(91, 0xFF800000), splat(92, 0x7FC00000), splat(93, 0x007FFFFF),
      splat(94, 0xFFFFFFFF), splat(95, 0x7FFFFFFF), splat(96, 0x80000000), splat(97, 1), splat(98, 127),
      splat(99, 255), splat(100, L3), splat(101, 32), splat(102, L6), splat(103, 16 * L2), splat(104, 16 * L6),
      splat(105, 16 * L5), splat(106, F(-258.0f)), splat(107, F(258.0f)), splat(108, 0x4B400000),
      splat(109, 0x4EFFFFFF), splat(110, F(-2147483648.0f)), splat(111, 0x4F7FFFFF), splat(112, 1022),
      splat(113, 2046), splat(114, F(1.75f)), splat(115, 0x7FF00000), splat(116, 0x800FFFFF),
      splat(117, 0x7FF80000), {118, {0, 0x43300000, 0, 0x43300000}},
      {119, {0xFFFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF}}, {120, {0, 0x80000000, 0, 0x80000000}},
      dbl(121, 1.0), splat(122, 0x40490FDB), splat(123, 0x3FC90FDB), splat(124, 0x40C90FDB),
      splat(125, 0x3E22F983), splat(126, F(255.0f)), splat(127, 0x3B808081), splat(128, 0x38000100),
      splat(129, 0x37800080), splat(130, 0x3B004020), splat(131, 0x3A802008), splat(132, 0x3FF),
      splat(133, 0x38000000), splat(134, 0x7FFF), splat(135, 0x39658676), splat(136, 0x411F4C41),
      splat(137, 0x40BAAB90), splat(138, 0x416BE2A7), splat(139, 0x404A5B25), splat(140, 0x41F8FE67),
      splat(141, 0xC0559A44), splat(142, 0xC0277093), splat(143, 0xBC14E9A4), splat(144, 0xAF928DCE),
      splat(145, 0x3FF09864), splat(146, 0x401CB5BA), splat(147, 0xBF6EF637), splat(148, 0x40841EE4),
      splat(149, 0xC07D2EE3), splat(150, 0x40C00A9A), splat(151, 0x2F309231), splat(152, 0xC2367112),
      splat(153, 0x43B06025), splat(154, 0xC1D2491B), splat(155, 0x45DCAF16), splat(156, 0xC2A83530),
      splat(157, 0x451C3B82), splat(174, 1), splat(176, L5), splat(177, 0x3C010204), splat(178, 0x30000000),
      splat(179, 0x2F800000), splat(180, 0x4F000000), {181, {0, 1, 2, 3}}, splat(182, 1023), splat(183, 2047),
      splat(184, 3), splat(185, 1984), splat(186, 0x4E800000), splat(187, 63), splat(188, 992), splat(189, 31),
      splat(190, 4)};
  // Fills rows 158 to 173 with the powers of two from 2 to 65536.
  for (uint32_t k = 0; k < 16; ++k) rows.push_back(splat(158 + k, 2u << k));
  for (uint32_t w = 0; w < f.state.workerCount; ++w)
    for (const Row& r : rows) {
      uint32_t got[4];
      std::memcpy(got, f.state.workerFiles[w] + 16 * r.row, 16);
      for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(got[c], r.w[c]) << "worker " << w << " row " << r.row << "." << c;
    }
  // The last constant register's first group is cleared.
  uint32_t last[4] = {1, 1, 1, 1};
  // Register 256 is the one set-up adds beyond the client's 0 to 255. Its row lies 4096 bytes into
  // the type 1 area.
  std::memcpy(last, f.state.workerFiles[0] + f.state.typeStart[1] + 16 * (L5 - 1), 16);
  for (uint32_t v : last) EXPECT_EQ(v, 0u);
}

TEST(SvpRegisterFile, BoundOperandPairsAndIndexRange) {
  X86Operand op;
  // The displacement is 16 times a built-in row, so these results depend on that layout: 3 picks
  // row 90 (infinity), 0 row 88 (the largest finite float) and 1 row 74 (zero). Only the infinite
  // bound returns 1.
  EXPECT_EQ(svpBoundOperand(nullptr, 3, &op), 1);
  EXPECT_EQ(op.reg, kX86FileBase);
  EXPECT_EQ(op.disp, 16 * 90);
  EXPECT_EQ(svpBoundOperand(nullptr, 0, &op), 0);
  EXPECT_EQ(op.disp, 16 * 88);
  EXPECT_EQ(svpBoundOperand(nullptr, 1, &op), 0);
  EXPECT_EQ(op.disp, 16 * 74);

  // Flat key and value words: (3,10), (1,11), (4,12). The buffer length is in bytes, 24 here.
  // Searching for the value 4 must fail although 4 is a key.
  uint32_t pairs[6] = {3, 10, 1, 11, 4, 12};
  SvpBuffer b;
  b.data = reinterpret_cast<uint8_t*>(pairs);
  b.length = sizeof pairs;
  EXPECT_EQ(svpPairsLastFlowKind(&b), 4u);
  EXPECT_EQ(svpPairsLastFlowKind(nullptr), 0u);
  EXPECT_TRUE(svpPairsHaveValue(&b, 11));
  EXPECT_FALSE(svpPairsHaveValue(&b, 4));
  const uint32_t keys[2] = {9, 1};
  EXPECT_TRUE(svpPairsHaveKeyIn(&b, keys, 2));
  ASSERT_NE(svpPairsFind(&b, 4), nullptr);
  EXPECT_EQ(svpPairsFind(&b, 4)->value, 12u);

  SvpPipelineState state;
  for (int32_t& r : state.fixedRoutines) r = -1;
  const uint16_t small[3] = {5, 2, 9};
  uint32_t lo = 0xFFFFFFFF, hi = 0;
  // The second argument is the number of indices and the fourth the bytes per index: three 2-byte
  // indices here, four 4-byte ones below.
  svpIndexRange(&state, 3, small, 2, &lo, &hi);
  EXPECT_EQ(lo, 2u);
  EXPECT_EQ(hi, 9u);
  // Unsigned order for 4-byte indices from 2^31.
  const uint32_t big[4] = {0x80000005, 3, 0xFFFFFFFF, 0x7FFFFFFF};
  // Both bounds are seeded again so that the 2 and 9 found above cannot leak into this range. A
  // signed comparison would give 0x80000005 and 0x7FFFFFFF instead.
  lo = 0xFFFFFFFF, hi = 0;
  svpIndexRange(&state, 4, big, 4, &lo, &hi);
  EXPECT_EQ(lo, 3u);
  EXPECT_EQ(hi, 0xFFFFFFFFu);
}

TEST(SvpRegisterFile, ArenaHandsOutOnlyWhatFits) {
  ClientScope scope;
  SvpClientCallbacks cb = svptest::Callbacks(&scope.client);
  SvpArena arena;
  arena.callbacks = &cb.alloc;
  EXPECT_EQ(svpArenaAlloc(&arena, kSvpArenaChunkBytes + 1), nullptr) << "larger than a chunk";
  // Fills the first chunk exactly, so the next 16 bytes need a second one. The count of 2 also
  // shows that the oversized request took no chunk.
  void* a = svpArenaAlloc(&arena, kSvpArenaChunkBytes);
  void* b = svpArenaAlloc(&arena, 16);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(arena.allocated, 2u);
  svpArenaRewind(&arena);
  EXPECT_EQ(svpArenaAlloc(&arena, 8), a) << "rewinding reuses the chunks";
  EXPECT_EQ(arena.allocated, 2u);
  svpArenaRelease(&arena);
  EXPECT_EQ(scope.client.Live(), 0u);
  // Makes the client's next allocation fail. The release above left the arena without chunks, so
  // even 8 bytes must go to the client, and the failure comes back as null.
  scope.client.failAt = scope.client.allocations + 1;
  EXPECT_EQ(svpArenaAlloc(&arena, 8), nullptr);
}

}  // namespace
}  // namespace orv::svp
