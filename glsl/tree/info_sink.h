// Message sink of a compiler or linker handle: prefixes each message by kind
// and source location and appends it to the info log (errors, warnings) or
// the debug log (everything else), counting errors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::glsl {

// Message kinds; each selects a prefix and a log.
enum MessageKind : int {
  kMsgInfo = 0,
  kMsgWarning = 1,
  kMsgError = 2,
  kMsgInternalError = 3,
  kMsgUnimplemented = 4,
  kMsgNote = 6,
};

// Location word: source-string number in the high 16 bits, line in the low 16.
inline constexpr int32_t kNoLocation = -1;
constexpr int32_t MakeLocation(uint32_t string, uint32_t line) {
  return static_cast<int32_t>(((string & 0xffffu) << 16) | (line & 0xffffu));
}

class TMessageSink {
 public:
  static constexpr int kSpareGroups = 6;
  static constexpr int kSparePerGroup = 8;

  TMessageSink() { Init(); }

  void Init();
  void Clear();
  void Release();

  // Appends one message of `kind` at `location` (kNoLocation for none).
  void Message(int kind, std::string_view text, int32_t location);

  const std::string& InfoLog() const { return infoLog_; }
  const std::string& DebugLog() const { return debugLog_; }
  int32_t ErrorCount() const { return errorCount_; }
  void SetErrorCount(int32_t n) { errorCount_ = n; }
  bool RequestFlag() const { return requestFlag_ != 0; }
  void SetRequestFlag(bool on) { requestFlag_ = on ? 1 : 0; }

  std::string& Spare(int group, int index) { return spares_.at(static_cast<size_t>(group)).at(static_cast<size_t>(index)); }
  std::string& SpareBuffer() { return spare_; }

 private:
  std::string infoLog_;
  std::string debugLog_;
  std::array<std::array<std::string, kSparePerGroup>, kSpareGroups> spares_;
  std::string spare_;
  int32_t errorCount_ = 0;
  uint8_t requestFlag_ = 0;
};

// Prefix text of a message kind ("" for kind 0).
const char* MessageKindPrefix(int kind);

// Free-function spellings used by reporters.
inline void InfoSinkMessage(TMessageSink& sink, int kind, std::string_view text, int32_t location) {
  sink.Message(kind, text, location);
}
inline void InfoSinkAppend(std::string& buffer, std::string_view text) { buffer.append(text); }

}  // namespace orv::glsl
