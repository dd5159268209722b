// The polygon clipper: named primitives, random triangles and lines with
// random user planes against a double-precision clipper written here, the
// faults of the plane walk (an intersection counted outside its own plane,
// parameters from disagreeing distances), bounded counts and sizes, and the
// routine sets the capabilities pick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "driver/runtime/svp_clip.h"

namespace orv::svp {
namespace {

// Input vertex words: 0 unused, colours at 1 and 2, attributes at 4-7.
constexpr uint32_t kVertexWords = 8;
constexpr uint32_t kAttributes = 4;
// Position, two packed colours and the attribute floats: 16 + 8 + 16 = 40 bytes per emitted
// vertex.
constexpr uint32_t kEmitBytes = 16 + 8 + 4 * kAttributes;
// The side planes clip at |x| = 2w and |y| = 2w, while the reference's left, right, bottom and top
// reject bits start at w. A vertex at x = 1.5w therefore has its right bit set but is not cut.
constexpr float kGuard = 2.0f;

struct Emitted {
  std::vector<std::vector<uint32_t>> words;  // each vertex as emitted
  std::vector<std::vector<float>> positions;
  std::vector<std::vector<uint32_t>> colors;
  std::vector<std::vector<float>> attributes;
  uint32_t edgeMask = 0;
  uint32_t calls = 0;
};

// Appends to the Emitted behind user, so several calls would accumulate, while edgeMask keeps the
// last call's value. The split into position, colours and attributes follows the default 40-byte
// layout; tests that change the layout compare the raw words instead.
void Collect(void* user, const uint8_t* vertices, const void*, uint32_t count, uint32_t bytes, uint32_t edgeMask) {
  Emitted& e = *static_cast<Emitted*>(user);
  ++e.calls;
  e.edgeMask = edgeMask;
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* v = vertices + size_t{k} * bytes;
    e.words.emplace_back(bytes / 4);
    std::memcpy(e.words.back().data(), v, bytes);
    std::vector<float> p(4), a(kAttributes);
    std::vector<uint32_t> c(2);
    std::memcpy(p.data(), v, 16);
    std::memcpy(c.data(), v + 16, 8);
    std::memcpy(a.data(), v + 24, 4 * kAttributes);
    e.positions.push_back(p);
    e.colors.push_back(c);
    e.attributes.push_back(a);
  }
}

// One clipper with its input vertices and a record of what it emitted. The state's emitUser points
// at this rig's own emitted member, so a rig has to stay where it was constructed.
struct ClipRig {
  std::unique_ptr<SvpClipperState> state = std::make_unique<SvpClipperState>();
  SvpClipContext context;
  Emitted emitted;
  float positions[3][4] = {};
  uint32_t vertices[3][kVertexWords] = {};

  explicit ClipRig(uint32_t capabilities = 0) {
    SvpClipperState& st = *state;
    SvpClipperSetup(capabilities, st);
    // Four signed reciprocals followed by the four factors, here -0.5, 0.5, -0.5, 0.5 and four
    // times 2. They come from the same kGuard that Reference::Distance uses, so changing it moves
    // both clippers together.
    const float g[8] = {-1 / kGuard, 1 / kGuard, -1 / kGuard, 1 / kGuard, kGuard, kGuard, kGuard, kGuard};
    std::memcpy(st.guardBand, g, sizeof g);
    st.emit = Collect;
    st.emitUser = &emitted;
    st.vertexBytes = kEmitBytes;
    // Colour and attribute offsets count 32-bit words of the input vertex, whereas vertexBytes
    // counts bytes of the emitted one. They must match the words that Set fills.
    st.colorOffsets[0] = 1;
    st.colorOffsets[1] = 2;
    st.attributeOffset = 4;
    st.attributeWords = kAttributes;
  }

  // Assembles the code from the guard-band routine, the near test and the user planes. The near
  // bit is added here from z + w: z = -3 with w = 1 gives -2 and sets it.
  uint32_t Outcode(const float* x) const {
    uint32_t code = 0;
    SvpOutcode(*state, &code, x, state->guardBand);
    if (SvpIsNegativeNonZero(SvpBits(x[2] + x[3]))) code |= kSvpOutNear;
    return code | SvpUserPlaneOutcode(x, *state);
  }

  // Clips the first count vertices, at most 3 because of the array sizes. Without codes the
  // outcodes come from the positions; passing codes lets a test add flags or make them disagree
  // with the geometry.
  void Clip(uint32_t count, const uint32_t* codes = nullptr) {
    uint32_t computed[3] = {};
    const void* v[3];
    const float* p[3];
    for (uint32_t k = 0; k < count; ++k) {
      computed[k] = codes ? codes[k] : Outcode(positions[k]);
      v[k] = vertices[k];
      p[k] = positions[k];
    }
    svpClipPolygon(context, *state, computed, v, p, count);
    // Whatever happens to the primitive, discarded ones included, all records and slots have to be
    // back in the pool when the call returns. Each test that goes through this helper checks that
    // as well.
    EXPECT_EQ(state->count, 0u);
    EXPECT_EQ(state->usedSlots, 0u);
  }

  void Set(uint32_t k, float x, float y, float z, float w, uint32_t color = 0xFF808080) {
    const float p[4] = {x, y, z, w};
    std::memcpy(positions[k], p, 16);
    vertices[k][1] = color;
    // The complement makes the two colours differ in every bit, so mixing up their offsets shows
    // in the result.
    vertices[k][2] = ~color;
    for (uint32_t j = 0; j < kAttributes; ++j) {
      // Attribute j = k_j . position: linear, so exact wherever it is interpolated.
      const float a = float(j + 1) * x - y + 0.5f * float(j) * z + w;
      std::memcpy(&vertices[k][4 + j], &a, 4);
    }
  }
};

TEST(SvpClipPolygon, NamedPrimitives) {
  {  // Inside: emitted unchanged.
    ClipRig r;
    r.Set(0, 0, 0, 0, 1, 0x11223344);
    r.Set(1, 0.5f, 0, 0, 1);
    r.Set(2, 0, 0.5f, 0, 1);
    r.Clip(3);
    ASSERT_EQ(r.emitted.positions.size(), 3u);
    EXPECT_EQ(r.emitted.positions[1], (std::vector<float>{0.5f, 0, 0, 1}));
    EXPECT_EQ(r.emitted.colors[0][0], 0x11223344u);
  }
  {  // One vertex behind the near plane: a quadrilateral.
    ClipRig r;
    r.Set(0, 0, 0, -3, 1);
    r.Set(1, 0.5f, 0, 0, 1);
    r.Set(2, 0, 0.5f, 0, 1);
    r.Clip(3);
    // Vertex 0 has z + w = -2 and the other two have 1, so edges 0-1 and 2-0 are cut a third of
    // the way from their inside ends. One vertex goes and two come: 3 - 1 + 2 = 4.
    ASSERT_EQ(r.emitted.positions.size(), 4u);
    for (const auto& p : r.emitted.positions) EXPECT_GE(p[2] + p[3], -1e-6f);
  }
  {  // Past x > w on every vertex after the near plane: discarded.
    ClipRig r;
    r.Set(0, 3, 0, -3, 1);
    r.Set(1, 3, 0, 0, 1);
    r.Set(2, 3, 0.5f, 0, 1);
    r.Clip(3);
    EXPECT_EQ(r.emitted.calls, 0u);
  }
  {  // A line across the far plane keeps its inside end and gains the intersection.
    ClipRig r;
    r.Set(0, 0, 0, 0.5f, 1);
    r.Set(1, 0, 0, 3, 1);
    r.Clip(2);
    ASSERT_EQ(r.emitted.positions.size(), 2u);
    EXPECT_EQ(r.emitted.positions[0], (std::vector<float>{0, 0, 0.5f, 1}));
    // The distances w - z are 0.5 and -2, so t = 0.5 / 2.5 = 0.2 and z = 0.5 + 0.2 * 2.5 = 1,
    // which equals w.
    EXPECT_NEAR(r.emitted.positions[1][2], 1.0f, 1e-6f);
  }
  {  // Flat colours: the last vertex's, the third and fourth keeping their own alpha.
    ClipRig r;
    r.state->flatColors = 1;
    // Word 3 of the input becomes a third colour, hence the 4 extra bytes per emitted vertex. The
    // triangle lies wholly inside, so the flat colours have to be applied even when no plane cuts
    // it.
    r.state->colorOffsets[2] = 3;
    r.state->vertexBytes = kEmitBytes + 4;
    r.Set(0, 0, 0, 0, 1, 0x10203040);
    r.Set(1, 0.5f, 0, 0, 1, 0x50607080);
    r.Set(2, 0, 0.5f, 0, 1, 0x90A0B0C0);
    r.vertices[0][3] = 0xAA000001;
    r.vertices[2][3] = 0xBB000002;
    r.Clip(3);
    ASSERT_EQ(r.emitted.words.size(), 3u);
    // Red, green and blue come from vertex 2 and the alpha from each vertex itself. Vertex 1 never
    // had word 3 set, so its alpha is 0.
    const uint32_t third[3] = {0xAA000002, 0x00000002, 0xBB000002};
    for (uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(r.emitted.words[k][4], 0x90A0B0C0u);
      EXPECT_EQ(r.emitted.words[k][5], ~0x90A0B0C0u);
      EXPECT_EQ(r.emitted.words[k][6], third[k]) << k;
    }
  }
}

TEST(SvpClipPolygon, EdgeFlagsAndFloatMode) {
  // Float mode: the whole vertex is floats (here the position, then the
  // linear attributes) and is what is interpolated and emitted.
  ClipRig r;
  r.context.programFlags = kSvpProgramFloatAttributes;
  r.state->attributeOffset = 0;
  r.state->attributeWords = kVertexWords;
  r.state->vertexBytes = 4 * kVertexWords;
  r.Set(0, 0, 0, 0, 1);
  r.Set(1, 0.5f, 0, 0, 1);
  r.Set(2, 0, 0, 4, 1);
  // Set left packed colours in words 1 and 2. Copying the position over words 0-3 makes the whole
  // vertex floats, as this mode interpolates every word.
  for (uint32_t k = 0; k < 3; ++k) std::memcpy(r.vertices[k], r.positions[k], 16);
  const uint32_t codes[3] = {r.Outcode(r.positions[0]), r.Outcode(r.positions[1]),
                             r.Outcode(r.positions[2]) | kSvpClipEdgeFlag};
  r.Clip(3, codes);
  // 0, 1, X(1-2), X(2-0): the edge leaving the far vertex carries its flag.
  ASSERT_EQ(r.emitted.words.size(), 4u);
  // Bit k belongs to emitted vertex k. The flagged vertex 2 is cut away, and X(2-0), which starts
  // the rest of its outgoing edge, is the fourth vertex, so bit 3 is expected.
  EXPECT_EQ(r.emitted.edgeMask, 1u << 3);
  for (const std::vector<uint32_t>& w : r.emitted.words) {
    float v[kVertexWords];
    std::memcpy(v, w.data(), sizeof v);
    EXPECT_LE(v[2], v[3] + 1e-6f);  // inside the far plane
    for (uint32_t j = 0; j < kAttributes; ++j)
      EXPECT_NEAR(v[4 + j], float(j + 1) * v[0] - v[1] + 0.5f * float(j) * v[2] + v[3], 1e-5f);
  }
}

// ---- Random primitives against a double-precision clipper -------------------------
struct RefVertex {
  double p[4];
  double a[kAttributes];
  double c[2][4];  // colour channels (A, R, G, B) as fractions
  // The initial value matches no plane, so an input vertex is tested against all of them.
  uint32_t madeBy = ~0u;  // plane whose intersection it is
  // Sets the colour tolerance: packed colours lose precision at every interpolation, so a vertex
  // cut by two planes may be about 2/255 off.
  uint32_t depth = 0;     // interpolations it went through
};

// Clips in double precision, one plane after another, in the order near, far, four guard-band
// sides, user planes. Once ambiguous is set it stays set for the trial: a vertex that close to a
// plane could be classified differently in float, so the caller drops the comparison.
struct Reference {
  const SvpClipperState& st;
  bool ambiguous = false;
  static constexpr double kEps = 1e-4;

  // Signed distance, negative outside. Planes 0 and 1 are near and far, 2-5 the guard band and 6
  // upwards the user planes. For plane 2, x = -3 and w = 1 give 2 - 3 = -1.
  double Distance(uint32_t plane, const double* x) const {
    switch (plane) {
      case 0: return x[2] + x[3];
      case 1: return x[3] - x[2];
      case 2: return kGuard * x[3] + x[0];
      case 3: return kGuard * x[3] - x[0];
      case 4: return kGuard * x[3] + x[1];
      case 5: return kGuard * x[3] - x[1];
      default: {
        const float* u = st.userPlanes[plane - 6];
        return u[0] * x[0] + u[1] * x[1] + u[2] * x[2] + u[3] * x[3];
      }
    }
  }
  bool Outside(uint32_t plane, const double* x) {
    const double d = Distance(plane, x);
    if (std::fabs(d) < kEps * (1 + std::fabs(x[3]))) ambiguous = true;
    return d < 0;
  }
  // The bits the reject test ANDs.
  uint32_t Code(const RefVertex& v) {
    uint32_t code = 0;
    const double* x = v.p;
    auto test = [&](double d, uint32_t bit) {
      if (std::fabs(d) < kEps * (1 + std::fabs(x[3]))) ambiguous = true;
      if (d < 0) code |= bit;
    };
    // These four compare against w itself, not the guard band, so a polygon past x = w is rejected
    // even where the guard-band planes would keep it.
    test(x[3] + x[0], kSvpOutLeft);
    test(x[3] - x[0], kSvpOutRight);
    test(x[3] + x[1], kSvpOutBottom);
    test(x[3] - x[1], kSvpOutTop);
    // Starts at plane 1 because Clip asks for codes only after the near plane has been dealt with.
    for (uint32_t p = 1; p < 6 + st.userPlaneCount; ++p)
      if (p != v.madeBy) test(Distance(p, x), SvpClipPlaneBit(p));
    return code & kSvpClipReject;
  }

  // The mask is the union of the input outcodes; a plane no input vertex lies outside of is
  // skipped. For a line the closing edge from the last vertex to the first is not walked.
  std::vector<RefVertex> Clip(std::vector<RefVertex> poly, uint32_t mask, bool line) {
    for (uint32_t plane = 0; plane < 6 + st.userPlaneCount; ++plane) {
      if (!(mask & SvpClipPlaneBit(plane))) continue;
      std::vector<RefVertex> out;
      const size_t n = poly.size();
      std::vector<bool> outside(n);
      for (size_t i = 0; i < n; ++i) outside[i] = poly[i].madeBy != plane && Outside(plane, poly[i].p);
      for (size_t i = 0; i < n; ++i) {
        // A kept vertex goes out before the intersection on its outgoing edge. The test compares
        // vertices by index, so this order is part of the expected result.
        if (!outside[i]) out.push_back(poly[i]);
        const size_t j = (i + 1) % n;
        if ((line && i + 1 == n) || outside[i] == outside[j]) continue;
        // Interpolation starts at the inside end whichever way the edge is walked.
        const RefVertex& in = outside[i] ? poly[j] : poly[i];
        const RefVertex& out_ = outside[i] ? poly[i] : poly[j];
        const double dIn = Distance(plane, in.p), dOut = Distance(plane, out_.p);
        // dIn is at least 0 and dOut below 0, so the divisor is positive: dIn = 1 and dOut = -2
        // give t = 1/3.
        const double t = dIn / (dIn - dOut);
        RefVertex v;
        for (int c = 0; c < 4; ++c) v.p[c] = in.p[c] + t * (out_.p[c] - in.p[c]);
        for (uint32_t c = 0; c < kAttributes; ++c) v.a[c] = in.a[c] + t * (out_.a[c] - in.a[c]);
        for (int w = 0; w < 2; ++w)
          for (int c = 0; c < 4; ++c) v.c[w][c] = in.c[w][c] + t * (out_.c[w][c] - in.c[w][c]);
        v.madeBy = plane;
        v.depth = std::max(in.depth, out_.depth) + 1;
        out.push_back(v);
      }
      poly = out;
      if (poly.empty()) return poly;
      if (plane == 0) {
        // Keeps the reject bits that all remaining vertices share; any bit left means the whole
        // polygon lies beyond one limit. This runs only when the near plane was in the mask, since
        // the loop skips plane 0 otherwise.
        uint32_t shared = kSvpClipReject;
        for (const RefVertex& v : poly) shared &= Code(v);
        if (shared) return {};
      }
    }
    return poly;
  }
};

// Splits from the top byte down, so 0x80FF0000 gives alpha 128/255, red 1, green 0 and blue 0.
void Channels(uint32_t argb, double out[4]) {
  for (int c = 0; c < 4; ++c) out[c] = double((argb >> (24 - 8 * c)) & 0xFF) / 255.0;
}

TEST(SvpClipPolygon, RandomPrimitivesAgainstADoubleClipper) {
  // The fixed seed repeats the same primitives on each run, so the trial number in a failure
  // message is enough to find the case again.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> coord(-4.0f, 4.0f), wRange(0.25f, 3.0f), coef(-1.0f, 1.0f);
  uint32_t compared = 0, emitted = 0;
  for (uint32_t trial = 0; trial < 4000; ++trial) {
    ClipRig r;
    const uint32_t count = trial % 4 == 0 ? 2 : 3;
    // Zero to six user planes. The periods 4 and 7 share no factor, so lines and triangles both
    // meet every plane count.
    r.state->userPlaneCount = trial % 7;
    for (uint32_t i = 0; i < r.state->userPlaneCount; ++i)
      for (float& c : r.state->userPlanes[i]) c = coef(rng);
    for (uint32_t k = 0; k < count; ++k)
      r.Set(k, coord(rng), coord(rng), coord(rng), wRange(rng), rng());
    Reference ref{*r.state};
    std::vector<RefVertex> poly(count);
    uint32_t mask = 0;
    for (uint32_t k = 0; k < count; ++k) {
      for (int c = 0; c < 4; ++c) poly[k].p[c] = r.positions[k][c];
      for (uint32_t j = 0; j < kAttributes; ++j) {
        float a;
        std::memcpy(&a, &r.vertices[k][4 + j], 4);
        poly[k].a[j] = a;
      }
      Channels(r.vertices[k][1], poly[k].c[0]);
      Channels(r.vertices[k][2], poly[k].c[1]);
      mask |= r.Outcode(r.positions[k]);
      // Called only for its effect on ambiguous. It covers planes outside the mask too, because an
      // input vertex close to one could have received either outcode.
      for (uint32_t p = 0; p < 6 + r.state->userPlaneCount; ++p) ref.Outside(p, poly[k].p);
    }
    std::vector<RefVertex> want = ref.Clip(poly, mask, count == 2);
    // Fewer vertices than the primitive started with no longer form one, so no emission is
    // expected.
    if (want.size() < count) want.clear();
    r.Clip(count);
    // The skip comes after r.Clip, so ambiguous trials still check that the pool is empty
    // afterwards.
    if (ref.ambiguous) continue;
    ++compared;
    ASSERT_EQ(r.emitted.positions.size(), want.size()) << "trial " << trial;
    emitted += want.empty() ? 0 : 1;
    for (size_t k = 0; k < want.size(); ++k) {
      const std::vector<float>& got = r.emitted.positions[k];
      double scale = 1;
      // Tolerances grow with the largest coordinate but never drop below those for magnitude 1.
      for (int c = 0; c < 4; ++c) scale = std::max(scale, std::fabs(want[k].p[c]));
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[c], want[k].p[c], 1e-5 * scale) << "trial " << trial << " vertex " << k;
      // Inside every enabled plane.
      const double gp[4] = {got[0], got[1], got[2], got[3]};
      for (uint32_t p = 0; p < 6 + r.state->userPlaneCount; ++p)
        if (mask & SvpClipPlaneBit(p)) {
          ASSERT_GE(ref.Distance(p, gp), -1e-5 * scale) << "trial " << trial;
        }
      // The linear attributes follow the position.
      for (uint32_t j = 0; j < kAttributes; ++j) {
        const double a = (j + 1) * gp[0] - gp[1] + 0.5 * j * gp[2] + gp[3];
        ASSERT_NEAR(r.emitted.attributes[k][j], a, 1e-4 * scale) << "trial " << trial;
      }
      // Colours: within 1/255 per interpolation the vertex went through.
      for (int w = 0; w < 2; ++w) {
        double got_c[4];
        Channels(r.emitted.colors[k][w], got_c);
        for (int c = 0; c < 4; ++c)
          ASSERT_NEAR(got_c[c], want[k].c[w][c], (want[k].depth + 0.01) / 255.0) << "trial " << trial;
      }
    }
  }
  // Without these floors the test could pass while comparing almost nothing, for instance if
  // nearly every trial were ambiguous or discarded.
  EXPECT_GT(compared, 3000u);
  EXPECT_GT(emitted, 1000u);
}

// ---- Faults of the plane walk and bad input -----------------------------------------
float LandOnOutside(const float*, const float*, const float*) { return 1.0f; }

TEST(SvpClipPolygon, AnIntersectionIsNeverOutsideItsOwnPlane) {
  // A distance routine that puts the intersection on the outside vertex: its
  // position tests outside the far plane, yet it stays.
  ClipRig r;
  // Entry 1 belongs to the far plane. A parameter of 1 moves each intersection all the way to the
  // outside vertex.
  r.state->distance[1] = LandOnOutside;
  r.Set(0, 0, 0, 0, 1);
  r.Set(1, 0.5f, 0, 0, 1);
  r.Set(2, 0, 0, 4, 1);
  r.Clip(3);
  ASSERT_EQ(r.emitted.positions.size(), 4u);
  // Index 2 is the cut on edge 1-2. Its z of 4 with w = 1 is vertex 2's own position, which shows
  // that the vertex was neither dropped nor cut again.
  EXPECT_EQ(r.emitted.positions[2][2], 4.0f);
}

TEST(SvpClipPolygon, NonFiniteAndDisagreeingInputsEnd) {
  const float specials[] = {NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1e38f, -1e38f, 1.0f, -1.0f};
  std::mt19937 rng(99);
  for (uint32_t trial = 0; trial < 3000; ++trial) {
    ClipRig r(trial % 3 == 0 ? uint32_t{kSvpCapSse2} : 0u);
    r.state->userPlaneCount = 6;
    for (auto& plane : r.state->userPlanes)
      for (float& c : plane) c = specials[rng() % std::size(specials)];
    // The 9 is the number of entries in specials and has to follow any change to that list.
    for (uint32_t k = 0; k < 3; ++k)
      r.Set(k, specials[rng() % 9], specials[rng() % 9], specials[rng() % 9], specials[rng() % 9], rng());
    // Outcodes that need not match the positions.
    const uint32_t codes[3] = {uint32_t(rng()) & 0x1FFFE, uint32_t(rng()) & 0x1FFFE, uint32_t(rng()) & 0x1FFFE};
    r.Clip(trial % 2 ? 3 : 2, codes);
    // With such input no particular geometry can be expected. What is checked is that the walk
    // ends, the vertex count stays within the pool size and the records are returned.
    ASSERT_LE(r.emitted.positions.size(), kSvpClipRecords);
  }
}

TEST(SvpClipPolygon, BoundsOnPlanesSizesAndCounts) {
  auto triangleAcrossNear = [](ClipRig& r) {
    r.Set(0, 0, 0, -3, 1);
    r.Set(1, 0.5f, 0, 0, 1);
    r.Set(2, 0, 0.5f, 0, 1);
  };
  {  // A user-plane count above 6 is bounded; an outcode bit of plane 6 is ignored.
    ClipRig r;
    r.state->userPlaneCount = 40;
    triangleAcrossNear(r);
    const uint32_t codes[3] = {kSvpOutNear | kSvpOutUserPlane0 << 7, 0, 0};
    r.Clip(3, codes);
    EXPECT_EQ(r.emitted.positions.size(), 4u);
  }
  {  // Attributes larger than a slot, or an emitted vertex larger than its share: discarded.
    ClipRig r;
    r.state->attributeWords = kSvpClipSlotWords + 1;
    // Sized to fit the enlarged attributes, so the emitted size agrees with them and the slot
    // limit is what this case exercises.
    r.state->vertexBytes = 16 + 8 + 4 * (kSvpClipSlotWords + 1);
    triangleAcrossNear(r);
    r.Clip(3);
    ClipRig s;
    s.state->vertexBytes = kSvpClipEmitBytes;
    triangleAcrossNear(s);
    s.Clip(3);
    ClipRig t;
    // The opposite case: 36 bytes cannot hold the 40 that position, colours and attributes take.
    t.state->vertexBytes = kEmitBytes - 4;
    triangleAcrossNear(t);
    t.Clip(3);
    EXPECT_EQ(r.emitted.calls + s.emitted.calls + t.emitted.calls, 0u);
  }
  {  // Other vertex counts do nothing.
    ClipRig r;
    triangleAcrossNear(r);
    r.Clip(1);
    EXPECT_EQ(r.emitted.calls, 0u);
  }
  {  // The pool: 32 records, the first 31 with a slot.
    SvpClipperState st;
    SvpClipperSetup(0, st);
    for (uint32_t k = 0; k < kSvpClipRecords; ++k) {
      SvpClipVertex* v = SvpClipVertexAlloc(st.tail, st);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ((v->outcode & kSvpClipHasSlot) != 0, k < kSvpClipSlots);
    }
    EXPECT_EQ(SvpClipVertexAlloc(st.tail, st), nullptr);
    // All 31 slots are in use, so freeing the second record makes slot 1 the only free one, and
    // the next allocation has to pick it up.
    SvpClipVertexFree(st.head->next, st);
    SvpClipVertex* again = SvpClipVertexAlloc(st.head, st);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->slot, 1u);
    EXPECT_EQ(st.count, kSvpClipRecords);
  }
}

// A global, because the hook's parameters leave no room for user data. It must be zeroed before
// each counted clip.
uint32_t gParamCalls = 0;
void CountingParam(const float* a, const float* b, const float*, float* t) {
  ++gParamCalls;
  *t = SvpNearDistance(a, b, nullptr);
}

TEST(SvpClipperSetup, RoutineSetsByCapability) {
  ClipRig plain(0), sse(kSvpCapSse), sse2(kSvpCapSse2);
  EXPECT_EQ(plain.state->distance[0], SvpNearDistance);
  EXPECT_EQ(plain.state->distance[5], SvpTopDistance);
  EXPECT_EQ(plain.state->outcode, SvpOutcode);
  EXPECT_EQ(plain.state->lerpPosition, SvpLerpPosition);
  EXPECT_EQ(sse.state->lerpPosition, SvpLerpPositionRoutine);
  // This capability leaves the entry empty for a generated routine, yet the user-plane entry at 17
  // stays filled.
  EXPECT_EQ(sse2.state->distance[0], nullptr);
  EXPECT_EQ(sse2.state->distance[17], SvpUserPlaneDistance);
  EXPECT_EQ(sse2.state->outcode, SvpOutcodeRoutine);
  // Empty entries without generated routines clip as the plain set does.
  for (ClipRig* r : {&plain, &sse2}) {
    r->Set(0, 0, 0, -3, 1);
    r->Set(1, 3, 0, 0, 1);
    r->Set(2, 0, 0.5f, 0, 1);
    r->Clip(3);
  }
  EXPECT_EQ(plain.emitted.positions, sse2.emitted.positions);
  // The near plane turns three vertices into four. Vertex 1 at x = 3 is then past the guard limit
  // of 2 and gives way to two intersections, which makes five.
  EXPECT_EQ(plain.emitted.positions.size(), 5u);
  // A generated routine serves its plane when present.
  ClipRig hooked(kSvpCapSse2);
  hooked.state->generated.clipParam[0] = CountingParam;
  hooked.Set(0, 0, 0, -3, 1);
  hooked.Set(1, 0.5f, 0, 0, 1);
  hooked.Set(2, 0, 0.5f, 0, 1);
  gParamCalls = 0;
  hooked.Clip(3);
  // One call per intersection: the near plane cuts edges 0-1 and 2-0.
  EXPECT_EQ(gParamCalls, 2u);
}

TEST(SvpClipDistances, ParametersStayInTheUnitRange) {
  const float h[1] = {2.0f};
  const float plane[4] = {1, 0, 0, 0};
  // Each case gives the routine an inside point p and an outside point q, and t runs from p to q.
  // For the user plane x >= 0, distances 1 and -3 give 1 / 4 = 0.25. The later rows break that
  // assumption, and t still has to land between 0 and 1.
  struct Case {
    SvpPlaneDistanceFn fn;
    float p[4], q[4];
    float want;
  } cases[] = {
      {SvpNearDistance, {0, 0, 0, 1}, {0, 0, -4, 1}, 0.25f},
      {SvpFarDistance, {0, 0, 0, 1}, {0, 0, 2, 1}, 0.5f},
      {SvpLeftDistance, {0, 0, 0, 1}, {-4, 0, 0, 1}, 0.5f},
      {SvpUserPlaneDistance, {1, 0, 0, 1}, {-3, 0, 0, 1}, 0.25f},
      // Distances that disagree with the outcodes, NaN and infinite w.
      {SvpNearDistance, {0, 0, 0, 1}, {0, 0, 0, 1}, 1.0f},        // 1 / 0
      {SvpNearDistance, {0, 0, 0, 0}, {0, 0, 0, 0}, 0.0f},        // 0 / 0
      {SvpNearDistance, {0, 0, -3, 1}, {0, 0, -2, 1}, 1.0f},      // both outside: 2 held to 1
      {SvpFarDistance, {0, 0, 0, NAN}, {0, 0, 3, 1}, 0.0f},
      {SvpRightDistance, {0, 0, 0, INFINITY}, {4, 0, 0, 1}, 0.0f},
      {SvpUserPlaneDistance, {0, 0, 0, 1}, {0, 0, 0, 1}, 0.0f},
  };
  for (const Case& c : cases) {
    const float t = c.fn(c.p, c.q, c.fn == SvpUserPlaneDistance ? plane : h);
    // Exact comparison works because every expected value (0, 0.25, 0.5, 1) is exact in binary.
    EXPECT_EQ(t, c.want) << (&c - cases);
  }
}

TEST(SvpClipOutcodes, UserPlanesMarkNegativeZero) {
  SvpClipperState st;
  SvpClipperSetup(0, st);
  st.userPlaneCount = 2;
  st.userPlanes[1][0] = 1.0f;
  const float negativeZero[4] = {-0.0f, -0.0f, -0.0f, -0.0f};  // every product -0.0
  // Both sums are -0.0, which is not below zero, yet both planes are marked: the sign bit decides
  // here, unlike in the near test of ClipRig::Outcode.
  EXPECT_EQ(SvpUserPlaneOutcode(negativeZero, st), uint32_t{kSvpOutUserPlane0 | kSvpOutUserPlane0 << 1});
  const float inside[4] = {1.0f, 0, 0, 1};
  // Plane 1 gives 1 and the all-zero plane 0 gives +0.0, whose clear sign bit counts as inside.
  EXPECT_EQ(SvpUserPlaneOutcode(inside, st), 0u);
}

}  // namespace
}  // namespace orv::svp
