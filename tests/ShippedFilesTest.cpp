// The check of the files the package wrote: their SHA-256 through bcrypt.dll, loaded
// from the system folder alone, read in pieces, with every failure a text that names the
// file.
#include <windows.h>

#include "CaseName.h"
#include "ProductRules.h"
#include "SetupFixture.h"
#include "HashAhead.h"
#include "ShippedFiles.h"
#include "winsim/control_module.h"

namespace {

const std::wstring kFolder = L"C:\\Program Files\\Tolmaric";
// FIPS 180-4's examples: "abc", the empty text, a million times "a".
const std::wstring kAbc = L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::wstring kEmpty = L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::wstring kMillionA = L"cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

class ShippedFilesTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
    MakeFolder(kFolder);
    WriteText(kFolder + L"\\Tolmaric.exe", "abc");
    WriteText(kFolder + L"\\Morvathen.exe", "");
    WriteText(kFolder + L"\\DIFXAPI.dll", std::string(1000000, 'a'));
    WriteText(kFolder + L"\\Uninstall.exe", "abc");
  }
  static std::vector<ShippedFile> Carried() {
    return {{L"Tolmaric.exe", kAbc}, {L"Morvathen.exe", kEmpty}, {L"DIFXAPI.dll", kMillionA}, {L"Uninstall.exe", kAbc}};
  }
  static SetupOutcome Verify(const std::vector<ShippedFile>& files = Carried()) {
    CFileHasher hasher;
    return VerifyShippedFiles(hasher, kFolder, files);
  }
};

TEST_F(ShippedFilesTest, EveryFileIsTheOneCarriedFromBcryptOfTheSystemFolder) {
  // One piece each for Tolmaric.exe and the million bytes, none for the empty file, two for
  // a file one byte longer than the pieces read.
  WriteText(kFolder + L"\\Uninstall.exe", std::string(1024 * 1024 + 1, 'a'));
  std::vector<ShippedFile> files = Carried();
  files[3].sha256 = L"4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a";
  SetupOutcome outcome = Verify(files);
  EXPECT_EQ(outcome.dwExitCode, 0u);
  EXPECT_EQ(outcome.text, L"");
  EXPECT_EQ(winsim::module::LibraryLoads(),
            (std::vector<winsim::module::LibraryLoad>{{L"bcrypt.dll", LOAD_LIBRARY_SEARCH_SYSTEM32}}));
  EXPECT_EQ(winsim::CallCount("BCryptOpenAlgorithmProvider"), 1u);
  EXPECT_EQ(winsim::CallCount("BCryptHashData"), 4u);
  ExpectNothingHeldAndNoFaults();
}

struct VerifyFailure {
  const char* name;
  std::function<void()> arrange;
  std::wstring text;
};

class VerifyFailureTest : public ShippedFilesTest, public testing::WithParamInterface<VerifyFailure> {};

TEST_P(VerifyFailureTest, NamesTheFirstFileThatIsNotRight) {
  GetParam().arrange();
  SetupOutcome outcome = Verify();
  EXPECT_EQ(outcome.dwExitCode, EXIT_FILES_NOT_WRITTEN);
  EXPECT_EQ(outcome.text, GetParam().text);
  ExpectNothingHeldAndNoFaults();
}

const std::wstring kNotWritten = L"A file was not written: " + kFolder;

INSTANTIATE_TEST_SUITE_P(
    Failures, VerifyFailureTest,
    testing::Values(VerifyFailure{"another_file",
                                  [] { SetupTest::WriteText(kFolder + L"\\Morvathen.exe", "old copy"); },
                                  kNotWritten + L"\\Morvathen.exe is not the file the package carries."},
                    VerifyFailure{"missing", [] { DeleteFileW((kFolder + L"\\DIFXAPI.dll").c_str()); },
                                  kNotWritten + L"\\DIFXAPI.dll cannot be read."},
                    VerifyFailure{"no_bcrypt", [] { winsim::module::AddSystemLibrary(L"bcrypt.dll", {}); },
                                  kNotWritten + L"\\Tolmaric.exe cannot be read."},
                    // The files are hashed on two threads: every call fails, and the first
                    // file in the package's order is named.
                    VerifyFailure{"hash_fails", [] { winsim::FailCall("BCryptHashData", 0xC0000001u, 0, 100); },
                                  kNotWritten + L"\\Tolmaric.exe cannot be read."},
                    VerifyFailure{"read_fails", [] { winsim::FailCall("ReadFile", ERROR_READ_FAULT, 0, 100); },
                                  kNotWritten + L"\\Tolmaric.exe cannot be read."}),
    CaseName());

// Each file hashed on a thread of its own as soon as it is named, while the next is
// written: the check takes those digests and hashes nothing more.
TEST_F(ShippedFilesTest, FilesHashedAheadServeTheCheck) {
  CFileHasher hasher;
  std::map<std::wstring, std::wstring> digests;
  {
    CHashAhead ahead(hasher);
    ahead.Start();
    for (const wchar_t* name : {L"Tolmaric.exe", L"Morvathen.exe", L"DIFXAPI.dll", L"Uninstall.exe"}) {
      ahead.Add(kFolder + L"\\" + name);
    }
    digests = ahead.Finish();
  }
  EXPECT_EQ(digests.size(), 4u);
  EXPECT_EQ(digests[kFolder + L"\\Tolmaric.exe"], kAbc);
  EXPECT_EQ(VerifyShippedFiles(hasher, kFolder, Carried(), digests).dwExitCode, 0u);
  EXPECT_EQ(winsim::CallCount("BCryptCreateHash"), 4u);
  hasher.Release();
  ExpectNothingHeldAndNoFaults();
}

// What could not be hashed ahead is hashed by the check, and fails there with its text;
// a digest taken ahead of a file that is not the one carried fails it too.
TEST_F(ShippedFilesTest, WhatIsMissingAheadIsHashedByTheCheck) {
  CFileHasher hasher;
  std::map<std::wstring, std::wstring> digests;
  {
    CHashAhead ahead(hasher);
    ahead.Start();
    ahead.Add(kFolder + L"\\Tolmaric.exe");
    ahead.Add(kFolder + L"\\Missing.exe");
    digests = ahead.Finish();
  }
  EXPECT_EQ(digests.size(), 1u);
  EXPECT_EQ(VerifyShippedFiles(hasher, kFolder, Carried(), digests).dwExitCode, 0u);
  EXPECT_EQ(winsim::CallCount("BCryptCreateHash"), 4u);
  digests[kFolder + L"\\Morvathen.exe"] = kAbc;
  SetupOutcome outcome = VerifyShippedFiles(hasher, kFolder, Carried(), digests);
  EXPECT_EQ(outcome.text, kNotWritten + L"\\Morvathen.exe is not the file the package carries.");
  hasher.Release();
  ExpectNothingHeldAndNoFaults();
}

TEST_F(ShippedFilesTest, AnAheadThatNeverStartedKeepsNothingAndOneLeftRunningEnds) {
  CFileHasher hasher;
  {
    CHashAhead ahead(hasher);
    ahead.Add(kFolder + L"\\Tolmaric.exe");
    EXPECT_EQ(ahead.Finish().size(), 0u);
  }
  {
    CHashAhead ahead(hasher);
    ahead.Start();
    ahead.Add(kFolder + L"\\Tolmaric.exe");
  }
  hasher.Release();
  ExpectNothingHeldAndNoFaults();
}

TEST_F(ShippedFilesTest, APackageThatNamesAnotherFileIsNoPass) {
  std::vector<ShippedFile> files = Carried();
  files.pop_back();
  SetupOutcome outcome = Verify(files);
  EXPECT_EQ(outcome.dwExitCode, EXIT_FILES_NOT_WRITTEN);
  EXPECT_EQ(outcome.text, kNotWritten + L"\\Uninstall.exe has no hash in the package.");
  ExpectNothingHeldAndNoFaults();
}

}  // namespace
