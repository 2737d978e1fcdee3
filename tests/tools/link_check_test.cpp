// Link checks against a real HTTP server on a loopback port, and against
// folders and files on the disk.
#include "tools/link_check.h"

#include <chrono>
#include <thread>

#include "tests/support/http_server.h"
#include "tests/tools/tools_fixture.h"

namespace kestro::test {
namespace {

using Reply = THttpTestServer::TReply;

// Checks web addresses against a loopback server and paths against the disk, then writes the
// results into the organizer. Page answers by path and method alone and keeps no state, so the
// order of requests does not change a reply; Redirect builds its redirecting ones. Targets go into
// TLinkChecker::Run, which returns one result per target in the same order unless it is stopped.
// The last test takes its targets from the database with LinkTargets and hands the results to
// MarkFailedLinks and ApplyMoves.
Reply Redirect(int status, const std::string& to) {
  return {status, {{"Location", to}}, "", false};
}

// The server's pages: each path answers as its name says.
Reply Page(const std::string& method, const std::string& target) {
  // The query is cut off, so "/hang?0" and "/hang?39" get the same reply while remaining different
  // addresses. Without a "?" find returns npos and the whole target is kept.
  const std::string path = target.substr(0, target.find('?'));
  if (path == "/ok" || path == "/") return {200, {}, "<html>fine</html>", false};
  if (path == "/permanent") return Redirect(301, "/ok");
  if (path == "/permanent308") return Redirect(308, "/ok");
  if (path == "/temporary") return Redirect(302, "/ok");
  // Two permanent hops, then a temporary one: the address to keep is the
  // last permanent target.
  if (path == "/chain") return Redirect(301, "/chain2");
  if (path == "/chain2") return Redirect(301, "/chain3");
  if (path == "/chain3") return Redirect(302, "/ok");
  // A temporary hop first: the address stays as it is.
  if (path == "/temporary-then-permanent") return Redirect(302, "/permanent");
  // A permanent move to a dead page has to count as Gone with no new address, so that a working
  // entry is not replaced by a missing page.
  if (path == "/moved-away") return Redirect(301, "/missing");
  if (path == "/missing") return {404, {}, "not here", false};
  if (path == "/removed") return {410, {}, "", false};
  if (path == "/broken") return {500, {}, "", false};
  if (path == "/forbidden") return {403, {}, "", false};
  // HEAD is refused but GET works; the link can only come out as Fine if the checker asks again
  // with GET.
  if (path == "/no-head") return {method == "HEAD" ? 405 : 200, {}, "body", false};
  // Here HEAD claims the page is missing, so even a 404 to HEAD must not be taken as the final
  // answer.
  if (path == "/head-lies") return {method == "HEAD" ? 404 : 200, {}, "body", false};
  // The only reply with the last field set: the tests rely on it to keep a request waiting until
  // the timeout or a stop.
  if (path == "/hang") return {0, {}, "", true};
  if (path == "/loop") return Redirect(302, "/loop2");
  if (path == "/loop2") return Redirect(302, "/loop");
  // With no Location there is nowhere to go, so the result is Failed and keeps the code 302.
  if (path == "/no-location") return {302, {}, "", false};
  return {404, {}, "", false};
}

class LinkCheckTest : public OrganizerTest {
 protected:
  // The test framework builds a new fixture for each test, so Requests() counts the requests of
  // one test only.
  THttpTestServer server_{&Page};
};

TEST_F(LinkCheckTest, EachAnswerGivesItsResult) {
  const std::string folder = dir_.Path("folder");
  const std::string file = dir_.Path("folder/file.txt");
  // Writing the file also creates its folder, which the folder cases below need.
  WriteText(file, "text");
  struct Case {
    std::string address;
    int32_t type;
    TLinkStatus status;
    int32_t code;
    std::string newAddress;
  };
  const std::string ok = server_.Url("/ok");
  // Each row gives address, type, expected status, expected code and expected new address. The
  // code is 0 where no HTTP answer was received, as for disk paths, timeouts and refused
  // connections. Some checks further down use fixed positions in this table, so new rows belong at
  // the end.
  const std::vector<Case> cases = {
      {server_.Url("/ok"), trWebLink, TLinkStatus::Fine, 200, ""},
      {server_.Url("/permanent"), trWebLink, TLinkStatus::Moved, 200, ok},
      {server_.Url("/permanent308"), trWebLink, TLinkStatus::Moved, 200, ok},
      {server_.Url("/temporary"), trWebLink, TLinkStatus::Fine, 200, ""},
      {server_.Url("/chain"), trWebLink, TLinkStatus::Moved, 200, server_.Url("/chain3")},
      {server_.Url("/temporary-then-permanent"), trWebLink, TLinkStatus::Fine, 200, ""},
      {server_.Url("/moved-away"), trWebLink, TLinkStatus::Gone, 404, ""},
      {server_.Url("/missing"), trWebLink, TLinkStatus::Gone, 404, ""},
      {server_.Url("/removed"), trWebLink, TLinkStatus::Gone, 410, ""},
      {server_.Url("/broken"), trWebLink, TLinkStatus::Failed, 500, ""},
      {server_.Url("/forbidden"), trWebLink, TLinkStatus::Failed, 403, ""},
      {server_.Url("/no-head"), trWebLink, TLinkStatus::Fine, 200, ""},
      {server_.Url("/head-lies"), trWebLink, TLinkStatus::Fine, 200, ""},
      {server_.Url("/hang"), trWebLink, TLinkStatus::Timeout, 0, ""},
      {server_.Url("/loop"), trWebLink, TLinkStatus::Failed, 302, ""},
      {server_.Url("/no-location"), trWebLink, TLinkStatus::Failed, 302, ""},
      // No scheme on a web link: http is meant.
      {"127.0.0.1:" + std::to_string(server_.Port()) + "/ok", trWebLink, TLinkStatus::Fine, 200,
       ""},
      // A label of 64 bytes is no DNS name: the resolver refuses it on this
      // machine, without a query leaving it.
      {"http://" + std::string(64, 'a') + ".invalid/", trWebLink, TLinkStatus::NameNotFound, 0, ""},
      // TLS spoken to a server without it.
      {"https://127.0.0.1:" + std::to_string(server_.Port()) + "/ok", trWebLink,
       TLinkStatus::TlsError, 0, ""},
      // A port nobody listens on: refused at once.
      {"http://127.0.0.1:1/", trWebLink, TLinkStatus::Failed, 0, ""},
      {folder, trFolder, TLinkStatus::Fine, 0, ""},
      {file, trFile, TLinkStatus::Fine, 0, ""},
      {file, trFolder, TLinkStatus::Failed, 0, ""},
      {dir_.Path("gone.txt"), trFile, TLinkStatus::Gone, 0, ""},
      {dir_.Path("gone-folder"), trFolder, TLinkStatus::Gone, 0, ""},
      {"file://" + file, trWebLink, TLinkStatus::Fine, 0, ""},
      {"file:///no/such/file", trWebLink, TLinkStatus::Gone, 0, ""},
      {"mailto:someone@example.com", trEMail, TLinkStatus::NotChecked, 0, ""},
      {"someone@example.com", trEMail, TLinkStatus::NotChecked, 0, ""},
      {"ftp://ftp.example.com/file", trWebLink, TLinkStatus::NotChecked, 0, ""},
  };
  std::vector<TLinkTarget> targets;
  for (size_t i = 0; i < cases.size(); ++i)
    targets.push_back({int32_t(i + 1), "T" + std::to_string(i), cases[i].address, cases[i].type});
  TLinkCheckOptions options;
  // The /hang case has to wait this long in full, so a larger value slows the test, while a much
  // smaller one could time out the good pages.
  options.timeout = std::chrono::milliseconds(1500);
  TLinkChecker checker(options);
  size_t reported = 0;
  // The callback keeps the latest count of finished targets, which must end at the number of
  // cases.
  const std::vector<TLinkResult> results =
      checker.Run(targets, [&](const TLinkResult&, size_t done) { reported = done; });
  // Stops the test here if a result is missing, because the loop indexes both vectors together.
  ASSERT_EQ(results.size(), cases.size());
  EXPECT_EQ(reported, cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].address);
    // Identifiers were given out as position plus one, so this proves that results come back in
    // the order of the targets.
    EXPECT_EQ(results[i].target.id, int32_t(i + 1));
    // Comparing names instead of enum values makes a mismatch readable in the test output.
    EXPECT_EQ(LinkStatusName(results[i].status), LinkStatusName(cases[i].status))
        << results[i].detail;
    EXPECT_EQ(results[i].code, cases[i].code);
    EXPECT_EQ(results[i].newAddress, cases[i].newAddress);
    // Gone, Failed, Timeout, NameNotFound and TlsError count as failures; a moved or unchecked
    // link does not.
    EXPECT_EQ(results[i].Failed(), cases[i].status != TLinkStatus::Fine &&
                                       cases[i].status != TLinkStatus::Moved &&
                                       cases[i].status != TLinkStatus::NotChecked);
  }
  // Position 4 is /chain: its new address stops at /chain3, the last permanent target, while the
  // final address includes the temporary hop to /ok.
  EXPECT_EQ(results[4].finalAddress, ok);  // where the chain ended
  // Position 14 is /loop, which shares status Failed and code 302 with /no-location; the detail
  // tells them apart.
  EXPECT_EQ(results[14].detail, "A redirect loop");
}

TEST_F(LinkCheckTest, StopAnswersAtOnceWhileServersHang) {
  std::vector<TLinkTarget> targets;
  for (int i = 0; i < 40; ++i)
    targets.push_back({i + 1, "", server_.Url("/hang?" + std::to_string(i)), trWebLink});
  TLinkCheckOptions options;
  // Far longer than the five seconds allowed below, so only Stop can end the run in time.
  options.timeout = std::chrono::seconds(60);
  TLinkChecker checker(options);
  // Run blocks its caller until it is done, so the stop has to come from a second thread.
  std::thread stopper([&] {
    // Gives the first requests time to reach the server, so that Stop meets connections that are
    // already waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    checker.Stop();
  });
  const auto start = std::chrono::steady_clock::now();
  const std::vector<TLinkResult> results = checker.Run(targets);
  const auto took = std::chrono::steady_clock::now() - start;
  // A std::thread destroyed while still joinable ends the program, so the join comes before the
  // checks.
  stopper.join();
  // No server reply ever completes, and targets cut short by the stop give no result.
  EXPECT_TRUE(results.empty());
  EXPECT_LT(took, std::chrono::seconds(5));
  // At most four requests at a time went to the one host.
  EXPECT_LE(server_.Requests(), 4);
}

TEST_F(LinkCheckTest, ConnectionsCanBeSentToAnotherServer) {
  TLinkCheckOptions options;
  // Requests for pages.example on port 80 go to the loopback server instead, so the name need not
  // resolve. The second address has no scheme and reaches the same port because http is assumed.
  options.connectTo = {"pages.example:80:127.0.0.1:" + std::to_string(server_.Port())};
  const std::vector<TLinkResult> results =
      TLinkChecker(options).Run({{1, "", "http://pages.example/permanent", trWebLink},
                                 {2, "", "pages.example/ok", trWebLink}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].status, TLinkStatus::Moved);
  // The relative Location is resolved against the requested address, so the loopback host and port
  // do not leak into the address to keep.
  EXPECT_EQ(results[0].newAddress, "http://pages.example/ok");
  EXPECT_EQ(results[1].status, TLinkStatus::Fine);
}

TEST_F(LinkCheckTest, FailuresAreMarkedAndMovesApplied) {
  TFMain& m = Start();
  // A fresh start already holds some targets, so the total is compared with this count later.
  const size_t before = LinkTargets(m, TLinkScope::All, 0).size();
  const int32_t cat = AddCategory("Links", true);
  const int32_t fine = AddResource("Fine", server_.Url("/ok"));
  const int32_t moved = AddResource("Moved", server_.Url("/permanent"));
  const int32_t gone = AddResource("Gone", server_.Url("/missing"));
  const int32_t mail = AddResource("Mail", "mailto:someone@example.com", 1, trEMail);
  // Created after the first four resources, so that Broken is the only one filed here.
  const int32_t sub = AddCategory("Sub");
  const int32_t broken = AddResource("Broken", server_.Url("/broken"));
  // Filed in both the category and its sub-category: checked once.
  Run("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(cat) + "," +
      std::to_string(broken) + ")");
  m.DBTView.Select(cat);
  const std::vector<TLinkTarget> inCategory = LinkTargets(m, TLinkScope::Category, cat);
  // The subtree reaches Broken through both categories, yet the count stays at five: four
  // resources of its own plus Broken once.
  const std::vector<TLinkTarget> inSubtree = LinkTargets(m, TLinkScope::Subtree, cat);
  ASSERT_EQ(inCategory.size(), 5u);
  ASSERT_EQ(inSubtree.size(), 5u);
  EXPECT_EQ(LinkTargets(m, TLinkScope::Category, sub).size(), 1u);
  EXPECT_EQ(LinkTargets(m, TLinkScope::All, 0).size(), before + 5);
  const std::vector<TLinkResult> results = TLinkChecker().Run(inSubtree);
  // The two are Gone with 404 and Broken with 500; the moved link and the mail address stay
  // unmarked.
  EXPECT_EQ(MarkFailedLinks(m, results), 2);
  EXPECT_EQ(Sql("Select IdRes From Res Where Mark=1 Order By IdRes"),
            (Strings{std::to_string(gone), std::to_string(broken)}));
  EXPECT_EQ(LinkTargets(m, TLinkScope::Marked, 0).size(), 2u);
  // Marking again leaves the marked ones alone.
  EXPECT_EQ(MarkFailedLinks(m, results), 0);
  std::vector<std::string> notes;
  // Only the result for /permanent carries a new address.
  EXPECT_EQ(ApplyMoves(m, results, &notes), 1);
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(Sql("Select PathRes From Res Where IdRes=" + std::to_string(moved)),
            Strings{server_.Url("/ok")});
  EXPECT_EQ(Sql("Select PathRes From Res Where IdRes=" + std::to_string(fine)),
            Strings{server_.Url("/ok")});
  (void)mail;
  // A new address too long for PathRes is left out and told.
  TLinkResult tooLong = results[1];
  // 19 bytes of prefix and 200 letters make the 219 bytes named in the note.
  tooLong.newAddress = "http://example.com/" + std::string(200, 'a');
  EXPECT_EQ(ApplyMoves(m, {tooLong}, &notes), 0);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], std::to_string(moved) +
                          ": The address is 219 bytes long; PathRes holds at most 200 bytes.");
  // The moves reached the file: a new start reads them.
  Start();
  EXPECT_EQ(Sql("Select PathRes From Res Where IdRes=" + std::to_string(moved)),
            Strings{server_.Url("/ok")});
}

}  // namespace
}  // namespace kestro::test
