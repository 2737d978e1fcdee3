/*
 * Fills a new database file with categories, resources and the links between them. CreateDbTables
 * runs first to make the tables; three table datasets then stay open under the database name Load
 * while rows are appended, categories before the resources that are filed in them. Words and
 * filings come from the caller's generator, so its seed and the two counts decide the rows.
 */
#include "bench/organizer_data.h"

#include <algorithm>
#include <vector>

#include "engine/dataset/database.h"
#include "engine/dataset/vell_table.h"
#include "engine/query/vell_query.h"

#include "organizer/schema.h"

namespace kestro {

void LoadOrganizerData(const std::string& file, int resources, int categories, std::mt19937& rng) {
  TVellDatabase db("Load");
  db.SetDatabaseName("Load");
  TVellQuery q;
  q.SetDatabaseName("Load");
  CreateDbTables(db, file, q);
  auto open = [](TVellTable& t, const char* name) {
    t.SetDatabaseName("Load");
    t.SetTableName(name);
    t.Open();
  };
  TVellTable cat, res, link;
  open(cat, "Cat");
  open(res, "Res");
  open(link, "Link");
  // Category 1 is "Common"; 2.. form three levels below a few roots.
  for (int id = 2; id <= categories; ++id) {
    // Ids 2 to 20 are roots, 21 to 200 go below 2..20 and the rest below 21..200, so a parent is
    // posted before its children: 45 gets 2 + 7 = 9, 500 gets 21 + 140 = 161.
    const int parent = id <= 20 ? 0 : id <= 200 ? 2 + (id % 19) : 21 + (id % 180);
    cat.Append();
    cat.FieldByName("IdCat").SetAsInteger(id);
    cat.FieldByName("IdPrCat").SetAsInteger(parent);
    cat.FieldByName("NmCat").SetAsString("Category " + std::to_string(id));
    cat.Post();
  }
  static const char* const words[] = {"alpha", "beta",  "gamma", "delta", "kestro", "quorvel",
                                      "news",  "tools", "music", "books", "travel", "code"};
  std::uniform_int_distribution<int> word(0, 11), catOf(1, categories), filings(1, 3);
  for (int id = 2; id <= resources; ++id) {
    const std::string title =
        std::string(words[word(rng)]) + " " + words[word(rng)] + " " + std::to_string(id);
    std::vector<int> cats;
    const int n = filings(rng);
    // Repeated draws are thrown away until n different categories are found, so `categories` must
    // be at least 3 or the loop may not end.
    while (int(cats.size()) < n) {
      const int c = catOf(rng);
      if (std::find(cats.begin(), cats.end(), c) == cats.end()) cats.push_back(c);
    }
    res.Append();
    res.FieldByName("IdRes").SetAsInteger(id);
    res.FieldByName("NmRes").SetAsString(title);
    res.FieldByName("PathRes").SetAsString("https://" + std::string(words[word(rng)]) +
                                           ".example/" + std::to_string(id));
    res.FieldByName("NumCat").SetAsInteger(n);
    res.FieldByName("Rating").SetAsInteger(id % 6);
    res.FieldByName("TypeRes").SetAsInteger(1);
    res.Post();
    for (int c : cats) {
      link.Append();
      link.FieldByName("IdCat").SetAsInteger(c);
      link.FieldByName("IdRes").SetAsInteger(id);
      link.Post();
    }
  }
}

}  // namespace kestro
