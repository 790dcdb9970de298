// Import of source files and package modules. A file is run once per
// distinct content: only an import that ran to its end marks the (path,
// text) pair loaded, so a file that failed is run again when imported again.
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/os_error_text.h"
#include "engine/engine_thread.h"
#include "engine/host_core.h"
#include "engine/json_index.h"
#include "engine/log_facade.h"
#include "syntax/utf8_text.h"

namespace brumo {
namespace {

namespace fs = std::filesystem;

// Turns an import text into a file, reads it and runs it unless the same path and content were
// loaded before. Paths starting with '/' or '.' are resolved with realpath, while package names go
// through a version lookup in the JSON indexes and then to a module under the package root. The
// text is read before the loaded check, because the content is part of the key. The key is stored
// after a successful run, and imported_lock_ guards the set at both points.
BrumoErr invalid_path_err(const std::string& text) {
  return BrumoErr::EvalErr("invalid path '" + text + "', expected absolute or relative path, start with '/' or '.'");
}

BrumoErr invalid_package_err(const std::string& text, bool scoped) {
  return BrumoErr::EvalErr("invalid package import '" + text + "', expected '" +
                           (scoped ? "@scope/pkg-name/module" : "pkg-name/module") + "'");
}

// Looks at the first character, so the text must not be empty; import_source_path rejects empty
// paths beforehand. "stats/mean" and "@a/b/c" count as packages, "./mean" does not.
bool starts_package_import(const std::string& text) {
  if (text[0] == '@') return true;
  const char32_t c = utf8_decode_at(text, 0);
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // U+FFFD is what decoders give for malformed input, so it is not taken as a letter. For other
  // non-ASCII characters iswalpha depends on the current C locale.
  return c != 0xFFFD && std::iswalpha(static_cast<std::wint_t>(c));
}

// Keeps empty parts: "a//b" gives "a", "" and "b", and an empty text gives one empty part.
// stays_inside relies on this to notice leading, trailing and doubled slashes.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// A name used as folders under the package root: no empty segment (so no
// absolute path), no "..", no NUL.
bool stays_inside(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  for (const auto& segment : split(text, '/'))
    if (segment.empty() || segment == "..") return false;
  return true;
}

// An unset variable and one that is not valid UTF-8 look the same to the caller, which then uses
// its fallback.
std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (first_invalid_utf8(text) != std::string_view::npos) return std::nullopt;
  return text;
}

// BRMZPATH is the root itself, while HOME gets a folder added: /home/u becomes /home/u/brmz.
std::string package_root() {
  if (auto root = utf8_env("BRMZPATH")) return *root;
  const std::string home = utf8_env("HOME").value_or("/root");
  return (fs::path(home) / "brmz").string();
}

// A missing, unreadable or malformed file and a document that is not an object all give nullopt.
// Callers can therefore use member and members without checking the type.
std::optional<JsonValue> read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto doc = parse_json(text.str());
  if (!doc || doc->type != JsonValue::Type::Object) return std::nullopt;
  return doc;
}

std::optional<std::string> version_of(const JsonValue& entry) {
  if (entry.type != JsonValue::Type::Object) return std::nullopt;
  const JsonValue* version = entry.member("version");
  if (version == nullptr || version->type != JsonValue::Type::String) return std::nullopt;
  return version->text;
}

Result<std::string> read_text(const std::string& path) {
  std::error_code ec;
  // On POSIX systems opening a directory for reading can succeed and fail just at the first read,
  // so directories are reported up front.
  if (fs::is_directory(path, ec)) return BrumoErr::EvalErr("failed to read '" + path + "', " + os_error_text(EISDIR));
  // Cleared so that an old error code is not reported. The stream need not set errno, hence the
  // ENOENT and EIO fallbacks.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return BrumoErr::EvalErr("failed to read '" + path + "', " + os_error_text(errno ? errno : ENOENT));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return BrumoErr::EvalErr("failed to read '" + path + "', " + os_error_text(errno ? errno : EIO));
  std::string out = text.str();
  if (first_invalid_utf8(out) != std::string_view::npos)
    return BrumoErr::EvalErr("failed to read '" + path + "', stream did not contain valid UTF-8");
  return out;
}

}  // namespace

// The index in the working directory wins over the one under root. A local entry without a string
// version is passed over and the global index is tried.
Result<std::string> HostCore::lookup_package_index(const std::string& package, const std::string& root) {
  if (auto local = read_json("brmz_index.json")) {
    if (const JsonValue* entry = local->member(package))
      if (auto version = version_of(*entry)) return *version;
  }
  if (auto global = read_json(fs::path(root) / ".index")) {
    const std::string prefix = package + "@";
    for (const auto& [key, entry] : global->members) {
      // A key must have something after the prefix. Of several matching keys, the first in member
      // order with a string version is taken.
      if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
      if (auto version = version_of(entry)) return *version;
    }
  }
  return BrumoErr::EvalErr("package '" + package + "' not found in brmz_index.json or global index");
}

Result<std::string> HostCore::resolve_package_import(const std::string& text) const {
  const bool scoped = !text.empty() && text[0] == '@';
  const size_t parts = scoped ? 3 : 2;
  std::vector<std::string> pieces;
  size_t start = 0;
  // Stops one piece short, so the module keeps its own slashes: "@s/p/m/n" gives the pieces "@s"
  // and "p" and the module "m/n", while "p/m/n" gives "p" and "m/n".
  while (pieces.size() + 1 < parts) {
    const size_t at = text.find('/', start);
    if (at == std::string::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  // Too few slashes, as in "p" or "@s/p", leave no module part.
  if (pieces.size() + 1 < parts) return invalid_package_err(text, scoped);
  const std::string module = text.substr(start);
  const std::string package = scoped ? pieces[0] + "/" + pieces[1] : pieces[0];
  if (!stays_inside(package) || !stays_inside(module)) return invalid_package_err(text, scoped);
  const std::string root = package_root();
  BRUMO_ASSIGN_OR_RETURN(std::string version, lookup_package_index(package, root));
  // The version comes from an index file and becomes folders in the path, so it must pass the same
  // test as the names.
  if (!stays_inside(version)) return invalid_package_err(text, scoped);
  const fs::path dir = fs::path(root) / package / version / "src";
  const char* own = tarvik ? "trv" : "bru";
  const char* other = tarvik ? "bru" : "trv";
  const std::string first = (dir / (module + "." + own)).string();
  const std::string second = (dir / (module + "." + other)).string();
  // With an error code, exists answers false on failure instead of throwing, and the next
  // candidate is tried. The extension of the current language goes first.
  std::error_code ec;
  if (fs::exists(first, ec)) return first;
  if (fs::exists(second, ec)) return second;
  return BrumoErr::EvalErr("package module not found: '" + text + "'\n  tried: " + first + "\n  tried: " + second);
}

// relative is the path of the importing file, or empty. A file already loaded gives null, not the
// value of its first run.
Result<OmbraObj> HostCore::import_source_path(const std::string& relative, const std::string& path) {
  if (path.empty()) return invalid_path_err(path);
  std::string file;
  if (starts_package_import(path)) {
    BRUMO_ASSIGN_OR_RETURN(file, resolve_package_import(path));
  } else if (path[0] == '/' || path[0] == '.') {
    std::string tried = path;
    // With relative "/a/b.bru", "./c.bru" becomes "/a/./c.bru", which realpath turns into
    // "/a/c.bru". Without relative, a dotted path starts from the working directory.
    if (!relative.empty() && path[0] == '.') tried = (fs::path(relative).parent_path() / path).string();
    // c_str() would end at an embedded NUL and realpath would then resolve a shorter path.
    if (tried.find('\0') != std::string::npos) return BrumoErr::EvalErr("failed to locate '" + tried + "', " + os_error_text(EINVAL));
    char* resolved = ::realpath(tried.c_str(), nullptr);
    if (resolved == nullptr) return BrumoErr::EvalErr("failed to locate '" + tried + "', " + os_error_text(errno));
    file = resolved;
    // realpath allocated this buffer because it was given a null one, so it is released here with
    // free.
    std::free(resolved);
  } else {
    return invalid_path_err(path);
  }
  BRUMO_ASSIGN_OR_RETURN(std::string text, read_text(file));
  std::string key = file;
  // A path cannot contain NUL, so this marks where it ends, and different pairs cannot form the
  // same key. Edited content gives a new key and runs again.
  key.push_back('\0');
  key += text;
  {
    // The lock covers just the lookup, so a file that runs for long does not hold up other
    // imports.
    std::lock_guard guard(imported_lock_);
    if (imported_.count(key) != 0) {
      log_info("source '" + file + "' already loaded");
      return OmbraObj::null();
    }
  }
  log_debug("loading '" + file + "'");
  auto parsed = parse(file, text);
  if (!parsed.ok()) return BrumoErr::Err("failed to parse '" + file + "'\n" + parsed.error().message());
  Result<OmbraObj> result = OmbraObj::null();
  run_on_engine_stack([&] { result = eval_nodes(*parsed->nodes, file, text); });
  // Puts the file name ahead of the message, so an error passing through several imports gets a
  // line for each file.
  if (!result.ok()) return BrumoErr::EvalErr("'" + file + "'\n" + result.error().message());
  {
    std::lock_guard guard(imported_lock_);
    imported_.insert(std::move(key));
  }
  return result;
}

}  // namespace brumo
