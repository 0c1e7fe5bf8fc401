// libcurl, loaded the first time a request needs it. Linked outright, it would load with two
// dozen libraries behind it (TLS stacks, Kerberos, LDAP, SSH) on every start of nembrel, about
// half the start-up time of a command, while most runs never talk to a server.
#pragma once

#include <curl/curl.h>

#include "nembrel_lib/util/result.h"

namespace nembrel::remote {

// The libcurl entry points the HTTP client uses.
struct CurlLibrary {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// The library, loaded and globally initialised once per process (later calls return the same
// outcome). The failure text names what could not be loaded.
Result<const CurlLibrary*> curl_library();

}  // namespace nembrel::remote
