/*
 * Turns a linked program's attribute list into a map from attribute index to hardware slot, plus
 * the symbols that report those slots. AssignVertexAttributes sends the list through several
 * passes that share one SlotState, so a slot claimed by one pass is closed to the first-fit search
 * after it. Most failures only set the status and let the passes run on, so map and symbols still
 * come back filled. AddEdgeFlagSlot works later on the finished map alone and recovers the used
 * slots from its entries.
 */
#include "gl/backend/vertex_attributes.h"

#include <algorithm>

#include "gl/backend/uniform_layout.h"

namespace orv::backend {

namespace {

// Width is 2 where a column holds more than two doubles: {0x8F4C, {3, 2}} takes 3 * 2 = 6 slots. A
// type without a row gets no slots.
constexpr struct {
  uint32_t glType;
  AttributeShape shape;
} kShapes[] = {
    // int, unsigned int, float, double and their vectors
    {0x1404, {1, 1}}, {0x1405, {1, 1}}, {0x1406, {1, 1}}, {0x140A, {1, 1}},
    {0x8B50, {1, 1}}, {0x8B51, {1, 1}}, {0x8B52, {1, 1}}, {0x8B53, {1, 1}}, {0x8B54, {1, 1}}, {0x8B55, {1, 1}},
    {0x8DC6, {1, 1}}, {0x8DC7, {1, 1}}, {0x8DC8, {1, 1}}, {0x8FFC, {1, 1}}, {0x8FFD, {1, 2}}, {0x8FFE, {1, 2}},
    // float matrices
    {0x8B5A, {2, 1}}, {0x8B65, {2, 1}}, {0x8B66, {2, 1}}, {0x8B5B, {3, 1}}, {0x8B67, {3, 1}}, {0x8B68, {3, 1}},
    {0x8B5C, {4, 1}}, {0x8B69, {4, 1}}, {0x8B6A, {4, 1}},
    // double matrices
    {0x8F46, {2, 1}}, {0x8F49, {2, 2}}, {0x8F4A, {2, 2}}, {0x8F47, {3, 2}}, {0x8F4B, {3, 1}}, {0x8F4C, {3, 2}},
    {0x8F48, {4, 2}}, {0x8F4D, {4, 1}}, {0x8F4E, {4, 2}},
};

constexpr struct {
  std::string_view name;
  int32_t symbolClass;
} kBuiltInClasses[] = {
    {"gl_Vertex", 3}, {"gl_Normal", 4}, {"gl_Color", 5}, {"gl_SecondaryColor", 6}, {"gl_FogCoord", 7},
    {"gl_VertexID", 67}, {"gl_InstanceID", 68},
};
constexpr std::string_view kMultiTexCoord = "gl_MultiTexCoord";
constexpr int32_t kMultiTexCoordClass = 9;
// Texture coordinates fill 9 to 24, just below this base. Slots end at 31, so user classes end at
// 56 and stay clear of 67 and 68.
constexpr int32_t kUserClass = 25;

// `map` is indexed by attribute index and holds slots, with -1 for none; `used_` is indexed by
// slot. The two can differ, as a slot may be marked while a map entry is later overwritten.
class SlotState {
 public:
  // The clamp keeps every slot below `limit_` inside `used_`, whatever limit the request carries.
  explicit SlotState(uint32_t limit) : limit_(std::min(limit, kAttributeSlots)), used_(kAttributeSlots + 1, 0) {}
  std::vector<int32_t> map = std::vector<int32_t>(kAttributeSlots + 1, -1);

  // Puts the attribute's groups at `first`; false when a slot or a map index
  // is out of range or a slot is taken (what fits is still recorded).
  bool Place(const LinkedAttribute& a, int64_t first) {
    const AttributeShape s = AttributeShapeOf(a.glType);
    bool ok = true;
    for (uint32_t g = 0; g < s.columns; ++g)
      for (uint32_t j = 0; j < s.width; ++j) {
        // Slots and map entries advance together: shape {3, 2} at slot 4 with index 1 fills
        // entries 1 to 6 with slots 4 to 9.
        const int64_t slot = first + g * s.width + j;
        const int64_t entry = static_cast<int64_t>(a.index) + g * s.width + j;
        if (slot < 0 || slot >= limit_ || used_[static_cast<std::size_t>(slot)]) {
          ok = false;
          // Only an out-of-range slot is skipped. A taken one is still recorded, so two attributes
          // can share it while the result is false.
          if (slot < 0 || slot >= limit_) continue;
        }
        if (entry < 0 || entry > static_cast<int64_t>(kAttributeSlots)) {
          ok = false;
          continue;
        }
        map[static_cast<std::size_t>(entry)] = static_cast<int32_t>(slot);
        used_[static_cast<std::size_t>(slot)] = 1;
      }
    return ok;
  }
  bool Used(uint32_t slot) const { return used_[slot] != 0; }
  void Use(uint32_t slot) { used_[slot] = 1; }
  // The first slot that starts a free run of `n`, or -1.
  int64_t FindRun(uint32_t n) const {
    // A type without slots ends here, which makes the first-fit pass report status 9 for it.
    if (n == 0) return -1;
    for (uint32_t o = 0; o + n <= limit_; ++o) {
      bool free = true;
      for (uint32_t k = 0; k < n && free; ++k) free = !used_[o + k];
      if (free) return o;
    }
    return -1;
  }
  uint32_t Limit() const { return limit_; }

 private:
  uint32_t limit_;
  std::vector<uint8_t> used_;
};

// The shader's own location wins over the application's, and the first binding with a matching
// name counts. No value leaves the attribute to the later passes.
std::optional<int32_t> BoundLocation(const AttributeRequest& r, const LinkedAttribute& a) {
  if (a.location != -1) return a.location;
  for (const AttributeBinding& b : r.bindings)
    if (b.name == a.name) return b.location;
  return std::nullopt;
}

bool InMap(int32_t index) { return index >= 0 && index <= static_cast<int32_t>(kAttributeSlots); }

}  // namespace

AttributeShape AttributeShapeOf(uint32_t glType) {
  for (const auto& row : kShapes)
    if (row.glType == glType) return row.shape;
  return {0, 0};
}

int32_t AttributeSymbolClass(std::string_view name, int32_t slot) {
  for (const auto& row : kBuiltInClasses)
    if (row.name == name) return row.symbolClass;
  if (name.starts_with(kMultiTexCoord)) {
    const std::string_view n = name.substr(kMultiTexCoord.size());
    int32_t v = 0;
    bool digits = !n.empty() && n.size() <= 2;
    for (char c : n) digits = digits && c >= '0' && c <= '9', v = v * 10 + (c - '0');
    // "gl_MultiTexCoord7" gives 9 + 7 = 16. A suffix above 15 would run into the user classes, so
    // such a name is treated as a user attribute.
    if (digits && v <= 15) return kMultiTexCoordClass + v;
  }
  return kUserClass + std::max(slot, 0);
}

int32_t AssignVertexAttributes(const AttributeRequest& request, std::vector<int32_t>& map,
                               std::vector<BeiSymbol>& symbols) {
  SlotState state(request.limit);
  int32_t result = 0;
  // Application and shader bindings.
  for (const LinkedAttribute& a : request.attributes)
    if (std::optional<int32_t> e = BoundLocation(request, a))
      if (!state.Place(a, *e)) result = kStatusAttributesDoNotFit;
  // "gl_Vertex" reads slot 0.
  for (const LinkedAttribute& a : request.attributes) {
    if (a.name != "gl_Vertex") continue;
    // This is the one early return: the caller gets the map as it stands and no symbols are
    // appended.
    if (state.Used(0) || !InMap(a.index)) {
      map = state.map;
      return kStatusAttributesDoNotFit;
    }
    state.map[static_cast<std::size_t>(a.index)] = 0;
    state.Use(0);
  }
  // These names share slot 0 without checking for an earlier claim, and they replace any slot a
  // binding gave them.
  if (request.coordinateAttributes)
    for (const LinkedAttribute& a : request.attributes)
      if ((a.name == "gl_XXXCoord" || a.name == "gl_UVCoord" || a.name == "gl_BarycentricCoord") && InMap(a.index)) {
        state.map[static_cast<std::size_t>(a.index)] = 0;
        state.Use(0);
      }
  // First fit for the rest.
  for (const LinkedAttribute& a : request.attributes) {
    // The limit itself is still a valid index: with limit 16, index 16 passes and 17 fails. The
    // limit is at most 32, so the map access below stays in range.
    if (a.index < 0 || a.index > static_cast<int32_t>(state.Limit())) {
      result = kStatusAttributesDoNotFit;
      continue;
    }
    // These two take no slot from the search; unless bound, their entry stays -1 and their symbol
    // reports slot 0.
    if (a.name == "gl_VertexID" || a.name == "gl_InstanceID") continue;
    if (state.map[static_cast<std::size_t>(a.index)] != -1) continue;
    const AttributeShape s = AttributeShapeOf(a.glType);
    const int64_t o = state.FindRun(s.columns * s.width);
    // Place can fail even on a free run, when the attribute's later columns pass the end of the
    // map.
    if (o < 0 || !state.Place(a, o)) result = kStatusAttributesDoNotFit;
  }
  for (const LinkedAttribute& a : request.attributes) {
    // An unplaced attribute also reports slot 0, so only the status tells it from one really at
    // slot 0.
    const int32_t slot = InMap(a.index) && a.index <= static_cast<int32_t>(state.Limit())
                             ? std::max(state.map[static_cast<std::size_t>(a.index)], 0)
                             : 0;
    BeiSymbol s;
    s.name = a.name.data();
    s.symbolClass = AttributeSymbolClass(a.name, slot);
    if (a.flag) s.usageCode = 3;
    s.dataType = DataTypeForGlType(a.glType).value_or(0);
    s.stageSlots[static_cast<uint32_t>(StageColumn::kVertex)].binding = slot;
    s.stageSlots[static_cast<uint32_t>(StageColumn::kFragment)].binding = -1;
    symbols.push_back(s);
  }
  // Slot 0 is not marked used here, so the fog coordinate below can still take it.
  if (request.attributes.empty() && result == 0) state.map[0] = 0;
  if (request.fogCoordinate &&
      std::none_of(request.attributes.begin(), request.attributes.end(),
                   [](const LinkedAttribute& a) { return a.name == "gl_FogCoord"; })) {
    for (uint32_t k = 0; k < kAttributeSlots; ++k) {
      if (state.Used(k)) continue;
      state.map[k] = static_cast<int32_t>(k);
      state.Use(k);
      BeiSymbol s;
      s.symbolClass = 7;
      s.dataType = 4;
      s.name = "gl_FogCoord";
      s.stageSlots[static_cast<uint32_t>(StageColumn::kVertex)].binding = static_cast<int32_t>(k);
      s.stageSlots[static_cast<uint32_t>(StageColumn::kFragment)].binding = -1;
      symbols.push_back(s);
      break;
    }
  }
  map = state.map;
  return result;
}

int32_t AddEdgeFlagSlot(std::vector<int32_t>& map, int32_t input, int32_t symbolClass,
                        std::vector<BeiSymbol>& symbols) {
  // Both failure returns leave `map` and `symbols` untouched.
  if (input < 0 || static_cast<std::size_t>(input) >= map.size()) return kStatusAttributesDoNotFit;
  std::vector<uint8_t> used(kAttributeSlots, 0);
  for (int32_t slot : map)
    if (slot >= 0 && slot < static_cast<int32_t>(kAttributeSlots)) used[static_cast<std::size_t>(slot)] = 1;
  for (uint32_t i = 0; i < kAttributeSlots; ++i) {
    if (used[i]) continue;
    // Writing the slot into the map is what reserves it: a second call for another input sees it
    // as used and moves on to the next free one.
    map[static_cast<std::size_t>(input)] = static_cast<int32_t>(i);
    BeiSymbol s;
    s.symbolClass = symbolClass;
    s.dataType = 4;
    s.stageSlots[static_cast<uint32_t>(StageColumn::kVertex)].binding = static_cast<int32_t>(i);
    symbols.push_back(s);
    return 0;
  }
  return kStatusAttributesDoNotFit;
}

}  // namespace orv::backend
