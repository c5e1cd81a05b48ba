// The menu app's transfer and unpacking libraries, loaded when first called rather than
// at start. libcurl brings some thirty libraries of its own (TLS, Kerberos, LDAP, SSH,
// HTTP/2), several with start-up constructors, and libarchive brings libxml2 and the
// compressors: mapped and initialised at start they cost the idle menu about 4.5 MB of
// resident memory, while the menu calls them only when it fetches an update or a model
// runtime, or unpacks one.
//
// This file defines the entry points the menu's libraries call; each resolves its real
// counterpart in the library, opened with dlopen on the first call, and forwards to it.
// The program is linked with --as-needed, so neither library is among its start-up
// dependencies. A library that cannot be opened is said once on stderr, and its calls
// fail as the library itself reports failure (no handle, an error code), which every
// caller handles already.
#define CURL_DISABLE_TYPECHECK  // curl.h would otherwise turn the two variadic calls into macros
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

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

// Each opened once, on its first call (a function-local static: thread-safe).
void* onDemandCurl() {
  static void* const handle = onDemandOpen("libcurl.so.4");
  return handle;
}

void* onDemandArchive() {
  static void* const handle = onDemandOpen("libarchive.so.13");
  return handle;
}

template <class Fn>
Fn onDemandSymbol(void* handle, const char* name) {
  return handle ? reinterpret_cast<Fn>(::dlsym(handle, name)) : nullptr;
}

const char* const onDemandCurlMissing = "libcurl could not be loaded";
const char* const onDemandArchiveMissing = "libarchive could not be loaded";

}  // namespace

// One forwarding entry point: NAME with PARAMS, called with ARGS, FALLBACK when the
// library or the symbol is missing.
#define QUORVAN_ON_DEMAND(LIB, RET, NAME, PARAMS, ARGS, FALLBACK)                          \
  extern "C" RET NAME PARAMS {                                                            \
    using Fn = RET(*) PARAMS;                                                             \
    static const Fn real = onDemandSymbol<Fn>(LIB(), #NAME);                              \
    if (!real) return FALLBACK;                                                           \
    return real ARGS;                                                                     \
  }
#define QUORVAN_ON_DEMAND_VOID(LIB, NAME, PARAMS, ARGS)                                    \
  extern "C" void NAME PARAMS {                                                           \
    using Fn = void(*) PARAMS;                                                            \
    static const Fn real = onDemandSymbol<Fn>(LIB(), #NAME);                              \
    if (real) real ARGS;                                                                  \
  }

// libcurl.
QUORVAN_ON_DEMAND(onDemandCurl, CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
QUORVAN_ON_DEMAND(onDemandCurl, CURL*, curl_easy_init, (void), (), nullptr)
QUORVAN_ON_DEMAND(onDemandCurl, CURLcode, curl_easy_perform, (CURL * h), (h), CURLE_FAILED_INIT)
QUORVAN_ON_DEMAND_VOID(onDemandCurl, curl_easy_cleanup, (CURL * h), (h))
QUORVAN_ON_DEMAND(onDemandCurl, const char*, curl_easy_strerror, (CURLcode code), (code), onDemandCurlMissing)
QUORVAN_ON_DEMAND_VOID(onDemandCurl, curl_free, (void* p), (p))
QUORVAN_ON_DEMAND(onDemandCurl, curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text),
                  nullptr)
QUORVAN_ON_DEMAND_VOID(onDemandCurl, curl_slist_free_all, (curl_slist * list), (list))
QUORVAN_ON_DEMAND(onDemandCurl, CURLU*, curl_url, (void), (), nullptr)
QUORVAN_ON_DEMAND_VOID(onDemandCurl, curl_url_cleanup, (CURLU * u), (u))
QUORVAN_ON_DEMAND(onDemandCurl, CURLUcode, curl_url_get, (CURLU * u, CURLUPart what, char** part, unsigned int flags),
                  (u, what, part, flags), CURLUE_BAD_HANDLE)
QUORVAN_ON_DEMAND(onDemandCurl, CURLUcode, curl_url_set, (CURLU * u, CURLUPart what, const char* part, unsigned int flags),
                  (u, what, part, flags), CURLUE_BAD_HANDLE)

// The two variadic calls take exactly one argument after the option, whose type the
// option's number range tells (as libcurl itself reads it).
extern "C" CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  using Fn = CURLcode (*)(CURL*, CURLoption, ...);
  static const Fn real = onDemandSymbol<Fn>(onDemandCurl(), "curl_easy_setopt");
  if (!real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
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
  return rc;
}

extern "C" CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  using Fn = CURLcode (*)(CURL*, CURLINFO, ...);
  static const Fn real = onDemandSymbol<Fn>(onDemandCurl(), "curl_easy_getinfo");
  if (!real) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode rc = real(h, info, va_arg(args, void*));  // always where to put the answer
  va_end(args);
  return rc;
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
