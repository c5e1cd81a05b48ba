#include "QuorvanDaemon/Gateway/Doors/GatewayDiagnostic.h"

#include <algorithm>

#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::daemon {

ClientLineBudget::ClientLineBudget(double ratePerSecond, double burst, double noticeInterval)
    : rate_(ratePerSecond), capacity_(burst), noticeGap_(noticeInterval) {}

LineAdmission ClientLineBudget::admit(const std::string& source, double now) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = buckets_.find(source);
  if (found == buckets_.end()) found = buckets_.emplace(source, Bucket{capacity_, now, 0, std::nullopt}).first;
  Bucket& b = found->second;
  double elapsed = std::max(0.0, now - b.lastRefill);
  b.tokens = std::min(b.tokens + elapsed * rate_, capacity_);
  LineAdmission verdict;
  if (b.tokens >= 1) {
    verdict.write = true;
    b.tokens -= 1;
    if (b.droppedSinceNotice >= 1) {
      verdict.dropped = b.droppedSinceNotice;
      b.droppedSinceNotice = 0;
      b.lastNoticeAt = now;
    }
  } else {
    b.droppedSinceNotice += 1;
    if (!b.lastNoticeAt || now - *b.lastNoticeAt >= noticeGap_) {
      verdict.dropped = b.droppedSinceNotice;
      b.droppedSinceNotice = 0;
      b.lastNoticeAt = now;
    }
  }
  b.lastRefill = now;
  return verdict;
}

std::string ClientLineBudget::floodNotice(std::string_view source, std::int64_t dropped) {
  return "FLOODED \u2014 dropped " + std::to_string(dropped) + " diagnostic line" + (dropped == 1 ? "" : "s") +
         " from '" + std::string(source) + "' (bound: 20/s, burst 40)";
}

namespace {

// Decodes one UTF-8 scalar at i; an invalid byte reads as U+FFFD and advances one byte.
char32_t nextScalar(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t v = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((cc >> 6) != 0x2) {
      ++i;
      return 0xFFFD;
    }
    v = (v << 6) | (cc & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return v;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string ClientTraceLine::body(std::string_view line) {
  constexpr std::size_t keep = maximumLineBytes - 3;  // room for the ellipsis
  std::string out;
  std::size_t cutAt = std::string::npos;  // the longest prefix that fits before the ellipsis
  std::size_t i = 0;
  while (i < line.size()) {
    char32_t c = nextScalar(line, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) c = U' ';
    std::size_t before = out.size();
    appendUtf8(out, c);
    if (out.size() > keep && cutAt == std::string::npos) cutAt = before;
    if (out.size() > maximumLineBytes) {
      out.resize(cutAt);
      out += "\u2026";
      return out;
    }
  }
  return out.empty() ? "(empty line)" : out;
}

GatewayDiagnostic::GatewayDiagnostic(std::shared_ptr<ClientLineBudget> b, Writer w, std::function<double()> c)
    : budget(std::move(b)), write(std::move(w)), clock(std::move(c)) {
  if (!write) {
    write = [](std::string_view channel, const std::function<std::string()>& message) {
      engine::Trace::log(channel, [&] { return message(); });
    };
  }
  if (!clock) clock = [] { return engine::WallClock::now().seconds; };
}

wire::GatewayResponse GatewayDiagnostic::handle(const wire::DiagnosticRequest& request) const {
  const auto& log = std::get<wire::DiagnosticRequest::Log>(request.value);
  std::string category(wire::DiagnosticSources::category(log.source));
  auto admission = budget->admit(category, clock());
  if (admission.dropped) {
    auto n = *admission.dropped;
    write("door", [&] { return ClientLineBudget::floodNotice(category, n); });
  }
  if (admission.write) write(category, [&] { return ClientTraceLine::body(log.line); });
  return wire::reply::Ok{};
}

}  // namespace quorvan::daemon
