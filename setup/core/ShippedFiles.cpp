#include "ShippedFiles.h"

#include <algorithm>

#include "ProductFiles.h"
#include "ProductRules.h"

namespace {

SetupOutcome NotWritten(const std::wstring& what) {
  return SetupOutcome::Failure(EXIT_FILES_NOT_WRITTEN, L"A file was not written: " + what + L".");
}

}  // namespace

SetupOutcome VerifyShippedFiles(CFileHasher& hasher, const std::wstring& folder, const std::vector<ShippedFile>& files,
                                const std::map<std::wstring, std::wstring>& ahead) {
  for (const std::wstring& name : ShippedFileNames()) {
    const std::wstring path = InFolder(folder, name);
    auto expected =
        std::find_if(files.begin(), files.end(), [&name](const ShippedFile& file) { return file.name == name; });
    // The package and the setup's list of files disagree: a fault of the build.
    if (expected == files.end()) return NotWritten(path + L" has no hash in the package");
    std::wstring digest;
    auto taken = ahead.find(path);
    if (taken != ahead.end()) {
      digest = taken->second;
    } else {
      DWORD dwError = 0;
      if (!hasher.Sha256OfFile(path, digest, dwError)) return NotWritten(path + L" cannot be read");
    }
    if (digest != expected->sha256) return NotWritten(path + L" is not the file the package carries");
  }
  return SetupOutcome::Success();
}
