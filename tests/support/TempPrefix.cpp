/*
 * Makes a fresh folder under the system temporary directory with mkdtemp and points KORVANE_PREFIX
 * at it for the life of the object. The destructor puts back the variable's earlier value, or
 * removes it if there was none, and then deletes the folder. RefreshPrefixFolder is called after
 * each change of the variable.
 */
#include "support/TempPrefix.h"

#include "prefix/Prefix.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testsupport {

TempPrefix::TempPrefix()
{
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "korvane-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so after it succeeds pattern holds the
    // created folder's path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary prefix");
    path_ = pattern;
    // The earlier value is saved only when the variable was set, and hadPrevious_ tells an unset
    // variable apart from an empty one.
    if (const char* previous = std::getenv("KORVANE_PREFIX")) {
        previous_ = previous;
        hadPrevious_ = true;
    }
    setenv("KORVANE_PREFIX", path_.c_str(), 1);
    platform::prefix::RefreshPrefixFolder();
}

TempPrefix::~TempPrefix()
{
    if (hadPrevious_)
        setenv("KORVANE_PREFIX", previous_.c_str(), 1);
    else
        unsetenv("KORVANE_PREFIX");
    platform::prefix::RefreshPrefixFolder();
    // Every filesystem error here is ignored, so the destructor never throws.
    std::error_code ignored;
    // Tests may take write permission away; give it back so that the folder can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

} // namespace testsupport
