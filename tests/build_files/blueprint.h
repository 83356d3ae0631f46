// A reader for the Android.bp files of this tree: modules with their
// properties, variables, and the "Host only:" / "Not built here:" notes that
// say why a module or build target has no counterpart in the other build.
//
// Blueprint syntax as the files use it: `type { name: value, ... }`,
// `var = value`, `var += value`, values that are strings, lists, maps,
// booleans, integers, variable names, and `+` joining strings or lists;
// `//` and `/* */` comments.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bpcheck {

struct Value {
  enum Kind { kString, kList, kMap, kBool, kInt } kind = kString;
  std::string text;                // kString; the digits of kInt
  bool flag = false;               // kBool
  std::vector<Value> items;        // kList
  std::map<std::string, Value> map;  // kMap
};

struct Module {
  std::string type;  // cc_binary, cc_library_shared, filegroup, ...
  std::string dir;   // folder of the Android.bp, relative to the top ("." for the top)
  int line = 0;
  std::map<std::string, Value> props;

  std::string name() const;
  // A list-of-strings property; empty when absent.
  std::vector<std::string> strings(const std::string& prop) const;
};

struct BlueprintFile {
  std::vector<Module> modules;
  std::vector<std::string> host_only;       // names after "// Host only:"
  std::vector<std::string> not_built_here;  // names after "// Not built here:"
};

// Parses one file; on a syntax error returns false with "<line>: what" in
// *error.
bool parse_blueprint(const std::string& text, const std::string& dir, BlueprintFile* out,
                     std::string* error);

}  // namespace bpcheck
