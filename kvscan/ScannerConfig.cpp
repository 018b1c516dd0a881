#include "ScannerConfig.h"

#include "system/System.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace kvscan {

namespace fs = std::filesystem;

namespace {

constexpr const char* RenderedMark = "# Rendered by kvscan; changed at its next start or when its settings change.\n";
// The shipped settings' folders, laid out as rspamd's local configuration folder has them.
const char* const ShippedFolders[] = {"local.d", "override.d", "maps.d"};

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

std::string UnixSocket(const fs::path& socket) { return "\"" + socket.string() + " mode=0600\""; }

// rspamd's limit per message, inside the gateway's own wait so that a lookup that cannot be
// answered ends the scan with what it has rather than the gateway's patience.
std::string TaskTimeout(std::uint32_t gatewaySeconds) { return std::to_string(gatewaySeconds * 800) + "ms"; }

void Add(ConfigurationFiles& files, const std::string& name, const std::string& text) { files[name] += text; }

ConfigurationFiles RenderedFiles(const RenderInputs& inputs)
{
    const korvane::scanner::ScannerSockets sockets = inputs.paths.Sockets();
    const fs::path& run = inputs.paths.runFolder;
    ConfigurationFiles files;
    // The workers: Unix sockets only, 0600 and the scanner account's (rspamd's controller asks no
    // password on a Unix socket: the socket's mode is the lock). The proxy and the fuzzy storage
    // never start; their stock TCP binds are replaced all the same.
    Add(files, "override.d/worker-normal.inc",
        "bind_socket = " + UnixSocket(sockets.normal) + ";\n" +
            (inputs.scanWorkers > 0 ? "count = " + std::to_string(inputs.scanWorkers) + ";\n" : std::string()));
    Add(files, "override.d/worker-controller.inc", "bind_socket = " + UnixSocket(sockets.controller) + ";\ncount = 1;\n");
    Add(files, "override.d/worker-proxy.inc", "enabled = false;\nbind_socket = " + UnixSocket(run / "proxy.sock") + ";\n");
    Add(files, "override.d/worker-fuzzy.inc", "count = -1;\nbind_socket = " + UnixSocket(run / "fuzzy.sock") + ";\n");
    Add(files, "override.d/redis.conf", "servers = " + Quoted(sockets.redis) + ";\n");
    std::string options = "task_timeout = " + TaskTimeout(inputs.timeoutSeconds) + ";\n";
    if (!inputs.hyperscan)
        options += "disable_hyperscan = true;\n";
    Add(files, "override.d/options.inc", options);
    if (!inputs.useDns) {
        for (const std::string& module : DnsModules())
            Add(files, "override.d/" + module + ".conf", "enabled = false;\n");
        // Nor do the lists those two would ask stay named: the configuration names no outside host.
        Add(files, "override.d/rbl.conf", "rbls {\n}\n");
        Add(files, "override.d/asn.conf", "provider_info {\n}\n");
        // The phishing module's own checks stay; its feed is a lookup.
        Add(files, "override.d/phishing.conf", "phishtank_enabled = false;\n");
        // hfilter's other checks read what the request says; these two resolve the sender's
        // domain and the HELO name.
        Add(files, "override.d/hfilter.conf", "from_enabled = false;\nhelo_enabled = false;\n");
    }
    return files;
}

std::string ReadWhole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written beside its place and put there whole, root's and readable by `group`: rspamd never
// reads half a file, whatever moment it reloads.
bool WriteWhole(const fs::path& file, const std::string& text, gid_t group)
{
    const platform::system::Descriptor folder = platform::system::OpenFolder(file.parent_path());
    if (!folder.IsOpen())
        return false;
    const std::string temporary = file.filename().string() + ".new";
    ::unlinkat(folder.Get(), temporary.c_str(), 0); // what a start killed before its rename left
    platform::system::NewFile written(folder.Get(), temporary, 0640, platform::system::Umask::Ignored);
    if (!written.Created().Ok())
        return false;
    if (::geteuid() == 0 && ::fchown(written.Get(), 0, group) != 0)
        return false;
    return written.Write(text).Ok() && written.Place(file.filename().string()).Ok();
}

} // namespace

const std::vector<std::string>& DnsModules()
{
    static const std::vector<std::string> modules = {"rbl", "asn", "spf", "dkim", "dmarc", "arc", "once_received"};
    return modules;
}

std::string UnrenderablePath(const fs::path& path)
{
    for (const char c : path.string())
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || c == '"' || c == '\\' || c == '$')
            return "the path " + path.string() + " holds a character that rspamd's configuration cannot carry";
    return {};
}

ConfigurationFiles ReadShippedFiles(const fs::path& folder)
{
    ConfigurationFiles files;
    for (const char* sub : ShippedFolders) {
        std::error_code failure;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder / sub, failure))
            if (entry.is_regular_file(failure))
                files[std::string(sub) + "/" + entry.path().filename().string()] = ReadWhole(entry.path());
    }
    return files;
}

ConfigurationFiles RenderConfiguration(const RenderInputs& inputs, const ConfigurationFiles& shipped)
{
    ConfigurationFiles files = shipped;
    for (const auto& [name, text] : RenderedFiles(inputs)) {
        std::string& file = files[name];
        if (!file.empty() && file.back() != '\n')
            file += '\n';
        file += RenderedMark + text;
    }
    const ScannerPaths& paths = inputs.paths;
    files["redis-server.conf"] = std::string(RenderedMark) +
                                 "# Unix socket only, 0600: the scanner account's and root's.\n"
                                 "port 0\n"
                                 "unixsocket " + Quoted(paths.Sockets().redis) + "\n"
                                 "unixsocketperm 600\n"
                                 "daemonize no\n"
                                 "logfile \"\"\n"
                                 "loglevel notice\n"
                                 "# The statistics outlive a restart: every change is appended to Redis's own log,\n"
                                 "# flushed each second and at the stop (which then takes no snapshot).\n"
                                 "dir " + Quoted(paths.redisFolder) + "\n"
                                 "appendonly yes\n"
                                 "appendfsync everysec\n"
                                 "save \"\"\n";
    return files;
}

bool WriteConfiguration(const fs::path& etcFolder, const ConfigurationFiles& files, gid_t group, std::string& error)
{
    bool changed = false;
    std::set<fs::path> wanted;
    for (const auto& [name, text] : files) {
        const fs::path file = etcFolder / name;
        wanted.insert(file);
        std::error_code failure;
        if (fs::create_directory(file.parent_path(), failure)) {
            // Like the folder above: root's, read by the scanner account.
            ::chmod(file.parent_path().c_str(), 0750);
            if (::geteuid() == 0 && ::chown(file.parent_path().c_str(), 0, group) != 0) {
                error = "cannot give " + file.parent_path().string() + " its owner";
                return changed;
            }
        }
        if (fs::exists(file, failure) && ReadWhole(file) == text)
            continue;
        if (!WriteWhole(file, text, group)) {
            error = "cannot write " + file.string();
            return changed;
        }
        changed = true;
    }
    // A module that DNS turned off comes back when its file goes.
    std::error_code failure;
    for (auto it = fs::recursive_directory_iterator(etcFolder, failure); it != fs::recursive_directory_iterator();
         it.increment(failure)) {
        if (it->is_directory(failure) || wanted.contains(it->path()))
            continue;
        fs::remove(it->path(), failure);
        changed = true;
    }
    return changed;
}

} // namespace kvscan
