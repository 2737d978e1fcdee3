// The shared copy on a WebDAV server, through libcurl. A new copy is PUT
// under a temporary name in the same folder and MOVEd over the copy: the
// move is the one atomic step WebDAV servers agree on, so a cut upload
// never leaves a half copy. The move is conditional: with "Overwrite: F"
// when there was no copy, else with an If header naming the copy's ETag.
// Servers that evaluate no ETag in an If header (rclone's refuses every
// one) are told apart by the copy's ETag being the expected one after the
// refusal; for them the check and the move run under a WebDAV LOCK of a
// lock resource beside the copy, which every synchronising program takes.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include <curl/curl.h>

#include "engine/common/exception.h"

#include "organizer/main_logic.h"
#include "tools/sync_target.h"

namespace kestro {
namespace {

// The lock covers a check and a move, never an upload: a lock whose holder
// vanished (its answer lost) blocks the others this long at most.
constexpr int kLockSeconds = 10;

struct TResponse {
  long status = 0;
  std::string etag, lockToken;
  int64_t bytes = 0;
};

struct TTransfer {
  TSyncPorts* ports = nullptr;
  std::string what;
  bool cancellable = true;
  bool cancelled = false;
  std::FILE* body = nullptr;  // where a 2xx body goes
  TResponse* response = nullptr;
};

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (name == "etag") t->response->etag = Trimmed(line.substr(colon + 1));
    if (name == "lock-token") t->response->lockToken = Trimmed(line.substr(colon + 1));
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  const size_t n = size * count;
  t->response->bytes += int64_t(n);
  // Only a copy's bytes are kept; an error page is read and dropped.
  if (t->body == nullptr) return n;
  return std::fwrite(data, 1, n, t->body);
}

int OnProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
               curl_off_t upNow) {
  auto* t = static_cast<TTransfer*>(user);
  const bool up = upTotal > 0;
  const bool go =
      t->ports->Progress(t->what, int64_t(up ? upNow : downNow), int64_t(up ? upTotal : downTotal));
  if (!go && t->cancellable) {
    t->cancelled = true;
    return 1;
  }
  return 0;
}

class TWebDavTarget : public TSyncTarget {
 public:
  TWebDavTarget(std::string folder, TSyncPorts& ports)
      : folder_(std::move(folder)), file_(folder_ + kSyncFileName), ports_(ports) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURLU* u = curl_url();
    char* host = nullptr;
    if (curl_url_set(u, CURLUPART_URL, folder_.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
      host_ = host;
    curl_free(host);
    curl_url_cleanup(u);
  }

  TFetch Fetch(const std::string& knownTag, const std::string& file) override {
    TFetch f;
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) throw Exception("Cannot write \"" + file + "\"");
    TResponse r;
    try {
      std::vector<std::string> headers;
      if (!knownTag.empty()) headers.push_back("If-None-Match: " + knownTag);
      r = Request("GET", file_, headers, {}, out, "Downloading");
    } catch (...) {
      std::fclose(out);
      throw;
    }
    const bool written = std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    std::fclose(out);
    if (r.status == 404) return f;
    f.exists = true;
    if (r.status == 304) {
      f.changed = false;
      f.tag = knownTag;
      return f;
    }
    if (r.status != 200) Refused("download", r.status);
    if (!written) throw Exception("Cannot write \"" + file + "\"");
    f.bytes = r.bytes;
    f.tag = r.etag;
    return f;
  }

  TPut Put(const std::string& file, const std::optional<std::string>& expected) override {
    std::random_device random;
    char name[64];
    std::snprintf(name, sizeof name, ".%s.upload-%08x%08x", kSyncFileName, random(), random());
    const std::string temp = folder_ + name;
    TPut put;
    TResponse r = Upload(temp, file);
    if (r.status == 404 || r.status == 409) {
      // The folder is not there yet.
      const TResponse made = Request("MKCOL", folder_, {}, {}, nullptr, "Making the folder");
      if (made.status != 201 && made.status != 405) Refused("make the folder", made.status);
      r = Upload(temp, file);
    }
    if (r.status < 200 || r.status > 299) Refused("upload", r.status);
    put.bytes = r.bytes;
    try {
      put.done = Move(temp, expected, put.busy);
    } catch (...) {
      Discard(temp);
      throw;
    }
    if (!put.done) {
      Discard(temp);
      return put;
    }
    put.tag = Head().etag;
    return put;
  }

 private:
  TResponse Upload(const std::string& url, const std::string& file) {
    return Request("PUT", url, {"Content-Type: application/gzip"}, file, nullptr, "Uploading");
  }

  TResponse Head() {
    const TResponse r = Request("HEAD", file_, {}, {}, nullptr, "Checking the shared copy");
    if (r.status != 200 && r.status != 404) Refused("check the shared copy", r.status);
    return r;
  }

  // Moves the uploaded `temp` over the copy if it is still `expected`.
  bool Move(const std::string& temp, const std::optional<std::string>& expected, bool& busy) {
    if (!expected) return MoveOver(temp, {"Overwrite: F"});
    // A server that gives no ETag has none to put in a condition.
    if (!expected->empty() &&
        MoveOver(temp, {"Overwrite: T", "If: <" + file_ + "> ([" + *expected + "])"}))
      return true;
    const TResponse now = Head();
    if (now.status != 200 || now.etag != *expected) return false;
    // Still the expected copy: the server does not evaluate ETags in If.
    const std::string lock = folder_ + "." + kSyncFileName + ".lock";
    const TResponse locked = Request(
        "LOCK", lock,
        {"Timeout: Second-" + std::to_string(kLockSeconds), "Content-Type: application/xml"}, {},
        nullptr, "Locking the shared copy",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope>"
        "<D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
        "<D:owner>Kestro</D:owner></D:lockinfo>");
    if (locked.status == 423) {  // another machine is pushing
      busy = true;
      return false;
    }
    const bool held = locked.status == 200 || locked.status == 201;
    if (!held && locked.status != 405 && locked.status != 501) Refused("lock", locked.status);
    bool moved = false;
    try {
      const TResponse again = Head();
      moved = again.status == 200 && again.etag == *expected && MoveOver(temp, {"Overwrite: T"});
    } catch (...) {
      if (held) Unlock(lock, locked.lockToken);
      throw;
    }
    if (held) Unlock(lock, locked.lockToken);
    return moved;
  }

  void Unlock(const std::string& lock, const std::string& token) {
    try {
      Request("UNLOCK", lock, {"Lock-Token: " + token}, {}, nullptr, "Unlocking", {}, false);
    } catch (const std::exception&) {
      // The lock times out on its own.
    }
  }

  bool MoveOver(const std::string& temp, std::vector<std::string> headers) {
    headers.push_back("Destination: " + file_);
    // Once sent, a move is not cancelled: it happened or it did not.
    const TResponse r =
        Request("MOVE", temp, headers, {}, nullptr, "Replacing the shared copy", {}, false);
    if (r.status == 201 || r.status == 204 || r.status == 200) return true;
    if (r.status == 412) return false;
    Refused("replace the shared copy", r.status);
  }

  void Discard(const std::string& temp) {
    try {
      Request("DELETE", temp, {}, {}, nullptr, "Cleaning up", {}, false);
    } catch (const std::exception&) {
      // A stray temporary file is harmless; the copy is untouched.
    }
  }

  [[noreturn]] void Refused(const std::string& what, long status) {
    throw Exception("The server " + host_ + " refused to " + what + " (HTTP " +
                    std::to_string(status) + ").");
  }

  TResponse Request(const std::string& method, const std::string& url,
                    const std::vector<std::string>& headers, const std::string& upload,
                    std::FILE* body, const std::string& what, const std::string& text = {},
                    bool cancellable = true) {
    for (int attempt = 0;; ++attempt) {
      if (body != nullptr) {
        std::rewind(body);
        if (ftruncate(fileno(body), 0) != 0) throw Exception("Cannot write the download");
      }
      TResponse r = Once(method, url, headers, upload, body, what, text, cancellable);
      if (r.status != 401 || attempt >= 3) return r;
      std::string user, password;
      if (!ports_.AskLogin(host_, user, password))
        throw Exception("The server " + host_ + " asks for a login.");
      user_ = user;
      password_ = password;
      asked_ = true;
    }
  }

  TResponse Once(const std::string& method, const std::string& url,
                 const std::vector<std::string>& headers, const std::string& upload,
                 std::FILE* body, const std::string& what, const std::string& text,
                 bool cancellable) {
    TResponse r;
    TTransfer t;
    t.ports = &ports_;
    t.what = what;
    t.cancellable = cancellable;
    t.body = body;
    t.response = &r;
    CURL* e = curl_easy_init();
    curl_slist* list = nullptr;
    std::FILE* in = nullptr;
    struct TCleanup {
      CURL* e;
      curl_slist*& list;
      std::FILE*& in;
      ~TCleanup() {
        curl_easy_cleanup(e);
        curl_slist_free_all(list);
        if (in != nullptr) std::fclose(in);
      }
    } cleanup{e, list, in};
    char error[CURL_ERROR_SIZE] = {};
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Kestro-sync");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 20L);
    // A server that stops sending is given up after a minute.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(e, CURLOPT_NETRC, long(CURL_NETRC_OPTIONAL));
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    if (asked_) {
      curl_easy_setopt(e, CURLOPT_USERNAME, user_.c_str());
      curl_easy_setopt(e, CURLOPT_PASSWORD, password_.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "PUT") {
      in = std::fopen(upload.c_str(), "rb");
      if (in == nullptr) throw Exception("Cannot read \"" + upload + "\"");
      std::fseek(in, 0, SEEK_END);
      const long size = std::ftell(in);
      std::rewind(in);
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_READDATA, in);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
    } else if (method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (!text.empty()) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, text.c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, long(text.size()));
      }
    }
    const CURLcode code = curl_easy_perform(e);
    if (t.cancelled) throw TUserCancelled();
    if (code != CURLE_OK)
      throw Exception("Cannot reach " + host_ + ": " +
                      (error[0] != 0 ? std::string(error) : curl_easy_strerror(code)));
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.status);
    if (method == "PUT") {
      curl_off_t sent = 0;
      curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &sent);
      r.bytes = int64_t(sent);
    }
    return r;
  }

  std::string folder_, file_, host_;
  TSyncPorts& ports_;
  bool asked_ = false;
  std::string user_, password_;
};

}  // namespace

std::unique_ptr<TSyncTarget> MakeWebDavSyncTarget(const std::string& folderUrl, TSyncPorts& ports) {
  return std::make_unique<TWebDavTarget>(folderUrl, ports);
}

}  // namespace kestro
