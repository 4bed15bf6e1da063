// PreprocessJson: comment, include and continued lines to one line of JSON.
#include "config/preprocess.h"
#include "config/text.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/files.h"

namespace {

// R keeps its indentation and loses only these at its right end.
constexpr std::string_view kRightTrim = "\n \r\t";

std::string_view TrimRight(std::string_view s) {
  size_t last = s.find_last_not_of(kRightTrim);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

// Identifies a file whatever path reached it, so that an include cycle is
// caught even when the paths are spelled differently or go through links.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

// The files being preprocessed, outermost first, and how deep we are.
struct IncludeChain {
  std::vector<FileId> open;
  int depth = 0;
};

Result<FileId> StatRegularFile(const std::string& path) {
  Result<FileId> result;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    result.error = Error::FromErrno("stat " + path, errno);
  } else if (S_ISDIR(st.st_mode)) {
    result.error = Error(path + " isn't a file");
  } else {
    result.value = {st.st_dev, st.st_ino};
  }
  return result;
}

std::string Where(int lineNo, const std::string& fileName) {
  return "line " + std::to_string(lineNo) + " of file " + fileName;
}

// The column at which the lines after an opening line are cut: just after
// the value's opening quote of a member ("key": "value...), else just after
// the first quote of the line (a lone string in an array).
size_t ContinuationColumn(std::string_view opening) {
  size_t q1 = opening.find('"');
  if (q1 == std::string_view::npos) return opening.size() + 1;
  size_t q2 = opening.find('"', q1 + 1);
  size_t q3 = q2 == std::string_view::npos ? q2 : opening.find('"', q2 + 1);
  if (q3 == std::string_view::npos) return q1 + 1;
  std::string_view rest = opening.substr(q3 + 1);
  if (!rest.empty() && rest.back() == '\\') return q1 + 1;
  return q3 + 1;
}

Result<std::string> Preprocess(std::string_view text, const std::string& fileName,
                               IncludeChain& chain);

// Expands one include line: `named` is the trimmed line without its "%".
Result<std::string> Include(std::string_view named, const std::string& fileName, int lineNo,
                            IncludeChain& chain) {
  Result<std::string> result;
  size_t end = named.find_last_not_of('\\');
  std::string path(end == std::string_view::npos ? std::string_view() : named.substr(0, end + 1));
  if (path.empty() || path.front() != '/') path = JoinPath(DirName(fileName), path);

  Result<FileId> id = StatRegularFile(path);
  if (id.error) {
    result.error = id.error;
    return result;
  }
  for (const FileId& open : chain.open) {
    if (open == id.value) {
      result.error = Error("Include cycle in " + Where(lineNo, fileName) + ": " + path +
                           " is already being read");
      return result;
    }
  }
  if (chain.depth >= kMaxIncludeDepth) {
    result.error = Error("Includes nested more than " + std::to_string(kMaxIncludeDepth) +
                         " deep in " + Where(lineNo, fileName));
    return result;
  }
  Result<std::string> content = ReadWholeFile(path);
  if (content.error) {
    result.error = content.error;
    return result;
  }
  chain.open.push_back(id.value);
  ++chain.depth;
  result = Preprocess(content.value, path, chain);
  --chain.depth;
  chain.open.pop_back();
  return result;
}

Result<std::string> Preprocess(std::string_view text, const std::string& fileName,
                               IncludeChain& chain) {
  Result<std::string> result;
  std::string out;
  std::optional<size_t> column;  // set while inside a group of continued lines
  auto fail = [&result](Error err) {
    result.error = std::move(err);
    return result;
  };
  auto tooShort = [&](int lineNo) {
    return Error("Continued line too short in " + Where(lineNo, fileName) +
                 " (its text must start at column " + std::to_string(*column + 1) + ")");
  };

  int lineNo = 0;
  size_t start = 0;
  for (bool last = false; !last;) {
    size_t end = text.find('\n', start);
    last = end == std::string_view::npos;
    std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
    start = end + 1;
    ++lineNo;

    std::string_view t = TrimWhiteSpace(line);
    std::string_view r = TrimRight(line);

    if (!column && (t.starts_with('#') || t.starts_with("//"))) continue;

    if (!column && t.starts_with('%')) {
      Result<std::string> included = Include(t.substr(1), fileName, lineNo, chain);
      if (included.error) return fail(included.error);
      out += included.value;
      continue;
    }

    if (t.size() >= 2 && t.ends_with(" \\")) {
      std::string_view l = r.ends_with(" \\") ? r.substr(0, r.size() - 2) : r;
      std::string_view piece;
      if (!column) {
        column = ContinuationColumn(l);
        piece = l;
      } else {
        if (l.size() < *column) return fail(tooShort(lineNo));
        piece = l.substr(*column);
      }
      if (Error err = checkJsonError(out, piece, fileName, lineNo)) return fail(err);
      out += piece;
      continue;
    }

    if (!column) {
      if (Error err = checkJsonError(out, r, fileName, lineNo)) return fail(err);
      out += r;
    } else {
      // The closing line of a group is appended unchecked: it continues a
      // string, so its first byte says nothing about the JSON structure.
      if (r.size() < *column) return fail(tooShort(lineNo));
      out += r.substr(*column);
      column.reset();
    }
  }
  result.value = std::move(out);
  return result;
}

}  // namespace

Result<std::string> PreprocessJson(std::string_view text, const std::string& fileName) {
  IncludeChain chain;
  // The top-level file counts for cycles when it is a file we can identify;
  // callers that pass text of no file still get cycles caught one level in.
  Result<FileId> self = StatRegularFile(fileName);
  if (!self.error) chain.open.push_back(self.value);
  return Preprocess(text, fileName, chain);
}
