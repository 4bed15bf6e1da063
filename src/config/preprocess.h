// The relaxed-JSON preprocessor and its line checker.
#pragma once

#include <string>
#include <string_view>

#include "front/error.h"

// Turns relaxed configuration text (comment, include and continued lines)
// into plain JSON text on one line. `fileName` names the text in messages
// and anchors relative includes. On error the text is empty.
Result<std::string> PreprocessJson(std::string_view text, const std::string& fileName);

// Checks that `line` may follow `previous` (the output so far); returns the
// refusal naming `fileName` and `lineNo`, or nothing.
Error checkJsonError(std::string_view previous, std::string_view line,
                     const std::string& fileName, int lineNo);
