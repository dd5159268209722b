/*
 * Builds each message from a kind prefix, an optional location and the text, and appends it to one
 * of two logs. Clear and Release both empty the logs and the error count, but only Init also
 * resets the request flag.
 */
#include "glsl/tree/info_sink.h"

namespace orv::glsl {

namespace {

struct KindPrefix {
  int kind;
  const char* prefix;
};

constexpr KindPrefix kPrefixes[] = {
    {kMsgInfo, ""},
    {kMsgWarning, "WARNING: "},
    {kMsgError, "ERROR: "},
    {kMsgInternalError, "INTERNAL ERROR: "},
    {kMsgUnimplemented, "UNIMPLEMENTED: "},
    {kMsgNote, "NOTE: "},
};

}  // namespace

const char* MessageKindPrefix(int kind) {
  for (const KindPrefix& p : kPrefixes)
    if (p.kind == kind) return p.prefix;
  return "UNKOWN ERROR: ";
}

void TMessageSink::Init() {
  Release();
  errorCount_ = 0;
  requestFlag_ = 0;
}

void TMessageSink::Clear() {
  errorCount_ = 0;
  infoLog_.clear();
  debugLog_.clear();
  for (auto& group : spares_)
    for (std::string& s : group) s.clear();
  spare_.clear();
}

void TMessageSink::Release() {
  errorCount_ = 0;
  // Swapping with an empty temporary gives up the string's heap buffer, which clear() may keep.
  std::string().swap(infoLog_);
  std::string().swap(debugLog_);
  for (auto& group : spares_)
    for (std::string& s : group) std::string().swap(s);
  std::string().swap(spare_);
}

void TMessageSink::Message(int kind, std::string_view text, int32_t location) {
  std::string* log = &debugLog_;
  // Only kMsgError is counted; an internal error goes to the debug log and leaves the count alone.
  if (kind == kMsgError) {
    ++errorCount_;
    log = &infoLog_;
  } else if (kind == kMsgWarning) {
    log = &infoLog_;
  }
  log->append(MessageKindPrefix(kind));
  if (location != kNoLocation) {
    const uint32_t word = static_cast<uint32_t>(location);
    const uint32_t string = word >> 16;
    const uint32_t line = word & 0xffffu;
    log->append(std::to_string(string));
    if (line != 0) {
      log->append(":");
      log->append(std::to_string(line));
    } else {
      log->append(":? ");
    }
    log->append(": ");
  }
  log->append(text);
}

}  // namespace orv::glsl
