#pragma once

#include <filesystem>
#include <string>

namespace zelt::test {

// A fresh folder below $TMPDIR (or /tmp) that removes itself with everything
// in it when the object goes out of scope.
class CTempDir
{
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace zelt::test
