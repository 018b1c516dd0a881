#pragma once
// A temporary prefix with its drives made, and helpers that put files on drive C.
#include "files/Drives.h"
#include "support/TempPrefix.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

class FilesFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(platform::files::EnsureDrives(), platform::err::Success); }

    std::filesystem::path DriveC() const { return prefix.Path() / "drive_c"; }

    // `relative` uses "/" and is below drive_c.
    void MakeFile(const std::string& relative, const std::string& contents = "x")
    {
        const auto path = DriveC() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
    }

    void MakeFolder(const std::string& relative) { std::filesystem::create_directories(DriveC() / relative); }

    testsupport::TempPrefix prefix;
};
