#pragma once

#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace corvane::test {

// A private folder removed with everything in it when the fixture ends.
using ScratchFolder = testsupport::TempDir;

inline void writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << contents;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

using testsupport::readFile;

} // namespace corvane::test
