// What the tests of the setup's core start from: a fresh simulated Windows whose drive C:
// is a new host folder (its root with the descriptor of a drive root), C:\Program Files
// with its own descriptor, bcrypt.dll in the system folder, and helpers that name files
// by their Windows paths.
#pragma once

#include <windows.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "WinsimFixture.h"
#include "winsim/control_bcrypt.h"
#include "winsim/control_files.h"
#include "winsim/control_security.h"
#include "winsim/control_shell.h"

class SetupTest : public WinsimTest {
 protected:
  void SetUp() override {
    WinsimTest::SetUp();
    char root[] = "/tmp/tolmaric-setup-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    m_root = std::string(root) + "/";
    winsim::shell::MapDriveRoot(m_root);
    MakeFolder(L"C:\\Program Files", winsim::security::ProgramFilesDescriptor());
    winsim::bcrypt::AddLibrary();
  }
  void TearDown() override {
    WinsimTest::TearDown();
    std::filesystem::remove_all(m_root);
  }

 public:
  // For the tables of cases too, which arrange outside the fixture.
  static std::string Host(const std::wstring& path) { return winsim::files::HostPath(path); }
  static bool Exists(const std::wstring& path) {
    return std::filesystem::exists(std::filesystem::symlink_status(Host(path)));
  }

  // A folder made by an administrator, with the descriptor given (the default: what a
  // folder in a drive root inherits).
  static void MakeFolder(const std::wstring& path,
                         const winsim::security::Descriptor& descriptor = winsim::security::DefaultDescriptor()) {
    std::filesystem::create_directories(Host(path));
    winsim::security::SetDescriptor(Host(path), descriptor);
  }
  static void WriteText(const std::wstring& path, const std::string& text) {
    std::ofstream(Host(path), std::ios::binary) << text;
  }
  static std::string ReadText(const std::wstring& path) {
    std::ifstream in(Host(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The files of a folder by name, with their contents; folders as "<folder>".
  static std::map<std::string, std::string> Listing(const std::wstring& folder) {
    std::map<std::string, std::string> listing;
    if (!std::filesystem::exists(Host(folder))) return listing;
    for (const auto& entry : std::filesystem::directory_iterator(Host(folder))) {
      const std::string name = entry.path().filename().string();
      listing[name] = entry.is_directory() ? "<folder>" : ReadText(folder + L"\\" + entry.path().filename().wstring());
    }
    return listing;
  }

 protected:
  std::string m_root;
};
