// Vertex attribute mapping: each attribute index of a linked program gets the
// hardware slots it reads from (application bindings first, then
// "gl_Vertex" at slot 0, then first fit), with a symbol per attribute, and
// the extra slots of the edge-flag inputs the pre-fragment patcher adds.
// Status 9 means the attributes do not fit; no index from the program or the
// IL is used before it is checked.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gl/backend/backend_records.h"

namespace orv::backend {

inline constexpr int32_t kStatusAttributesDoNotFit = 9;
// Attribute slots of the IL limits; the map has one entry more.
inline constexpr uint32_t kAttributeSlots = 32;

// Names are NUL-terminated: they become the symbols' names.
struct LinkedAttribute {
  std::string_view name;
  uint32_t glType = 0;
  int32_t index = 0;
  uint8_t flag = 0;       // usage code 3 when set
  int32_t location = -1;  // the shader's own location
};

struct AttributeBinding {
  std::string_view name;
  int32_t location;
};

struct AttributeRequest {
  std::span<const LinkedAttribute> attributes;
  std::span<const AttributeBinding> bindings;  // the application's
  uint32_t limit = kAttributeSlots;            // the chip's attribute limit
  bool coordinateAttributes = false;           // the context's first option word
  bool fogCoordinate = false;                  // the record asks for a fog coordinate
};

// Slots per attribute: `columns` groups of `width`; {0, 0} for a type with
// no slots.
struct AttributeShape {
  uint32_t columns;
  uint32_t width;
};
AttributeShape AttributeShapeOf(uint32_t glType);
// The symbol class of an attribute name (25 + slot for user attributes).
int32_t AttributeSymbolClass(std::string_view name, int32_t slot);

// Fills `map` (kAttributeSlots + 1 entries) and appends a symbol per
// attribute; 0 or 9.
int32_t AssignVertexAttributes(const AttributeRequest& request, std::vector<int32_t>& map,
                               std::vector<BeiSymbol>& symbols);

// The first slot no map entry uses becomes the map entry of `input` (an input
// register of the IL), with a symbol of `symbolClass` (8 edge flag, 65 the
// extra flag); 9 when every slot is used or `input` is outside the map.
int32_t AddEdgeFlagSlot(std::vector<int32_t>& map, int32_t input, int32_t symbolClass,
                        std::vector<BeiSymbol>& symbols);

}  // namespace orv::backend
