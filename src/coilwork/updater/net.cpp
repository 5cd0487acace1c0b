#include "coilwork/updater/net.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "coilwork/updater/config.hpp"
#include "coilwork/updater/util.hpp"

namespace coilwork::updater {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// One failed try; the message is the "last error" of the final report.
struct TryError {
  std::string message;
};

// A failure of the caller's own callback: not retried, passed on as it is.
struct Abort {
  std::exception_ptr error;
};

// Where trust comes from: the bundle shipped beside the program, or else the system's default
// store; plus the extra authorities of TESSARIN_UPDATE_CA_FILE.
struct TrustSources {
  std::string shipped;
  std::string extra;
  bool operator<(const TrustSources& o) const {
    return std::tie(shipped, extra) < std::tie(o.shipped, o.extra);
  }
};

// Parsing the system bundle costs more than a request on a fast link, so each distinct trust
// store is built once per process and shared (read-only) by every connection.
X509_STORE* trust_store(const TrustSources& sources) {
  static std::mutex mutex;
  static std::map<TrustSources, X509_STORE*> stores;
  std::lock_guard<std::mutex> lock(mutex);
  if (const auto it = stores.find(sources); it != stores.end()) return it->second;
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  const bool base_ok = sources.shipped.empty()
                           ? X509_STORE_set_default_paths(store) == 1
                           : X509_STORE_load_file(store, sources.shipped.c_str()) == 1;
  const bool extra_ok =
      sources.extra.empty() || X509_STORE_load_file(store, sources.extra.c_str()) == 1;
  if (!base_ok || !extra_ok) {
    X509_STORE_free(store);
    return nullptr;  // not cached: a fixed file is picked up by the next request
  }
  stores.emplace(sources, store);
  return store;
}

CURLcode install_trust_store(CURL*, void* ssl_ctx, void* data) {
  X509_STORE* store = trust_store(*static_cast<const TrustSources*>(data));
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

bool is_https(const std::string& url) {
  return url.size() > 8 && to_lower(url.substr(0, 8)) == "https://";
}

void refuse_plain(const std::string& what, const std::string& url) {
  if (!is_https(url))
    throw NetworkError(what + " " + url + " refused: only https:// URLs are allowed");
}

struct Transfer {
  std::unique_ptr<CURL, CurlDeleter> curl;
  char error[CURL_ERROR_SIZE] = {0};
  TrustSources trust;
};

// A handle set up for one HTTPS GET: verification on, https only (redirects too), the user
// agent, and the timeout applied to connecting and to any stall of the body.
void setup(Transfer& t, const std::string& url, std::chrono::seconds timeout) {
  global_init();
  t.curl.reset(curl_easy_init());
  if (!t.curl) throw TryError{"cannot create a transfer"};
  CURL* c = t.curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  const long secs = static_cast<long>(std::max<std::int64_t>(1, timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, secs);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, secs);
  // curl loads no bundle of its own; the shared store replaces it on every connection.
  t.trust.shipped = shipped_ca_file().string();
  if (const char* extra = std::getenv(CA_FILE_ENV); extra && *extra) t.trust.extra = extra;
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, install_trust_store);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t.trust);
}

void perform(Transfer& t) {
  const CURLcode rc = curl_easy_perform(t.curl.get());
  if (rc == CURLE_OK) return;
  std::string message = t.error[0] ? std::string(t.error) : curl_easy_strerror(rc);
  throw TryError{message};
}

void wait_before_next(const WaitFn& wait, int attempt) {
  const auto d = backoff(attempt);
  if (wait)
    wait(d);
  else
    std::this_thread::sleep_for(d);
}

size_t append_body(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The body of a download, written in chunks of a fixed size while hashing.
struct Sink {
  std::ofstream file;
  Sha256 sha;
  std::vector<char> buffer;
  std::size_t fill = 0;
  std::int64_t done = 0;
  std::int64_t total = 0;
  bool started = false;
  bool write_failed = false;
  CURL* curl = nullptr;
  const ProgressFn* progress = nullptr;
  std::exception_ptr callback_error;  // thrown by the progress callback, rethrown after curl

  void start() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    total = length > 0 ? static_cast<std::int64_t>(length) : 0;
    if (*progress) (*progress)(0, total);
  }
  bool flush() {
    if (!fill) return true;
    file.write(buffer.data(), static_cast<std::streamsize>(fill));
    if (!file) return false;
    sha.update(buffer.data(), fill);
    done += static_cast<std::int64_t>(fill);
    fill = 0;
    if (*progress) (*progress)(done, total);
    return true;
  }
};

size_t write_chunked(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  // Nothing may be thrown through curl's C frames.
  try {
    s->start();
    std::size_t left = size * n;
    while (left) {
      const std::size_t take = std::min(left, s->buffer.size() - s->fill);
      std::copy_n(data, take, s->buffer.data() + s->fill);
      s->fill += take;
      data += take;
      left -= take;
      if (s->fill == s->buffer.size() && !s->flush()) {
        s->write_failed = true;
        return 0;  // makes curl stop with a write error
      }
    }
  } catch (...) {
    s->callback_error = std::current_exception();
    return 0;
  }
  return size * n;
}

}  // namespace

std::chrono::seconds backoff(int n) { return std::chrono::seconds(std::min(2 * n, 5)); }

std::string get_bytes(const std::string& url, const RequestOptions& options) {
  refuse_plain("GET", url);
  const int tries = std::max(1, options.tries);
  std::string last;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    try {
      Transfer t;
      setup(t, url, options.timeout);
      std::string body;
      curl_easy_setopt(t.curl.get(), CURLOPT_WRITEFUNCTION, append_body);
      curl_easy_setopt(t.curl.get(), CURLOPT_WRITEDATA, &body);
      perform(t);
      return body;
    } catch (const TryError& e) {
      last = e.message;
    } catch (const std::bad_alloc&) {
      last = "out of memory";
    }
    if (attempt < tries) wait_before_next(options.wait, attempt);
  }
  throw NetworkError("GET " + url + " failed after " + std::to_string(tries) + " tries: " + last);
}

nlohmann::json get_json(const std::string& url, const RequestOptions& options) {
  const std::string body = get_bytes(url, options);
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    throw NetworkError("bad JSON from " + url + ": " + e.what());
  }
  if (!j.is_object()) throw NetworkError("bad JSON from " + url + ": not a JSON object");
  return j;
}

std::string download_to(const std::string& url, const std::filesystem::path& destination,
                        const DownloadOptions& options) {
  namespace fs = std::filesystem;
  refuse_plain("download", url);
  const int tries = std::max(1, options.tries);
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
  fs::path part = destination;
  part += ".part";
  std::string last;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    try {
      Transfer t;
      setup(t, url, options.timeout);
      Sink sink;
      sink.file.open(part, std::ios::binary | std::ios::trunc);
      if (!sink.file) throw TryError{"cannot write " + part.string()};
      sink.buffer.resize(std::max<std::size_t>(options.chunk, 1));
      // Larger receive buffers mean fewer callbacks on fast links.
      curl_easy_setopt(t.curl.get(), CURLOPT_BUFFERSIZE,
                       static_cast<long>(std::clamp<std::size_t>(options.chunk, 16384, 524288)));
      sink.curl = t.curl.get();
      sink.progress = &options.progress;
      curl_easy_setopt(t.curl.get(), CURLOPT_WRITEFUNCTION, write_chunked);
      curl_easy_setopt(t.curl.get(), CURLOPT_WRITEDATA, &sink);
      try {
        perform(t);
      } catch (const TryError& e) {
        if (sink.callback_error) {
          throw Abort{sink.callback_error};
        }
        if (sink.write_failed) throw TryError{"cannot write " + part.string()};
        throw;
      }
      sink.start();  // an empty body still reports (0, total)
      if (!sink.flush()) throw TryError{"cannot write " + part.string()};
      sink.file.close();
      if (!sink.file) throw TryError{"cannot write " + part.string()};
      const std::string digest = sink.sha.digest();
      if (!options.expected_sha256.empty() && to_lower(options.expected_sha256) != digest)
        throw TryError{"sha256 mismatch for " + url + ": got " + digest + ", expected " +
                       options.expected_sha256};
      std::error_code ec;
      fs::rename(part, destination, ec);
      if (ec) throw TryError{"cannot move " + part.string() + ": " + ec.message()};
      return digest;
    } catch (const TryError& e) {
      last = e.message;
    } catch (const Abort& a) {
      std::error_code ignored;
      fs::remove(part, ignored);
      std::rethrow_exception(a.error);
    } catch (const std::exception& e) {
      last = e.what();
    }
    std::error_code ignored;
    fs::remove(part, ignored);
    if (attempt < tries) wait_before_next(options.wait, attempt);
  }
  throw NetworkError("download " + url + " failed after " + std::to_string(tries) +
                     " tries: " + last);
}

}  // namespace coilwork::updater
