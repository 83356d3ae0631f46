// The Android.bp files and the CMake build name the same sources.
//
// The tree builds here with CMake and on the device with the Android.bp
// files, which cannot be built on this host. CMake writes the sources of each
// of its targets at configure time (bt_target_sources.txt); this test reads
// every Android.bp in the tree and holds the two together:
//  - every build target has a module of its name ("lib" + name for a
//    library) of the matching kind, or a "// Host only:" note that says why
//    not;
//  - every module names exactly the compiled sources of its build target,
//    filegroups resolved, or a "// Not built here:" note says why it has none;
//  - the deliverables carry their names and kinds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "blueprint.h"

namespace fs = std::filesystem;
using bpcheck::BlueprintFile;
using bpcheck::Module;

namespace {

// One line of the CMake manifest. sources is a set, so order and duplicates do not matter when it
// is compared with a module's sources.
struct Target {
  std::string name;
  std::string type;  // EXECUTABLE, SHARED_LIBRARY, STATIC_LIBRARY, ...
  std::string kind;  // test, tool, lib
  std::string folder;
  std::set<std::string> sources;
};

// Checks the extension only when the path is longer than it, so a bare ".cpp" does not count.
// Headers and other files fail and are left out of a module's compared sources.
bool compiled(const std::string& path) {
  for (const char* ext : {".c", ".cc", ".cpp"}) {
    size_t n = strlen(ext);
    if (path.size() > n && path.compare(path.size() - n, n, ext) == 0) return true;
  }
  return false;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The top of the tree is fixed at compile time by the BT_SOURCE_DIR definition.
std::string source_root() { return BT_SOURCE_DIR; }

// Reads bt_target_sources.txt from $BT_BUILD_DIR, or from the current folder when it is unset.
// Each line gives name, type, kind and folder, then any number of sources. An error is set only
// when the file cannot be opened; an empty file yields no targets, which SetUp rejects.
std::vector<Target> read_manifest(std::string* error) {
  const char* build = getenv("BT_BUILD_DIR");
  fs::path path = fs::path(build != nullptr ? build : ".") / "bt_target_sources.txt";
  std::ifstream in(path);
  std::vector<Target> targets;
  if (!in) {
    *error = "cannot read " + path.string();
    return targets;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Target t;
    // Lines with fewer than four words are skipped without notice.
    if (!(words >> t.name >> t.type >> t.kind >> t.folder)) continue;
    std::string src;
    while (words >> src) t.sources.insert(src);
    targets.push_back(t);
  }
  return targets;
}

// Every Android.bp under the top, build folders and hidden folders left out.
struct Tree {
  std::vector<BlueprintFile> files;
  std::vector<std::string> errors;
  // Points into the modules held in files; it is filled only after files stops growing, so no
  // pointer is left dangling by a reallocation.
  std::map<std::string, const Module*> by_name;
  std::set<std::string> host_only;
  std::set<std::string> not_built_here;
};

void read_tree(Tree* tree) {
  fs::path top = source_root();
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it) {
    std::string leaf = it->path().filename().string();
    // Hidden folders are skipped at any depth, but folders starting with "build" only at the top,
    // so "build-asan" is skipped while "src/build" is searched.
    if (it->is_directory() &&
        (leaf[0] == '.' || (it.depth() == 0 && leaf.compare(0, 5, "build") == 0))) {
      it.disable_recursion_pending();
      continue;
    }
    if (leaf == "Android.bp") found.push_back(it->path());
  }
  // Sorting fixes the order of files and errors from run to run; of two modules with the same
  // name, the later file's one is kept.
  std::sort(found.begin(), found.end());
  for (const fs::path& p : found) {
    // A file at the top gets dir ".", which in_dir then leaves out of paths.
    std::string dir = fs::relative(p.parent_path(), top).string();
    BlueprintFile file;
    std::string error;
    if (!bpcheck::parse_blueprint(read_file(p), dir, &file, &error)) {
      tree->errors.push_back(dir + "/Android.bp:" + error);
      continue;
    }
    // A module type a file defines for a vendor flag builds what its
    // module_type builds.
    std::map<std::string, std::string> flagged;
    for (const Module& m : file.modules) {
      auto it = m.props.find("module_type");
      if (m.type == "soong_config_module_type" && it != m.props.end()) {
        // For example, a soong_config_module_type named my_binary with module_type "cc_binary"
        // makes my_binary modules of the same file count as cc_binary.
        flagged[m.name()] = it->second.text;
      }
    }
    for (Module& m : file.modules) {
      if (flagged.count(m.type) != 0) m.type = flagged[m.type];
    }
    tree->files.push_back(std::move(file));
  }
  // Runs as a second loop because taking &m while files is still growing could leave pointers into
  // freed storage.
  for (const BlueprintFile& f : tree->files) {
    for (const Module& m : f.modules) {
      if (tree->by_name.count(m.name()) != 0) {
        // The duplicate is reported, and the later definition replaces the earlier one in by_name.
        tree->errors.push_back("module " + m.name() + " defined twice");
      }
      tree->by_name[m.name()] = &m;
    }
    tree->host_only.insert(f.host_only.begin(), f.host_only.end());
    tree->not_built_here.insert(f.not_built_here.begin(), f.not_built_here.end());
  }
}

// For example, "a/b" and "x.cpp" give "a/b/x.cpp", while "." and "x.cpp" give "x.cpp".
std::string in_dir(const std::string& dir, const std::string& src) {
  return dir == "." ? src : dir + "/" + src;
}

// The files a module compiles, relative to the top; filegroups (":name")
// resolved. Problems go to *errors.
std::set<std::string> module_sources(const Tree& tree, const Module& m,
                                     std::vector<std::string>* errors, int depth = 0) {
  std::set<std::string> out;
  for (const std::string& src : m.strings("srcs")) {
    if (src.size() > 1 && src[0] == ':') {
      auto it = tree.by_name.find(src.substr(1));
      // Only filegroups may be referenced. The depth limit ends reference cycles: a filegroup
      // naming itself is expanded down to depth 5 and then reported.
      if (it == tree.by_name.end() || it->second->type != "filegroup" || depth > 4) {
        errors->push_back(m.name() + ": no filegroup " + src);
        continue;
      }
      auto sub = module_sources(tree, *it->second, errors, depth + 1);
      out.insert(sub.begin(), sub.end());
      continue;
    }
    // Globs and ".." paths are refused, because they cannot be compared one by one with the CMake
    // list.
    if (src.find('*') != std::string::npos || src.find("..") != std::string::npos) {
      errors->push_back(m.name() + ": name each source inside the module's folder: " + src);
      continue;
    }
    std::string path = in_dir(m.dir, src);
    // A missing file is reported, but it is still compared when its extension is a compiled one.
    if (!fs::exists(fs::path(source_root()) / path)) {
      errors->push_back(m.name() + ": " + path + " does not exist");
    }
    if (compiled(path)) out.insert(path);
  }
  return out;
}

// Soong module types that compile code, with the CMake target types and
// kinds they stand for.
bool kinds_match(const Module& m, const Target& t) {
  const std::string& type = m.type;
  // A cc_binary must be a CMake tool executable and a cc_test a test executable; cc_fuzz accepts
  // any kind.
  if (type == "cc_binary") return t.type == "EXECUTABLE" && t.kind == "tool";
  if (type == "cc_test") return t.type == "EXECUTABLE" && t.kind == "test";
  if (type == "cc_fuzz") return t.type == "EXECUTABLE" || t.type == "UTILITY";
  if (type == "cc_library_shared") return t.type == "SHARED_LIBRARY";
  if (type == "cc_library_static" || type == "cc_test_library") {
    return t.type == "STATIC_LIBRARY" || t.type == "OBJECT_LIBRARY";
  }
  if (type == "cc_library") return t.type == "SHARED_LIBRARY" || t.type == "STATIC_LIBRARY";
  // Every other type never matches, so a module of an unlisted cc_ type fails the kind check.
  return false;
}

// Any cc_ type counts except defaults and header-only libraries, which compile nothing of their
// own.
bool builds_code(const Module& m) {
  return m.type.compare(0, 3, "cc_") == 0 && m.type != "cc_defaults" &&
         m.type != "cc_library_headers";
}

std::string list(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& x : s) out += (out.empty() ? "" : " ") + x;
  // An empty set prints "(none)", so a failure message never shows a blank side.
  return out.empty() ? "(none)" : out;
}

// SetUp runs once per test and rereads the manifest and the whole tree each time.
class AndroidBp : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    targets_ = read_manifest(&error);
    // An ASSERT in SetUp ends that test before its body runs.
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(targets_.empty());
    read_tree(&tree_);
    // Parse errors and duplicate modules fail every test but do not stop it.
    for (const std::string& e : tree_.errors) ADD_FAILURE() << e;
    // by_target_ points into targets_, which is not changed after this loop.
    for (const Target& t : targets_) by_target_[t.name] = &t;
  }

  // Tries the exact name and then "lib" + name. A match that compiles nothing, such as a filegroup
  // of the target's name, is passed over.
  const Module* module_for(const Target& t) const {
    for (const std::string& name : {t.name, "lib" + t.name}) {
      auto it = tree_.by_name.find(name);
      if (it != tree_.by_name.end() && builds_code(*it->second)) return it->second;
    }
    return nullptr;
  }

  const Target* target_for(const Module& m) const {
    std::string name = m.name();
    auto it = by_target_.find(name);
    // The reverse of module_for: libcustcfg finds the target custcfg when no target is named
    // libcustcfg.
    if (it == by_target_.end() && name.compare(0, 3, "lib") == 0) it = by_target_.find(name.substr(3));
    return it != by_target_.end() ? it->second : nullptr;
  }

  // shared_libs of a module and of the defaults it names.
  std::vector<std::string> shared_libs(const Module& m, int depth = 0) const {
    std::vector<std::string> libs = m.strings("shared_libs");
    for (const std::string& d : m.strings("defaults")) {
      auto it = tree_.by_name.find(d);
      // Defaults not found in the tree are skipped silently; the depth limit ends chains of
      // defaults that name each other.
      if (it == tree_.by_name.end() || depth > 4) continue;
      std::vector<std::string> more = shared_libs(*it->second, depth + 1);
      libs.insert(libs.end(), more.begin(), more.end());
    }
    return libs;
  }

  std::vector<Target> targets_;
  std::map<std::string, const Target*> by_target_;
  Tree tree_;
};

}  // namespace

TEST_F(AndroidBp, EveryBuildTargetHasAModuleOrAHostOnlyNote) {
  for (const Target& t : targets_) {
    const Module* m = module_for(t);
    if (m == nullptr) {
      // A target without a module needs exactly one host-only note naming it.
      EXPECT_EQ(1u, tree_.host_only.count(t.name))
          << "build target " << t.name << " (" << t.folder
          << ") has no Android.bp module and no \"// Host only: " << t.name << "\" note";
      continue;
    }
    // A note and a module for the same target contradict each other and fail.
    EXPECT_EQ(0u, tree_.host_only.count(t.name))
        << t.name << " has a module and is also noted host only";
    EXPECT_TRUE(kinds_match(*m, t)) << m->name() << " is a " << m->type << " but " << t.name
                                    << " builds a " << t.kind << " " << t.type;
  }
}

TEST_F(AndroidBp, ModulesCompileTheSourcesOfTheirBuildTarget) {
  for (const BlueprintFile& f : tree_.files) {
    for (const Module& m : f.modules) {
      if (!builds_code(m)) continue;
      std::vector<std::string> errors;
      std::set<std::string> srcs = module_sources(tree_, m, &errors);
      for (const std::string& e : errors) ADD_FAILURE() << m.dir << "/Android.bp: " << e;
      const Target* t = target_for(m);
      if (t == nullptr) {
        EXPECT_EQ(1u, tree_.not_built_here.count(m.name()))
            << m.dir << "/Android.bp: module " << m.name()
            << " has no build target of its name and no \"// Not built here:\" note";
        continue;
      }
      // Set equality: a source missing on either side, or one extra, fails and both lists are
      // printed.
      EXPECT_EQ(t->sources, srcs) << m.dir << "/Android.bp: module " << m.name()
                                  << "\n  Android.bp: " << list(srcs)
                                  << "\n  CMake:      " << list(t->sources);
    }
  }
}

TEST_F(AndroidBp, DeliverablesKeepTheirNames) {
  // Deliverable, its kind, and the CMake target that builds it.
  struct Deliverable {
    const char* module;
    const char* type;
    const char* target;
  };
  const Deliverable deliverables[] = {
      {"stackctl", "cc_binary", "stackctl"},
      {"logmaskctl", "cc_binary", "logmaskctl"},
      {"libcustcfg", "cc_library_shared", "custcfg"},
      {"libinterlayer", "cc_library_shared", "interlayer"},
      {"libpcmroute", "cc_library_shared", "pcmroute"},
      {"libimaging_jni", "cc_library_shared", "imaging_jni"},
      {"libsimaccess", "cc_library_shared", "simaccess"},
      {"libdunppp", "cc_library_shared", "dunppp"},
      {"libfactorymode", "cc_library_shared", "factorymode"},
      {"libsnifflog", "cc_library_shared", "snifflog"},
  };
  for (const Deliverable& d : deliverables) {
    // Deliverables whose target is not in the manifest are not checked.
    if (by_target_.count(d.target) == 0) continue;  // not in this tree yet
    auto it = tree_.by_name.find(d.module);
    // The test stops at the first deliverable that has no module.
    ASSERT_NE(tree_.by_name.end(), it) << "no Android.bp module " << d.module;
    EXPECT_EQ(d.type, it->second->type) << d.module;
    std::vector<std::string> libs = shared_libs(*it->second);
    // Each deliverable must link liblog and libcutils, either directly or through its defaults.
    for (const char* platform : {"liblog", "libcutils"}) {
      EXPECT_NE(libs.end(), std::find(libs.begin(), libs.end(), platform))
          << d.module << " links no " << platform << ", neither itself nor through its defaults";
    }
  }
}

// The reader itself, on the constructs the tree's files use.
TEST(Blueprint, ReadsModulesVariablesFilegroupsAndNotes) {
  // Covers variables, `+=`, a block comment, a filegroup reference, an escaped quote, a nested map
  // and both kinds of note.
  const std::string text = R"(// Host only: stackemu, hci_transport (stand-ins)
common = ["a.cpp"] /* shared */
common += ["b.cpp"]
filegroup { name: "fg", srcs: ["c.cpp"], }
cc_binary {
    name: "tool",  // Not built here: devtool
    srcs: common + [":fg"],
    cflags: ["-DNAME=\"x\""],
    target: { android: { enabled: true } },
}
)";
  BlueprintFile f;
  std::string error;
  ASSERT_TRUE(bpcheck::parse_blueprint(text, "tools/x", &f, &error)) << error;
  ASSERT_EQ(2u, f.modules.size());
  // Index 1, because the filegroup comes first in the text.
  const Module& tool = f.modules[1];
  EXPECT_EQ("tool", tool.name());
  EXPECT_EQ("tools/x", tool.dir);
  // The variable is expanded, while the ":fg" reference is kept unresolved; resolution happens
  // only in module_sources.
  EXPECT_EQ((std::vector<std::string>{"a.cpp", "b.cpp", ":fg"}), tool.strings("srcs"));
  EXPECT_EQ((std::vector<std::string>{"-DNAME=\"x\""}), tool.strings("cflags"));
  // The names stop at the parenthesised reason, since note_names breaks at a word that is not
  // followed by a blank or a comma.
  EXPECT_EQ((std::vector<std::string>{"stackemu", "hci_transport"}), f.host_only);
  // A note counts even in a trailing comment inside a module.
  EXPECT_EQ((std::vector<std::string>{"devtool"}), f.not_built_here);
}

TEST(Blueprint, SyntaxErrorsNameTheirLine) {
  BlueprintFile f;
  std::string error;
  EXPECT_FALSE(bpcheck::parse_blueprint("cc_binary {\n  name: \"a\"\n  srcs: []\n}\n", ".", &f,
                                        &error));
  EXPECT_EQ(0u, error.find("3: ")) << error;
  // Adding a string to a list fails as a mix of kinds.
  EXPECT_FALSE(bpcheck::parse_blueprint("x = [\"a\"] + \"b\"\n", ".", &f, &error));
  EXPECT_FALSE(bpcheck::parse_blueprint("cc_binary { srcs: missing }\n", ".", &f, &error));
  // The message for an undefined variable names the variable.
  EXPECT_NE(std::string::npos, error.find("missing")) << error;
}
