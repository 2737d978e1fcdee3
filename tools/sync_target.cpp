/*
 * Turns what the user gave as a remote into one canonical string and picks the kind of target from
 * it. MakeSyncTarget normalises first and then looks only at the normalised form, so both steps
 * agree on what counts as a URL. A remote that fits neither kind ends in an Exception before any
 * target is made.
 */
#include "tools/sync_target.h"

#include <filesystem>

#include "engine/common/exception.h"

#include "tools/address_key.h"

namespace kestro {
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string Lowered(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string NormalisedRemote(const std::string& remote) {
  const std::string lower = Lowered(remote.substr(0, 8));
  if (StartsWith(lower, "http://") || StartsWith(lower, "https://")) {
    // The remote is remembered in a file: a password has no place in it.
    const size_t authority = remote.find("//") + 2;
    const size_t end = remote.find_first_of("/?#", authority);
    const std::string userInfo =
        remote.substr(authority, end == std::string::npos ? std::string::npos : end - authority);
    // The last "@" ends the login, so in "u:a@b@host" the password is "a@b"; a user name without
    // ":" passes.
    const size_t at = userInfo.rfind('@');
    if (at != std::string::npos && userInfo.substr(0, at).find(':') != std::string::npos)
      throw Exception("Put the password of \"" + remote.substr(0, authority) +
                      userInfo.substr(at + 1) +
                      "\" in ~/.netrc or give it when asked, not in the address.");
    // The WebDAV target appends file names directly to this string, hence exactly one slash.
    std::string url = remote;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + "/";
  }
  const size_t scheme = remote.find("://");
  if (scheme != std::string::npos && scheme > 0 && !StartsWith(lower, "file:") &&
      remote.find_first_of("/\\") == scheme + 1)
    throw Exception("\"" + remote + "\" is no WebDAV address (http or https) and no folder.");
  std::string path = StartsWith(lower, "file:") ? PathOfFileUrl(remote) : remote;
  if (path.empty()) throw Exception("\"" + remote + "\" names no folder on this machine.");
  path = std::filesystem::absolute(path).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::unique_ptr<TSyncTarget> MakeSyncTarget(const std::string& remote, TSyncPorts& ports) {
  const std::string normal = NormalisedRemote(remote);
  // A folder named "httpdocs" is an absolute path by now, so it cannot match here.
  if (StartsWith(Lowered(normal.substr(0, 8)), "http")) return MakeWebDavSyncTarget(normal, ports);
  return MakeFolderSyncTarget(normal, ports);
}

}  // namespace kestro
