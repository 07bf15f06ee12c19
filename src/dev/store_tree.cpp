/*
 * Walks a JSON value depth first and emits one flat list of table rows, each carrying the path it
 * stands for. Folds and differences are looked up by the tab-separated path keys of StoreText, and
 * the ordered map lets a whole subtree of differences be found by prefix. Searching uses the same
 * walk: rows are added first and cut off again when neither they nor anything below them match.
 * The limits on depth, rows and children bound the output and leave the value alone.
 */
#include "dev/store_tree.h"

#include <algorithm>

#include "dev/dev_type.h"
#include "dev/store_text.h"

namespace kiv {

using nlohmann::json;

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The cell is taken by value, so its text is kept and only the colour changes.
Table::Cell amber(Table::Cell c) {
  c.colour = DevType::WARN;
  return c;
}

Table::Cell there_cell(const json& diff) {
  const auto t = diff.find("there");
  // A missing "there" and a null one mean the same: the other side has no such entry.
  if (t == diff.end() || t->is_null()) return {"not there", DevType::DIM};
  return {StoreText::shown(StoreText::short_text(*t)), DevType::DIM};
}

}  // namespace

// Letters compare one by one, and digit runs as whole numbers, so "item2" comes before "Item10".
// The runs are never converted to integers, so their length cannot overflow anything.
bool StoreTree::natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      // Leading zeros do not count; a longer run of digits is the larger number.
      std::size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // Without leading zeros, the lengths decide first: 9 comes before 10 because one digit is
      // fewer than two. The zero-skipping loops leave at least one digit, so "000" still compares
      // as 0.
      if (ie - is != je - js) return ie - is < je - js;
      for (std::size_t k = 0; k < ie - is; ++k)
        if (a[is + k] != b[js + k]) return a[is + k] < b[js + k];
      i = ie;
      j = je;
      continue;
    }
    const char x = fold(a[i]), y = fold(b[j]);
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  // At least one text is used up here, so the one with nothing left comes first: "ab" before
  // "abc".
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // the same ignoring case: a fixed order all the same
}

// Map keys come out as JSON strings and list positions as numbers, and callers tell the two apart
// by that type. Plain values and empty containers both give an empty result.
std::vector<json> StoreTree::children(const json& v) {
  std::vector<json> out;
  if (v.is_object()) {
    std::vector<std::string> keys;
    keys.reserve(v.size());
    for (const auto& [k, _] : v.items()) keys.push_back(k);
    std::sort(keys.begin(), keys.end(), natural_less);
    for (auto& k : keys) out.emplace_back(std::move(k));
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) out.emplace_back(i);
  }
  return out;
}

// The result points into the value passed in, so it holds only while that value lives unchanged. A
// step must suit its container: a text step into a list gives null, even if it is digits.
const json* StoreTree::at(const json& value, const json& path) {
  const json* v = &value;
  if (!path.is_array()) return v;
  for (const json& e : path) {
    if (v->is_object() && e.is_string()) {
      auto it = v->find(e.get<std::string>());
      if (it == v->end()) return nullptr;
      v = &*it;
    } else if (v->is_array() && e.is_number()) {
      const double d = e.get<double>();
      // Written as a negation so that NaN is refused along with negative numbers. A fraction is
      // cut off afterwards, so 1.5 reads position 1.
      if (!(d >= 0) || d >= double(v->size())) return nullptr;
      v = &(*v)[std::size_t(d)];
    } else {
      return nullptr;
    }
  }
  return v;
}

std::vector<std::string> StoreTree::above(const json& path) {
  std::vector<std::string> out;
  if (!path.is_array()) return out;
  json part = json::array();
  // Adding 1 to i, not taking 1 from the size, keeps an empty path from wrapping round.
  // ["a",0,"b"] gives the keys of ["a"] and ["a",0].
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    part.push_back(path[i]);
    out.push_back(StoreText::path_key(part));
  }
  return out;
}

// Holds what stays the same through one build. searching is kept apart from the filter passed to
// under, because the filter is emptied below a matching label while the search is still on.
struct StoreTree::Walk {
  const Diffs& diffs;
  const Folds& folds;
  bool searching;
  std::vector<Row>& out;

  bool differs_below(const std::string& key) const {
    // Keys with a common prefix lie together in the map, so looking at the first one past the
    // prefix is enough. The closing tab keeps "ab" from counting as something below "a".
    auto it = diffs.upper_bound(key + "\t");
    return it != diffs.end() && it->first.compare(0, key.size() + 1, key + "\t") == 0;
  }

  // Builds the rows below `v` (at `path`, depth `depth`) into `out`; true when any is a hit.
  bool under(const json& v, const json& path, int depth, const std::string& f) {
    bool any = false;
    const std::vector<json> kids = children(v);
    const std::string base = StoreText::path_key(path);
    std::size_t n = 0;
    for (const json& k : kids) {
      if (out.size() >= MOST_ROWS) break;
      // Children are counted as visited, whether or not their rows are kept. With 5003 children,
      // the last three become one "3 more" row that carries the container's path.
      if (++n > MOST_CHILDREN) {
        out.push_back({{Table::Cell(std::string(std::size_t(depth) * 2, ' ') + "  … " +
                                        std::to_string(kids.size() - MOST_CHILDREN) + " more",
                                    DevType::DIM),
                        Table::Cell(), Table::Cell()},
                       path});
        any = true;
        break;
      }
      // Indexing a const value needs a key that exists, which holds because k came from
      // children(v).
      const json& child = k.is_string() ? v[k.get<std::string>()] : v[k.get<std::size_t>()];
      json cpath = path;
      cpath.push_back(k);
      // This must equal path_key(cpath), or folds and differences would not be found.
      const std::string key = base + "\t" + StoreText::short_text(k);
      // An empty map or list is treated as a leaf: no arrow, and its short text is searched like a
      // plain value's.
      const bool container = (child.is_object() || child.is_array()) && !child.empty();
      auto fo = folds.find(key);
      // The user's choice wins. Without one, only the top level is open, or every level during a
      // search.
      const bool unfolded = fo != folds.end() ? fo->second : (depth < 1 || searching);
      auto d = diffs.find(key);
      const bool differs = d != diffs.end();
      const std::string label = k.is_string() ? k.get<std::string>() : "[" + std::to_string(k.get<std::size_t>() + 1) + "]";
      const bool label_hit = !f.empty() && StoreText::lower(label).find(f) != std::string::npos;
      // A container is not matched by its own JSON; its children are tested one by one below.
      bool hit = f.empty() || label_hit ||
                 (!container && StoreText::lower(StoreText::short_text(child)).find(f) != std::string::npos);

      Row row;
      row.path = cpath;
      row.container = container;
      std::string lead(std::size_t(depth) * 2, ' ');
      lead += container ? (unfolded ? "▾ " : "▸ ") : "  ";
      Table::Cell name(lead + StoreText::shown(label));
      if (differs) name.colour = DevType::WARN;
      Table::Cell here = StoreText::cell(child);
      if (differs || (container && differs_below(key))) here = amber(here);
      row.cells = {name, here, differs ? there_cell(d->second) : Table::Cell()};
      // The row goes in before its children so that it stands above them. Its index is kept
      // because the vector may move its rows as it grows.
      const std::size_t at = out.size();
      out.push_back(std::move(row));
      // During a search a folded container is walked too, only to learn whether something in it
      // matches; its rows are then dropped again.
      if (container && (unfolded || !f.empty()) && depth + 1 < MOST_DEPTH) {
        // Below a matching label the filter is empty, so everything in that container is kept.
        if (under(child, cpath, depth + 1, label_hit ? std::string() : f)) hit = true;
        if (!unfolded) out.resize(at + 1);
      }
      // Cuts away this row together with anything added beneath it.
      if (!hit) out.resize(at);
      any = any || hit;
    }
    // Search results get no rows for removed entries, not even below a matching label.
    if (!searching) {
      // Entries removed here, as rows of their own beneath their container.
      for (auto it = diffs.upper_bound(base); it != diffs.end(); ++it) {
        if (it->first.compare(0, base.size(), base) != 0) break;
        const json& diff = it->second;
        const auto p = diff.find("path");
        const auto h = diff.find("here");
        if (p == diff.end() || !p->is_array() || p->size() != path.size() + 1) continue;
        // A difference that still has a value here is a change or an addition, not a removal.
        if (h != diff.end() && !h->is_null()) continue;
        if (out.size() >= MOST_ROWS) break;
        Row row;
        row.path = *p;
        row.removed = true;
        const json& last = p->back();
        const std::string label =
            last.is_number() ? "[" + std::to_string(std::int64_t(last.get<double>()) + 1) + "]" : StoreText::short_text(last);
        row.cells = {Table::Cell(std::string(std::size_t(depth) * 2 + 2, ' ') + label, DevType::BAD),
                     Table::Cell("removed", DevType::BAD), there_cell(diff)};
        out.push_back(std::move(row));
        any = true;
      }
    }
    return any;
  }
};

std::vector<StoreTree::Row> StoreTree::build(const json& value, const Diffs& diffs, const Folds& folds,
                                             const std::string& search) {
  std::vector<Row> out;
  // Labels and values are lowercased before they are compared, so the search text has to be as
  // well.
  const std::string f = StoreText::lower(StoreText::trim(search));
  // A plain value or an empty container has nothing to walk and gets a single row with the empty
  // path.
  if (children(value).empty()) {
    Row row;
    row.cells = {Table::Cell("(value)"), StoreText::cell(value), Table::Cell()};
    // The top has the empty path key, so a difference of the whole value is stored under "".
    if (auto d = diffs.find(""); d != diffs.end()) {
      row.cells[1].colour = DevType::WARN;
      row.cells[2] = there_cell(d->second);
    }
    if (f.empty() || StoreText::lower(StoreText::short_text(value)).find(f) != std::string::npos) out.push_back(row);
    return out;
  }
  Walk walk{diffs, folds, !f.empty(), out};
  walk.under(value, json::array(), 0, f);
  return out;
}

}  // namespace kiv
