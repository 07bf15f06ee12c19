#include "head_start.h"

#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "file_list.h"
#include "files_request.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/json_in.h"
#include "platform/log.h"
#include "platform/loop.h"

namespace kiv {
namespace {

struct Want {
  std::string id;
  std::int64_t size = -1;
};

// One batched file request; each record that comes whole and verified goes to `keep` at once.
// An answer is bounded by the records asked for: a byte past the last of them, a record that
// cannot be followed or one larger than its file ends the request.
void get_files(const std::string& server, const std::vector<Want>& wants, const HeadStart::Keep& keep) {
  std::vector<FilesRequest::Entry> entries;
  entries.reserve(wants.size());
  for (const auto& w : wants) entries.push_back({w.id, 0});
  FilesRequest::Reader reader;
  std::size_t taken = 0;
  bool beyond = false;
  HttpRequest req;
  req.method = HttpMethod::post;
  req.url = FilesRequest::url(server);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = FilesRequest::body(entries);
  req.timeout_ms = HeadStart::TIMEOUT_MS;
  req.accept_gzip = false;
  // The answer is taken apart as it streams in, and each record is bounded by the reader.
  req.max_bytes = 0;
  // Records of an answer that is not a 200 are not taken, whatever they hold.
  req.on_status = [](int status) { return status == 200; };
  req.on_body = [&](std::string_view chunk) {
    if (taken == wants.size()) {
      beyond = !chunk.empty();
      return !beyond;
    }
    reader.feed(chunk);
    while (taken < wants.size() && !reader.stopped()) {
      auto r = reader.next(wants[taken].size);
      if (!r) break;
      FilesRequest::Held held;
      auto t = FilesRequest::take_in(std::move(*r), held, wants[taken].id);
      if (t.what == FilesRequest::Taken::accepted) keep(std::move(t.id), std::move(t.bytes));
      ++taken;
    }
    beyond = taken == wants.size() && reader.left() > 0;
    return !beyond && !reader.garbled() && !reader.stopped();
  };
  Http::perform(req);
  if (beyond)
    log::warning("DOWNLOAD an answer went on past the records asked for (" + std::to_string(wants.size()) +
                 "); the request was ended as damaged");
  else if (reader.garbled() || reader.stopped())
    log::warning("DOWNLOAD an answer to the head start was damaged; the join asks for what it lacks");
}

// The file of a content id in the store's folder, when it is there and is what its name says.
std::optional<std::string> stored(const std::filesystem::path& store, const std::string& id) {
  if (store.empty()) return std::nullopt;
  auto data = Files::read(store / id);
  if (!data || FileList::id_of(*data) != id) return std::nullopt;
  return data;
}

// The store holds a file of this content id and size (the store verifies it as it reads it).
bool held(const std::filesystem::path& store, const std::string& id, std::int64_t size) {
  if (store.empty() || size < 0) return false;
  auto have = Files::size(store / id);
  return have && static_cast<std::int64_t>(*have) == size;
}

}  // namespace

HeadStart::Result HeadStart::run(const std::string& server, const std::filesystem::path& store,
                                 const Keep& keep) {
  Result r;
  r.server = server;
  r.asked = true;
  HttpRequest req;
  req.url = server + "/status";
  req.timeout_ms = TIMEOUT_MS;
  req.follow_redirects = false;
  req.accept_gzip = true;
  req.max_bytes = STATUS_MOST;
  HttpResponse res = Http::perform(req);
  if (res.failure != HttpFailure::none) r.failure = res.error.empty() ? "no answer" : res.error;
  if (res.status != 200) return r;
  r.status = std::move(res.body);

  auto status = json_in::parse(*r.status);
  if (!status || !status->is_object() || status->contains("hub")) return r;
  auto files = status->find("files");
  if (files == status->end() || !files->is_string()) return r;
  const std::string version = files->get<std::string>();
  if (!FileList::is_id(version)) return r;

  // The list: from the store when it has it, else from the server (and then into the store).
  std::optional<std::string> list_bytes = stored(store, version);
  if (!list_bytes) {
    get_files(server, {{version, -1}}, [&](std::string id, std::string bytes) {
      list_bytes = bytes;
      keep(std::move(id), std::move(bytes));
    });
  }
  if (!list_bytes) return r;
  auto list = FileList::parse(*list_bytes);
  list_bytes.reset();
  if (!list) return r;
  std::vector<Want> wants;
  for (const char* name : MAP_FILES)
    if (const auto* e = list->find(name); e && !e->multi() && !held(store, e->id, e->size))
      wants.push_back({e->id, e->size});
  if (!wants.empty()) get_files(server, wants, keep);
  return r;
}

Pending<HeadStart::Result> HeadStart::begin(const std::string& server, std::filesystem::path store, Keep keep,
                                            LifetimeRef owner) {
  auto made = make_pending<Result>();
  Resolver<Result> resolver = made.second;
  // Files and the result travel through the loop's queue in that order, so the join, which
  // takes the result, finds every file already in the store.
  Keep posted = [keep = std::move(keep), owner](std::string id, std::string bytes) {
    Loop::post([keep, owner, id = std::move(id), bytes = std::move(bytes)]() mutable {
      if (!owner.expired()) keep(std::move(id), std::move(bytes));
    });
  };
  Http::init();
  try {
    std::thread([server, store = std::move(store), posted, resolver]() {
      Result r = run(server, store, posted);
      Loop::post([resolver, r = std::move(r)]() mutable { resolver.resolve(std::move(r)); });
    }).detach();
  } catch (const std::system_error&) {
    resolver.resolve(Result{server, false, std::nullopt, {}});  // no thread: the join asks itself
  }
  return std::move(made.first);
}

}  // namespace kiv
