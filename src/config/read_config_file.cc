/*
 * Reads a configuration file into this record in four steps (check it is a regular file, read it
 * whole, preprocess it to plain JSON, decode it), stopping at the first error.
 */
#include "config/files.h"
#include "config/preprocess.h"
#include "config/records.h"

Error Config::ReadConfigFile(const std::string& path) {
  if (Error err = CheckRegularFile(path)) return err;
  Result<std::string> text = ReadWholeFile(path);
  if (text.error) return text.error;
  Result<std::string> json = PreprocessJson(text.value, path);
  if (json.error) return json.error;
  return DecodeConfig(json.value, *this);
}
