#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

// A fresh folder under the temporary directory, removed with all it holds.
// Open to every user, so that a test may write into it as another one.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "thermo-rtu-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
            ::chmod(m_path.c_str(), 0777);
        }
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool made() const { return !m_path.empty(); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// All of a file's bytes; empty if it cannot be read.
inline std::string fileContents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// While it lives, the file accesses of the calling thread are checked as for
// the user and group "nobody": a file's mode then binds also a test run as
// root, as it binds any other user. setfsuid(2) changes only the calling
// thread's file-system identity, which also drops its file capabilities
// (CAP_DAC_OVERRIDE...) until the identity is given back. Other users are
// bound already; for them it does nothing.
class FileAccessAsNobody {
public:
    static constexpr uid_t kNobody = 65534;

    FileAccessAsNobody() : m_root(::geteuid() == 0)
    {
        if (m_root) {
            ::setfsgid(kNobody);
            ::setfsuid(kNobody);
        }
    }
    ~FileAccessAsNobody()
    {
        if (m_root) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    FileAccessAsNobody(const FileAccessAsNobody&) = delete;
    FileAccessAsNobody& operator=(const FileAccessAsNobody&) = delete;

    // The identity in force now (setfsuid with an invalid id changes nothing
    // and returns the current one).
    static uid_t current() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }

private:
    bool m_root;
};
