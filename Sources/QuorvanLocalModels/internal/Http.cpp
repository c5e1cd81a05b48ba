#include "QuorvanLocalModels/internal/Http.h"

#include "QuorvanLocalModels/internal/LoopbackHttp.h"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>

namespace quorvan::localmodels::http {

namespace {

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
};

int progressCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const CancelToken*>(user);
  return cancel && cancel->cancelled() ? 1 : 0;
}

void common(CURL* h, const std::string& method, const std::string& url, const std::optional<std::string>& json,
            Slist& headers, const CancelToken* cancel) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);  // release hosts redirect to their storage
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (url.rfind("http://127.0.0.1", 0) == 0) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (json) {
    headers.list = curl_slist_append(headers.list, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(json->size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, json->c_str());
    if (method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progressCheck);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<CancelToken*>(cancel));
}

struct Collect {
  std::string* body;
  std::size_t max;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* c = static_cast<Collect*>(user);
  const std::size_t n = size * count;
  if (c->body->size() + n > c->max) return 0;
  c->body->append(data, n);
  return n;
}

long ms(double seconds) { return static_cast<long>(seconds * 1000.0); }

}  // namespace

Reply exchange(const std::string& method, const std::string& url, const std::optional<std::string>& json,
               double seconds, std::size_t maxBody, const CancelToken* cancel) {
  // The model host on the loopback speaks plain HTTP: no need for libcurl there.
  if (const auto target = loopbackTarget(url)) return loopbackExchange(method, *target, json, seconds, maxBody, cancel);
  initOnce();
  Reply reply;
  Easy curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    reply.error = "no HTTP client";
    return reply;
  }
  Slist headers;
  CURL* h = curl.get();
  common(h, method, url, json, headers, cancel);
  Collect c{&reply.body, maxBody};
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms(seconds));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &c);
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    reply.error = curl_easy_strerror(rc);
    reply.body.clear();
    return reply;
  }
  reply.answered = true;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

namespace {

struct StreamState {
  CURL* h = nullptr;
  const std::function<bool(const Head&)>* onHead = nullptr;
  const std::function<bool(const char*, std::size_t)>* onBytes = nullptr;
  bool headSeen = false;
  bool refused = false;
  bool stopped = false;
  std::int64_t received = 0;
  std::int64_t maxBytes = 0;
  bool tooBig = false;
  // What a handler threw: kept here and thrown again once libcurl has returned, as an
  // exception must not unwind through its frames (it would leave the transfer's state
  // half torn down).
  std::exception_ptr thrown;
};

Head readHead(CURL* h) {
  Head head;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &head.status);
  curl_off_t length = -1;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  head.expected = length;
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective) {
    CURLU* u = curl_url();
    if (curl_url_set(u, CURLUPART_URL, effective, 0) == CURLUE_OK) {
      char* host = nullptr;
      if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        head.host = host;
        curl_free(host);
      }
    }
    curl_url_cleanup(u);
  }
  return head;
}

std::size_t streamWriteOrThrow(StreamState* s, char* data, std::size_t n) {
  if (!s->headSeen) {
    s->headSeen = true;
    const Head head = readHead(s->h);
    if (!(*s->onHead)(head)) {
      s->refused = true;
      return 0;
    }
  }
  s->received += static_cast<std::int64_t>(n);
  if (s->received > s->maxBytes) {
    s->tooBig = true;
    return 0;
  }
  if (!(*s->onBytes)(data, n)) {
    s->stopped = true;
    return 0;
  }
  return n;
}

std::size_t streamWrite(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<StreamState*>(user);
  try {
    return streamWriteOrThrow(s, data, size * count);
  } catch (...) {
    s->thrown = std::current_exception();
    return 0;  // ends the transfer
  }
}

}  // namespace

void stream(const std::string& method, const std::string& url, const std::optional<std::string>& json,
            const StreamLimits& limits, const CancelToken* cancel, const std::function<bool(const Head&)>& onHead,
            const std::function<bool(const char*, std::size_t)>& onBytes) {
  initOnce();
  Easy curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw SetupError("no HTTP client");
  Slist headers;
  CURL* h = curl.get();
  common(h, method, url, json, headers, cancel);
  StreamState s;
  s.h = h;
  s.onHead = &onHead;
  s.onBytes = &onBytes;
  s.maxBytes = limits.maxBytes;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms(limits.connectSeconds));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms(limits.totalSeconds));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(limits.stallSeconds)));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &streamWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
  const CURLcode rc = curl_easy_perform(h);
  if (s.thrown) std::rethrow_exception(s.thrown);
  if (s.refused) return;
  if (s.tooBig) throw SetupError("the download grew past its size bound");
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw SetupError("cancelled");
  if (rc == CURLE_OPERATION_TIMEDOUT) throw SetupError("the download stalled or ran out of time");
  if (rc == CURLE_WRITE_ERROR && s.stopped) {
    if (cancel && cancel->cancelled()) throw SetupError("cancelled");
    return;
  }
  if (rc != CURLE_OK) throw SetupError(curl_easy_strerror(rc));
  if (!s.headSeen) onHead(readHead(h));  // an empty body still has a head
}

}  // namespace quorvan::localmodels::http
