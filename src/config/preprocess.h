// The relaxed-JSON preprocessor and its line checker.
//
// Configuration files may hold whole-line comments ("#", "//"), include
// lines ("%path", relative to the including file's directory) and groups of
// continued lines (ending in " \"), which let one long string run over
// several lines. PreprocessJson joins such a text into plain JSON on one
// line, checking every line on the way so that a misplaced delimiter is
// reported with its file and line number, which the JSON decoder could no
// longer name. Pure functions apart from reading included files; called from
// the start-up thread only.
#pragma once

#include <string>
#include <string_view>

#include "front/error.h"

// Turns relaxed configuration text into plain JSON text on one line.
// `fileName` names the text in messages and anchors relative includes.
// Errors about included files (missing, unreadable) come back unchanged, so
// a missing include answers NotExist() like a missing top-level file. Include
// cycles, nesting deeper than kMaxIncludeDepth and continued lines shorter
// than their continuation column are refused with the file and line named.
// On error the text is empty.
Result<std::string> PreprocessJson(std::string_view text, const std::string& fileName);

// How deep includes may nest below the top-level file.
inline constexpr int kMaxIncludeDepth = 32;

// Checks that `line` may follow `previous` (the output so far of the current
// file), looking only at the first byte of `line` and the end of `previous`.
// Returns the refusal naming `fileName` and `lineNo`, or nothing.
Error checkJsonError(std::string_view previous, std::string_view line, const std::string& fileName,
                     int lineNo);
