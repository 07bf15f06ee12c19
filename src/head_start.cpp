#include "head_start.h"

#include <system_error>
#include <thread>

#include "file_list.h"
#include "files_request.h"
#include "platform/http.h"
#include "platform/json_in.h"

namespace kiv {
namespace {

constexpr int kTimeoutMs = 20000;

struct Want {
  std::string id;
  std::int64_t size = -1;
};

// One batched file request; answers the files that came whole and verified.
std::vector<std::pair<std::string, std::string>> get_files(const std::string& server,
                                                           const std::vector<Want>& wants) {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<FilesRequest::Entry> entries;
  entries.reserve(wants.size());
  for (const auto& w : wants) entries.push_back({w.id, 0});
  FilesRequest::Reader reader;
  std::size_t taken = 0;
  HttpRequest req;
  req.method = HttpMethod::post;
  req.url = FilesRequest::url(server);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = FilesRequest::body(entries);
  req.timeout_ms = kTimeoutMs;
  req.accept_gzip = false;
  // The answer is taken apart as it streams in, and each record is bounded by the reader.
  req.max_bytes = 0;
  std::vector<std::pair<std::string, std::string>> got;
  req.on_body = [&](std::string_view chunk) {
    reader.feed(chunk);
    while (taken < wants.size() && !reader.stopped()) {
      auto r = reader.next(wants[taken].size);
      if (!r) break;
      FilesRequest::Held held;
      auto t = FilesRequest::take_in(std::move(*r), held, wants[taken].id);
      if (t.what == FilesRequest::Taken::accepted) got.emplace_back(std::move(t.id), std::move(t.bytes));
      ++taken;
    }
    return !reader.garbled() && !reader.stopped();
  };
  HttpResponse res = Http::perform(req);
  // Records of an answer that is not a 200 are not taken, whatever they hold.
  if (res.status == 200) out = std::move(got);
  return out;
}

}  // namespace

HeadStart::Result HeadStart::run(const std::string& server) {
  Result r;
  r.server = server;
  HttpRequest req;
  req.url = server + "/status";
  req.timeout_ms = kTimeoutMs;
  req.follow_redirects = false;
  req.accept_gzip = true;
  req.max_bytes = STATUS_MOST;
  HttpResponse res = Http::perform(req);
  if (res.status != 200) return r;
  r.status = std::move(res.body);

  auto status = json_in::parse(*r.status);
  if (!status || !status->is_object() || status->contains("hub")) return r;
  auto files = status->find("files");
  if (files == status->end() || !files->is_string()) return r;
  const std::string version = files->get<std::string>();
  if (!FileList::is_id(version)) return r;

  auto list_file = get_files(server, {{version, -1}});
  if (list_file.empty()) return r;
  auto list = FileList::parse(list_file.front().second);
  r.files = std::move(list_file);
  if (!list) return r;
  std::vector<Want> wants;
  for (const char* name : MAP_FILES)
    if (const auto* e = list->find(name); e && !e->multi()) wants.push_back({e->id, e->size});
  if (wants.empty()) return r;
  for (auto& f : get_files(server, wants)) r.files.push_back(std::move(f));
  return r;
}

Pending<HeadStart::Result> HeadStart::begin(const std::string& server) {
  auto made = make_pending<Result>();
  Resolver<Result> resolver = made.second;
  try {
    std::thread([server, resolver]() { resolver.resolve(run(server)); }).detach();
  } catch (const std::system_error&) {
    resolver.resolve(Result{server, std::nullopt, {}});  // no thread: the join asks itself
  }
  return std::move(made.first);
}

}  // namespace kiv
