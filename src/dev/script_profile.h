#pragma once
// A script profile as the VM or the game server reports it, checked and turned into totals: time
// including everything below each node of the call tree, per function (recursion counted once
// per outermost call) and per script (built-in functions left out), and the rows of the call
// graph, the functions and the scripts views, the text summary and the export object.
//
// The report is outside input: its node and function counts, the depth of its tree and the
// length of every name are capped, every parent must come before its child and every function
// index must exist, before anything is built from it. Names are kept as plain text. Pure; no
// state beyond the processed report.
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

class ScriptProfile {
 public:
  using json = nlohmann::json;

  static constexpr std::size_t MOST_NODES = 100'000;
  static constexpr std::size_t MOST_FUNCS = 20'000;
  static constexpr std::size_t MOST_DEPTH = 500;
  static constexpr std::size_t MOST_NAME = 200;   // characters of a name or source kept
  static constexpr std::size_t MOST_ROWS = 5000;  // call-graph rows built

  struct Node {
    int parent = 0;
    int func = -1;   // -1 only for the root
    double own = 0;  // microseconds
    std::int64_t calls = 0;
  };
  struct Func {
    std::string name, source;
    int line = 0;
    bool builtin = false;
    bool category() const { return source == "@"; }
  };
  struct Total {
    double total = 0, own = 0;
    std::int64_t calls = 0;
  };
  // One row of a view: what it stands for and its numbers.
  struct Row {
    int node = -1;       // call graph: the group's first node; functions: -1
    int func = -1;       // functions view; the group's function in the call graph
    std::string script;  // scripts view
    int depth = 0;
    bool kids = false, unfolded = false;
    Total t;
  };

  // At most `most` bytes of a text, never splitting a UTF-8 sequence.
  static std::string clip(std::string text, std::size_t most);
  // printf into a text.
  template <typename... A>
  static std::string text(const char* pattern, A... args) {
    const int n = std::snprintf(nullptr, 0, pattern, args...);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, pattern, args...);
    return out;
  }

  // Checks a report and takes it in; the reason when it is refused ("" when taken).
  std::string take(const json& report);
  bool ok() const { return !nodes.empty(); }

  json r;  // the report as it came
  bool measured = false;
  double samples = 0, hz = 0, ms = 0, gc = 0, start = 0;
  std::vector<Node> nodes;
  std::vector<Func> funcs;
  // Processed.
  std::vector<double> all;               // per node, microseconds with everything below
  std::vector<std::vector<int>> kids;    // per node, highest number first
  std::vector<Total> flat;               // per function
  std::map<std::string, Total> scripts;  // per source
  double sum = 0;

  // A function's title: its name, "(script)" at line 1 or less, "(no name)" otherwise.
  std::string name_of(int func) const;
  // The call graph's title of a node: a category's name, else the name, two blanks and the part
  // of the source after its last ".".
  std::string title(int node) const;

  // Views. `sort` is the column index, `down` largest first; `word` lower case.
  std::vector<Row> tree(const std::set<int>& open, std::string_view word, int sort, bool down) const;
  std::vector<Row> functions(std::string_view word, int sort, bool down) const;
  std::vector<Row> by_script(std::string_view word, int sort, bool down) const;

  // "%s, %.1f s, scripts %.1f ms/s, garbage collection %.1f ms/s, %s".
  std::string line(std::string_view side) const;
  json summary(std::string_view side, int n) const;
  // The export object, keys in the order readers of the format expect.
  nlohmann::ordered_json export_object() const;

  // Whether a function's name or source contains the word (lower case).
  bool matches(int func, std::string_view word) const;

 private:
  void process();
  bool below_matches(int node, std::string_view word, std::vector<signed char>& memo) const;
  std::vector<int> shown_kids(int node, std::vector<signed char>& memo) const;
  bool script_below(int node, std::vector<signed char>& memo) const;
  void add_rows(int node, int depth, const std::set<int>& open, std::string_view word, int sort, bool down,
                std::vector<Row>& out, std::vector<signed char>& match_memo,
                std::vector<signed char>& script_memo) const;
};

}  // namespace kiv
