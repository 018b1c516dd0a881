/*
 * Turns the stored web sites, the server settings and the prefix paths into one nginx
 * configuration text, and records a reason for each site, binding, host name or application it
 * leaves out. RenderNginxConfig makes a ConfigWriter for a single call. Render writes the main
 * directives first, then the http block with its fixed types, limits and page-host upstream, then
 * one server block per site with locations for each application. The writer remembers across sites
 * which listen address is HTTP or HTTPS and which address already has a default_server, so the
 * order of the sites decides both. Each key-supplied path and host name is checked by IsPlainPath
 * or IsHostName before it is quoted into the text.
 */
#include "NginxConfig.h"
#include "PageModulePaths.h"

#include "files/PathTranslation.h"
#include "net/Network.h"

#include <arpa/inet.h>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace kvweb {

using webserver::Binding;
using webserver::WebApplication;
using webserver::WebSite;

namespace {

// nginx would read "$" as a variable and the others as syntax: such a path is left out rather
// than escaped, so that nothing in the key can change what nginx is told.
bool IsPlainPath(const std::string& path)
{
    // An empty result from LinuxFolder, or any relative path, fails here, so only absolute paths
    // reach the text.
    if (path.empty() || path.front() != '/')
        return false;
    return std::none_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Spaces and bytes above 0x7f are allowed, because a path is always written between double
        // quotes; only the characters that could end or reinterpret the quoted text are refused.
        return byte < 0x20 || byte == 0x7f || c == '"' || c == '\\' || c == '$' || c == ';' || c == '{' || c == '}' ||
               c == '\'';
    });
}

// Only letters, digits, dots, hyphens and '*' are allowed, under 254 characters. An empty host
// passes and becomes server_name "", which covers requests without a Host name.
bool IsHostName(const std::string& host)
{
    return host.size() < 254 && std::all_of(host.begin(), host.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || c == '*';
           });
}

// Nothing is escaped here: callers pass only text already checked by IsPlainPath or IsHostName, or
// the server's own paths.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
std::string Quoted(const std::filesystem::path& path) { return Quoted(path.string()); }

// Keeps a lone "/": "/srv/site//" becomes "/srv/site" and "/" stays "/". Applications then append
// exactly one "/" for their alias.
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The address and port nginx listens on for a binding, with the port map applied.
std::string ListenAddress(const Binding& binding, std::string& why)
{
    // The port is mapped before anything else. An empty or "*" address gives only the port, so
    // nginx listens on every address; with port 80 left unchanged by the map, the result is "80".
    const std::uint16_t port = platform::net::MappedPort(binding.port);
    if (binding.address.empty() || binding.address == "*")
        return std::to_string(port);
    in_addr parsed{};
    if (::inet_pton(AF_INET, binding.address.c_str(), &parsed) != 1) {
        why = "address \"" + binding.address + "\" is not an IPv4 address";
        return {};
    }
    return binding.address + ":" + std::to_string(port);
}

// One listen directive of a server block: the address text from ListenAddress, and whether it gets
// ssl.
struct ListenLine {
    std::string address;
    bool secure = false;
};

// Meant for one Render: out_, skipped_ and the per-address records only grow and are never reset.
class ConfigWriter {
public:
    ConfigWriter(const WebServerSettings& settings, const WebServerPaths& paths, const RenderOptions& options)
        : settings_(settings), paths_(paths), options_(options)
    {
    }

    // The result holds the whole text written, together with the skip reasons in the order they
    // were found.
    RenderedConfig Render(const std::vector<WebSite>& sites)
    {
        WriteMain();
        out_ << "http {\n";
        WriteHttpSettings();
        for (const WebSite& site : sites)
            WriteSite(site);
        out_ << "}\n";
        return {out_.str(), skipped_};
    }

private:
    // Only records the reason; the caller decides whether a binding, a host name or a whole site
    // is dropped.
    void Skip(const std::string& why) { skipped_.push_back(why); }

    void WriteMain()
    {
        // daemon off keeps the nginx master in the foreground of the process that starts it.
        out_ << "# Written by kvweb from the web server's registry key; edits here are overwritten.\n"
             << "daemon off;\n"
             << "master_process on;\n"
             << "worker_processes " << settings_.workerProcesses << ";\n"
             << "pid " << Quoted(paths_.PidFile()) << ";\n"
             << "error_log " << Quoted(paths_.ErrorLog()) << " warn;\n";
        // Without the option no user line is written at all.
        if (options_.dropToWebAccount)
            out_ << "user " << settings_.webAccount << " " << settings_.webGroup << ";\n";
        out_ << "events { worker_connections 1024; }\n";
    }

    void WriteHttpSettings()
    {
        // All five temporary folders go under the run folder.
        const std::string run = paths_.runFolder.string();
        const std::uint32_t timeout = settings_.clientTimeoutSeconds;
        // Our own short list of types: nothing of the system's nginx setup is read.
        out_ << "  types {\n"
             << "    text/html html htm;\n    text/css css;\n    text/plain txt;\n    text/xml xml;\n"
             << "    application/javascript js;\n    application/json json;\n    image/png png;\n"
             << "    image/jpeg jpg jpeg;\n    image/gif gif;\n    image/svg+xml svg;\n    image/x-icon ico;\n"
             << "    font/woff woff;\n    font/woff2 woff2;\n    application/pdf pdf;\n  }\n"
             << "  default_type application/octet-stream;\n"
             << "  access_log " << Quoted(paths_.AccessLog()) << " combined;\n"
             << "  client_body_temp_path " << Quoted(run + "/body") << ";\n"
             << "  proxy_temp_path " << Quoted(run + "/proxy") << ";\n"
             << "  fastcgi_temp_path " << Quoted(run + "/fastcgi") << ";\n"
             << "  uwsgi_temp_path " << Quoted(run + "/uwsgi") << ";\n"
             << "  scgi_temp_path " << Quoted(run + "/scgi") << ";\n"
             << "  sendfile on;\n"
             << "  tcp_nopush on;\n"
             << "  server_tokens off;\n"
             << "  autoindex off;\n"
             << "  absolute_redirect off;\n"
             << "  index index.html index.htm default.htm;\n"
             << "  client_header_buffer_size 1k;\n"
             << "  large_client_header_buffers 4 " << settings_.headerBufferKiB << "k;\n"
             << "  client_max_body_size " << settings_.bodyLimitMiB << "m;\n"
             << "  client_header_timeout " << timeout << "s;\n"
             << "  client_body_timeout " << timeout << "s;\n"
             << "  send_timeout " << timeout << "s;\n"
             << "  keepalive_timeout " << timeout << "s;\n"
             << "  limit_conn_zone $binary_remote_addr zone=kvweb_connections:10m;\n"
             << "  limit_conn kvweb_connections " << settings_.connectionsPerAddress << ";\n"
             << "  limit_conn_status 429;\n"
             // Only a sign-in (a POST of the sign-in page) has a key, so only sign-ins count against
             // the rate: showing the form again, or a redirect to it, costs nothing.
             << "  map \"$request_method $uri\" $kvweb_sign_in {\n    default \"\";\n";
        // A failed sign-in path leaves the map with only its "" default, so no request gets a key
        // and the limit applies to nothing. With "/signin", a POST to /signin maps to the client's
        // address, which then gets signInRequestsPerMinute a minute plus signInBurst at once.
        if (IsPlainPath(settings_.signInPath))
            out_ << "    " << Quoted("POST " + settings_.signInPath) << " $binary_remote_addr;\n";
        // The upstream is the page host's unix socket in the prefix; every application's page
        // location passes to it.
        out_ << "  }\n"
             << "  limit_req_zone $kvweb_sign_in zone=kvweb_sign_in:10m rate=" << settings_.signInRequestsPerMinute
             << "r/m;\n"
             << "  limit_req zone=kvweb_sign_in burst=" << settings_.signInBurst << " nodelay;\n"
             << "  limit_req_status 429;\n"
             << "  ssl_protocols TLSv1.2 TLSv1.3;\n"
             << "  ssl_session_cache shared:kvweb_tls:1m;\n"
             << "  upstream kvweb_pages {\n"
             << "    server " << Quoted("unix:" + paths_.PageSocket().string()) << ";\n"
             << "  }\n";
    }

    // Bindings ":80:a", ":80:b" and HTTPS ":443:c" give two lines, "80" and "443 ssl". A later
    // site with an HTTPS binding on ":80:" is skipped there, because secureByAddress_ already
    // holds 80 as HTTP.
    std::vector<ListenLine> ListenLines(const WebSite& site)
    {
        std::vector<ListenLine> lines;
        for (const Binding& binding : site.bindings) {
            std::string why;
            const std::string address = ListenAddress(binding, why);
            if (address.empty()) {
                Skip("site " + std::to_string(site.id) + ", binding \"" + binding.Text() + "\": " + why);
                continue;
            }
            // nginx takes one set of options per address: the first binding on it decides.
            const auto known = secureByAddress_.find(address);
            if (known != secureByAddress_.end() && known->second != binding.Secure()) {
                Skip("site " + std::to_string(site.id) + ", binding \"" + binding.Text() +
                     "\": its address serves HTTP and HTTPS at once");
                continue;
            }
            // A repeat of an address within the same site differs only in its host, which
            // HostNames adds; it gets one listen line per block.
            if (std::any_of(lines.begin(), lines.end(), [&](const ListenLine& line) { return line.address == address; }))
                continue;
            // Only the first accepted binding records an address, so the earliest site in the list
            // fixes whether that address is secure.
            secureByAddress_[address] = binding.Secure();
            lines.push_back({address, binding.Secure()});
        }
        return lines;
    }

    std::vector<std::string> HostNames(const WebSite& site)
    {
        // A std::set sorts the names and drops duplicates, so the same bindings always give the
        // same server_name line.
        std::set<std::string> names;
        for (const Binding& binding : site.bindings) {
            if (!IsHostName(binding.host))
                Skip("site " + std::to_string(site.id) + ": host name \"" + binding.host + "\" left out");
            else
                names.insert(binding.host);
        }
        return {names.begin(), names.end()};
    }

    // The certificate of the site's first HTTPS binding; nginx picks it by SNI per server block.
    const Binding* Certificate(const WebSite& site)
    {
        // Only the first HTTPS binding's certificate and key are written; the site's other HTTPS
        // bindings are served with them too.
        for (const Binding& binding : site.bindings)
            if (binding.Secure())
                return &binding;
        return nullptr;
    }

    void WriteSite(const WebSite& site)
    {
        const std::string id = std::to_string(site.id);
        // A failed translation gives "", which WithoutTrailingSlash keeps and IsPlainPath refuses,
        // so a folder that cannot be translated drops the whole site.
        const std::string home = WithoutTrailingSlash(LinuxFolder(site.homeFolder));
        if (!IsPlainPath(home)) {
            Skip("site " + id + ": home folder \"" + site.homeFolder + "\" cannot be served");
            return;
        }
        // Addresses are worked out before any output, so a site with none writes nothing beyond
        // the reasons for its bindings.
        const std::vector<ListenLine> lines = ListenLines(site);
        if (lines.empty()) {
            Skip("site " + id + ": no binding it can listen on");
            return;
        }
        std::string certificate, key;
        if (const Binding* secure = Certificate(site)) {
            certificate = LinuxFolder(secure->certificate);
            key = LinuxFolder(secure->key);
            // A bad certificate or key path drops the whole site rather than leave its HTTPS
            // addresses without a certificate.
            if (!IsPlainPath(certificate) || !IsPlainPath(key)) {
                Skip("site " + id + ": certificate or key path cannot be used");
                return;
            }
        }
        out_ << "  # site " << id << "\n  server {\n";
        for (const ListenLine& line : lines) {
            out_ << "    listen " << line.address << (line.secure ? " ssl" : "");
            // insert succeeds only the first time an address appears in the whole render, so the
            // first site written on an address becomes its default server.
            if (defaultTaken_.insert(line.address).second)
                out_ << " default_server";
            out_ << ";\n";
        }
        out_ << "    server_name";
        for (const std::string& name : HostNames(site))
            out_ << " " << Quoted(name);
        out_ << ";\n";
        if (!certificate.empty())
            out_ << "    ssl_certificate " << Quoted(certificate) << ";\n"
                 << "    ssl_certificate_key " << Quoted(key) << ";\n";
        out_ << "    root " << Quoted(home) << ";\n"
             // Links inside a served folder never lead out of it; the folder itself may be reached
             // through links (the drive links are).
             << "    disable_symlinks on from=$document_root;\n"
             << "    add_header X-Content-Type-Options nosniff always;\n"
             // Page modules and templates are code and data of the pages, never files to fetch.
             << "    location ~* \\.(so|mustache)$ { return 404; }\n"
             << "    location / { try_files $uri $uri/ =404; }\n";
        for (const WebApplication& application : site.applications)
            WriteApplication(site, application);
        out_ << "  }\n";
    }

    void WriteApplication(const WebSite& site, const WebApplication& application)
    {
        const std::string where = "site " + std::to_string(site.id) + ", application \"" + application.name + "\"";
        // The name goes unquoted into location paths and into the named location, so only names
        // webserver accepts are written.
        if (!webserver::IsApplicationName(application.name)) {
            Skip(where + ": not a plain name");
            return;
        }
        const std::string folder = WithoutTrailingSlash(LinuxFolder(application.folder));
        if (!IsPlainPath(folder)) {
            Skip(where + ": folder \"" + application.folder + "\" cannot be served");
            return;
        }
        // Application "shop" gives "/shop" and the named location "@kvweb_pages_shop".
        const std::string path = "/" + application.name;
        std::error_code ignored;
        // Checked when the text is rendered; an error counts as no module. A module added later
        // changes nothing until the next render.
        const bool hasPages = std::filesystem::exists(PageModulePath(folder), ignored);
        const std::string pages = "@kvweb_pages_" + application.name;
        // "/shop" redirects with 301 to "/shop/" and keeps the query. "/shop/a.css" maps through
        // the alias to folder/a.css. A missing file goes to the page location, or to 404 when
        // there is none.
        out_ << "    location = " << path << " { return 301 " << path << "/$is_args$args; }\n"
             << "    location " << path << "/ {\n"
             << "      alias " << Quoted(folder + "/") << ";\n"
             << "      try_files $uri $uri/ " << (hasPages ? pages : "=404") << ";\n"
             << "    }\n";
        if (!hasPages)
            return;
        // No fastcgi_params file is included: the parameters are listed here, and the two KORVANE_
        // ones tell the page host which application's path and folder the request belongs to.
        out_ << "    location " << pages << " {\n"
             << "      fastcgi_pass kvweb_pages;\n"
             << "      fastcgi_param REQUEST_METHOD $request_method;\n"
             << "      fastcgi_param QUERY_STRING $query_string;\n"
             << "      fastcgi_param CONTENT_TYPE $content_type;\n"
             << "      fastcgi_param CONTENT_LENGTH $content_length;\n"
             << "      fastcgi_param REQUEST_URI $request_uri;\n"
             << "      fastcgi_param DOCUMENT_URI $uri;\n"
             << "      fastcgi_param SERVER_PROTOCOL $server_protocol;\n"
             << "      fastcgi_param REMOTE_ADDR $remote_addr;\n"
             << "      fastcgi_param REMOTE_PORT $remote_port;\n"
             << "      fastcgi_param SERVER_ADDR $server_addr;\n"
             << "      fastcgi_param SERVER_PORT $server_port;\n"
             << "      fastcgi_param SERVER_NAME $server_name;\n"
             << "      fastcgi_param HTTPS $https if_not_empty;\n"
             << "      fastcgi_param KORVANE_APP_PATH " << Quoted(path) << ";\n"
             << "      fastcgi_param KORVANE_APP_FOLDER " << Quoted(folder) << ";\n"
             << "    }\n";
    }

    // References only: settings, paths and options must outlive the writer, which
    // RenderNginxConfig keeps as a temporary inside one call.
    const WebServerSettings& settings_;
    const WebServerPaths& paths_;
    const RenderOptions& options_;
    std::ostringstream out_;
    std::vector<std::string> skipped_;
    // Both records span every site of one render, not just the current one.
    std::map<std::string, bool> secureByAddress_;
    std::set<std::string> defaultTaken_;
};

} // namespace

// An absolute Linux path is returned unchanged. Anything else goes through ToLinuxPath, and any
// failure gives "".
std::string LinuxFolder(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    std::string linuxPath;
    if (platform::files::ToLinuxPath(path, linuxPath) != platform::err::Success)
        return {};
    return linuxPath;
}

RenderedConfig RenderNginxConfig(const std::vector<WebSite>& sites, const WebServerSettings& settings,
                                 const WebServerPaths& paths, const RenderOptions& options)
{
    return ConfigWriter(settings, paths, options).Render(sites);
}

} // namespace kvweb
