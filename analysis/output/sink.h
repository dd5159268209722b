// The process-wide text sink of the two text exports: collects what the
// disassemblers print into the caller's buffer while there is room, keeps
// counting when there is not, and reports the size the whole text needs.
#pragma once

namespace orv {

// Points the sink at buffer (capacity size bytes, the last kept for the NUL).
// A buffer with room gets a NUL in its first byte. A null buffer or a size
// below 1 makes the sink count only: nothing is ever written then.
void TextSinkBegin(char* buffer, int size);

// Appends as much of text as fits, keeps the buffer NUL-terminated and counts
// the full length. A null text appends and counts nothing.
void TextSinkAppend(const char* text);

// Output-callback forms of TextSinkAppend: the VLIW printers' form (returns
// the text length) and the IL disassembler's line form.
int TextSinkCallback(void* user, const char* tag, const char* text, void* extra);
void TextSinkLine(void* user, const char* prefix, const char* text, int reserved);

// Terminates the buffer, stores the bytes the whole text needs (NUL included)
// in *size when size is non-null, and answers 1 when all of it fitted.
int TextSinkEnd(int* size);

}  // namespace orv
