/*
 * Checks the addresses of resources, web links through libcurl and local paths with stat, and
 * writes the outcome back to the database. LinkTargets selects what to check, TLinkChecker::Run
 * produces the results, and MarkFailedLinks and ApplyMoves act on them. Within Run, web addresses
 * wait in a queue per host; StartSome turns them into transfers within the two connection limits,
 * and Completed either sends a follow-up request for the same check or hands its result to Finish.
 * All of this happens on the thread that called Run, the callback included.
 */
#include "tools/link_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include <curl/curl.h>
#include <sys/stat.h>

#include "organizer/main_logic.h"
#include "organizer/schema.h"
#include "tools/address_key.h"

namespace kestro {

std::string_view LinkStatusName(TLinkStatus status) {
  switch (status) {
    case TLinkStatus::Fine:
      return "fine";
    case TLinkStatus::Moved:
      return "moved";
    case TLinkStatus::Gone:
      return "gone";
    case TLinkStatus::Failed:
      return "error";
    case TLinkStatus::Timeout:
      return "timeout";
    case TLinkStatus::NameNotFound:
      return "name not found";
    case TLinkStatus::TlsError:
      return "TLS error";
    case TLinkStatus::NotChecked:
      return "not checked";
  }
  return "";
}

// Timeouts, unresolved names and TLS errors count as failures, so MarkFailedLinks marks them too.
// An address that was not checked says nothing about its link and is no failure.
bool TLinkResult::Failed() const {
  return status != TLinkStatus::Fine && status != TLinkStatus::Moved &&
         status != TLinkStatus::NotChecked;
}

namespace {

// The scheme of `address` in lower case ("" when it has none).
std::string SchemeOf(const std::string& address) {
  size_t i = 0;
  while (i < address.size() && (std::isalnum(static_cast<unsigned char>(address[i])) ||
                                address[i] == '+' || address[i] == '-' || address[i] == '.'))
    ++i;
  if (i == 0 || i >= address.size() || address[i] != ':' ||
      !std::isalpha(static_cast<unsigned char>(address[0])))
    return "";
  std::string scheme = address.substr(0, i);
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

TLinkResult CheckOnDisk(const TLinkTarget& target, const std::string& path) {
  TLinkResult r{target, TLinkStatus::Fine, 0, "", "", ""};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (target.type == trFolder && !S_ISDIR(st.st_mode)) {
      r.status = TLinkStatus::Failed;
      r.detail = "Not a folder";
    }
    return r;
  }
  // Saved at once, since later calls may change errno. Only a missing path is Gone; a denied one,
  // for example, is Failed, because the target may well exist.
  const int error = errno;
  r.status = error == ENOENT || error == ENOTDIR ? TLinkStatus::Gone : TLinkStatus::Failed;
  r.detail = std::strerror(error);
  return r;
}

bool IsTlsFailure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// What a HEAD answer that is not an answer looks like: the server closed,
// reset or sent nonsense where a GET would have worked.
bool HeadMishandled(CURLcode code) {
  return code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR ||
         code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_PARTIAL_FILE || code == CURLE_HTTP2 ||
         code == CURLE_HTTP2_STREAM;
}

// Loopback addresses never go through a proxy; the rest as the system says.
std::string NoProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"})
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
      list += ',';
      list += v;
      break;
    }
  return list;
}

// Gives the key of the per-host queues, in lower case so that "Example.org" and "example.org"
// share one limit. The URL must carry its scheme; one that libcurl cannot parse gives "", which
// Run reports as an invalid address.
std::string HostOf(const std::string& url) {
  CURLU* u = curl_url();
  std::string host;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* h = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK) host = h;
    curl_free(h);
  }
  curl_url_cleanup(u);
  for (char& c : host) c = char(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct TLinkChecker::TImpl {
  // The state of one check, kept across all its requests (HEAD, a GET retry, redirects). It lives
  // on the heap because libcurl holds pointers to it and to its error buffer while a request runs,
  // so its address must not change when the owning pointer moves.
  struct TTransfer {
    size_t index = 0;
    std::string host, url, newAddress;
    bool get = false;          // HEAD was refused or mishandled
    bool permanentRun = true;  // every redirect so far was permanent
    bool bodyCut = false;      // a GET stopped at its first body byte
    int hops = 0;
    std::set<std::string> seen;
    CURL* easy = nullptr;
    char error[CURL_ERROR_SIZE] = {};
  };
  // `active` counts checks under way, and `ready` says that the host's name is in readyHosts,
  // which keeps it from being queued there twice.
  struct THost {
    std::deque<size_t> pending;
    int active = 0;
    bool ready = false;
  };

  CURLM* multi = curl_multi_init();
  const TLinkCheckOptions& options;
  const std::string noProxy = NoProxyList();
  const std::string userAgent = std::string("Kestro/") + kProgramVersion + " (link check)";
  const std::vector<TLinkTarget>* targets = nullptr;
  std::vector<std::optional<TLinkResult>> results;
  std::unordered_map<std::string, THost> hosts;
  std::deque<std::string> readyHosts;
  std::unordered_map<CURL*, std::unique_ptr<TTransfer>> active;
  std::function<void(const TLinkResult&, size_t)> done;
  size_t finished = 0;

  curl_slist* connectTo = nullptr;

  explicit TImpl(const TLinkCheckOptions& o) : options(o) {
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, long(options.connections));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, long(options.perHost));
    for (const std::string& entry : options.connectTo)
      connectTo = curl_slist_append(connectTo, entry.c_str());
  }
  ~TImpl() {
    // The order matters: easy handles leave the multi handle before it is cleaned up, and the
    // connectTo list is freed last because libcurl uses it without copying.
    DropTransfers();
    curl_multi_cleanup(multi);
    curl_slist_free_all(connectTo);
  }

  void DropTransfers() {
    for (auto& [easy, t] : active) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    active.clear();
  }

  // The status line and headers are all a check needs: a GET ends at its
  // first body byte.
  static size_t CutBody(char*, size_t, size_t, void* user) {
    // Taking 0 of the offered bytes makes libcurl end the transfer with CURLE_WRITE_ERROR; bodyCut
    // lets Completed tell this intended end from a real write error.
    static_cast<TTransfer*>(user)->bodyCut = true;
    return 0;
  }

  void Finish(const TTransfer& t, TLinkResult r) {
    // The callback gets a count that starts at 1 and includes this result. It runs before the
    // result is moved into its slot, which is emptied of `r` afterwards.
    ++finished;
    if (done) done(r, finished);
    results[t.index] = std::move(r);
  }

  // Has to be called whenever a host gains a pending address or loses an active check; otherwise
  // its remaining addresses would never be started.
  void MakeReady(const std::string& name, THost& h) {
    if (!h.ready && !h.pending.empty() && h.active < options.perHost) {
      h.ready = true;
      readyHosts.push_back(name);
    }
  }

  void Launch(std::unique_ptr<TTransfer> t) {
    CURL* e = curl_easy_init();
    t->easy = e;
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(e, CURLOPT_NOBODY, t->get ? 0L : 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CutBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    // Redirects are followed by Completed, one request at a time, because it must see whether each
    // step was permanent. The timeout below therefore applies to each request, not to the whole
    // check.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(options.timeout.count()));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy.c_str());
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    if (connectTo != nullptr) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo);
    // The same TTransfer is launched again for follow-up requests, so traces of the previous one
    // must go.
    t->error[0] = '\0';
    t->bodyCut = false;
    curl_multi_add_handle(multi, e);
    active.emplace(e, std::move(t));
  }

  // Takes one address per turn and puts the host back at the end, so that hosts alternate. With
  // perHost 2 and three addresses on one host, two are started and the host leaves the queue; the
  // third waits until Completed frees a place and calls MakeReady.
  void StartSome() {
    while (int(active.size()) < options.connections && !readyHosts.empty()) {
      const std::string name = std::move(readyHosts.front());
      readyHosts.pop_front();
      THost& h = hosts[name];
      h.ready = false;
      if (h.pending.empty() || h.active >= options.perHost) continue;
      auto t = std::make_unique<TTransfer>();
      t->index = h.pending.front();
      h.pending.pop_front();
      ++h.active;
      t->host = name;
      t->url = (*targets)[t->index].address;
      if (SchemeOf(t->url).empty()) t->url = "http://" + t->url;
      t->seen.insert(t->url);
      Launch(std::move(t));
      MakeReady(name, h);
    }
  }

  // A transfer ended: its result, or the next request of its check.
  void Completed(CURL* easy, CURLcode code) {
    auto node = active.extract(easy);
    std::unique_ptr<TTransfer> t = std::move(node.mapped());
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    // The string behind `location` belongs to the easy handle, so it is copied before the cleanup
    // below.
    const std::string next = location != nullptr ? location : "";
    const std::string error = t->error[0] != '\0' ? t->error : curl_easy_strerror(code);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    t->easy = nullptr;
    if (code == CURLE_WRITE_ERROR && t->bodyCut) code = CURLE_OK;

    TLinkResult r{(*targets)[t->index], TLinkStatus::Fine, int32_t(status), "", "", ""};
    // A follow-up request leaves the host's `active` count alone: the check keeps its place under
    // its first host until the final result, even when a redirect leads to another host.
    auto again = [&] { Launch(std::move(t)); };
    if (code == CURLE_OK) {
      if (!t->get && status >= 400) {
        t->get = true;  // refused or mishandled HEAD: ask again with GET
        return again();
      }
      if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        if (next.empty()) {
          r.status = TLinkStatus::Failed;
          r.detail = "A redirect without a new address";
        } else if (t->seen.count(next) != 0) {
          r.status = TLinkStatus::Failed;
          r.detail = "A redirect loop";
        } else if (t->hops >= options.maxRedirects) {
          // With maxRedirects 5, five redirects are followed and the sixth ends the check.
          r.status = TLinkStatus::Failed;
          r.detail = "More than " + std::to_string(options.maxRedirects) + " redirects";
        } else {
          const bool permanent = status == 301 || status == 308;
          if (!permanent) t->permanentRun = false;
          // Only the unbroken run of permanent redirects at the start may replace the stored
          // address. For 301 to B, 302 to C and 301 to D, newAddress stays B while finalAddress
          // becomes D; if the first step is a 302, newAddress stays empty and a good answer counts
          // as Fine.
          if (permanent && t->permanentRun) t->newAddress = next;
          ++t->hops;
          t->seen.insert(next);
          t->url = next;
          return again();
        }
      } else if (status >= 200 && status < 300) {
        r.status = t->newAddress.empty() ? TLinkStatus::Fine : TLinkStatus::Moved;
      } else if (status == 404 || status == 410) {
        r.status = TLinkStatus::Gone;
      } else {
        r.status = TLinkStatus::Failed;
        r.detail = "HTTP status " + std::to_string(status);
      }
    } else if (!t->get && HeadMishandled(code)) {
      t->get = true;
      return again();
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      r.status = TLinkStatus::Timeout;
      r.detail = error;
    } else if (code == CURLE_COULDNT_RESOLVE_HOST) {
      r.status = TLinkStatus::NameNotFound;
      r.detail = error;
    } else if (IsTlsFailure(code)) {
      r.status = TLinkStatus::TlsError;
      r.detail = error;
    } else {
      r.status = TLinkStatus::Failed;
      r.detail = error;
    }
    if (r.status == TLinkStatus::Moved) r.newAddress = t->newAddress;
    if (t->hops > 0) r.finalAddress = t->url;
    THost& h = hosts[t->host];
    --h.active;
    MakeReady(t->host, h);
    Finish(*t, std::move(r));
  }
};

TLinkChecker::TLinkChecker(TLinkCheckOptions options) : options_(options) {
  GlobalInit();
  // Clamped before TImpl is made, as its constructor already reads them. With perHost 0 no host
  // would ever become ready and web addresses would get no result; with connections 0 the loop in
  // Run would spin without starting anything.
  options_.connections = std::max(1, options_.connections);
  options_.perHost = std::max(1, options_.perHost);
  impl_ = std::make_unique<TImpl>(options_);
}

TLinkChecker::~TLinkChecker() = default;

// Meant to be called while Run works, from its callback or another thread: the wakeup ends a
// curl_multi_poll at once instead of after up to a second. Run does not clear the flag, so a later
// Run on the same checker returns no results.
void TLinkChecker::Stop() {
  stop_ = true;
  curl_multi_wakeup(impl_->multi);
}

std::vector<TLinkResult> TLinkChecker::Run(
    const std::vector<TLinkTarget>& targets,
    const std::function<void(const TLinkResult&, size_t)>& done) {
  TImpl& m = *impl_;
  m.targets = &targets;
  m.results.assign(targets.size(), std::nullopt);
  m.done = done;
  m.finished = 0;
  // What needs no network is answered first; the web addresses wait by host.
  for (size_t i = 0; i < targets.size() && !stop_; ++i) {
    const TLinkTarget& t = targets[i];
    const std::string scheme = SchemeOf(t.address);
    TImpl::TTransfer key;
    key.index = i;
    if (scheme == "http" || scheme == "https" || (scheme.empty() && t.type == trWebLink)) {
      const std::string url = scheme.empty() ? "http://" + t.address : t.address;
      std::string host = HostOf(url);
      if (host.empty()) {
        m.Finish(key, {t, TLinkStatus::Failed, 0, "", "", "Not a valid web address"});
        continue;
      }
      TImpl::THost& h = m.hosts[host];
      h.pending.push_back(i);
      m.MakeReady(host, h);
    } else if (scheme == "file") {
      const std::string path = PathOfFileUrl(t.address);
      if (path.empty())
        m.Finish(key, {t, TLinkStatus::NotChecked, 0, "", "", "A file on another machine"});
      else
        m.Finish(key, CheckOnDisk(t, path));
    } else if (scheme.empty() && (t.type == trFolder || t.type == trFile || t.address[0] == '/')) {
      m.Finish(key, CheckOnDisk(t, t.address));
    } else {
      m.Finish(key, {t, TLinkStatus::NotChecked, 0, "", "", ""});
    }
  }
  // Each round starts what the limits allow, moves the transfers on, collects the finished ones
  // and refills the freed places before it waits. The wait is skipped when no transfer is active,
  // since nothing could then end it early.
  while (!stop_ && (!m.active.empty() || !m.readyHosts.empty())) {
    m.StartSome();
    int running = 0;
    curl_multi_perform(m.multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m.multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // Completed removes the handle, after which msg is no longer valid; both values are read
      // before the call.
      m.Completed(msg->easy_handle, msg->data.result);
      if (stop_) break;
    }
    if (stop_) break;
    m.StartSome();
    if (!m.active.empty()) curl_multi_poll(m.multi, nullptr, 0, 1000, nullptr);
  }
  m.DropTransfers();
  m.readyHosts.clear();
  m.hosts.clear();
  std::vector<TLinkResult> out;
  // After a Stop some slots are empty. They are left out, so the results keep the order of the
  // targets but may be fewer.
  for (auto& r : m.results)
    if (r) out.push_back(std::move(*r));
  m.results.clear();
  return out;
}

std::vector<TLinkTarget> LinkTargets(TFMain& main, TLinkScope scope, int32_t category) {
  TVellQuery q;
  q.SetDatabaseName(main.EDb.DatabaseName());
  switch (scope) {
    case TLinkScope::Category:
      main.OpenQuery(q, {"Select * From Link, Res Where Link.IdRes=Res.IdRes and IdCat=" +
                         std::to_string(category)});
      break;
    case TLinkScope::Subtree:
      main.OpenQuery(q, {"Select * From Link, Res Where Link.IdRes=Res.IdRes and IdCat IN (" +
                         JoinedIds(main.DBTView.Subtree(category)) + ")"});
      break;
    case TLinkScope::Marked:
      main.OpenQuery(q, {"Select * From Res Where Mark=1"});
      break;
    case TLinkScope::All:
      main.OpenQuery(q, {"Select * From Res"});
      break;
  }
  std::vector<TLinkTarget> targets;
  TField& id = q.FieldByName("IdRes");
  TField& title = q.FieldByName("NmRes");
  TField& path = q.FieldByName("PathRes");
  TField& type = q.FieldByName("TypeRes");
  for (q.First(); !q.Eof(); q.Next()) {
    if (path.AsString().empty()) continue;
    targets.push_back({id.AsInteger(), title.AsString(), path.AsString(), type.AsInteger()});
  }
  q.Close();
  // A resource filed in several categories comes back from the join once for each. Sorting by id
  // puts these rows side by side, which std::unique needs to drop the repeats, so each resource is
  // checked once.
  std::sort(targets.begin(), targets.end(),
            [](const TLinkTarget& a, const TLinkTarget& b) { return a.id < b.id; });
  targets.erase(
      std::unique(targets.begin(), targets.end(),
                  [](const TLinkTarget& a, const TLinkTarget& b) { return a.id == b.id; }),
      targets.end());
  return targets;
}

int32_t MarkFailedLinks(TFMain& main, const std::vector<TLinkResult>& results) {
  std::vector<int32_t> ids;
  for (const TLinkResult& r : results)
    if (r.Failed()) ids.push_back(r.target.id);
  // Without this the statement below would end in an empty "IN ()".
  if (ids.empty()) return 0;
  TVellQuery q;
  q.SetDatabaseName(main.EDb.DatabaseName());
  // Rows already marked are excluded so that RowsAffected counts the new marks: of 5 failed links
  // with 2 marked before, 3 are reported. The Null test is needed because in SQL a comparison with
  // Null is not true, and such rows would be missed.
  main.Exec(q, {"Update Res Set Mark=1 Where (Mark<>1 or Mark Is Null) and IdRes IN (" +
                JoinedIds(ids) + ")"});
  const int32_t marked = q.RowsAffected();
  q.Close();
  main.RefreshResList();
  return marked;
}

int32_t ApplyMoves(TFMain& main, const std::vector<TLinkResult>& results,
                   std::vector<std::string>* notes) {
  int32_t changed = 0;
  main.WriteOutAsOneStep([&] {
    TVellQuery q;
    q.SetDatabaseName(main.EDb.DatabaseName());
    for (const TLinkResult& r : results) {
      if (r.status != TLinkStatus::Moved || r.newAddress.empty()) continue;
      // An address too long for the field is not written at all; the resource keeps its old one,
      // and the caller gets a note beginning with the id, such as "17: ", if it passed a list.
      if (const std::string tooLong = TooLongMessage(kAddress, r.newAddress); !tooLong.empty()) {
        if (notes != nullptr) notes->push_back(std::to_string(r.target.id) + ": " + tooLong);
        continue;
      }
      main.Exec(q, {"Update Res Set PathRes=\"" + SqlText(r.newAddress) +
                    "\" Where IdRes=" + std::to_string(r.target.id)});
      changed += q.RowsAffected();
    }
    q.Close();
  });
  main.RefreshResList();
  return changed;
}

}  // namespace kestro
