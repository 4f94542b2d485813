// The HTTP client of the chart request: one blocking exchange per call,
// with a request head we spell out line by line.
#pragma once

#include <string>
#include <vector>

#include "platform/vcl/classes.h"
#include "platform/vcl/sysutils.h"

// A client for one exchange at a time. Fill Document with the request body
// and MimeType with its content type, call HTTPMethod, then read the answer
// from Document and MimeType.
//
// The request head is exactly, each line ended by CR LF:
//   METHOD /path HTTP/1.0
//   Host: host[:port]            (the port only when it is not the scheme's default)
//   Keep-Alive: 300              (with KeepAlive; without it "Connection: close"
//   Connection: keep-alive        takes these two lines' place)
//   User-Agent: Mozilla/4.0 (compatible; Synapse)
//   Content-Type: MimeType       (not for GET and HEAD)
//   Content-Length: N            (not for GET and HEAD)
//   the lines of Headers, if any
// then an empty line and the bytes of Document. Nothing else is sent: no
// Accept, no Expect. Proxies are never used, whatever the environment says;
// redirections are answers like any other and are not followed. After each
// exchange the connection is closed.
class THTTPSend : public TObject {
public:
    THTTPSend() = default;
    THTTPSend(const THTTPSend&) = delete;
    THTTPSend& operator=(const THTTPSend&) = delete;
    const char* ClassName() const override { return "THTTPSend"; }

    // Sends Document with method to url (http or https) and receives the
    // answer. True when an answer arrived completely, whatever its status
    // code: Document then holds its body positioned at its start, MimeType
    // its Content-Type (trimmed; "text/html" when it has none) and
    // ResultCode its status. False when the address is not usable, no
    // connection could be made, or sending or receiving failed or waited
    // longer than Timeout: Document is then empty, MimeType unchanged and
    // ResultCode 0. Never throws.
    bool HTTPMethod(const std::string& method, const std::string& url);

    // Extra request header lines ("Name: value"), sent after the others.
    std::vector<std::string> Headers;
    TMemoryStream Document;
    std::string MimeType = "text/html";
    // "1.0" or "1.1".
    std::string Protocol = "1.0";
    bool KeepAlive = true;
    // Seconds, sent in the Keep-Alive line.
    int KeepAliveTimeout = 300;
    std::string UserAgent = "Mozilla/4.0 (compatible; Synapse)";
    // Milliseconds allowed for the connection and for each wait on data.
    int Timeout = 90000;
    // The largest answer body taken; a longer one makes the exchange fail,
    // so a service that sends without end cannot exhaust the memory.
    std::size_t MaxAnswerBytes = std::size_t{256} << 20;
    // Status code of the last answer; 0 before one arrived.
    int ResultCode = 0;
};

// The value of the Host line for url: its host, and ":port" only when the
// port is not the scheme's default (80 for http, 443 for https). Empty when
// url is no absolute http or https address.
std::string HostFieldValue(const std::string& url);
