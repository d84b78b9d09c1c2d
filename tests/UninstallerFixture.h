// A fresh simulated Windows whose system drive root is a temporary host folder, so that
// the uninstaller's log ("<root>Ulvo\Morvathen.log") is a real file there, written by
// the real Easylogging++; standard output captured byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "UninstallLog.h"
#include "WinsimFixture.h"
#include "winsim/control_shell.h"

class UninstallerTest : public WinsimTest {
 protected:
  void SetUp() override {
    WinsimTest::SetUp();
    char folder[] = "/tmp/morvathen-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_root = std::string(folder) + "/";
    MapRoot();
    UseTerminal("dumb");
    // Bring back the file output that a run with a redirected log folder turned off.
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToFile, "true");
  }
  void TearDown() override {
    if (m_capturing) testing::internal::GetCapturedStdout();
    // Loggers outlive a test in one process; reconfigured later with this test's file
    // name, they would make its folder again.
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Filename, "/dev/null");
    std::filesystem::remove_all(m_root);
    WinsimTest::TearDown();
  }

  // A fresh simulated Windows with the same drive root, for tests that run cases.
  void ResetWorld() {
    winsim::Reset();
    MapRoot();
  }
  void MapRoot() {
    winsim::shell::MapDriveRoot(m_root);
    winsim::shell::SetWindowsDirectory(m_root + "Windows");
  }

  // The library decides about colours from TERM when it builds its records; give the
  // default logger a builder that has seen this TERM (null: TERM unset).
  static void UseTerminal(const char* term) {
    if (term) {
      setenv("TERM", term, 1);
    } else {
      unsetenv("TERM");
    }
    el::Loggers::getLogger("default")->setLogBuilder(el::LogBuilderPtr(new el::base::DefaultLogBuilder()));
  }

  std::string LogPath() const { return m_root + "Ulvo\\Morvathen.log"; }

  // The log set up as the uninstaller sets it up, for tests of the parts that log.
  void ConfigureLog() {
    el::Configurations conf;
    ConfigureUninstallLog(conf, m_root.c_str(), LogPath().c_str());
  }

  void CaptureOutput() {
    testing::internal::CaptureStdout();
    m_capturing = true;
  }
  std::string CapturedOutput() {
    m_capturing = false;
    return testing::internal::GetCapturedStdout();
  }

  // The log file's bytes once the library has flushed what it holds.
  std::string LogBytes() const { return FileBytes(LogPath()); }
  static std::string FileBytes(const std::string& path) {
    el::Loggers::flushAll();
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

  // Splits text into lines at "\n" (each line keeps its "\r"). Every line that is a
  // record loses its time stamp, after the stamp's shape (HH:MM:SS.mmm and a blank) has
  // been checked; other lines (console texts) stay as they are. The text must end with a
  // line end.
  static std::vector<std::string> Lines(const std::string& text) {
    static const std::regex stamp("([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\.[0-9]{3} ((INFO|ERROR) -- [\\s\\S]*)");
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      std::smatch match;
      lines.push_back(std::regex_match(line, match, stamp) ? match[2].str() : line);
    }
    EXPECT_EQ(start, text.size()) << "text does not end with a line end: " << text;
    return lines;
  }

  // The lines of all parts, in order.
  static std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }

  std::string m_root;
  bool m_capturing = false;
};
