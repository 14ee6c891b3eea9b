// A folder of a test's own under the system's temporary folder: made by mkdtemp,
// so that no other test or process can have picked the same name, and removed
// with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace zelvo::test {

class ScratchDir {
public:
    // The folder is named "<prefix>-" and six random characters; throws when it
    // cannot be made.
    explicit ScratchDir(const std::string& prefix = "zelvo-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the folder.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace zelvo::test
