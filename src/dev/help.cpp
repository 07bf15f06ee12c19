/*
 * Builds the key list once, when the panel starts, and shows it in a two-column table whose cells
 * are made from `rows` on request. Only the note follows the access afterwards: tick sets it again
 * on each call, while the rows stay as start found them.
 */
#include "dev/help.h"

#include "dev/binds.h"
#include "dev/dev_host.h"
#include "dev/table.h"

namespace kiv {

Help::Help() : Panel_() {
  set_name("Help");
  dock = "loose";
  wide_ = WIDE;
  tall = TALL;
  spot = {X, Y};
}

void Help::start() {
  title = "Developer tools";
  if (dev) rows = list(*dev);
  auto* table = box->add<Table>(std::vector<Table::Col>{{"Keys", KEYS_COLUMN}, {"What", 0}},
                                [this](int i) -> std::vector<Table::Cell> {
                                  if (i < 0 || i >= int(rows.size())) return {};
                                  const Row& r = rows[std::size_t(i)];
                                  if (r.heading) return {Table::Cell(r.keys, BLUE), Table::Cell()};
                                  return {Table::Cell(r.keys, WARN), Table::Cell(r.what)};
                                });
  table->set_count(int(rows.size()));
}

void Help::tick(double) {
  set_note(dev && dev->allowed == "yes" ? "server with DEV=1: editing and commands work"
                                        : "Read only · live diagnostics");
}

std::vector<Help::Row> Help::list(const DevHost& dev) {
  std::vector<Row> out;
  // The first key's context may be empty and so equal the initial `last`; `first` gives it its
  // heading all the same.
  bool first = true;
  std::string_view last;
  for (const Bind& b : Binds::BINDS) {
    // Rows without an id need full access, except the window keys, which work everywhere.
    if (b.context != "windows" && !(b.id.empty() ? dev.allowed == "yes" : dev.can_use(b.id))) continue;
    if (first || b.context != last)
      out.push_back({true, b.context.empty() ? "everywhere" : std::string(b.context), ""});
    first = false;
    // Set for listed keys only, so a context whose keys are all withheld gets no heading.
    last = b.context;
    out.push_back({false, "  " + Binds::label(b.keys), std::string(b.help)});
  }
  return out;
}

}  // namespace kiv
