// Light text handling for the companion-shader builder: comment stripping,
// the version directive, trimming, splitting and a saturating decimal read.
// These scan declarations; they are not a GLSL front end.
#pragma once

#include <string>
#include <vector>

namespace orv {

// Blank characters of the declaration scanner (TrimString also drops '\f').
bool IsBlank(char c);

// Removes "//" and "/* */" comments. A line comment keeps the line feed that
// ends it, so the next line never joins the current one. An unterminated
// block comment ends the output. Carriage returns stay unless dropped.
std::string StripComments(const char* text, bool dropCarriageReturns);

// Finds the first "#version "; false (version 130) when there is none.
// The profile is the rest of the line when a space or tab follows the number.
bool ParseVersionDirective(const char* text, int& version, std::string& profile);

// Removes every "#version" up to (not including) its line end.
std::string RemoveVersionDirectives(const std::string& text);

std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);
std::string TrimString(const std::string& text);

// The non-empty pieces between runs of delimiter characters; ends, when
// given, receives the delimiter that closes each piece ('\0' for the last
// piece of an unterminated text).
void SplitString(const std::string& text, std::vector<std::string>& out, const char* delimiters,
                 std::vector<char>* ends = nullptr);

// Advance a cursor over blanks, or over non-blanks up to a blank or the end;
// last receives the last character passed (unchanged when none).
void SkipBlanks(const char*& cursor, char& last);
void SkipToken(const char*& cursor, char& last);

// The C library's decimal reading (leading blanks, sign, digits; 0 when none),
// saturating at the int range instead of overflowing.
int DecimalValue(const char* text);

}  // namespace orv
