/*
 * Runs one blocking HTTPS exchange through libcurl and reports how it ended as a status plus a
 * kind of failure. HttpsPerform sets up a fresh handle and gives the header, body and progress
 * callbacks one shared Exchange, through which they feed the caller's receiver and watch the
 * clock. A callback ends the transfer by returning an abort value and leaves its reason in the
 * Exchange, which is read before libcurl's own code. HttpsReadAnswer adds a receiver that gathers
 * the body up to a limit. Between exchanges, only the library's initialisation and the cached
 * certificate stores are shared.
 */
#include "cloud/client/https_transport.h"

#include <charconv>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "common/ascii.h"

namespace norvale::cloud {

namespace {

using SteadyClock = std::chrono::steady_clock;

void GlobalInit() {
    // Thread-safe since libcurl 7.84; done once so no call pays for it again.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    // The result is kept in the static, so after a failed initialisation each later call throws
    // again without another attempt.
    if (rc != CURLE_OK) throw std::runtime_error("libcurl: initialisation impossible");
}

// Returns a view into the caller's buffer, nothing is copied. Line ends are removed at the back,
// so the "\r\n" that closes a header block becomes an empty view, which OnHeaderLine relies on.
std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// State of one exchange, shared by the three libcurl callbacks and read by HttpsPerform once the
// transfer is over. It holds references, so the request and the receiver must live until then.
struct Exchange {
    Exchange(const HttpsRequest& r, HttpsReceiver& rx) : request(r), receiver(rx) {}

    const HttpsRequest& request;
    HttpsReceiver& receiver;
    SteadyClock::time_point start = SteadyClock::now();
    // Start of the current pause. Moved on when the headers end, when body bytes arrive and when a
    // transfer counter changes.
    SteadyClock::time_point lastProgress = start;
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    // Status of the header block being read, 0 if unreadable. It becomes the final status only
    // when the block ends and it is 200 or more.
    int pendingStatus = 0;
    std::optional<std::uint64_t> contentLength;
    bool headersDone = false;
    int status = 0;
    // Set by OnProgress. Without it the abort would come back as a general libcurl code and be
    // classed as Transfer.
    bool timedOut = false;
    bool stopped = false;
    // An exception from the receiver, parked here because it must not unwind through libcurl's C
    // code.
    std::exception_ptr error;
};

// libcurl hands over one complete header line per call. Any return value other than the line's
// length aborts the transfer.
std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    if (x.headersDone) return length;  // trailers
    const std::string_view line = TrimSpaces(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        // A new status line: a 1xx answer is followed by the real one.
        x.pendingStatus = 0;
        // A length stated in an earlier block must not be taken for that of the final answer.
        x.contentLength.reset();
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // For "HTTP/1.1 200 OK" the space is at index 8 and the code is "200". Text such as
            // "2x0" is not consumed to its end, so the status stays 0.
            const std::string_view code = line.substr(space + 1, 3);
            int value = 0;
            const auto r = std::from_chars(code.data(), code.data() + code.size(), value);
            if (r.ec == std::errc() && r.ptr == code.data() + code.size()) x.pendingStatus = value;
        }
    } else if (line.empty()) {
        // A blank line after a 1xx block, or after a status line that could not be read, is passed
        // over and the next block is awaited.
        if (x.pendingStatus >= 200) {
            x.headersDone = true;
            x.status = x.pendingStatus;
            // The stall limit counts from here, so the time spent waiting for the headers is not
            // charged to the body.
            x.lastProgress = SteadyClock::now();
            try {
                if (!x.receiver.OnHeaders(x.status, x.contentLength)) {
                    x.stopped = true;
                    return 0;
                }
            } catch (...) {
                x.error = std::current_exception();
                return 0;
            }
        }
    } else if (AsciiStartsWithIgnoreCase(line, "content-length:")) {
        // 15 is the length of "content-length:". From "Content-Length: 42" this leaves "42"; a
        // value that is not wholly digits or overflows 64 bits leaves the length unstated.
        const std::string_view value = TrimSpaces(line.substr(15));
        std::uint64_t n = 0;
        const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
        if (r.ec == std::errc() && r.ptr == value.data() + value.size()) x.contentLength = n;
    }
    return length;
}

std::size_t OnBodyBytes(char* data, std::size_t size, std::size_t count, void* user) {
    auto& x = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    x.lastProgress = SteadyClock::now();
    try {
        // The view points into libcurl's buffer and holds only for this call, so a receiver must
        // copy what it keeps.
        if (!x.receiver.OnBody(std::string_view(data, length))) {
            x.stopped = true;
            return 0;
        }
    } catch (...) {
        x.error = std::current_exception();
        return 0;
    }
    return length;
}

// libcurl calls this about once a second and whenever data moves; it is where
// the stage time-outs are enforced.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto& x = *static_cast<Exchange*>(user);
    const auto now = SteadyClock::now();
    // Until the headers are complete the limit runs from the start of the exchange, and moving
    // data does not extend it. A non-zero return makes libcurl abort.
    if (!x.headersDone) {
        if (now - x.start >= x.request.answerTimeout) {
            x.timedOut = true;
            return 1;
        }
        return 0;
    }
    if (down != x.lastDown || up != x.lastUp) {
        x.lastDown = down;
        x.lastUp = up;
        x.lastProgress = now;
    }
    // With a limit of 10 s, bytes every 9 s keep the transfer alive for as long as it takes, while
    // a silent gap of 10 s ends it, at the next call of this function.
    if (x.request.stallTimeout.count() > 0 && now - x.lastProgress >= x.request.stallTimeout) {
        x.timedOut = true;
        return 1;
    }
    return 0;
}

// Gives back one reference. The store itself is destroyed when its last holder lets go.
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

// The trusted certificates: libcurl's default CA file and folder (the
// system's), plus the development CA file when one is set. Reading the
// system's bundle costs tens of milliseconds of CPU with OpenSSL 3, so each
// set is read once and shared by every exchange (an X509_STORE is safe to
// share between threads), and read again after an hour so that an updated
// system bundle is taken up by a long-running client.
StorePtr TrustStore(const std::string& caFile) {
    using namespace std::chrono_literals;
    struct Entry {
        StorePtr store;
        SteadyClock::time_point loaded;
    };
    static std::mutex mutex;
    static std::map<std::string, Entry> cache;

    // Held during loading as well, so threads that arrive together wait for one read of the bundle
    // instead of each doing their own.
    std::lock_guard lock(mutex);
    const auto now = SteadyClock::now();
    auto it = cache.find(caFile);
    if (it == cache.end() || now - it->second.loaded > 1h) {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        StorePtr store(X509_STORE_new());
        if (!store) return nullptr;
        // A default location that cannot be loaded is passed over here; only the caller's own CA
        // file makes the function fail.
        if (info->cainfo != nullptr) X509_STORE_load_file(store.get(), info->cainfo);
        if (info->capath != nullptr) X509_STORE_load_path(store.get(), info->capath);
        // OpenSSL's error queue belongs to the thread, and entries left in it could be mistaken
        // for errors of a later TLS operation.
        ERR_clear_error();
        if (!caFile.empty() && X509_STORE_load_file(store.get(), caFile.c_str()) != 1) {
            ERR_clear_error();
            // Returned before the cache is touched, so a failure is not remembered and the next
            // call tries the file again.
            return nullptr;
        }
        // Replacing an expired entry drops just the cache's reference; exchanges still using the
        // old store hold their own.
        it = cache.insert_or_assign(caFile, Entry{std::move(store), now}).first;
    }
    // Adds the reference that the returned pointer will give back. This has to happen under the
    // lock, since another thread could otherwise replace the entry and free the store first.
    X509_STORE_up_ref(it->second.store.get());
    return StorePtr(it->second.store.get());
}

CURLcode InstallStore(CURL*, void* sslContext, void* user) {
    // The set1 form takes a reference of its own, so the SSL context and the caller's StorePtr can
    // be released in either order.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(user));
    return CURLE_OK;
}

// Where libcurl knows no default CA location (a build that uses the
// operating system's store), it keeps its own set-up and the development CA
// file is added to it.
CURLcode AddCaFile(CURL*, void* sslContext, void* user) {
    const auto& path = *static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    // The code returned on failure is one that Classify reports as Tls.
    if (store == nullptr || X509_STORE_load_file(store, path.c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

// Used for endings that no callback caused. The time-out code comes from the connect and total
// limits given to libcurl, whereas OnProgress marks its own in the Exchange.
HttpsFailure Classify(CURLcode rc) {
    switch (rc) {
        case CURLE_OK:
            return HttpsFailure::None;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpsFailure::TimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpsFailure::Resolve;
        case CURLE_COULDNT_CONNECT:
            return HttpsFailure::Connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return HttpsFailure::Tls;
        default:
            return HttpsFailure::Transfer;
    }
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// curl_easy_setopt is variadic and converts nothing, so T must be the exact type the option reads:
// long for plain numbers, curl_off_t for the _LARGE ones. Hence the 1L literals and the casts at
// the calls.
template <typename T>
void Set(CURL* curl, CURLoption option, T value) {
    if (curl_easy_setopt(curl, option, value) != CURLE_OK)
        throw std::runtime_error("libcurl: option " + std::to_string(static_cast<int>(option)) + " refusée");
}

long Milliseconds(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

// Collects the body within the limit for its status. body_ never grows past limit_, which keeps
// the subtraction in OnBody from wrapping.
class BoundedReader final : public HttpsReceiver {
public:
    explicit BoundedReader(const HttpsBodyLimit& limitFor) : limitFor_(limitFor) {}

    bool OnHeaders(int status, std::optional<std::uint64_t> contentLength) override {
        const auto limit = limitFor_(status);
        // No limit means the body is unwanted, and the exchange ends as Stopped with tooLarge_
        // unset. A limit of 0 is different: an empty body is then accepted.
        if (!limit) return false;
        limit_ = *limit;
        if (contentLength && *contentLength > limit_) {
            tooLarge_ = true;
            return false;
        }
        // Comes after the limit check, so a huge stated length cannot cause a huge allocation.
        if (contentLength) body_.reserve(static_cast<std::size_t>(*contentLength));
        return true;
    }

    bool OnBody(std::string_view bytes) override {
        // With a limit of 8 and 5 bytes held, 3 more fit and 4 do not. A chunk that does not fit
        // is dropped whole, and the earlier bytes stay.
        if (bytes.size() > limit_ - body_.size()) {
            tooLarge_ = true;
            return false;
        }
        body_.append(bytes);
        return true;
    }

    std::string TakeBody() { return std::move(body_); }
    bool TooLarge() const { return tooLarge_; }

private:
    const HttpsBodyLimit& limitFor_;
    std::size_t limit_ = 0;
    std::string body_;
    bool tooLarge_ = false;
};

}  // namespace

// Blocks until the exchange is over. Network failures are returned in the outcome; bad arguments,
// libcurl set-up errors and the receiver's own exceptions are thrown.
HttpsOutcome HttpsPerform(const HttpsRequest& request, HttpsReceiver& receiver) {
    if (request.method != "GET" && request.method != "POST")
        throw std::invalid_argument("HttpsPerform: GET or POST only");
    GlobalInit();

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw std::runtime_error("libcurl: handle impossible");
    CURL* c = curl.get();
    Exchange x(request, receiver);
    char errorText[CURL_ERROR_SIZE] = {};

    Set(c, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for its time-outs, which does not work with several
    // threads.
    Set(c, CURLOPT_NOSIGNAL, 1L);
    Set(c, CURLOPT_URL, request.url.c_str());
    Set(c, CURLOPT_PROTOCOLS_STR, "https");
    Set(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    Set(c, CURLOPT_FOLLOWLOCATION, 0L);
    Set(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The first value alone is a minimum and would allow TLS 1.3; the second sets the maximum.
    Set(c, CURLOPT_SSLVERSION,
        static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    Set(c, CURLOPT_SSL_VERIFYPEER, 1L);
    Set(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Behind a proxy, the 200 that answers CONNECT would otherwise reach OnHeaderLine and pass for
    // the final status.
    Set(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    Set(c, CURLOPT_FORBID_REUSE, 1L);
    curl_slist* entries = nullptr;
    for (const std::string& entry : request.connectTo) {
        curl_slist* grown = curl_slist_append(entries, entry.c_str());
        if (grown == nullptr) {
            // A failed append leaves the old list allocated, and no smart pointer owns it yet.
            curl_slist_free_all(entries);
            throw std::runtime_error("libcurl: liste impossible");
        }
        entries = grown;
    }
    // libcurl keeps the pointer without copying the list, so this owner has to last until the
    // transfer is over.
    const std::unique_ptr<curl_slist, SlistDeleter> connectTo(entries);
    if (connectTo) Set(c, CURLOPT_CONNECT_TO, connectTo.get());
    if (!request.proxy.empty()) {
        Set(c, CURLOPT_PROXY, request.proxy.c_str());
        Set(c, CURLOPT_NOPROXY, request.noProxy.c_str());
    }
    StorePtr store;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info->cainfo != nullptr || info->capath != nullptr) {
        store = TrustStore(request.caBundle);
        if (!store) {
            HttpsOutcome unreadable;
            unreadable.failure = HttpsFailure::Tls;
            unreadable.detail = "CA file unreadable: " + request.caBundle;
            return unreadable;
        }
        // libcurl loads nothing itself; the shared store is put in place.
        Set(c, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        Set(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        Set(c, CURLOPT_SSL_CTX_FUNCTION, &InstallStore);
        Set(c, CURLOPT_SSL_CTX_DATA, static_cast<void*>(store.get()));
    } else {
        // A libcurl without a CA file of its own (the Windows build) trusts
        // the system's certificate store, as every Windows program does.
        Set(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        if (!request.caBundle.empty()) {
            // AddCaFile changes the store in place, so libcurl must not keep that store for reuse.
            Set(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
            Set(c, CURLOPT_SSL_CTX_FUNCTION, &AddCaFile);
            Set(c, CURLOPT_SSL_CTX_DATA, static_cast<const void*>(&request.caBundle));
        }
    }

    // Covers name lookup, connection and TLS handshake; OnProgress applies the same limit to the
    // whole stage up to the headers. Zero does not mean "no limit" here, as OnProgress would then
    // stop at once.
    Set(c, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(request.answerTimeout));
    if (request.totalTimeout.count() > 0) Set(c, CURLOPT_TIMEOUT_MS, Milliseconds(request.totalTimeout));
    // Progress calls are off by default, and without them neither stage time-out would be
    // enforced.
    Set(c, CURLOPT_NOPROGRESS, 0L);
    Set(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    Set(c, CURLOPT_XFERINFODATA, static_cast<void*>(&x));
    Set(c, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    Set(c, CURLOPT_HEADERDATA, static_cast<void*>(&x));
    Set(c, CURLOPT_WRITEFUNCTION, &OnBodyBytes);
    Set(c, CURLOPT_WRITEDATA, static_cast<void*>(&x));

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add = [&](const std::string& h) {
        // Appending returns the list's head, which only changes from empty.
        curl_slist* head = curl_slist_append(headers.get(), h.c_str());
        if (head == nullptr) throw std::bad_alloc();
        if (!headers) headers.reset(head);
    };
    bool hasContentType = false;
    for (const auto& h : request.headers) {
        // A line break would split one entry into several header lines, so it is refused before
        // anything is sent.
        if (h.find_first_of("\r\n") != std::string::npos)
            throw std::invalid_argument("HttpsPerform: header with a line break");
        hasContentType = hasContentType || AsciiStartsWithIgnoreCase(h, "content-type:");
        add(h);
    }
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies and
    // a form content type to every POST.
    add("Expect:");
    if (request.method == "POST") {
        // A name with nothing after the colon tells libcurl to leave out the header it would add
        // itself.
        if (!hasContentType) add("Content-Type:");
        const std::size_t size = request.body ? request.body->size() : 0;
        Set(c, CURLOPT_POST, 1L);
        // The explicit size lets a body contain zero bytes. The body is not copied, and without
        // one the empty string is passed because a null pointer would make libcurl ask a read
        // callback for data.
        Set(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        Set(c, CURLOPT_POSTFIELDS, request.body ? request.body->c_str() : "");
    } else {
        Set(c, CURLOPT_HTTPGET, 1L);
    }
    Set(c, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode rc = curl_easy_perform(c);
    // Closes the connection before a receiver's exception is passed on, as the header promises.
    curl.reset();
    if (x.error) std::rethrow_exception(x.error);

    HttpsOutcome outcome;
    // The status is kept even if the body fails later, so a 409 can come back together with
    // TimedOut.
    outcome.status = x.headersDone ? x.status : 0;
    if (rc == CURLE_OK) return outcome;
    if (x.stopped)
        outcome.failure = HttpsFailure::Stopped;
    else if (x.timedOut)
        outcome.failure = HttpsFailure::TimedOut;
    else
        outcome.failure = Classify(rc);
    outcome.detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    return outcome;
}

// The body is returned after a failure too and may then be partial, so callers need to look at the
// outcome. tooLarge goes with Stopped, since the reader itself ended the exchange.
HttpsAnswer HttpsReadAnswer(const HttpsRequest& request, const HttpsBodyLimit& bodyLimit) {
    BoundedReader reader(bodyLimit);
    HttpsAnswer answer;
    answer.outcome = HttpsPerform(request, reader);
    answer.body = reader.TakeBody();
    answer.tooLarge = reader.TooLarge();
    return answer;
}

}  // namespace norvale::cloud
