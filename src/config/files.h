// File and path helpers shared by the configuration readers. Errors carry
// the platform's errno so that "does not exist" can be told apart.
#pragma once

#include <string>
#include <string_view>

#include "front/error.h"

// The whole content of the file at `path`. Error texts read
// "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> ReadWholeFile(const std::string& path);

// Fails with the platform's error when `path` has no status; with
// "<path> isn't a file" when it names a directory.
Error CheckRegularFile(const std::string& path);

// Lexical path cleaning: repeated slashes collapsed, "." dropped, an element
// followed by ".." dropped with it, ".." after the root dropped, a trailing
// "/" dropped, an empty result ".".
std::string CleanPath(std::string_view path);

// `dir` joined to `name` with "/" and cleaned; an empty `dir` gives `name`
// cleaned, and both empty give "".
std::string JoinPath(std::string_view dir, std::string_view name);

// The directory part: the text up to the last "/" cleaned ("/" for the
// root), "." when there is no "/".
std::string DirName(std::string_view path);

// `path` made absolute against the current directory and cleaned.
Result<std::string> AbsolutePath(const std::string& path);
