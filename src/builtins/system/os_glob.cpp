// .os.glob: the paths a pattern matches, with their names, sizes, kinds
// and modification times. A pattern is split at "/" into components;
// "*", "?" and "[...]" match within one component and a "**" component
// matches any number of directories. Matches come in name order, directory
// by directory.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <arrow/api.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "builtins/system/system_builtins.h"
#include "base/os_error_text.h"
#include "frame/column/dataframe.h"
#include "frame/symbols/symbols.h"
#include "value/arg_type.h"

namespace brumo::system {
namespace {

// Decides how Walk::match treats a component: one with none of these characters is looked up by
// name, without listing its directory. A lone "]" counts as plain text.
bool has_wildcard(const std::string& component) {
  return component.find_first_of("*?[") != std::string::npos;
}

// The pattern's syntax: brackets must close, and "**" stands alone.
Status check_pattern(const std::string& pattern) {
  size_t component_start = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '/') {
      component_start = i + 1;
    } else if (c == '[') {
      size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      // A "]" straight after the opening belongs to the set and does not end it: "[]a]" closes at
      // index 3, while "[]" is refused as unclosed.
      if (j < pattern.size() && pattern[j] == ']') ++j;
      while (j < pattern.size() && pattern[j] != ']') ++j;
      if (j >= pattern.size())
        return BrumoErr::Err("Pattern syntax error near position " + std::to_string(i) + ": invalid range pattern");
      // Resuming at the closing bracket keeps stars inside a set from being read as wildcards, so
      // "[**]" passes.
      i = j;
    } else if (c == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
      const size_t end = pattern.find('/', i);
      const size_t stop = end == std::string::npos ? pattern.size() : end;
      // "a**" fails the first test; "**a" fails the second, as its component ends at 3 and not at
      // 2.
      if (i != component_start || stop != i + 2)
        return BrumoErr::Err("Pattern syntax error near position " + std::to_string(i) +
                             ": wildcards are either regular `*` or recursive `**`");
      // The loop's ++i then lands on the "/", which has to be seen for component_start to move on.
      i = stop - 1;
    }
  }
  return Status();
}

// The state of one search. match() adds finished paths to matches until a directory cannot be
// read; after that matches may be partial, so error must be looked at first.
struct Walk {
  std::vector<std::string> matches;
  std::optional<BrumoErr> error;

  void read_error(const std::string& path) {
    // The first failure is kept. errno must still be that of the failed call, so nothing that
    // could change it may come in between.
    if (!error)
      error = BrumoErr::Err("attempting to read `" + path + "` resulted in an error: " + strerror_text(errno));
  }

  // Entries of a directory in name order, without "." and "..".
  std::vector<std::string> entries(const std::string& dir) {
    // The names are gathered in full and the directory closed before match() goes deeper, so a
    // deep tree does not hold one open handle per level.
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) {
      read_error(dir.empty() ? "." : dir);
      return names;
    }
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string join(const std::string& dir, const std::string& name) {
    // An empty dir stands for the working directory and leaves relative paths relative. "/" gains
    // no second slash: "/" and "usr" give "/usr".
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
  }

  static bool is_dir(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as a directory.
    return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  void match(const std::string& dir, const std::vector<std::string>& parts, size_t k) {
    if (error) return;
    if (k == parts.size()) {
      matches.push_back(dir);
      return;
    }
    const std::string& part = parts[k];
    const bool last = k + 1 == parts.size();
    if (part == "**") {
      // Zero directories, then each subdirectory in turn.
      match(dir, parts, k + 1);
      for (const auto& name : entries(dir)) {
        const std::string path = join(dir, name);
        if (is_dir(path)) match(path, parts, k);
      }
      return;
    }
    if (!has_wildcard(part)) {
      const std::string path = join(dir, part);
      struct stat st {};
      // A name that is not there is simply no match, whereas a directory that cannot be opened
      // fails the whole search. Components still to come need a directory here.
      if (::lstat(path.c_str(), &st) == 0 && (last || is_dir(path))) match(path, parts, k + 1);
      return;
    }
    for (const auto& name : entries(dir)) {
      // With no flags set, a leading dot is nothing special, so "*" matches hidden names too.
      if (::fnmatch(part.c_str(), name.c_str(), 0) != 0) continue;
      const std::string path = join(dir, name);
      if (last || is_dir(path)) match(path, parts, k + 1);
    }
  }
};

std::vector<std::string> split_components(const std::string& pattern) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= pattern.size()) {
    const size_t end = pattern.find('/', start);
    const size_t stop = end == std::string::npos ? pattern.size() : end;
    // Empty pieces are dropped: "/usr//lib/" gives "usr" and "lib". The leading slash is lost
    // here, so os_glob starts the walk at "/" for such a pattern.
    if (stop > start) parts.push_back(pattern.substr(start, stop - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

template <typename Builder, typename T>
Status append(Builder& builder, const T& value) {
  if (auto st = builder.Append(value); !st.ok()) return BrumoErr::Err(st.ToString());
  return Status();
}

template <typename Builder>
Result<std::shared_ptr<arrow::Array>> finish(Builder& builder) {
  std::shared_ptr<arrow::Array> out;
  if (auto st = builder.Finish(&out); !st.ok()) return BrumoErr::Err(st.ToString());
  return out;
}

}  // namespace

Result<OmbraObj> os_glob(Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym}));
  const std::string pattern(args[0].is(Kind::Symbol) ? args[0].get<Kind::Symbol>() : args[0].get<Kind::String>());
  BRUMO_TRY(check_pattern(pattern));
  Walk walk;
  const bool absolute = !pattern.empty() && pattern[0] == '/';
  walk.match(absolute ? "/" : "", split_components(pattern), 0);
  if (walk.error) return *walk.error;

  arrow::StringBuilder paths, names;
  arrow::Int64Builder sizes;
  arrow::TimestampBuilder times(arrow::timestamp(arrow::TimeUnit::NANO), arrow::default_memory_pool());
  std::vector<std::string> kinds;
  // Each match adds one value to all five columns, or the call fails, which keeps the columns
  // equally long.
  for (const auto& path : walk.matches) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
      return BrumoErr::Err("attempting to read `" + path + "` resulted in an error: " + strerror_text(errno));
    if (st.st_mtim.tv_sec < 0) return BrumoErr::Err("`" + path + "` was last modified before 1970");
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The pattern "/" ends up here, since nothing follows its last slash.
    if (name.empty() || name == "..") return BrumoErr::Err("`" + path + "` has no last component");
    BRUMO_TRY(append(paths, path));
    BRUMO_TRY(append(names, name));
    BRUMO_TRY(append(sizes, static_cast<int64_t>(st.st_size)));
    // Nanoseconds since 1970, the unit of the builder's type: 1 s and 500 ns give 1000000500.
    BRUMO_TRY(append(times, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec));
    kinds.push_back(S_ISDIR(st.st_mode) ? "dir" : S_ISLNK(st.st_mode) ? "symlink" : "file");
  }
  BRUMO_ASSIGN_OR_RETURN(auto path_array, finish(paths));
  BRUMO_ASSIGN_OR_RETURN(auto name_array, finish(names));
  BRUMO_ASSIGN_OR_RETURN(auto size_array, finish(sizes));
  BRUMO_ASSIGN_OR_RETURN(auto time_array, finish(times));
  BRUMO_ASSIGN_OR_RETURN(auto kind_column, frame::symbol_series("type", kinds));
  auto df = frame::DataFrame::from_columns({frame::Series("path", path_array), frame::Series("name", name_array),
                                            frame::Series("size", size_array), kind_column,
                                            frame::Series("mod_time", time_array)});
  if (!df.ok()) return df.error();
  return OmbraObj::data_frame(std::move(*df));
}

}  // namespace brumo::system
