// A model-based test: random user actions from a seed (categories and
// resources added, edited and deleted, marks, the four drag modes, node
// drags, view modes), and after each the invariants of the data model,
// checked by plain SQL against the file:
//   - NumCat of a resource equals the number of its Link rows;
//   - every resource has a filing, every filing a resource and a category;
//   - every parent exists and following parents ends at a root.
// KESTRO_MODEL_ACTIONS sets the number of actions (10 000 by default).
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "engine/tables/record_pages.h"

#include "tests/organizer/organizer_fixture.h"

namespace kestro::test {
namespace {

// Drives the organizer through its form methods with random choices and reads the tables back by
// SQL after each step. RunActions starts the program and loops: RandomAction performs one step and
// names it, then Violation describes the first broken rule it finds. One generator feeds all the
// choices, including those made inside the queued dialog answers. The two tests run the same loop
// with different seek settings and numbers of actions.
class ModelTest : public OrganizerTest {
 protected:
  // The fixed seed makes a failure come back at the same action number on the next run of the same
  // build. Adding, removing or reordering a draw changes all the actions after it.
  std::mt19937 rng_{20261212};
  // Gives 0 to n - 1, so n must be at least 1; callers check for empty lists first.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Coin() { return Pick(2) == 0; }
  void RunActions(int actions);

  std::vector<int32_t> Ids(const std::string& sql) {
    std::vector<int32_t> ids;
    for (const std::string& s : Sql(sql)) ids.push_back(std::stoi(s));
    return ids;
  }
  void SelectRandomCategory() {
    const std::vector<int32_t> cats = Ids("Select IdCat From Cat");
    if (!cats.empty()) M().DBTView.Select(cats[size_t(Pick(int(cats.size())))]);
  }
  void SelectRandomRow() {
    TVellQuery& q = M().QryRes;
    if (!q.Active() || q.IsEmpty()) return;
    q.First();
    // Starting from the first row, an offset of 0 to count - 1 stays inside the list: 5 rows give
    // 0 to 4.
    q.MoveBy(Pick(std::max(1, q.RecordCount())));
    if (!M().QryCat.IsEmpty() && Coin()) M().QryCat.MoveBy(Pick(3));
  }
  std::string Name() {
    static const char* const parts[] = {"news",      "a \"quoted\" one",
                                        "tools",     "x",
                                        "Ünïcode ✓", "long name that goes past thirty characters"};
    return parts[Pick(6)];
  }

  void RandomAction(std::string& what) {
    TFMain& m = M();
    // Repeated case labels are weights: adding a resource has 5 of the 22 values and removing one
    // has 1, so the tables tend to fill up.
    switch (Pick(22)) {
      case 0:
      case 1:
        what = "add category";
        SelectRandomCategory();
        // The answer is queued before the action that opens the dialog. It returns false about one
        // time in eight, so the refused dialog is exercised too.
        dialogs_.category.push_back([this](TEdCatForm& f) {
          f.name = Name();
          f.comment = Coin() ? "" : Name();
          const int how = Pick(3);
          f.asRoot = how == 0;
          f.asChild = how == 1;
          return Pick(8) != 0;
        });
        m.ActAddCatExecute();
        break;
      case 2:
        what = "edit category";
        SelectRandomCategory();
        dialogs_.category.push_back([this](TEdCatForm& f) {
          f.name = Name();
          f.asRoot = Pick(4) == 0;
          return true;
        });
        m.ActEdCatExecute();
        break;
      case 3:
        what = "delete category";
        // A skipped deletion still counts as an action. Deleting needs at least 8 categories and
        // then a lost coin toss, which slows the shrinking of the tree.
        if (std::stoi(Sql("Select Count(*) From Cat").at(0)) < 8 || Coin()) break;
        SelectRandomCategory();
        m.ActDelCatExecute();
        break;
      case 4:
      case 5:
      case 17:
      case 18:
      case 19:
        what = "add resource";
        SelectRandomCategory();
        dialogs_.resource.push_back([this](TEdResForm& f) {
          f.name = Name();
          f.path = "https://" + Name();
          f.rating = Pick(6);
          f.type = Pick(4);
          return Pick(8) != 0;
        });
        m.ActAddResExecute();
        break;
      case 6:
        what = "edit resource";
        SelectRandomRow();
        dialogs_.resource.push_back([this](TEdResForm& f) {
          f.name = Name();
          f.rating = Pick(6);
          return true;
        });
        m.ActEdResExecute();
        break;
      case 7:
        what = "remove resource";
        SelectRandomRow();
        m.ActDelResExecute();
        break;
      case 8:
        what = "mark";
        SelectRandomRow();
        m.ActMarkResExecute();
        break;
      case 9:
        what = "mark category";
        Coin() ? m.ActMarkResOfCatExecute() : m.ActUnMarkResOfCatExecute();
        break;
      case 10:
        what = "mark all";
        Pick(3) == 0 ? m.ActMarkResAllExecute() : m.ActUnMarkResAllExecute();
        break;
      case 11:
        what = "delete marked";
        // Marked resources can be all of them after "mark all", so the deletion itself runs in
        // only about 1 of 220 actions.
        if (Pick(10) == 0) m.ActDelMarkedExecute();
        break;
      case 12:
      case 13:
      case 14: {
        what = "drop resource";
        m.PressDragMode(1 + Pick(4));
        prefs_.copy = Coin(), prefs_.move = Coin(), prefs_.copyMoveMarked = Coin();
        SelectRandomRow();
        if (m.QryRes.IsEmpty() || !m.DBGMouseDown(true)) break;
        m.DBGStartDrag();
        // The list is not empty here, and the invariants give each resource a filing in an
        // existing category, so there is at least one category to pick.
        const std::vector<int32_t> cats = Ids("Select IdCat From Cat");
        m.DBTViewDragDrop(cats[size_t(Pick(int(cats.size())))]);
        break;
      }
      case 15:
      case 20: {
        what = "drop node";
        const std::vector<int32_t> cats = Ids("Select IdCat From Cat");
        // Both nodes are drawn independently, so a node may land on itself or on its own
        // descendant. The result is ignored; a wrongly accepted drop shows up as a cycle in
        // Violation.
        m.DBTViewNodeDrop(cats[size_t(Pick(int(cats.size())))],
                          cats[size_t(Pick(int(cats.size())))], Pick(4) == 0);
        break;
      }
      case 16:
      case 21:
        what = "view mode";
        m.PressViewMode(1 + Pick(4));
        if (m.ShowMode == 4) m.ComboBoxSubStrChange(Name().substr(0, 2));
        break;
    }
  }

  // The invariants; "" when they hold.
  std::string Violation() {
    std::map<int32_t, int> filings;
    std::set<int32_t> cats, res;
    std::map<int32_t, int32_t> parent;
    for (const std::string& row : Sql("Select IdCat, IdPrCat From Cat")) {
      const size_t bar = row.find('|');
      const int32_t id = std::stoi(row.substr(0, bar));
      cats.insert(id);
      parent[id] = std::stoi(row.substr(bar + 1));
    }
    for (const std::string& row : Sql("Select IdCat, IdRes From Link")) {
      const size_t bar = row.find('|');
      const int32_t c = std::stoi(row.substr(0, bar)), r = std::stoi(row.substr(bar + 1));
      // Needs the category set from the loop above, so Cat is read before Link.
      if (cats.count(c) == 0) return "filing in a missing category: " + row;
      ++filings[r];
    }
    for (const std::string& row : Sql("Select IdRes, NumCat From Res")) {
      const size_t bar = row.find('|');
      const int32_t r = std::stoi(row.substr(0, bar));
      res.insert(r);
      // Kept as text, so an empty value is reported as a mismatch instead of making stoi throw.
      const std::string numCat = row.substr(bar + 1);
      if (filings[r] == 0) return "resource without a filing: " + row;
      if (numCat != std::to_string(filings[r]))
        return "NumCat " + numCat + " of resource " + std::to_string(r) + " with " +
               std::to_string(filings[r]) + " filings";
    }
    for (const auto& [r, n] : filings)
      if (res.count(r) == 0) return "filing of a missing resource " + std::to_string(r);
    for (const auto& [id, p] : parent) {
      int32_t at = id;
      for (size_t steps = 0; at != 0; ++steps) {
        // A path without repeats visits at most parent.size() categories before reaching 0. With 5
        // and 6 as each other's parents the size is 2, and the fourth visit, at steps = 3, reports
        // the cycle.
        if (steps > parent.size()) return "a cycle through category " + std::to_string(id);
        const auto it = parent.find(at);
        if (it == parent.end()) return "missing parent " + std::to_string(at);
        at = it->second;
      }
    }
    return {};
  }
};

TEST_F(ModelTest, RandomActionsKeepTheInvariants) {
  const char* env = std::getenv("KESTRO_MODEL_ACTIONS");
  RunActions(env != nullptr ? std::atoi(env) : 10000);
}

// The same with every table taken for a large one: each record a seek
// reads first comes from a scratch page, not the record cache.
TEST_F(ModelTest, RandomActionsKeepTheInvariantsWhenSeeksReadPastTheCache) {
  const char* env = std::getenv("KESTRO_MODEL_ACTIONS");
  // The threshold is static and would outlive this test, so the destructor sets it to 64 MiB
  // however the test body ends.
  struct Restore {
    ~Restore() { TRecordPages::SetSeekAdmissionBytes(size_t(64) << 20); }
  } restore;
  TRecordPages::SetSeekAdmissionBytes(0);
  RunActions((env != nullptr ? std::atoi(env) : 10000) / 2);
}

// Returns void because the ASSERT macros leave the function with a plain return; the first broken
// action therefore ends the run.
void ModelTest::RunActions(int actions) {
  Start();
  std::map<std::string, int> done;
  for (int i = 0; i < actions; ++i) {
    std::string what;
    RandomAction(what);
    ++done[what];
    // The streamed part is evaluated only on failure, so front() is never called on an empty list.
    ASSERT_TRUE(messages_.shown.empty())
        << "action " << i << " (" << what << "): " << messages_.shown.front();
    const std::string broken = Violation();
    ASSERT_EQ(broken, "") << "after action " << i << " (" << what << ")";
    ASSERT_EQ(cursor_.depth, 0) << what;
  }
  for (const auto& [what, n] : done) EXPECT_GT(n, 0) << what;
  // The strings returned by Sql live until the whole call ends, which keeps the c_str pointers
  // valid while printf reads them.
  std::printf("categories %s, resources %s, filings %s\n",
              Sql("Select Count(*) From Cat").at(0).c_str(),
              Sql("Select Count(*) From Res").at(0).c_str(),
              Sql("Select Count(*) From Link").at(0).c_str());
}

}  // namespace
}  // namespace kestro::test
