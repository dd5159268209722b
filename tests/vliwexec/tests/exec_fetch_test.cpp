// Fetch words and constant reads of the executor: texture samples against
// the procedural texture's value at the point, texel loads and size queries,
// gradients over a 2x2 quad, vertex fetches in the formats the compiler
// emits, the constant-cache lines an ALU clause locks, scratch on the
// newer Kivo encodings, and ring writes of several registers.
#include <cmath>

#include "tests/eval/procedural_texture.h"
#include "tests/vliwexec/tests/exec_builder.h"

namespace orv::vliwexec::test {
namespace {

using namespace orv::vliw;

float ToFloat(std::uint32_t w) { return std::bit_cast<float>(w); }

FetchFields TexFields(std::uint32_t resource, std::uint32_t dst, std::uint32_t src) {
  FetchFields f;
  f.resource = resource;
  f.dstGpr = dst;
  f.srcGpr = src;
  return f;
}

// SAMPLE of a 2D texture at normalised and at texel coordinates (the
// coordinate-normalised bits), SAMPLE_L with the level in w: each channel is
// the texture's value at the point.
TEST(ExecFetch, TextureSamplesReadTheProceduralTexture) {
  constexpr std::uint32_t kRes = 4;  // 16 x 8, five levels
  Builder b;
  FetchFields texel = TexFields(kRes, 5, 1);
  texel.coordNorm = 0xC;  // x and y in texels
  b.Fetch(kCfTex, {Tex(TexOf("SAMPLE"), TexFields(kRes, 4, 0)), Tex(TexOf("SAMPLE"), texel),
                   Tex(TexOf("SAMPLE_L"), TexFields(kRes, 6, 0))});
  b.End();
  auto env = Lanes(4, [](std::uint32_t i) {
    const float u = 0.1f + 0.2f * i, v = 0.3f;
    return std::vector<LaneGpr>{{0, {F(u), F(v), 0, F(1.5f)}}, {1, {F(u * 16), F(v * 8), 0, 0}}};
  });
  env.textures[kRes] = {TextureDim::D2, TextureFormat::Float};
  const auto r = RunBuilt(b, env);
  ASSERT_TRUE(r.ok) << r.error;
  for (std::uint32_t l = 0; l < 4; ++l) {
    const double u = 0.1f + 0.2f * l, v = 0.3f;
    for (std::uint32_t k = 0; k < 4; ++k) {
      EXPECT_NEAR(ToFloat(r.lanes[l].gprs[4][k]), orv::eval::TextureValue(kRes, k, u, v, 0, 0, 0), 1e-6) << l;
      EXPECT_NEAR(ToFloat(r.lanes[l].gprs[5][k]), orv::eval::TextureValue(kRes, k, u, v, 0, 0, 0), 1e-5) << l;
      EXPECT_NEAR(ToFloat(r.lanes[l].gprs[6][k]), orv::eval::TextureValue(kRes, k, u, v, 0, 0, 1.5), 1e-6) << l;
    }
  }
}

// SAMPLE_G takes the gradients SET_GRADIENTS_H/V left: a horizontal step of
// two texels of the 16-texel level 0 is level 1.
TEST(ExecFetch, SampleWithGradients) {
  constexpr std::uint32_t kRes = 4;  // 16 x 8
  Builder b;
  b.Fetch(kCfTex, {Tex(TexOf("SET_GRADIENTS_H"), TexFields(kRes, 0, 1)),
                   Tex(TexOf("SET_GRADIENTS_V"), TexFields(kRes, 0, 2)),
                   Tex(TexOf("SAMPLE_G"), TexFields(kRes, 3, 0))});
  b.End();
  auto env = Lanes(4, [](std::uint32_t i) {
    return std::vector<LaneGpr>{{0, {F(0.125f * i), F(0.5f), 0, 0}},
                                {1, {F(2.0f / 16), 0, 0, 0}},
                                {2, {0, F(i / 8.0f), 0, 0}}};
  });
  env.textures[kRes] = {TextureDim::D2, TextureFormat::Float};
  const auto r = RunBuilt(b, env);
  ASSERT_TRUE(r.ok) << r.error;
  for (std::uint32_t l = 0; l < 4; ++l) {
    // Lane l's vertical step is l texels of the 8-texel height.
    const double lod = l > 2 ? std::log2(double(l)) : 1.0;
    EXPECT_NEAR(ToFloat(r.lanes[l].gprs[3][1]), orv::eval::TextureValue(kRes, 1, 0.125 * l, 0.5, 0, 0, lod), 1e-6)
        << l;
  }
}

// Shadow compares: 1.0 where the reference is at most the texel's channel 0
// value (always in [0.05, 0.95] here), 0.0 above it; SAMPLE_C reads the
// reference from w, SAMPLE_C_LB from z (w holds the bias).
TEST(ExecFetch, ShadowCompares) {
  constexpr std::uint32_t kRes = 1;
  Builder b;
  b.Fetch(kCfTex, {Tex(TexOf("SAMPLE_C"), TexFields(kRes, 2, 0)), Tex(TexOf("SAMPLE_C_LB"), TexFields(kRes, 3, 1))});
  b.End();
  auto env = Lanes(4, [](std::uint32_t i) {
    const std::uint32_t ref = F(i % 2 ? 1.0f : 0.0f), other = F(i % 2 ? 0.0f : 1.0f);
    return std::vector<LaneGpr>{{0, {F(0.25f), F(0.5f), other, ref}}, {1, {F(0.25f), F(0.5f), ref, other}}};
  });
  env.textures[kRes] = {TextureDim::D2, TextureFormat::Float};
  const auto r = RunBuilt(b, env);
  ASSERT_TRUE(r.ok) << r.error;
  for (std::uint32_t l = 0; l < 4; ++l)
    for (std::uint32_t reg : {2u, 3u})
      EXPECT_EQ(r.lanes[l].gprs[reg][0], F(l % 2 ? 0.0f : 1.0f)) << "lane " << l << " R" << reg;
}

// LD reads the texel at integer coordinates and level; RESINFO_TEX answers
// the level's extents and the level count; a missing resource stops.
TEST(ExecFetch, TexelLoadsAndSizeQueries) {
  constexpr std::uint32_t kRes = 2;  // 32 x 16
  Builder b;
  b.Fetch(kCfTex, {Tex(TexOf("LD"), TexFields(kRes, 1, 0)), Tex(TexOf("RESINFO_TEX"), TexFields(kRes, 2, 0))});
  b.End();
  auto env = Lanes(4, [](std::uint32_t i) { return std::vector<LaneGpr>{{0, {3 * i, 1, 0, i % 2}}}; });
  env.textures[kRes] = {TextureDim::D2, TextureFormat::Float};
  const auto r = RunBuilt(b, env);
  ASSERT_TRUE(r.ok) << r.error;
  for (std::uint32_t l = 0; l < 4; ++l) {
    const std::int32_t lod = static_cast<std::int32_t>(l % 2);
    const double w = 32 >> lod, h = 16 >> lod;
    EXPECT_NEAR(ToFloat(r.lanes[l].gprs[1][0]),
                orv::eval::TextureValue(kRes, 0, (3 * l + 0.5) / w, 1.5 / h, 0, 0, lod), 1e-6)
        << l;
    // RESINFO_TEX reads its level from x: 3 * lane.
    const std::uint32_t q = 3 * l;
    EXPECT_EQ(r.lanes[l].gprs[2][0], q < 6 ? (32u >> q) : 0u) << l;
    if (q < 6) { EXPECT_EQ(r.lanes[l].gprs[2][3], 6u); }
  }
  env.textures.clear();
  const auto missing = RunBuilt(b, env);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("texture resource 2 not supplied"), std::string::npos) << missing.error;
}

// GET_GRADIENTS_H/V over two quads: the horizontal difference within each
// row and the vertical difference within each column of the quad.
TEST(ExecFetch, GradientsOverAQuad) {
  Builder b;
  b.Fetch(kCfTex, {Tex(TexOf("GET_GRADIENTS_H"), TexFields(0, 1, 0)),
                   Tex(TexOf("GET_GRADIENTS_V"), TexFields(0, 2, 0))});
  b.End();
  // Lane i of a quad is at (i % 2, i / 2); the value is x^2 + 10 y + quad.
  const auto r = RunBuilt(b, Lanes(8, [](std::uint32_t i) {
                            const float x = float(i % 2), y = float((i / 2) % 2), q = float(i / 4);
                            return std::vector<LaneGpr>{{0, {F(x * x + 10 * y + q), F(3 * x), F(y), 0}}};
                          }));
  ASSERT_TRUE(r.ok) << r.error;
  for (std::uint32_t l = 0; l < 8; ++l) {
    EXPECT_EQ(r.lanes[l].gprs[1][0], F(1.0f)) << l;
    EXPECT_EQ(r.lanes[l].gprs[1][1], F(3.0f)) << l;
    EXPECT_EQ(r.lanes[l].gprs[1][2], F(0.0f)) << l;
    EXPECT_EQ(r.lanes[l].gprs[2][0], F(10.0f)) << l;
    EXPECT_EQ(r.lanes[l].gprs[2][2], F(1.0f)) << l;
  }
}

// Vertex fetches with the format in the word: 8_8_8_8 normalised, 16_16
// float, 32_32_32 integer (w filled with 1), 16_16 and 32 signed scaled.
TEST(ExecFetch, VertexFormats) {
  struct Case {
    std::uint32_t format, numFormat;
    bool isSigned;
    std::vector<std::uint32_t> words;
    Vec4 expected;
  };
  const Case cases[] = {
      {26, 0, false, {0xff804000u}, {F(0.0f), F(64 / 255.0f), F(128 / 255.0f), F(1.0f)}},
      {16, 0, false, {0xbc003c00u}, {F(1.0f), F(-1.0f), 0, F(1.0f)}},
      {47, 1, false, {7, 8, 9}, {7, 8, 9, 1}},
      {15, 2, true, {0x8000fffeu}, {F(-2.0f), F(-32768.0f), 0, F(1.0f)}},
      {13, 2, true, {0xfffffffbu}, {F(-5.0f), 0, 0, F(1.0f)}},
  };
  for (const Case& k : cases) {
    Builder b;
    FetchFields f;
    f.resource = 5;
    f.dstGpr = 1;
    f.w1Extra = Put(k.format, 22) | Put(k.numFormat, 28) | Put(k.isSigned, 30);
    b.Fetch(kCfVtx, {Vtx(kVtxFetch, f)});
    b.End();
    auto env = Lanes(4, [](std::uint32_t i) { return std::vector<LaneGpr>{{0, {i, 0, 0, 0}}}; });
    ExecBuffer& buf = env.buffers[5];
    buf.stride = 16;
    for (std::uint32_t i = 0; i < 4; ++i) {
      buf.words.insert(buf.words.end(), k.words.begin(), k.words.end());
      buf.words.resize(4 * (i + 1));
    }
    const auto r = RunBuilt(b, env, kStageVertex);
    ASSERT_TRUE(r.ok) << r.error;
    for (std::uint32_t l = 0; l < 4; ++l) EXPECT_EQ(r.lanes[l].gprs[1], k.expected) << "format " << k.format;
  }
}

// The constant caches an ALU clause locks: one line (16 constants) of a
// buffer, two lines, and two lines from the loop index.
TEST(ExecFetch, ConstantCacheLines) {
  Builder b;
  AluCfFields kc;
  kc.bank0 = 2, kc.mode0 = 1, kc.line0 = 1;  // buffer 2, rows 16-31
  kc.bank1 = 3, kc.mode1 = 2, kc.line1 = 0;  // buffer 3, rows 0-31
  b.Alu(kAluCf, {{{A("MOV", 1, 0, KC(0, 3, 1)), A("MOV", 1, 1, KC(1, 20, 2))}}}, kc);
  const int start = b.Cf(kCfLoopStart, [] { CfFields f; f.cfConst = 1; return f; }());
  AluCfFields rel;
  rel.bank0 = 3, rel.mode0 = 3, rel.line0 = 0;  // buffer 3 from row aL
  b.Alu(kAluCf, {{{A("MOV", 1, 2, KC(0, 1, 0))}}}, rel);
  const int end = b.Cf(kCfLoopEnd, [] { CfFields f; f.cfConst = 1; return f; }());
  b.SetAddr(start, static_cast<std::uint32_t>(end + 1));
  b.SetAddr(end, static_cast<std::uint32_t>(start + 1));
  b.End();
  auto env = Lanes(4, [](std::uint32_t) { return std::vector<LaneGpr>{}; });
  env.intConstants[1] = {1, 5, 1, 0};
  for (std::uint32_t buf : {2u, 3u})
    for (std::uint32_t row = 0; row < 40; ++row)
      env.constantBuffers[buf].push_back({F(buf * 100.0f + row), F(buf * 1000.0f + row), F(-float(row)), 0});
  const auto r = RunBuilt(b, env, kStagePixel, false);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.lanes[0].gprs[1][0], F(2019.0f));   // buffer 2 row 19, y
  EXPECT_EQ(r.lanes[0].gprs[1][1], F(-20.0f));    // buffer 3 row 20, z
  EXPECT_EQ(r.lanes[0].gprs[1][2], F(306.0f));    // buffer 3 row aL + 1 = 6, x

  // Entry 16 of a one-line lock is not locked: the run stops.
  Builder bad;
  AluCfFields one;
  one.mode0 = 1;
  bad.Alu(kAluCf, {{{A("MOV", 1, 0, KC(0, 16, 0))}}}, one);
  bad.End();
  const auto stop = RunBuilt(bad, env, kStagePixel, false);
  EXPECT_FALSE(stop.ok);
  EXPECT_NE(stop.error.find("past its one locked line"), std::string::npos) << stop.error;
}

// Scratch on the Ulvan encodings: a memory export writes, a fetch-word read
// (RD_SCRATCH) reads back through an index; an element past the scratch
// size stops.
TEST(ExecFetch, ScratchWriteAndFetchRead) {
  auto build = [](std::uint32_t base) {
    Builder b(DisasmTarget::UlvanA);
    ExpFields w;
    w.type = 1;  // indexed write
    w.arrayBase = base;
    w.rwGpr = 1;
    w.indexGpr = 0;
    w.elemSize = 3;
    b.Mem(kExpMemScratch, w);
    b.Cf(kCfWaitAck);
    FetchFields rd;
    rd.dstGpr = 2;
    rd.srcGpr = 0;
    rd.srcSel[0] = 1;  // index from y
    rd.w0Extra = Put(3, 5) | Put(1, 12);  // element size 3, indexed
    rd.w2Extra = Put(base, 0);
    b.Fetch(kCfTex, {Vtx(kVtxMem, rd)});
    b.End();
    return b;
  };
  // Lanes 0 and 1 read back what they wrote; lanes 2 and 3 read element
  // base + 5, which nothing wrote.
  auto env = Lanes(4, [](std::uint32_t i) {
    return std::vector<LaneGpr>{{0, {i, i < 2 ? i : 5u, 0, 0}}, {1, {F(float(i)), F(1.0f), F(2.0f), F(3.0f)}}};
  });
  env.scratchElements = 8;
  const auto r = RunBuilt(build(2), env, kStagePixel, false);
  ASSERT_TRUE(r.ok) << r.error;
  for (std::uint32_t l = 0; l < 4; ++l) {
    EXPECT_EQ(r.lanes[l].gprs[2][0], l < 2 ? F(float(l)) : 0u) << l;
    EXPECT_EQ(r.lanes[l].gprs[2][3], l < 2 ? F(3.0f) : 0u) << l;
  }
  const auto past = RunBuilt(build(6), env, kStagePixel, false);
  EXPECT_FALSE(past.ok);
  EXPECT_NE(past.error.find("outside the 8 scratch elements"), std::string::npos) << past.error;
}

// A ring write with a burst count writes register r + k to element
// base + k, direct or after the index register's element; only the
// component mask's channels are written.
TEST(ExecFetch, RingWriteBurstsFillConsecutiveElements) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "direct");
    Builder b(DisasmTarget::UlvanA);
    ExpFields w;
    w.type = indexed ? 1 : 0;
    w.arrayBase = 4 * 4;  // in words
    w.rwGpr = 1;
    w.indexGpr = 0;
    w.elemSize = 3;
    w.compMask = 0x7;
    w.burst = 2;
    b.Mem(38 /*MEM_RING*/, w);
    b.End();
    auto env = Lanes(2, [](std::uint32_t i) {
      std::vector<LaneGpr> g{{0, {3 * i, 0, 0, 0}}};
      for (std::uint32_t r = 1; r <= 3; ++r) g.push_back({r, {F(10.0f * r + i), F(1.0f), F(2.0f), F(3.0f)}});
      return g;
    });
    env.ringElements = 16;
    const auto r = RunBuilt(b, env, kStageGeometry, false);
    ASSERT_TRUE(r.ok) << r.error;
    for (std::uint32_t l = 0; l < 2; ++l) {
      const std::uint32_t at = 4 + (indexed ? 3 * l : 0);
      const auto& ring = r.lanes[l].ring;
      ASSERT_GE(ring.size(), at + 4u);
      for (std::uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(ring[at + k][0], F(10.0f * (k + 1) + l)) << l << " " << k;
        EXPECT_EQ(ring[at + k][2], F(2.0f)) << l << " " << k;
        EXPECT_EQ(ring[at + k][3], 0u) << l << " " << k;  // masked
      }
      EXPECT_EQ(ring[at + 3][0], 0u) << l;
    }
  }
}

}  // namespace
}  // namespace orv::vliwexec::test
