#include "platform/net/httpsend.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

bool CurlReady()
{
    // curl_global_init is not safe to race with other threads; a function
    // static runs it once, before the first handle.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

CurlText UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return nullptr;
    return CurlText(text);
}

// What one exchange collects. libcurl's callbacks get a pointer to it; they
// must not throw through libcurl.
struct Exchange {
    std::vector<std::uint8_t> answer;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastSent = 0;
    curl_off_t lastReceived = 0;
    Clock::duration waitLimit{};
    std::size_t maxAnswer = 0;
};

size_t ReceiveBody(char* data, size_t size, size_t count, void* context)
{
    auto* exchange = static_cast<Exchange*>(context);
    const size_t bytes = size * count;
    if (bytes > exchange->maxAnswer - exchange->answer.size()) return 0;  // too long: libcurl stops with an error
    try {
        exchange->answer.insert(exchange->answer.end(), data, data + bytes);
    } catch (...) {
        return 0;  // makes libcurl stop with an error
    }
    exchange->lastActivity = Clock::now();
    return bytes;
}

size_t ReceiveHeader(char*, size_t size, size_t count, void* context)
{
    static_cast<Exchange*>(context)->lastActivity = Clock::now();
    return size * count;
}

// libcurl has a limit for the connection but none for a single wait on data;
// its progress callback runs at least once a second while it waits, so it
// ends the exchange once nothing moved in either direction for the limit.
int WatchProgress(void* context, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto* exchange = static_cast<Exchange*>(context);
    const Clock::time_point now = Clock::now();
    if (received != exchange->lastReceived || sent != exchange->lastSent) {
        exchange->lastReceived = received;
        exchange->lastSent = sent;
        exchange->lastActivity = now;
        return 0;
    }
    return now - exchange->lastActivity > exchange->waitLimit ? 1 : 0;
}

}  // namespace

std::string HostFieldValue(const std::string& url)
{
    if (!CurlReady()) return {};
    std::unique_ptr<CURLU, CurlUrlDeleter> address(curl_url());
    if (!address || curl_url_set(address.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    const CurlText scheme = UrlPart(address.get(), CURLUPART_SCHEME);
    const CurlText host = UrlPart(address.get(), CURLUPART_HOST);
    const CurlText port = UrlPart(address.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return {};
    const std::string schemeText = scheme.get();
    const std::string portText = port.get();
    if (schemeText != "http" && schemeText != "https") return {};
    const bool defaultPort = (schemeText == "http" && portText == "80") || (schemeText == "https" && portText == "443");
    return defaultPort ? std::string(host.get()) : host.get() + (":" + portText);
}

bool THTTPSend::HTTPMethod(const std::string& method, const std::string& url)
{
    ResultCode = 0;
    try {
        const std::vector<std::uint8_t> body = Document.Bytes();
        Document.Clear();
        if (!CurlReady()) return false;

        const std::string host = HostFieldValue(url);
        if (host.empty()) return false;

        const bool withoutBody = method == "GET" || method == "HEAD";
        std::vector<std::string> lines;
        lines.push_back("Host: " + host);
        if (KeepAlive) {
            lines.push_back("Keep-Alive: " + std::to_string(KeepAliveTimeout));
            lines.push_back("Connection: keep-alive");
        } else {
            lines.push_back("Connection: close");
        }
        if (!UserAgent.empty()) lines.push_back("User-Agent: " + UserAgent);
        if (!withoutBody) {
            lines.push_back("Content-Type: " + MimeType);
            lines.push_back("Content-Length: " + std::to_string(body.size()));
        }
        lines.insert(lines.end(), Headers.begin(), Headers.end());
        // A name with nothing after its colon stops libcurl from sending a
        // header of its own under that name.
        lines.push_back("Accept:");
        lines.push_back("Expect:");

        std::unique_ptr<curl_slist, CurlListDeleter> headerList;
        for (const std::string& line : lines) {
            curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
            if (grown == nullptr) return false;
            headerList.release();
            headerList.reset(grown);
        }

        std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
        if (!curl) return false;
        CURL* h = curl.get();
        Exchange exchange;
        exchange.waitLimit = std::chrono::milliseconds(Timeout);
        exchange.maxAnswer = MaxAnswerBytes;

        bool set = true;
        auto option = [&set](CURLcode code) { set = set && code == CURLE_OK; };
        option(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
        option(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
        option(curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                                Protocol == "1.1" ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0));
        // An empty proxy turns off the proxy variables of the environment.
        option(curl_easy_setopt(h, CURLOPT_PROXY, ""));
        option(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
        // One exchange per call: the connection is closed after the answer.
        option(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L));
        // No signals: the caller's thread may be a window's, and the name
        // look-up must not be cut short by an alarm.
        option(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
        option(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Timeout)));
        option(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get()));
        option(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ReceiveBody));
        option(curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange));
        option(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, ReceiveHeader));
        option(curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange));
        option(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, WatchProgress));
        option(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange));
        option(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
        if (method == "GET") {
            option(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
        } else if (method == "HEAD") {
            option(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
        } else {
            option(curl_easy_setopt(h, CURLOPT_POST, 1L));
            option(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
            option(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data())));
            if (method != "POST") option(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str()));
        }
        if (!set) return false;

        exchange.lastActivity = Clock::now();
        if (curl_easy_perform(h) != CURLE_OK) return false;

        long status = 0;
        char* contentType = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
            curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType) != CURLE_OK)
            return false;

        if (!exchange.answer.empty()) Document.WriteBuffer(exchange.answer.data(), exchange.answer.size());
        Document.SetPosition(0);
        MimeType = contentType != nullptr ? contentType : "text/html";
        ResultCode = static_cast<int>(status);
        return true;
    } catch (...) {
        Document.Clear();
        ResultCode = 0;
        return false;
    }
}
