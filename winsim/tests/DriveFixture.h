// A fresh simulated Windows whose drive C: is a temporary host folder: tests name folders
// and files by their Windows paths and plant them on the host with the descriptor they
// need, as whoever would have made them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "WinsimFixture.h"
#include "winsim/control_files.h"
#include "winsim/control_security.h"
#include "winsim/control_shell.h"

class DriveTest : public WinsimTest {
 protected:
  void SetUp() override {
    WinsimTest::SetUp();
    char folder[] = "/tmp/winsim-drive-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_root = std::string(folder) + "/";
    winsim::shell::MapDriveRoot(m_root);
  }
  void TearDown() override {
    std::filesystem::remove_all(m_root);
    WinsimTest::TearDown();
  }

  // The host path of a Windows path on C:.
  static std::string Host(const std::wstring& path) { return winsim::files::HostPath(path); }

  // A folder or file that somebody made on the host, with the descriptor given.
  static void PlantFolder(const std::wstring& path, const winsim::security::Descriptor& descriptor) {
    std::filesystem::create_directory(Host(path));
    winsim::security::SetDescriptor(Host(path), descriptor);
  }
  static void PlantFile(const std::wstring& path, const winsim::security::Descriptor& descriptor,
                        const std::string& bytes = "planted") {
    { std::ofstream(Host(path), std::ios::binary) << bytes; }
    winsim::security::SetDescriptor(Host(path), descriptor);
  }
  // A symbolic link (a reparse point) at `path` that leads to `target` (a Windows path).
  static void PlantLink(const std::wstring& path, const std::wstring& target) {
    std::filesystem::create_directory_symlink(Host(target), Host(path));
  }
  static std::string Bytes(const std::wstring& path) {
    std::ifstream file(Host(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  static bool Exists(const std::wstring& path) {
    return std::filesystem::exists(std::filesystem::symlink_status(Host(path)));
  }

  // What a folder made in the drive root by `owner` has: what the root passes on.
  static winsim::security::Descriptor MadeInTheRootBy(const std::string& owner) {
    winsim::security::Descriptor descriptor = winsim::security::DefaultDescriptor();
    descriptor.owner = owner;
    return descriptor;
  }

  std::string m_root;
};
