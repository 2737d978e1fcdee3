/*
 * Turns an address into a string that can be compared for equality. AddressKey trims it and picks
 * a route: paths and local file URLs go through RealPath, addresses with "//" after the scheme
 * through WebKey, mail addresses get their domain lowered, and the rest change only in the case of
 * their scheme. Text without a usable scheme comes back trimmed but otherwise as typed, not as an
 * error. Nothing is kept between calls, but with realPaths the result depends on the links on the
 * disk.
 */
#include "tools/address_key.h"

#include <filesystem>
#include <system_error>

namespace kestro {

namespace {

// ASCII only and independent of the locale, so the bytes of UTF-8 sequences pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// "A", "%41" and "%4a" are one character: unreserved ones are decoded, the
// others keep their escape in capitals.
std::string PercentNormalised(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, and lo is read only when hi is valid. "%2f" gives 2
    // and 15, so 47, a "/", which is not unreserved and is written back as "%2F".
    const int hi = s[i] == '%' && i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      // A "%" that starts no escape is one written plainly: as "%25", it
      // cannot join a decoded character into a new escape.
      out += s[i] == '%' ? "%25" : std::string(1, s[i]);
      continue;
    }
    const auto c = static_cast<unsigned char>(hi * 16 + lo);
    if (Unreserved(c)) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[hi];
      out += kHex[lo];
    }
    i += 2;
  }
  return out;
}

// Empty for a scheme not listed, so a port given with it stays in the key.
std::string_view DefaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

std::string RealPath(std::string_view path, bool real) {
  std::error_code error;
  // weakly_canonical resolves the part of the path that exists and normalises the rest, so a
  // missing file still gets a key. lexically_normal does not touch the disk.
  const std::filesystem::path normal =
      real ? std::filesystem::weakly_canonical(std::string(path), error)
           : std::filesystem::path(std::string(path)).lexically_normal();
  // An error falls back to the path as given. Trailing slashes then go, so "/a/b/" and "/a/b"
  // match, while "/" alone stays.
  std::string out = error ? std::string(path) : normal.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// scheme://[user@]host[:port][/path][?query][#fragment]
std::string WebKey(std::string_view scheme, std::string_view rest) {
  // The fragment is cut first because it may itself hold a "/" or "?", which would mislead the
  // search for the end of the authority.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos)
    rest = Trimmed(rest.substr(0, hash));
  const size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  std::string user;
  // The user part keeps its case, unlike the host, and ends at the last "@".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    user = std::string(authority.substr(0, at + 1));
    authority = authority.substr(at + 1);
  }
  // An empty port is the default one ("http://host:/" is "http://host/").
  while (!authority.empty() && authority.back() == ':') authority.remove_suffix(1);
  std::string_view host = authority, port;
  // Colons within the brackets of an IPv6 address separate no port. In "[::1]:80" the last colon
  // follows the "]", so the port is "80"; in "[::1]" it comes before it and nothing is split off.
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    // A host with another ":" is no host: the authority stays whole.
    const size_t hostStart = bracket == std::string_view::npos ? 0 : bracket + 1;
    if (host.find(':', hostStart) != std::string_view::npos) {
      host = authority;
      port = {};
    }
  }
  std::string key = std::string(scheme) + "://" + user + Lowered(host);
  if (!port.empty() && port != DefaultPort(scheme)) key += ":" + std::string(port);
  if (tail.empty() || tail.front() == '?') key += '/';
  key += PercentNormalised(tail);
  return key;
}

}  // namespace

std::string AddressKey(std::string_view address, int32_t type, bool realPaths) {
  address = Trimmed(address);
  // Tested before the type, so that a folder or file resource holding a "file:" URL is not taken
  // for a plain path.
  const bool fileUrl = Lowered(address.substr(0, 5)) == "file:";
  if (!fileUrl && (type == 2 || type == 3 || (!address.empty() && address.front() == '/')))
    return "file://" + RealPath(address, realPaths);
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string(address);
  const std::string scheme = Lowered(address.substr(0, colon));
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return std::string(address);
  std::string_view rest = address.substr(colon + 1);
  if (scheme == "file") {
    const std::string path = PathOfFileUrl(address);
    // An empty path also stands for a file on another machine; its text is then kept as typed
    // after "file:".
    return path.empty() ? "file:" + std::string(rest) : "file://" + RealPath(path, realPaths);
  }
  if (rest.substr(0, 2) == "//") return WebKey(scheme, rest.substr(2));
  if (scheme == "mailto") {
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos)
      return "mailto:" + std::string(rest.substr(0, at + 1)) + Lowered(rest.substr(at + 1));
  }
  return scheme + ":" + std::string(rest);
}

std::string PathOfFileUrl(std::string_view url) {
  std::string_view rest = url.substr(5);
  if (rest.substr(0, 2) == "//") {
    const size_t slash = rest.find('/', 2);
    // In "//host/a" the slash is at 6, so the host is the 4 characters from 2. Without a slash the
    // count is npos and takes all that is left.
    const std::string host =
        Lowered(rest.substr(2, slash == std::string_view::npos ? slash : slash - 2));
    if (!host.empty() && host != "localhost") return "";
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    const int hi = rest[i] == '%' && i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(rest[i + 2]) : -1;
    // Escapes are handled before "?" and "#": "%3F" becomes part of the file's name, while a plain
    // "?" ends the path. Decoding is done once, so "%2541" gives "%41".
    if (lo >= 0) {
      path += char(hi * 16 + lo);
      i += 2;
    } else if (rest[i] == '?' || rest[i] == '#') {
      break;
    } else {
      path += rest[i];
    }
  }
  return path;
}

}  // namespace kestro
