// kelmpics: draws the manager's pictures and hands them to the build.
//
//   kelmpics DIR                      writes every picture file into DIR
//   kelmpics --form INPUT DIR OUTPUT  fills a text form's picture values
//                                     ("{logo.png}") from DIR's files
//
// Outputs are written whole or not at all (a temporary file renamed), so a
// build never embeds half a picture. Exit status: 0 done, 1 a form names a
// picture that is not there, 2 usage or file error.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "pictures.h"

namespace fs = std::filesystem;

namespace {

bool WriteWhole(const fs::path& path, const void* data, size_t size) {
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!f.flush()) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

std::optional<std::string> ReadWhole(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int WritePictures(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const kelmpics::PictureFile& p : kelmpics::MakePictureFiles())
    if (!WriteWhole(dir / p.name, p.data.data(), p.data.size())) {
      std::fprintf(stderr, "kelmpics: cannot write %s\n", (dir / p.name).c_str());
      return 2;
    }
  return 0;
}

int FillForm(const fs::path& input, const fs::path& dir, const fs::path& output) {
  const std::optional<std::string> form = ReadWhole(input);
  if (!form) {
    std::fprintf(stderr, "kelmpics: cannot read %s\n", input.c_str());
    return 2;
  }
  auto file = [&](const std::string& name) -> std::optional<kelmpics::Bytes> {
    // Plain file names only: a form reaches no file outside the folder.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name[0] == '.')
      return std::nullopt;
    const std::optional<std::string> data = ReadWhole(dir / name);
    if (!data) return std::nullopt;
    return kelmpics::Bytes(data->begin(), data->end());
  };
  std::string error;
  const std::optional<std::string> filled = kelmpics::FillForm(*form, file, error);
  if (!filled) {
    std::fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  if (!WriteWhole(output, filled->data(), filled->size())) {
    std::fprintf(stderr, "kelmpics: cannot write %s\n", output.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && argv[1][0] != '-') return WritePictures(argv[1]);
  if (argc == 5 && std::strcmp(argv[1], "--form") == 0) return FillForm(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: kelmpics DIR | kelmpics --form INPUT DIR OUTPUT\n");
  return 2;
}
