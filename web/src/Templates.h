#pragma once
// The site's logic-less templates (kainjow mustache), read from the application folder's
// `templates` folder once and kept. {{name}} escapes for HTML text and quoted attributes.
#include <kainjow/mustache.hpp>

#include <map>
#include <mutex>
#include <string>

namespace korvane::web {

using TemplateData = kainjow::mustache::data;

class Templates {
public:
    // The rendered page; throws std::runtime_error when the template is missing or invalid.
    std::string Render(const std::string& folder, const std::string& name, const TemplateData& data);

private:
    std::string Text(const std::string& path);

    std::mutex mutex_;
    std::map<std::string, std::string> texts_;
};

} // namespace korvane::web
