/*
 * Builds an organizer database by creating its tables and then running plain Insert statements
 * through one shared query. Categories go in first, then each resource followed at once by its
 * Link rows, and one resource gets a visit date at the end. Tools has category 1 as its parent, a
 * row that is not inserted here.
 */
#include "tests/gui/sample_data.h"

#include <vector>

#include "engine/dataset/database.h"
#include "engine/query/vell_query.h"

#include "organizer/main_logic.h"
#include "organizer/schema.h"

namespace kestro::test {

void MakeSampleDatabase(const std::string& file) {
  TVellDatabase db("Sample");
  db.SetDatabaseName("Sample");
  TVellQuery q;
  q.SetDatabaseName("Sample");
  q.SetParamCheck(false);
  CreateDbTables(db, file, q);
  auto run = [&](const std::string& sql) {
    q.SetSQLText(sql);
    q.ExecSQL();
  };
  // A parent of 0 makes a root; Power tools (3) lies under Tools (2), which lies under 1.
  struct Cat {
    int id, parent;
    const char* name;
    const char* comment;
  };
  const std::vector<Cat> cats = {
      {2, 1, "Tools", "Hand and power tools"},
      {3, 2, "Power tools", ""},
      {4, 0, "Reading", "Things to read"},
      {5, 4, "Books", ""},
      {6, 4, "Articles", ""},
      {7, 0, "Travel", ""},
      {8, 7, "Maps", ""},
      {9, 0, "Music", "Scores and recordings"},
  };
  for (const Cat& c : cats)
    run("Insert Into Cat (IdCat,IdPrCat,NmCat,CommCat) Values (" + std::to_string(c.id) + "," +
        std::to_string(c.parent) + ",\"" + SqlText(c.name) + "\",\"" + SqlText(c.comment) + "\")");
  struct Res {
    int id;
    const char* title;
    const char* path;
    int type, rating, mark;
    // NumCat is written as the size of this list and each entry becomes one Link row, so the two
    // agree: {2, 3} for resource 4 gives NumCat 2 and two rows.
    std::vector<int> cats;
    const char* comment;
  };
  const std::vector<Res> res = {
      {2,
       "Cordless drills compared",
       "https://tools.example/drills",
       1,
       4,
       0,
       {3},
       "Battery life matters most."},
      {3, "Workshop plans", "/home/anna/Documents/workshop.pdf", 3, 3, 1, {2}, ""},
      {4, "Tool catalogue", "/home/anna/Catalogues", 2, 2, 0, {2, 3}, ""},
      {5,
       "The Kestrel's Flight",
       "https://books.example/kestrel",
       1,
       5,
       1,
       {5},
       "A novel, chapter 3 next."},
      {6, "Reading list", "/home/anna/reading-list.txt", 3, 1, 0, {4}, ""},
      {7, "Long reads weekly", "https://articles.example/weekly", 1, 2, 0, {6, 4}, ""},
      {8, "Alpine huts", "https://maps.example/alps", 1, 4, 1, {8}, "Book before June."},
      {9, "Train timetables", "https://rail.example", 1, 3, 0, {7}, ""},
      {10, "Travel agent", "agent@travel.example", 4, 2, 0, {7}, ""},
      {11, "Music shop account", "anna.k (shop login)", 5, 1, 0, {9}, ""},
      {12, "Bach, Cello suites", "https://scores.example/bach", 1, 5, 0, {9}, "Edition by Kurtág."},
      {13, "Ütility knives: a guide", "https://tools.example/knives", 1, 0, 0, {2}, ""},
  };
  for (const Res& r : res) {
    run("Insert Into Res (IdRes,NmRes,PathRes,TypeRes,Rating,Mark,NumCat,AddDt,CommRes) Values (" +
        std::to_string(r.id) + ",\"" + SqlText(r.title) + "\",\"" + SqlText(r.path) + "\"," +
        std::to_string(r.type) + "," + std::to_string(r.rating) + "," + std::to_string(r.mark) +
        "," + std::to_string(r.cats.size()) + ",\"11.12.2026\",\"" + SqlText(r.comment) + "\")");
    for (int c : r.cats)
      run("Insert Into Link (IdCat,IdRes) Values (" + std::to_string(c) + "," +
          std::to_string(r.id) + ")");
  }
  // Resource 5 alone gets a visit date; the Insert above leaves that column out.
  run("Update Res Set VizitDt=\"12.12.2026\" Where IdRes=5");
  // Disconnecting here leaves the caller free to open the file itself.
  db.SetConnected(false);
}

}  // namespace kestro::test
