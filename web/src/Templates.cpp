/*
 * Loads template files once per path into a cache shared under mutex_, then parses and renders
 * them anew on each call. Any failure, whether loading, parsing or rendering, becomes an
 * exception.
 */
#include "Templates.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvane::web {

std::string Templates::Text(const std::string& path)
{
    std::lock_guard lock(mutex_);
    const auto found = texts_.find(path);
    if (found != texts_.end())
        return found->second;
    std::ifstream in(path, std::ios::binary);
    // A missing file is not cached, so it is tried again on the next call.
    if (!in)
        throw std::runtime_error("no template " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return texts_[path] = text.str();
}

std::string Templates::Render(const std::string& folder, const std::string& name, const TemplateData& data)
{
    const std::string path = folder + "/templates/" + name + ".mustache";
    // A parsed template keeps render state, so every render parses its own (parsing is cheap).
    kainjow::mustache::mustache page(Text(path));
    if (!page.is_valid())
        throw std::runtime_error("template " + path + ": " + page.error_message());
    std::string out = page.render(data);
    // Rendering can fail too, for example on a partial.
    if (!page.is_valid())
        throw std::runtime_error("template " + path + ": " + page.error_message());
    return out;
}

} // namespace korvane::web
