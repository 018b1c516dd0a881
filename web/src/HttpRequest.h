#pragma once
// A request as the pages see it: the host's request with its query, form and cookies decoded.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct KvPageRequest;

namespace korvane::web {

using Fields = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=x%20y": names and values %-decoded, "+" as a blank.
Fields ParseUrlEncoded(const std::string& text);
std::string UrlDecode(const std::string& text);
std::string UrlEncode(const std::string& text);

struct UploadedFile {
    std::string fileName;
    std::string content;
};

// A multipart/form-data body: the plain fields and the files. False when it is malformed.
bool ParseMultipart(const std::string& body, const std::string& contentType, Fields& fields,
                    std::map<std::string, UploadedFile>& files);

struct HttpRequest {
    std::string method;
    std::string path;        // below the application, "/" for its root: "/quarantine"
    std::string applicationPath; // "/korvane"
    std::string applicationFolder;
    bool https = false;
    Fields query;
    Fields form;
    std::map<std::string, UploadedFile> files;
    std::map<std::string, std::string> cookies;
    std::map<std::string, std::string> headers; // CGI names
    std::string clientAddress;
    bool malformedBody = false;

    static HttpRequest From(const KvPageRequest& request);

    std::string QueryValue(const std::string& name) const;
    std::string FormValue(const std::string& name) const;
    std::vector<std::string> FormValues(const std::string& name) const;
    std::string Header(const std::string& cgiName) const;
    bool IsPost() const { return method == "POST"; }
};

} // namespace korvane::web
