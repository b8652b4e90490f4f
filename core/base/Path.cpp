/*
 * Treats paths and one-line texts purely as strings; only the current directory is asked of the
 * system. AbsolutePath and DisplayPath first bring what they compare or fold into the form
 * PathComponents gives, with a "/" after each component, so doubled separators and "." steps are
 * gone before the real work. UnescapeLine reverses EscapeLine and takes only upper-case hex
 * digits, as that one writes them.
 */
#include "core/base/Path.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/FileError.h"

namespace mirevo {

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    // ERANGE means the buffer was too small, so it doubles (256, 512, ...) and the call is made
    // again.
    if (errno != ERANGE) throw FileError::FromErrno(FileOperation::kCurrentDir, {}, errno);
    buffer.resize(buffer.size() * 2);
  }
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

PathParts SplitLastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", path};
  // For "/x" the directory keeps its "/"; "dir/" gives an empty name.
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

std::string PathComponents(std::string_view path) {
  std::string clean;
  std::size_t at = 0;
  while (at < path.size()) {
    // Without a further "/", npos is cut to the size, so the last component is still taken.
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") {
      clean += part;
      clean += '/';
    }
    at = slash + 1;
  }
  return clean;
}

std::string AbsolutePath(std::string_view path, std::string_view workingDirectory) {
  std::string full = path.starts_with('/') ? std::string() : PathComponents(workingDirectory);
  full += PathComponents(path);
  std::string folded = "/";
  for (std::size_t at = 0; at < full.size();) {
    const std::size_t slash = full.find('/', at);
    const std::string_view step = std::string_view(full).substr(at, slash - at);
    if (step == "..") {
      // `folded` ends with "/" throughout, so the search starts before that one: "/a/b/" becomes
      // "/a/". At the root, ".." changes nothing.
      if (folded.size() > 1) folded.resize(folded.rfind('/', folded.size() - 2) + 1);
    } else {
      folded.append(step);
      folded += '/';
    }
    at = slash + 1;
  }
  if (folded.size() > 1) folded.pop_back();
  return folded;
}

std::string EscapeLine(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 on would be negative and pass for control bytes.
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '%') {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool UnescapeLine(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]);
    const int low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

std::string DisplayPath(std::string_view path, std::string_view workingDirectory) {
  // Only absolute paths compare: a relative one is already shown from where it was given.
  if (workingDirectory.empty() || !path.starts_with('/') || !workingDirectory.starts_with('/')) {
    return std::string(path);
  }
  const std::string clean = PathComponents(path);
  const std::string base = PathComponents(workingDirectory);
  // The "/" ending `base` keeps "/work/a" from counting as below "/w". The working directory
  // itself is returned as given.
  if (clean.size() <= base.size() || !clean.starts_with(base)) return std::string(path);
  // Drops the closing "/" too: "w/a/b/" with base "w/" gives "a/b".
  return clean.substr(base.size(), clean.size() - base.size() - 1);
}

}  // namespace mirevo
