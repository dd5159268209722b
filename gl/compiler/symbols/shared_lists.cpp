// Look-ups on the shared member lists.
#include "gl/compiler/symbols/shared_lists.h"

namespace orv::SCL {

// Defined here because destroying structElementInfo calls Release on a class the header only
// forward-declares before this record.
_ShInterfaceMemberInfo::~_ShInterfaceMemberInfo() = default;

// The list keeps ownership of the result, so the pointer dies with its record or the list's last
// reference.
_ShInterfaceMemberInfo* RefCountedVecInterfaceElementInfo::FindByName(const RefCountedVecInterfaceElementInfo* list,
                                                                       std::string_view text) {
  if (list == nullptr) return nullptr;
  for (const auto& record : *list)
    if (record != nullptr && record->name == text) return record.get();
  return nullptr;
}

bool RefCountedVecInterfaceElementInfo::HasArrayElement(const RefCountedVecInterfaceElementInfo* list) {
  if (list == nullptr) return false;
  // A size of 1 alone does not count, but a record named "a[0]" with size 1 does, through its
  // bracket.
  for (const auto& record : *list)
    if (record != nullptr && (record->typeDesc.arraySize > 1 || record->name.find('[') != std::string::npos))
      return true;
  return false;
}

bool HasArrayElement(const RefCountedVecShStructElementInfo* list) {
  if (list == nullptr) return false;
  for (const auto& record : *list)
    if (record != nullptr && (record->arraySize > 1 || record->name.find('[') != std::string::npos)) return true;
  return false;
}

}  // namespace orv::SCL
