// The menu app's transfer and unpacking libraries, loaded when called rather than at
// start. libcurl brings some thirty libraries of its own (TLS, Kerberos, LDAP, SSH,
// HTTP/2), several with start-up constructors, and libarchive brings libxml2 and the
// compressors: mapped and initialised at start they cost the idle menu about 4.5 MB of
// resident memory, while the menu calls them only when it fetches an update or a model
// runtime, or unpacks one.
//
// This file defines the entry points the menu's libraries call; each resolves its real
// counterpart in the library, opened with dlopen, and forwards to it. The program is
// linked with --as-needed, so neither library is among its start-up dependencies.
//
// libcurl is held only while something of it is alive (an easy handle, a URL handle, a
// header list) or one of its calls runs: when the last goes, libcurl is cleaned up and
// closed, and its libraries leave the process (OpenSSL stays: it pins itself, and the
// menu uses it anyway). A download at launch that fails, as the first-run setup's does
// with no network, so no longer keeps them resident while the menu idles; the next
// transfer opens libcurl again, and libcurl initialises itself with its first handle.
// libarchive, used only to unpack an update before the menu restarts, stays once open.
//
// A library that cannot be opened is said on stderr, and its calls fail as the library
// itself reports failure (no handle, an error code), which every caller handles already.
#define CURL_DISABLE_TYPECHECK  // curl.h would otherwise turn the two variadic calls into macros
// curl.h declares the two variadic calls with an enum as their last named parameter, and
// an enum undergoes default promotion: va_start on it is undefined. Its two declarations
// are set aside under other names here, and this file defines the entry points with an
// int there instead, which is how the enum travels in the call (same size, same register).
#define curl_easy_setopt curl_easy_setopt_as_curl_declares_it
#define curl_easy_getinfo curl_easy_getinfo_as_curl_declares_it
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <dlfcn.h>
#undef curl_easy_setopt
#undef curl_easy_getinfo

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

// The sonames these headers' libraries carry: libcurl's has been 4 since 7.16, libarchive's
// 13 since 3.0.
static_assert(LIBCURL_VERSION_MAJOR >= 7 && LIBCURL_VERSION_MAJOR <= 8, "libcurl.so.4 is curl 7 or 8");
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000, "libarchive.so.13 is libarchive 3");

namespace {

void* onDemandOpen(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "[quorvan-menu] could not load %s: %s\n", soname, why ? why : "unknown reason");
  }
  return handle;
}

// libcurl while in use: what of it is alive and which of its calls run.
struct OnDemandCurlState {
  std::mutex lock;
  void* handle = nullptr;
  long alive = 0;    // easy handles, URL handles and header lists not yet freed
  long running = 0;  // calls into libcurl under way
};

OnDemandCurlState& onDemandCurlState() {
  static OnDemandCurlState state;
  return state;
}

// Opens libcurl when closed and resolves NAME; the call it is for counts as running
// until curlLeave. Nothing when libcurl or the name is missing (then no curlLeave).
template <class Fn>
Fn curlEnter(const char* name) {
  auto& state = onDemandCurlState();
  std::lock_guard<std::mutex> hold(state.lock);
  if (!state.handle) state.handle = onDemandOpen("libcurl.so.4");
  if (!state.handle) return nullptr;
  const auto fn = reinterpret_cast<Fn>(::dlsym(state.handle, name));
  if (fn) ++state.running;
  return fn;
}

// Ends a call begun by curlEnter; `aliveChange` is what the call made (+1) or freed (-1).
// The last call out with nothing alive closes libcurl.
void curlLeave(long aliveChange) {
  auto& state = onDemandCurlState();
  std::lock_guard<std::mutex> hold(state.lock);
  --state.running;
  state.alive += aliveChange;
  if (state.running > 0 || state.alive > 0 || !state.handle) return;
  if (const auto cleanup = reinterpret_cast<void (*)()>(::dlsym(state.handle, "curl_global_cleanup"))) cleanup();
  ::dlclose(state.handle);
  state.handle = nullptr;
}

void* onDemandArchive() {
  static void* const handle = onDemandOpen("libarchive.so.13");  // once, on the first call
  return handle;
}

template <class Fn>
Fn onDemandSymbol(void* handle, const char* name) {
  return handle ? reinterpret_cast<Fn>(::dlsym(handle, name)) : nullptr;
}

const char* const onDemandArchiveMissing = "libarchive could not be loaded";

}  // namespace

// libcurl: one forwarding entry point NAME with PARAMS, called with ARGS; ALIVE tells
// from the call's `result` (and its arguments) what it made or freed; FALLBACK when
// libcurl or the name is missing.
#define QUORVAN_ON_DEMAND_CURL(RET, NAME, PARAMS, ARGS, ALIVE, FALLBACK) \
  extern "C" RET NAME PARAMS {                                          \
    using Fn = RET(*) PARAMS;                                           \
    const Fn real = curlEnter<Fn>(#NAME);                               \
    if (!real) return FALLBACK;                                         \
    RET result = real ARGS;                                             \
    curlLeave(ALIVE);                                                   \
    return result;                                                      \
  }
#define QUORVAN_ON_DEMAND_CURL_VOID(NAME, PARAMS, ARGS, ALIVE) \
  extern "C" void NAME PARAMS {                                \
    using Fn = void(*) PARAMS;                                 \
    const Fn real = curlEnter<Fn>(#NAME);                      \
    if (!real) return;                                         \
    real ARGS;                                                 \
    curlLeave(ALIVE);                                          \
  }

// libcurl initialises itself with its first easy handle after every opening, the way
// this call would: all it can tell here is whether libcurl is there at all.
extern "C" CURLcode curl_global_init(long) {
  using Fn = curl_version_info_data* (*)(CURLversion);
  const Fn real = curlEnter<Fn>("curl_version_info");
  if (!real) return CURLE_FAILED_INIT;
  curlLeave(0);
  return CURLE_OK;
}

QUORVAN_ON_DEMAND_CURL(CURL*, curl_easy_init, (void), (), result ? 1 : 0, nullptr)
QUORVAN_ON_DEMAND_CURL(CURLcode, curl_easy_perform, (CURL * h), (h), 0, CURLE_FAILED_INIT)
QUORVAN_ON_DEMAND_CURL_VOID(curl_easy_cleanup, (CURL * h), (h), h ? -1 : 0)
QUORVAN_ON_DEMAND_CURL(CURLU*, curl_url, (void), (), result ? 1 : 0, nullptr)
QUORVAN_ON_DEMAND_CURL_VOID(curl_url_cleanup, (CURLU * u), (u), u ? -1 : 0)
QUORVAN_ON_DEMAND_CURL(CURLUcode, curl_url_get, (CURLU * u, CURLUPart what, char** part, unsigned int flags),
                       (u, what, part, flags), 0, CURLUE_BAD_HANDLE)
QUORVAN_ON_DEMAND_CURL(CURLUcode, curl_url_set, (CURLU * u, CURLUPart what, const char* part, unsigned int flags),
                       (u, what, part, flags), 0, CURLUE_BAD_HANDLE)
// A list begun by this call (from none) is alive until freed whole.
QUORVAN_ON_DEMAND_CURL(curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text),
                       !list && result ? 1 : 0, nullptr)
QUORVAN_ON_DEMAND_CURL_VOID(curl_slist_free_all, (curl_slist * list), (list), list ? -1 : 0)

// What libcurl hands out to free is plain heap memory (the menu never gives libcurl an
// allocator of its own), so it can be freed with libcurl closed too.
extern "C" void curl_free(void* p) { std::free(p); }

// The text lives in libcurl, which may close right after: it is copied out first.
extern "C" const char* curl_easy_strerror(CURLcode code) {
  thread_local std::string text;
  using Fn = const char* (*)(CURLcode);
  const Fn real = curlEnter<Fn>("curl_easy_strerror");
  if (!real) return "libcurl could not be loaded";
  const char* said = real(code);
  text = said ? said : "";
  curlLeave(0);
  return text.c_str();
}

// The two variadic calls take exactly one argument after the option, whose type the
// option's number range tells (as libcurl itself reads it). The option arrives as the int
// its enum is passed as (see the includes above), so va_start starts from a type that is
// not promoted.
static_assert(sizeof(CURLoption) == sizeof(int) && sizeof(CURLINFO) == sizeof(int),
              "libcurl's option and info enums are passed as an int");
extern "C" CURLcode curl_easy_setopt(CURL* h, int optionNumber, ...) {
  using Fn = CURLcode (*)(CURL*, CURLoption, ...);
  const Fn real = curlEnter<Fn>("curl_easy_setopt");
  if (!real) return CURLE_FAILED_INIT;
  const auto option = static_cast<CURLoption>(optionNumber);
  va_list args;
  va_start(args, optionNumber);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(h, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {  // objects, strings, lists, callback data
    rc = real(h, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    rc = real(h, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = real(h, option, va_arg(args, curl_off_t));
  } else {
    rc = real(h, option, va_arg(args, void*));
  }
  va_end(args);
  curlLeave(0);
  return rc;
}

extern "C" CURLcode curl_easy_getinfo(CURL* h, int infoNumber, ...) {
  using Fn = CURLcode (*)(CURL*, CURLINFO, ...);
  const Fn real = curlEnter<Fn>("curl_easy_getinfo");
  if (!real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, infoNumber);
  const CURLcode rc = real(h, static_cast<CURLINFO>(infoNumber), va_arg(args, void*));  // always where to put the answer
  va_end(args);
  curlLeave(0);
  return rc;
}

// libarchive: one forwarding entry point NAME with PARAMS, called with ARGS, FALLBACK
// when libarchive or the name is missing.
#define QUORVAN_ON_DEMAND(LIB, RET, NAME, PARAMS, ARGS, FALLBACK) \
  extern "C" RET NAME PARAMS {                                   \
    using Fn = RET(*) PARAMS;                                    \
    static const Fn real = onDemandSymbol<Fn>(LIB(), #NAME);     \
    if (!real) return FALLBACK;                                  \
    return real ARGS;                                            \
  }

// libarchive.
QUORVAN_ON_DEMAND(onDemandArchive, struct archive*, archive_read_new, (void), (), nullptr)
QUORVAN_ON_DEMAND(onDemandArchive, int, archive_read_free, (struct archive * a), (a), ARCHIVE_FATAL)
QUORVAN_ON_DEMAND(onDemandArchive, int, archive_read_support_filter_all, (struct archive * a), (a), ARCHIVE_FATAL)
QUORVAN_ON_DEMAND(onDemandArchive, int, archive_read_support_format_all, (struct archive * a), (a), ARCHIVE_FATAL)
QUORVAN_ON_DEMAND(onDemandArchive, int, archive_read_open_filename, (struct archive * a, const char* path, size_t block),
                  (a, path, block), ARCHIVE_FATAL)
QUORVAN_ON_DEMAND(onDemandArchive, int, archive_read_next_header, (struct archive * a, struct archive_entry** entry),
                  (a, entry), ARCHIVE_FATAL)
QUORVAN_ON_DEMAND(onDemandArchive, int, archive_read_data_block,
                  (struct archive * a, const void** block, size_t* size, la_int64_t* offset), (a, block, size, offset),
                  ARCHIVE_FATAL)
QUORVAN_ON_DEMAND(onDemandArchive, const char*, archive_error_string, (struct archive * a), (a), onDemandArchiveMissing)
QUORVAN_ON_DEMAND(onDemandArchive, const char*, archive_entry_pathname, (struct archive_entry * e), (e), nullptr)
QUORVAN_ON_DEMAND(onDemandArchive, const char*, archive_entry_symlink, (struct archive_entry * e), (e), nullptr)
QUORVAN_ON_DEMAND(onDemandArchive, const char*, archive_entry_hardlink, (struct archive_entry * e), (e), nullptr)
QUORVAN_ON_DEMAND(onDemandArchive, __LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e), 0)
QUORVAN_ON_DEMAND(onDemandArchive, __LA_MODE_T, archive_entry_perm, (struct archive_entry * e), (e), 0)
