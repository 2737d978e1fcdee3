/*
 * Merges two snapshots with their common base by folding the rows of the three sides into
 * entities, each holding up to one row pointer per side. Matching builds the entities and the maps
 * from a side's identifiers to entity indexes; merging works on those indexes, and identifiers
 * return when the result is built. Categories are matched before resources because filings are
 * translated through the category map. Resources are merged before categories because a kept
 * resource keeps its categories alive, and identifiers are given out once it is settled what
 * stays. The entities point into the caller's snapshots, which must outlive the merge.
 */
#include "tools/sync_merge.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include "tools/address_key.h"

namespace kestro {
namespace {

// The values index the three-slot arrays below, so they must stay 0, 1, 2 and match the order in
// which the constructor fills side_.
enum TSide { kBase, kLocal, kRemote };
constexpr int kRoot = -1;  // the parent "entity" of a root category

using TCatSet = std::vector<int>;  // category entities, ascending, each once

// The search needs a sorted set; MergeResources calls this on the filed_ sets, which
// MatchResources has normalised.
bool Has(const TCatSet& set, int c) { return std::binary_search(set.begin(), set.end(), c); }

// unique drops neighbours alone, so the sort has to come first: {4, 1, 4} becomes {1, 4}. In this
// form two sets can be compared with ==.
void Normalise(TCatSet& set) {
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
}

// A null row means that side lacks the category. Name, comment and parent are filled in even when
// the entity is not kept, because a kept resource or subcategory can still bring it back. An id of
// 0 means none has been assigned yet.
struct TCatEntity {
  std::array<const TSyncCategory*, 3> row{};
  bool kept = false;
  std::string name, comment;
  int parent = kRoot;
  int32_t id = 0;
};

// cats holds indexes into cats_, not identifiers, so filings of different sides can be compared
// directly. merged and cats are filled only for a kept resource.
struct TResEntity {
  std::array<const TSyncResource*, 3> row{};
  bool kept = false;
  TSyncResource merged;
  TCatSet cats;
  int32_t id = 0;
};

// The value both sides agree on, the one side's change, or (changed on both
// sides differently) the local one with `conflict` set.
template <class T>
const T& Pick(const T* base, const T& local, const T& remote, bool& conflict) {
  // With base 3, local 3 and remote 5 the result is 5; with base 3, local 4 and remote 5 it is 4
  // and a conflict. Without a base any difference is a conflict. The flag is set but never
  // cleared, so several calls can share one. The result refers to one of the arguments, so it must
  // be copied before a temporary passed in goes away.
  if (local == remote) return local;
  if (base != nullptr && local == *base) return remote;
  if (base != nullptr && remote == *base) return local;
  conflict = true;
  return local;
}

std::string Describe(const TSyncResource& r) { return "\"" + r.name + "\" <" + r.path + ">"; }

using TEntityOf = std::array<std::unordered_map<int32_t, int>, 3>;  // a side's id -> entity

// New rows of the two sides that share a key become one entity each, in
// identifier order; the others stand alone.
template <class TKey, class TRow, class TEntity>
void PairUp(std::map<TKey, std::vector<const TRow*>>& locals,
            std::map<TKey, std::vector<const TRow*>>& remotes, std::vector<TEntity>& entities,
            TEntityOf& of) {
  auto add = [&](const TRow* l, const TRow* r) {
    // The index is taken before the push, so it is the new entity's position. Entering it in `of`
    // lets the next round of MatchCategories resolve children of this row.
    const int e = int(entities.size());
    entities.push_back({});
    entities.back().row[kLocal] = l;
    entities.back().row[kRemote] = r;
    if (l != nullptr) of[kLocal][l->id] = e;
    if (r != nullptr) of[kRemote][r->id] = e;
  };
  // Rows under one key pair up by position: two local rows and one remote row give one shared
  // entity and one that is local alone.
  for (auto& [key, l] : locals) {
    // For a key the remotes lack, this creates an empty list, so the local rows stand alone
    // without a special case.
    std::vector<const TRow*>& r = remotes[key];
    for (size_t i = 0; i < std::max(l.size(), r.size()); ++i)
      add(i < l.size() ? l[i] : nullptr, i < r.size() ? r[i] : nullptr);
    // Emptied so that the loop below adds only the remote rows whose key no local row had.
    r.clear();
  }
  for (auto& [key, r] : remotes)
    for (const TRow* row : r) add(nullptr, row);
}

// An object serves for one merge: the steps append to the member lists, and Run moves the result
// out at the end.
class TMerger {
 public:
  // A missing base is replaced by the empty snapshot, so the steps can walk three sides without a
  // null check and every base row pointer stays null. As side_ may then point at a member, a
  // copied merger would still refer to the original object.
  TMerger(const TSyncSnapshot* base, const TSyncSnapshot& local, const TSyncSnapshot& remote)
      : side_{base != nullptr ? base : &empty_, &local, &remote} {}

  TSyncMergeResult Run() {
    MatchCategories();
    MatchResources();
    MergeResources();
    KeepCategories();
    AssignIdentifiers();
    Build();
    return std::move(result_);
  }

 private:
  const TSyncSnapshot& Side(int s) const { return *side_[size_t(s)]; }

  // The parent entity of a side's category (a parent the side lacks: root).
  int ParentOf(int s, const TSyncCategory& c) const {
    // The answer depends on how far catOf_ is filled: while MatchCategories runs, a parent not
    // matched yet also comes out as the root. After matching it is final.
    if (c.parent == 0) return kRoot;
    const auto it = catOf_[s].find(c.parent);
    return it == catOf_[s].end() ? kRoot : it->second;
  }

  // ---- matching ----

  void MatchCategories() {
    // Base categories take the first entity indexes, so a side's row with a known identifier joins
    // its entity by a plain lookup.
    for (const auto& [id, c] : Side(kBase).categories) {
      catOf_[kBase][id] = int(cats_.size());
      cats_.push_back({});
      cats_.back().row[kBase] = &c;
    }
    std::array<std::vector<const TSyncCategory*>, 3> pending;
    for (int s : {kLocal, kRemote})
      for (const auto& [id, c] : Side(s).categories) {
        // A category has nothing to tell a reused identifier by: the same
        // identifier is the same category (renamed, moved, or both).
        const auto b = catOf_[kBase].find(id);
        if (b != catOf_[kBase].end()) {
          cats_[size_t(b->second)].row[size_t(s)] = &c;
          catOf_[s][id] = b->second;
        } else {
          pending[size_t(s)].push_back(&c);
        }
      }
    // New categories meet by parent and name, parents first.
    bool last = false;
    // Each round settles one level of the trees. If local adds "Work" (12, under the root) and
    // "Mail" (13, under 12), "Work" is paired in the first round while "Mail" waits. In the
    // second, "Mail" is keyed by the entity of "Work", which the remote may share under another
    // identifier.
    while (!pending[kLocal].empty() || !pending[kRemote].empty()) {
      using TKey = std::pair<int, std::string>;
      std::array<std::map<TKey, std::vector<const TSyncCategory*>>, 3> ready;
      bool any = false;
      for (int s : {kLocal, kRemote}) {
        std::vector<const TSyncCategory*> waiting;
        for (const TSyncCategory* c : pending[size_t(s)]) {
          // A category can be keyed when it is a root, when its parent already has an entity, or
          // when its side has no such parent and ParentOf will give the root.
          const bool resolved = c->parent == 0 || catOf_[s].count(c->parent) != 0 ||
                                Side(s).categories.count(c->parent) == 0;
          if (resolved || last) {
            ready[size_t(s)][{ParentOf(s, *c), c->name}].push_back(c);
            any = true;
          } else {
            waiting.push_back(c);
          }
        }
        pending[size_t(s)] = std::move(waiting);
      }
      // A side's categories that wait on each other forever (a cycle in a
      // damaged file) are taken as roots in a last round.
      if (!any) {
        // This affects the matching key alone. Once all categories are mapped, ParentOf finds the
        // real parents again, so KeepCategories still meets the cycle and leaves it to BreakCycle.
        last = true;
        continue;
      }
      // This enters the round's categories in catOf_, which is what lets their waiting children go
      // in the next one.
      PairUp(ready[kLocal], ready[kRemote], cats_, catOf_);
    }
  }

  void MatchResources() {
    for (const auto& [id, r] : Side(kBase).resources) {
      resOf_[kBase][id] = int(res_.size());
      res_.push_back({});
      res_.back().row[kBase] = &r;
    }
    std::array<std::map<std::string, std::vector<const TSyncResource*>>, 3> fresh;
    for (int s : {kLocal, kRemote})
      for (const auto& [id, r] : Side(s).resources) {
        // Two rows without an add date count as the same row. When the dates differ, the row goes
        // to `fresh` and the base entity stays without this side, which MergeResources then treats
        // as a deletion there.
        const auto b = resOf_[kBase].find(id);
        // The same row unless its identifier was given to a resource added
        // later (its add date tells).
        if (b != resOf_[kBase].end() && res_[size_t(b->second)].row[kBase]->added == r.added) {
          res_[size_t(b->second)].row[size_t(s)] = &r;
          resOf_[s][id] = b->second;
        } else {
          fresh[size_t(s)][SyncIdentity(r)].push_back(&r);
        }
      }
    PairUp(fresh[kLocal], fresh[kRemote], res_, resOf_);

    // This has to follow the pairing above: only now is the number of entities final and each
    // side's resource map complete.
    for (int s : {kBase, kLocal, kRemote}) {
      filed_[s].resize(res_.size());
      for (const auto& [res, cat] : Side(s).filings) {
        // A filing whose resource or category does not exist on its side is dropped here and never
        // reaches the merge.
        const auto re = resOf_[s].find(res);
        const auto ce = catOf_[s].find(cat);
        if (re != resOf_[s].end() && ce != catOf_[s].end())
          filed_[s][size_t(re->second)].push_back(ce->second);
      }
      // Filings come by identifier, which says nothing about the order of entity indexes, so each
      // list is sorted before Has or == is used on it.
      for (TCatSet& cats : filed_[s]) Normalise(cats);
    }
  }

  // ---- merging ----

  const TCatSet& Filed(int s, int e) const { return filed_[s][size_t(e)]; }

  // The identifier and numCat are left out: the first may be reassigned by the merge and the
  // second follows from the filings, so neither is an edit. A newer visit date does count as one.
  static bool SameFields(const TSyncResource& a, const TSyncResource& b) {
    return a.name == b.name && a.path == b.path && a.comment == b.comment && a.rating == b.rating &&
           a.type == b.type && a.mark == b.mark && a.added == b.added && a.visited == b.visited;
  }

  void MergeResources() {
    for (size_t i = 0; i < res_.size(); ++i) {
      TResEntity& e = res_[i];
      const TSyncResource *b = e.row[kBase], *l = e.row[kLocal], *r = e.row[kRemote];
      const TCatSet &bc = Filed(kBase, int(i)), &lc = Filed(kLocal, int(i)),
                    &rc = Filed(kRemote, int(i));
      // A base category survives only if both sides still have it, and a category new on either
      // side is added. With base {1, 2}, local {1, 2, 3} and remote {2}, 1 goes, 2 stays and 3 is
      // added, giving {2, 3}. One added on both sides is pushed twice and reduced by Normalise.
      if (l != nullptr && r != nullptr) {
        e.kept = true;
        e.merged = MergeFields(b, *l, *r);
        for (int c : lc)
          if (Has(rc, c) || !Has(bc, c)) e.cats.push_back(c);
        for (int c : rc)
          if (!Has(bc, c)) e.cats.push_back(c);
        Normalise(e.cats);
        // Separate removals can cancel out: with base {1, 2}, local {1} and remote {2} nothing is
        // left, so the local {1} is restored.
        if (e.cats.empty()) {
          // Each side took it out of the categories the other left it in.
          e.cats = lc.empty() ? rc : lc;
          result_.conflicts.push_back(Describe(e.merged) +
                                      ": taken out of all its categories between both sides; "
                                      "kept where this machine files it");
        }
        continue;
      }
      // From here at most one side has the row. Without a base row it is simply new and is kept
      // without a conflict.
      const TSyncResource* only = l != nullptr ? l : r;
      if (only == nullptr) continue;  // removed on both sides
      // The filings count as content too: a resource that was only refiled on one side survives
      // its deletion on the other.
      const TCatSet& cats = l != nullptr ? lc : rc;
      // Removed on one side: it goes unless the other side changed it.
      if (b != nullptr && SameFields(*b, *only) && cats == bc) continue;
      e.kept = true;
      e.merged = *only;
      e.cats = cats;
      if (b != nullptr)
        result_.conflicts.push_back(
            Describe(*only) + (l != nullptr ? ": removed on the server but changed here; kept"
                                            : ": removed here but changed on the server; kept"));
    }
  }

  // Starts from the local row, so identifier and numCat are the local ones until Build overwrites
  // them. The visit date does not go through Pick: an empty date ranks below any other, so a visit
  // known to one side wins over none.
  TSyncResource MergeFields(const TSyncResource* b, const TSyncResource& l,
                            const TSyncResource& r) {
    TSyncResource m = l;
    std::vector<std::string> both;
    // Taking a pointer to member lets one lambda serve the text and the optional fields. The
    // conflicting names are gathered so that a resource gets one message, however many of its
    // fields clash.
    auto field = [&](auto member, const char* name) {
      bool conflict = false;
      m.*member = Pick(b != nullptr ? &(b->*member) : nullptr, l.*member, r.*member, conflict);
      if (conflict) both.push_back(name);
    };
    field(&TSyncResource::name, "title");
    field(&TSyncResource::path, "address");
    field(&TSyncResource::comment, "comment");
    field(&TSyncResource::rating, "rating");
    field(&TSyncResource::type, "type");
    field(&TSyncResource::mark, "mark");
    field(&TSyncResource::added, "date added");
    // The last opening is the later of the two, whichever machine saw it.
    m.visited = std::max(l.visited, r.visited);
    if (!both.empty()) {
      std::string fields;
      for (const std::string& f : both) fields += (fields.empty() ? "" : ", ") + f;
      result_.conflicts.push_back(Describe(l) + ": " + fields +
                                  " changed on both sides; this machine's kept");
    }
    return m;
  }

  // First decides each category by its own rows, then keeps whatever kept resources and
  // subcategories depend on, and opens cycles until none is left.
  void KeepCategories() {
    for (size_t i = 0; i < cats_.size(); ++i) {
      TCatEntity& e = cats_[i];
      const TSyncCategory *b = e.row[kBase], *l = e.row[kLocal], *r = e.row[kRemote];
      if (l != nullptr && r != nullptr) {
        bool conflict = false;
        // The flag is shared by name, comment and parent, so a category that clashes in several of
        // them is reported once.
        e.name = Pick(b != nullptr ? &b->name : nullptr, l->name, r->name, conflict);
        e.comment = Pick(b != nullptr ? &b->comment : nullptr, l->comment, r->comment, conflict);
        // Pick takes the base value by pointer, so the computed parent needs a variable of its
        // own.
        const int bp = b != nullptr ? ParentOf(kBase, *b) : kRoot;
        e.parent = Pick(b != nullptr ? &bp : nullptr, ParentOf(kLocal, *l), ParentOf(kRemote, *r),
                        conflict);
        // Only the index is noted. The message shows the full path, and parents may still change
        // in BreakCycle.
        if (conflict) conflictedCats_.push_back(int(i));
        e.kept = true;
        continue;
      }
      // With neither side's row left, s is kBase and the category is not kept.
      const int s = l != nullptr ? kLocal : r != nullptr ? kRemote : kBase;
      const TSyncCategory* only = e.row[size_t(s)];
      e.name = only->name;
      e.comment = only->comment;
      // Parents are compared as entities, so a parent with another identifier on the other side
      // does not look like a move.
      e.parent = ParentOf(s, *only);
      // Removed on one side: it goes unless the other side changed it.
      e.kept = s != kBase && (b == nullptr || b->name != only->name ||
                              b->comment != only->comment || ParentOf(kBase, *b) != e.parent);
      if (e.kept && b != nullptr) resurrected_.push_back(int(i));
    }
    // A category something still needs stays, with its ancestors.
    std::vector<int> needed;
    for (const TResEntity& r : res_)
      if (r.kept) needed.insert(needed.end(), r.cats.begin(), r.cats.end());
    for (size_t i = 0; i < cats_.size(); ++i)
      if (cats_[i].kept) needed.push_back(int(i));
    // If a kept resource is filed in "Work/Mail" and the other side removed both categories,
    // "Mail" is kept first and then pushes "Work". Parents already kept are not pushed, so the
    // inner loop ends.
    for (;;) {
      while (!needed.empty()) {
        const int c = needed.back();
        needed.pop_back();
        TCatEntity& e = cats_[size_t(c)];
        if (!e.kept) {
          e.kept = true;
          if (e.row[kBase] != nullptr) resurrected_.push_back(c);
        }
        if (e.parent != kRoot && !cats_[size_t(e.parent)].kept) needed.push_back(e.parent);
      }
      const int broken = BreakCycle();
      if (broken == kRoot) break;
      // The repaired category may now hang under a parent that was not kept, so it goes through
      // the loop again.
      needed.push_back(broken);
    }
  }

  // Moves on both sides can make two categories each other's ancestor: the
  // server's move of one of them is undone (or, failing that, it becomes a
  // root). Returns the category changed, kRoot when there was no cycle.
  int BreakCycle() {
    // One cycle is opened per call. The caller repeats with fresh states, because the new parent
    // changes the paths.
    std::vector<int> state(cats_.size(), 0);  // 0 new, 1 on the path, 2 done
    for (size_t start = 0; start < cats_.size(); ++start) {
      if (!cats_[start].kept || state[start] != 0) continue;
      std::vector<int> path;
      int c = int(start);
      // The climb ends at the root, at a category already done, or at one on its own path. Only
      // the last is a cycle.
      while (c != kRoot && state[size_t(c)] == 0) {
        state[size_t(c)] = 1;
        path.push_back(c);
        c = cats_[size_t(c)].parent;
      }
      if (c != kRoot && state[size_t(c)] == 1) {
        // Categories that merely lead into the cycle are cut off: on the path A, B, C with C's
        // parent B, the cycle is {B, C}.
        const auto from = std::find(path.begin(), path.end(), c);
        const std::vector<int> cycle(from, path.end());
        int fixed = cycle.front();
        // Looks for a member whose parent came from the remote. If local moves A under B and
        // remote moves B under A, the merge takes both; B's local place differs from its merged
        // one, so B is moved back.
        for (int m : cycle) {
          const TSyncCategory* l = cats_[size_t(m)].row[kLocal];
          if (l != nullptr && ParentOf(kLocal, *l) != cats_[size_t(m)].parent) {
            fixed = m;
            break;
          }
        }
        TCatEntity& e = cats_[size_t(fixed)];
        const TSyncCategory* l = e.row[kLocal];
        // When no member has a different local place, the first one of the cycle becomes a root.
        e.parent = l != nullptr && ParentOf(kLocal, *l) != e.parent ? ParentOf(kLocal, *l) : kRoot;
        result_.conflicts.push_back("Category \"" + e.name +
                                    "\": moved into its own subtree by the moves of both sides; "
                                    "this machine's place kept");
        return fixed;
      }
      for (int p : path) state[size_t(p)] = 2;
    }
    return kRoot;
  }

  // ---- the result ----

  template <class TEntity>
  static void Assign(std::vector<TEntity>& entities) {
    // Keeps two entities from getting one identifier. If both sides gave 41 to different new rows,
    // the remote's row keeps it and the local one is numbered from top, 42 if 41 was the highest.
    std::set<int32_t> used;
    // The highest identifier is sought over all rows, dropped ones included, so a new number
    // cannot be one that some side uses for another row.
    int32_t top = 0;
    for (const TEntity& e : entities)
      for (const auto* row : e.row)
        if (row != nullptr) top = std::max(top, row->id);
    // The remote's identifiers first: the machine that wrote it keeps them.
    for (int s : {kRemote, kLocal, kBase})
      for (TEntity& e : entities)
        if (e.kept && e.id == 0 && e.row[size_t(s)] != nullptr &&
            used.insert(e.row[size_t(s)]->id).second)
          e.id = e.row[size_t(s)]->id;
    for (TEntity& e : entities)
      if (e.kept && e.id == 0) e.id = ++top;
  }

  void AssignIdentifiers() {
    Assign(cats_);
    Assign(res_);
  }

  // Uses the merged names and parents, so it gives final paths only after KeepCategories. The
  // depth limit ends the climb even if the parents formed a loop.
  std::string PathOf(int c) const {
    std::string path;
    for (int depth = 0; c != kRoot && depth <= int(cats_.size()); ++depth) {
      path = cats_[size_t(c)].name + (path.empty() ? "" : "/" + path);
      c = cats_[size_t(c)].parent;
    }
    return path;
  }

  // Relies on each kept category's parent being kept as well, so that the parent already has an
  // identifier to write.
  void Build() {
    TSyncSnapshot& m = result_.merged;
    for (const TCatEntity& e : cats_)
      if (e.kept)
        m.categories[e.id] = {e.id, e.parent == kRoot ? 0 : cats_[size_t(e.parent)].id, e.name,
                              e.comment};
    for (int c : conflictedCats_)
      result_.conflicts.push_back("Category \"" + PathOf(c) +
                                  "\": changed on both sides; this machine's kept");
    for (int c : resurrected_)
      result_.conflicts.push_back(
          "Category \"" + PathOf(c) +
          "\": removed on one side but changed or still used on the other; kept");
    // Compares each side's own rows with the merged ones. Identifiers are not compared, so both
    // lists can be empty while the merged snapshot still numbers rows differently from a side.
    for (int s : {kLocal, kRemote}) {
      std::vector<TSyncChange>& changes =
          s == kLocal ? result_.localChanges : result_.remoteChanges;
      using K = TSyncChange::TKind;
      for (size_t i = 0; i < cats_.size(); ++i) {
        const TCatEntity& e = cats_[i];
        const TSyncCategory* row = e.row[size_t(s)];
        if (e.kept && row == nullptr)
          changes.push_back({K::Added, true, PathOf(int(i))});
        else if (!e.kept && row != nullptr)
          changes.push_back({K::Removed, true, row->name});
        else if (e.kept && (row->name != e.name || row->comment != e.comment ||
                            ParentOf(s, *row) != e.parent))
          changes.push_back({K::Changed, true, PathOf(int(i))});
      }
      for (size_t i = 0; i < res_.size(); ++i) {
        const TResEntity& e = res_[i];
        const TSyncResource* row = e.row[size_t(s)];
        if (e.kept && row == nullptr)
          changes.push_back({K::Added, false, Describe(e.merged)});
        else if (!e.kept && row != nullptr)
          changes.push_back({K::Removed, false, Describe(*row)});
        else if (e.kept && (!SameFields(*row, e.merged) || Filed(s, int(i)) != e.cats))
          changes.push_back({K::Changed, false, Describe(e.merged)});
      }
    }
    // Last, as the rows move into the result.
    std::vector<TResEntity*> kept;
    // Pointers into res_ are fine here because no entity is added any more.
    for (TResEntity& e : res_)
      if (e.kept) kept.push_back(&e);
    // Ascending identifiers make the end of the map the right hint for each insertion below.
    std::sort(kept.begin(), kept.end(),
              [](const TResEntity* a, const TResEntity* b) { return a->id < b->id; });
    for (TResEntity* e : kept) {
      e->merged.id = e->id;
      e->merged.numCat = int32_t(e->cats.size());
      m.resources.emplace_hint(m.resources.end(), e->id, std::move(e->merged));
      // KeepCategories has kept every category listed here, so each has its identifier.
      for (int c : e->cats) m.filings.emplace(e->id, cats_[size_t(c)].id);
    }
  }

  const TSyncSnapshot empty_;
  std::array<const TSyncSnapshot*, 3> side_;
  // Entities are named by their position in these lists, which are only appended to. Indexes stay
  // valid as the lists grow, where pointers to entities would not.
  std::vector<TCatEntity> cats_;
  std::vector<TResEntity> res_;
  TEntityOf catOf_, resOf_;
  std::array<std::vector<TCatSet>, 3> filed_;  // resource entity -> categories
  // Indexes into cats_, turned into messages in Build once the paths are final.
  std::vector<int> conflictedCats_, resurrected_;
  TSyncMergeResult result_;
};

TSyncCounts Count(const std::vector<TSyncChange>& changes) {
  TSyncCounts n;
  for (const TSyncChange& c : changes) {
    using K = TSyncChange::TKind;
    int& slot = c.category ? (c.kind == K::Added     ? n.categoriesAdded
                              : c.kind == K::Changed ? n.categoriesChanged
                                                     : n.categoriesRemoved)
                           : (c.kind == K::Added     ? n.resourcesAdded
                              : c.kind == K::Changed ? n.resourcesChanged
                                                     : n.resourcesRemoved);
    ++slot;
  }
  return n;
}

}  // namespace

bool TSyncCounts::Empty() const {
  return categoriesAdded == 0 && categoriesChanged == 0 && categoriesRemoved == 0 &&
         resourcesAdded == 0 && resourcesChanged == 0 && resourcesRemoved == 0;
}

TSyncCounts TSyncMergeResult::LocalCounts() const { return Count(localChanges); }
TSyncCounts TSyncMergeResult::RemoteCounts() const { return Count(remoteChanges); }

std::string SyncIdentity(const TSyncResource& r) {
  const std::string key = AddressKey(r.path, r.type.value_or(0), false);
  // A link or a path names the place alone; other text (an account, a
  // note) is told apart by its title as well.
  const size_t colon = key.find(':');
  // The first colon must not lead the key and must come before any space, tab or slash. "c:/a"
  // passes, while "my note: x" has a space before its colon and gets the title added after a line
  // break.
  const bool located =
      colon != std::string::npos && colon > 0 && key.find_first_of(" \t/", 0) > colon;
  return located ? key : key + '\n' + r.name;
}

TSyncMergeResult MergeSnapshots(const TSyncSnapshot* base, const TSyncSnapshot& local,
                                const TSyncSnapshot& remote) {
  return TMerger(base, local, remote).Run();
}

}  // namespace kestro
